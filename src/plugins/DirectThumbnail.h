#pragma once

#include "Error.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

// Thumbnails of PNG and JPEG covers made with libpng and libjpeg alone.
// A thumbnailer runs once for every file a file manager shows, and loading
// Qt's GUI library (with its display, font and OpenGL libraries) costs
// several times what decoding, scaling and writing a cover does; covers of
// other formats are left to a program that reads every format.
namespace DirectThumbnail {

// 8-bit RGBA, not premultiplied, rows packed.
struct Pixels {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgba;
};

enum class Format { Png, Jpeg, Other };
Format formatOf(const QByteArray& data);

// The side lengths of a picture scaled to fit in `size` × `size`,
// proportions kept (truncated, at least 1); a picture that fits keeps its
// own.
std::pair<int, int> fittedSize(int width, int height, int size);

// The thumbnail of PNG or JPEG bytes: the picture scaled to fittedSize by
// averaging, weighted by opacity, the source pixels each target pixel
// covers, decoded a row at a time (a JPEG at the smallest fraction of its
// size that still covers the thumbnail). nullopt with the reason for a
// damaged file, a picture larger than covers are read at, or one of a
// format, colour model or interlacing left to the program that reads
// every format.
std::optional<Pixels> thumbnail(const QByteArray& data, int size, Error* error = nullptr);

// A PNG of the picture carrying `texts` as text chunks (keys and values
// in Latin-1).
std::optional<QByteArray> encodePng(const Pixels& picture, const QList<std::pair<QByteArray, QByteArray>>& texts);

// Writes the thumbnail of the file at `inputPath` into `outputPath` in
// place (the caller may have made the file and read it through its own
// descriptor, which a file renamed over it would miss), with the keys of
// the thumbnail convention: Thumb::URI and Thumb::MTime of the input.
bool writeThumbnail(const Pixels& thumbnail, const QString& outputPath, const QString& inputPath,
                    Error* error = nullptr);

// The cover bytes behind the metadata file at `inputPath`: those the file
// carries, else the stored cover of its item (read without the model).
// Empty, with the reason, when there is no cover to show.
QByteArray coverData(const QString& inputPath, Error* error = nullptr);

enum class Outcome { Written, Failed, OtherFormat };
// The thumbnail of the metadata file at `inputPath` written into
// `outputPath` when its cover is a PNG or JPEG this reads; OtherFormat,
// with nothing written, for a cover left to the program that reads every
// format; Failed, with the reason and nothing written, when there is no
// cover or anything fails.
Outcome generate(const QString& inputPath, const QString& outputPath, int size, Error* error = nullptr);

}  // namespace DirectThumbnail
