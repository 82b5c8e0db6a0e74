#pragma once

#include "Error.h"

#include <QImage>
#include <QString>

// A thumbnail as the freedesktop thumbnail convention stores it: a PNG no
// larger than the size asked for on either side, with the address of the
// file it shows (Thumb::URI) and that file's modification time in seconds
// (Thumb::MTime).
namespace Thumbnail {

QImage scaled(const QImage& picture, int size);
bool writePng(const QImage& thumbnail, const QString& outputPath, const QString& inputPath, Error* error = nullptr);

// The cover bytes behind the metadata file at `inputPath` (in either form):
// those the file carries, else the stored cover of its item (read without
// the model). Empty, with the reason, when there is no cover to show.
QByteArray coverData(const QString& inputPath, Error* error = nullptr);

// The whole job of the thumbnailer for a cover of any format Qt or the
// image layer reads: the cover of the metadata file
// at `inputPath` drawn into `outputPath`. False, with the reason, and no
// file written when there is no cover to show or anything fails.
bool generate(const QString& inputPath, const QString& outputPath, int size, Error* error = nullptr);

}  // namespace Thumbnail
