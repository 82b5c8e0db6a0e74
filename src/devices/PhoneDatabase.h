#pragma once

#include "Error.h"

#include <QDateTime>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

class Progress;

// The library database a phone receives when it syncs: a self-contained
// SQLite file of the chosen items with small covers, one synopsis each,
// the user's shelves and smart shelves among the chosen ones, and the
// friends who borrowed synced items with those loans. Built from plain
// data (gathered on the main thread), so that writing, cover scaling and
// compression run on a worker. Written in one transaction, then gzip.
//
// The schema (version 1, also in the table PhoneLibraryInfo):
//   Medium(id INTEGER PRIMARY KEY, entityName, <copied columns>,
//          seriesSingularStringForSorting, creatorsCompositeStringForSorting,
//          ratingForSorting REAL, publishDateForSorting REAL,
//          coverImage -> CoverImage.id, synopsis -> Synopsis.id)
//   CoverImage(id, lastModificationDate REAL, uuidString, tinyCoverPNG BLOB
//          (fits 48 px), lazyCoverImageData -> LazyCoverImageData.id)
//   LazyCoverImageData(id, compressedImageData BLOB (PNG fitting 68 px))
//   Synopsis(id, string)
//   YourShelf(id, <copied columns>), SmartShelf(id, <copied columns>)
//   ShelfMedium(shelfEntity 'YourShelf' | 'SmartShelf', shelf, medium): the
//          shelves' to-many "media"
//   Friend(id, <copied columns>, imageData BLOB (40 x 40 PNG))
//   Loan(id, <copied columns>, borrower -> Friend.id, medium -> Medium.id)
// Copied columns take the value of the library attribute of the same name
// (copiedColumns() lists them); dates are REAL seconds since 1 January
// 2001 UTC, booleans and whole numbers INTEGER, the rest TEXT.
namespace PhoneDatabase {

inline constexpr int SchemaVersion = 1;
inline constexpr int TinyCoverPixels = 48;
inline constexpr int LargeCoverPixels = 68;
inline constexpr int FriendPicturePixels = 40;

struct Item
{
    QString entityName;  // the item's medium type: "Book", "Movie", ...
    QVariantMap attributes;  // the item's stored attributes by name
    QString seriesForSorting;
    QString creatorsForSorting;
    QVariant rating;  // the user's rating, else the catalogue's; invalid for none
    QDateTime publishDateForSorting;  // theatrical date, else publish date
    QByteArray coverImageData;  // the stored picture, encoded; empty for none
    QDateTime coverModificationDate;  // with coverUuidString, when it has a picture
    QString coverUuidString;
    QString synopsis;  // plain text; empty for none
    QVariantMap synopsisAttributes;
};

struct Shelf
{
    QString entityName;  // "YourShelf" or "SmartShelf"
    QVariantMap attributes;
    QList<int> items;  // indices into Contents::items
};

struct Loan
{
    int item = -1;  // index into Contents::items
    QVariantMap attributes;
};

struct Friend
{
    QVariantMap attributes;
    QImage picture;  // the person's picture; null for the generic one
    QList<Loan> loans;  // only those whose item is in the database
};

struct Contents
{
    QList<Item> items;
    QList<Shelf> shelves;
    QList<Friend> friends;
};

// The columns of `table` that are copied from attributes of that name.
QStringList copiedColumns(const QString& table);

// Writes a new database at `path` (an older file there is replaced) in
// one transaction. `progress`, when given, counts the items and can
// cancel. false with `error` on failure or cancel; no file is left then.
bool write(const Contents& contents, const QString& path, Progress* progress = nullptr, Error* error = nullptr);

// The database written to a temporary file of its own, read back and
// gzip-compressed; the file is deleted however it ends.
std::optional<QByteArray> compressedDatabase(const Contents& contents, Progress* progress = nullptr,
                                             Error* error = nullptr);

// PNG of `cover` fitting `pixels` on its longer side; a plain placeholder
// cover stands in for a null image.
QByteArray coverPng(const QImage& cover, int pixels);
// The friend's 40 x 40 picture: the person's image (or the generic person)
// inside a rounded 1-pixel ring.
QImage friendPicture(const QImage& person);

}  // namespace PhoneDatabase
