#pragma once

#include "Error.h"
#include "ImageReadLimits.h"

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <optional>

// JPEG 2000 in memory through OpenJPEG: encoding a QImage into a JP2 file,
// decoding JP2 files and raw J2K codestreams into a QImage.
class Jpeg2000 {
public:
    enum class Container { JP2, J2K };

    struct EncodeOptions {
        // Reversible 5/3 wavelet, every pixel kept exactly.
        bool lossless = false;
        // For lossy encoding: 0.0 is the smallest file, 1.0 the best
        // picture (1.0 is encoded losslessly).
        double quality = 0.5;
    };

    // What the header of a file declares, read without decoding pixels.
    struct Header {
        Container container = Container::JP2;
        QSize size;
        int componentCount = 0;
        int precision = 0;  // bits of the first component
    };

    // The container of `data` from its signature, or nullopt when it is
    // neither a JP2 file nor a J2K codestream.
    static std::optional<Container> sniff(const QByteArray& data);

    // Encodes grey images as one component (16-bit grey with 16 bits,
    // 8-bit grey with 8), images with alpha as RGBA with 8 bits a channel
    // (the fourth component marked as opacity), everything else as RGB.
    static std::optional<QByteArray> encode(const QImage& image, const EncodeOptions& options, Error* error = nullptr);
    static std::optional<QByteArray> encodeLossless(const QImage& image, Error* error = nullptr);
    static std::optional<QByteArray> encodeLossy(const QImage& image, double quality, Error* error = nullptr);

    static std::optional<Header> readHeader(const QByteArray& data, Error* error = nullptr);

    // Grey images come back as Grayscale8 (Grayscale16 above 8 bits), grey
    // with alpha and RGBA as ARGB32, RGB and YCbCr as RGB32. Components of
    // lower resolution (subsampled chroma) are stretched to the full grid.
    // The limits are checked from the header before anything is decoded.
    // `reduce` drops that many of the finest resolution levels while
    // decoding, each halving both sides (at most what the codestream has):
    // a cover drawn small decodes a fraction of the samples.
    static std::optional<QImage> decode(const QByteArray& data, const ImageReadLimits& limits = {},
                                        Error* error = nullptr, int reduce = 0);
    // The most levels that may be dropped from an image of `full` pixels
    // while both sides stay at least those of `wanted`.
    static int reduceFactorForSize(const QSize& full, const QSize& wanted);
};
