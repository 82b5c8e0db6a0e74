#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// Reads the XML file of an older version's library folder into plain
// records: no model, no files beside it, safe on any thread. The file is
// parsed without network access and without expanding entities; a file
// that does not parse is repaired once (bare ampersands in shelf names,
// control-character references) and parsed again.
namespace Library15Reader {

// An item element, or a recommendation inside one.
struct Record {
    QString element;
    // In document order, as written.
    QList<QPair<QString, QString>> attributes;
    QString notes;
    QString description;
    QList<Record> recommendations;

    QString attribute(const QString& name) const;
};

struct Loan {
    QString mediaID;
    QString dueDate;
    QString reminder;
    QString notes;
};

struct Borrower {
    QString id;
    QList<Loan> loans;
};

struct Shelf {
    QString name;
    QStringList memberUUIDs;
};

struct Library {
    // The file parsed (perhaps after the repair); else `failure` says why.
    bool parsed = false;
    bool repaired = false;
    QString failure;
    // The root's "version" (0 without one) and "uuid".
    int fileVersion = 0;
    QString uuid;
    // The root is "library" and has an "items" element.
    bool hasItems = false;
    // Every element child of the last "items", "unknown" ones included.
    QList<Record> items;
    // Items the file says it holds: children of the last "items" that are
    // not "unknown".
    int expectedCount = 0;
    QList<Shelf> shelves;
    QList<Borrower> borrowers;
};

Library read(const QByteArray& data);

// Bare ampersands become "&amp;"; references to control characters other
// than tab, line feed and carriage return ("&#x0001;", "&#x1f;") become
// "-", which XML 1.0 cannot hold; other references stay.
QByteArray repairAmpersands(const QByteArray& data);

}  // namespace Library15Reader
