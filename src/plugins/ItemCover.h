#pragma once

#include "Error.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

#include <optional>

class LibraryStoreAccess;
struct ItemMetadataFile;

// The cover of the item a metadata file stands for: the bytes the file
// carries, else the item's stored cover in the library.
namespace ItemCover {

// The cover's image-file bytes; empty when there is none (no item of that
// UUID, an item without cover, no library). A library that cannot be read
// is reported in `error` as well.
QByteArray imageDataForFile(const ItemMetadataFile& file, LibraryStoreAccess& store, Error* error = nullptr);

// The picture decoded no larger than drawing it within `size` needs
// (JPEG 2000 included); nothing for bytes that are no picture.
std::optional<QImage> decode(const QByteArray& data, const QSize& size, Error* error = nullptr);

// The placeholder picture of a metadata file's type (its extension).
QImage placeholderForPath(const QString& path);

}  // namespace ItemCover
