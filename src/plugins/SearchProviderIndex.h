#pragma once

#include "Error.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <vector>

class LibraryStoreAccess;

// What the desktop search finds items by, read from the library once and
// again whenever the library file has changed: each item's title,
// creators, keywords and numbers, folded for matching.
class SearchProviderIndex {
public:
    // At most this many results go back to the shell for one search.
    static constexpr int MaximumResults = 100;

    struct Entry {
        QString uuidString;
        QString name;  // the display name: title and first creator
        QString description;  // creators on one line, and the type
        QString haystack;  // folded text searched
        QString numbers;  // the item's numbers with only digits and X
    };

    explicit SearchProviderIndex(QString libraryPath);

    // Reads the library again when its file changed since the last read.
    // A library that cannot be read leaves the index empty.
    void refreshIfChanged();
    // Reads it now.
    bool reload(Error* error = nullptr);

    // The UUIDs of the items that match every term, in library order; only
    // those among `within` when it is given.
    QStringList search(const QStringList& terms, const QStringList* within = nullptr) const;
    const Entry* entry(const QString& uuidString) const;
    qsizetype size() const { return qsizetype(entries_.size()); }

    // A term as it is matched: case and accents folded.
    static QString folded(const QString& text);

private:
    QString stamp() const;

    QString path_;
    QString stamp_;
    std::vector<Entry> entries_;
    QHash<QString, qsizetype> byUUID_;
};
