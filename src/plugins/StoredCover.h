#pragma once

#include "Error.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// The cover bytes of one item, read straight from the library file by one
// query, without building the library's model: the thumbnailer starts
// once for every file a file manager shows, and what it loads at start is
// most of what it costs.
//
// The query names the tables and columns the store lays out for the
// model: the item (an entity of ItemEntityNames) and its cover
// ("CoverImage") share the table of their root entity, the cover's bytes
// are kept in a table of their own. A library the running application has locked, a missing file, a
// damaged one or one laid out otherwise all end in an error within a
// second, never in a wait or a crash; nothing is ever written.
namespace StoredCover {

// The entities whose objects are items: "Medium" and those below it.
inline const QStringList ItemEntityNames = {QStringLiteral("Medium"), QStringLiteral("iTunesAbstractCollection")};

// The cover image bytes of the item whose "uuidString" is `uuidString`
// (the last one when, against the rules, several share it); empty with no
// error when no item has it or the item has no cover, empty with the error
// when the library could not be read.
QByteArray imageData(const QString& databasePath, const QString& uuidString, Error* error = nullptr);

}  // namespace StoredCover
