#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// A made-up library folder of the older version, as that version left it
// in the user's data folder: "Library Media Data.xml" and its covers. Its
// element and attribute names are the ones the import reads
// (Library15Format); a name the import would not know stops the writing.
// The import benchmark and the end-to-end tests write theirs with it, and
// the tests ask it what the library should hold afterwards.
namespace olderlibrary {

struct Options {
    int items = 0;
    // Item i is of the medium type types[i % types.size()].
    QStringList types = {QStringLiteral("Book")};
    QString uuidPrefix = QStringLiteral("BENCH-");
    // Every coverEvery-th item (from the first) has this picture as its
    // cover; none without one.
    QByteArray cover;
    int coverEvery = 0;
    // Shelf k holds the items i with i % (shelf count + 1) == k, so that
    // some are on none.
    QStringList shelves;
    // Every loanEvery-th item (from the second) is lent, to the borrowers
    // in turn.
    int borrowers = 0;
    int loanEvery = 0;
};

QString uuid(const Options& options, int item);
QString title(int item);
QString type(const Options& options, int item);
bool hasCover(const Options& options, int item);
// The shelf the item is on, -1 for none.
int shelf(const Options& options, int item);
// The borrower who holds the item, -1 when it is not lent.
int borrower(const Options& options, int item);
// The address-book identifier the file gives a borrower.
QString borrowerID(int borrower);

// Writes the folder's file and covers into `folder` (made when missing);
// false with `error` saying why when it cannot.
bool write(const QString& folder, const Options& options, QString* error = nullptr);

}  // namespace olderlibrary
