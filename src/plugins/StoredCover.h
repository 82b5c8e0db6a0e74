#pragma once

#include "Error.h"
#include "ReadOnlyLibrary.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// The cover bytes of one item, read straight from the library file by one
// query (ReadOnlyLibrary), without building the library's model, for the
// programs that work in Qt's terms.
namespace StoredCover {

// The entities whose objects are items: "Medium" and those below it.
inline QStringList itemEntityNames()
{
    QStringList names;
    for (const char* name : ReadOnlyLibrary::ItemEntityNames)
        names.append(QString::fromLatin1(name));
    return names;
}

// The cover image bytes of the item whose "uuidString" is `uuidString`
// (the last one when, against the rules, several share it); empty with no
// error when no item has it or the item has no cover, empty with the error
// when the library could not be read: a library the running application
// has locked, a missing file, a damaged one or one laid out otherwise, all
// within a second. Nothing is ever written.
QByteArray imageData(const QString& databasePath, const QString& uuidString, Error* error = nullptr);

}  // namespace StoredCover
