/*
 * Decodes image bytes into a QImage, refusing in stages: on emptiness and encoded size, then on
 * the declared pixel size and the estimated memory, last on the decoded size. read(),
 * readForSize() and readFile() all end in readImage(), which sends JPEG 2000 data to Jpeg2000 and
 * the rest to QImageReader. size() and dotsPerInch() take no limits. Failures return nullopt and
 * fill the Error if one was given; dotsPerInch() has none and just reports absence.
 */
#include "ImageReading.h"

#include "ImageIOError.h"
#include "Jpeg2000.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QtEndian>

#include <algorithm>
#include <cmath>

namespace ImageReading {

namespace {

void setError(Error* error, const Error& value)
{
    if (error)
        *error = value;
}

// Needs at + 4 <= bytes.size(), which callers establish before the call. The address need not be
// aligned.
quint32 bigEndian32(const QByteArray& bytes, qint64 at)
{
    return qFromBigEndian<quint32>(reinterpret_cast<const uchar*>(bytes.constData() + at));
}

quint16 bigEndian16(const QByteArray& bytes, qint64 at)
{
    return qFromBigEndian<quint16>(reinterpret_cast<const uchar*>(bytes.constData() + at));
}

std::optional<QSizeF> pngDotsPerInch(const QByteArray& bytes)
{
    // Chunks follow the 8-byte signature: length, type, data, CRC. pHYs must
    // come before the image data.
    qint64 at = 8;
    // A chunk's length and type take eight bytes; a file cut off earlier ends the search without a
    // resolution.
    while (at + 8 <= bytes.size()) {
        const quint32 length = bigEndian32(bytes, at);
        const QByteArray type = bytes.mid(at + 4, 4);
        if (type == "IDAT" || type == "IEND")
            break;
        if (type == "pHYs" && length == 9 && at + 8 + 9 <= bytes.size()) {
            const quint32 perUnitX = bigEndian32(bytes, at + 8);
            const quint32 perUnitY = bigEndian32(bytes, at + 12);
            const int unit = uchar(bytes.at(at + 16));
            if (unit != 1 || perUnitX == 0 || perUnitY == 0)
                return std::nullopt;  // an aspect ratio only, no resolution
            // pHYs counts pixels per metre and an inch is 0.0254 m, so 2835 becomes about 72 dpi.
            return QSizeF(perUnitX * 0.0254, perUnitY * 0.0254);
        }
        // Length, type and CRC add 12 bytes to the data: a 13-byte IHDR at 8 puts the next chunk
        // at 33. In 64 bits, a length near 2^32 cannot wrap and send the search backwards.
        at += 12 + qint64(length);
    }
    return std::nullopt;
}

std::optional<QSizeF> jpegDotsPerInch(const QByteArray& bytes)
{
    // The JFIF segment is the first one after the start-of-image marker.
    if (bytes.size() < 20 || uchar(bytes.at(2)) != 0xFF || uchar(bytes.at(3)) != 0xE0
        || bytes.mid(6, 5) != QByteArray("JFIF\0", 5))
        return std::nullopt;
    const int unit = uchar(bytes.at(13));
    const quint16 x = bigEndian16(bytes, 14);
    const quint16 y = bigEndian16(bytes, 16);
    if (x == 0 || y == 0)
        return std::nullopt;
    if (unit == 1)
        return QSizeF(x, y);
    // Dots per centimetre: 118 becomes 299.72 dpi.
    if (unit == 2)
        return QSizeF(x * 2.54, y * 2.54);
    // Unit 0 records only a pixel aspect ratio, so there is no resolution to report.
    return std::nullopt;
}

Error tooLarge(const QString& reason)
{
    return ImageIOError::make(ImageIOError::TooLarge, QStringLiteral("The image is too large to open."), reason);
}

}  // namespace

namespace {

std::optional<QImage> readImage(const QByteArray& bytes, const ImageReadLimits& limits, Error* error,
                                const QSize& wanted)
{
    if (bytes.isEmpty()) {
        setError(error, ImageIOError::make(ImageIOError::NoData, QStringLiteral("The image data is empty.")));
        return std::nullopt;
    }
    if (bytes.size() > limits.maximumEncodedBytes) {
        setError(error, tooLarge(QStringLiteral("The file holds %1 bytes.").arg(bytes.size())));
        return std::nullopt;
    }
    if (Jpeg2000::sniff(bytes)) {
        // An empty `wanted`, as read() passes, keeps the full resolution. So does a header that
        // fails to parse; its error is not collected here because decode() parses the header again
        // and reports it.
        int reduce = 0;
        if (!wanted.isEmpty()) {
            if (const auto header = Jpeg2000::readHeader(bytes))
                reduce = Jpeg2000::reduceFactorForSize(header->size, wanted);
        }
        return Jpeg2000::decode(bytes, limits, error, reduce);
    }

    // The reader keeps a pointer to the buffer, so the buffer is declared first and destroyed
    // last.
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAllocationLimit(limits.allocationLimitMegabytes);
    reader.setDecideFormatFromContent(true);
    if (!reader.canRead()) {
        setError(error,
                 ImageIOError::make(ImageIOError::UnsupportedFormat,
                                    QStringLiteral("The data is not an image in a format we can read.")));
        return std::nullopt;
    }
    // Handlers that can tell the size from the header let us refuse before
    // decoding; for the others the allocation limit stands guard.
    const QSize declared = reader.size();
    if (declared.isValid()) {
        const QString refusal = limits.refusalForSize(declared);
        if (!refusal.isEmpty()) {
            // A zero side points to a damaged header, a size over the limits to a picture that is
            // merely large, and the two get different codes.
            setError(error,
                     declared.isEmpty()
                         ? ImageIOError::make(ImageIOError::Corrupt, QStringLiteral("The image is damaged."), refusal)
                         : tooLarge(refusal));
            return std::nullopt;
        }
        // The reader's own allocation limit only says "unable to read", so
        // the same sum is done here first to give the reason.
        const QImage::Format format = reader.imageFormat();
        // Formats under 8 bits count as 8, or the division into whole bytes would give 0. At 32
        // bits, 40,000,000 pixels need about 152 MB and pass the default limit; at 64 bits they
        // need 305 MB and are refused.
        const int bitsPerPixel =
            format == QImage::Format_Invalid ? 32 : std::max(8, int(QImage::toPixelFormat(format).bitsPerPixel()));
        const qint64 bytes = qint64(declared.width()) * declared.height() * (bitsPerPixel / 8);
        if (bytes > limits.allocationLimitBytes()) {
            setError(error,
                     tooLarge(QStringLiteral("Decoding it would need about %1 MB, more than the %2 MB allowed.")
                                  .arg(bytes / (qint64{1024} * 1024))
                                  .arg(limits.allocationLimitMegabytes)));
            return std::nullopt;
        }
        if (!wanted.isEmpty() && !declared.isEmpty()) {
            // The larger ratio makes both sides cover `wanted`: 4000 × 2000 for 500 × 500 gives
            // 0.125 and 0.25, so 1000 × 500 is decoded. A scale of 1 or more is ignored, so
            // nothing is enlarged.
            const double scale =
                std::max(double(wanted.width()) / declared.width(), double(wanted.height()) / declared.height());
            if (scale < 1.0)
                reader.setScaledSize(QSize(std::max(1, int(std::ceil(declared.width() * scale))),
                                           std::max(1, int(std::ceil(declared.height() * scale)))));
        }
    }
    QImage image;
    if (!reader.read(&image) || image.isNull()) {
        setError(error,
                 ImageIOError::make(ImageIOError::Corrupt, QStringLiteral("The image is damaged or incomplete."),
                                    reader.errorString()));
        return std::nullopt;
    }
    // Checked on the result as well, since a handler that declares no size skipped the checks
    // above.
    const QString refusal = limits.refusalForSize(image.size());
    if (!refusal.isEmpty()) {
        setError(error, tooLarge(refusal));
        return std::nullopt;
    }
    return image;
}

}  // namespace

std::optional<QImage> read(const QByteArray& bytes, const ImageReadLimits& limits, Error* error)
{
    return readImage(bytes, limits, error, QSize());
}

std::optional<QImage> readForSize(const QByteArray& bytes, const QSize& wanted, const ImageReadLimits& limits,
                                  Error* error)
{
    return readImage(bytes, limits, error, wanted);
}

std::optional<QImage> readFile(const QString& path, const ImageReadLimits& limits, Error* error, QByteArray* encoded)
{
    QFile file(path);
    const QFileInfo info(path);
    if (!info.isFile() || !file.open(QIODevice::ReadOnly)) {
        // A directory exists but is not a file, so open() is not tried and the unknown-error code
        // is used.
        const qint64 code = !info.exists()                                   ? Error::FileReadNoSuchFileError
            : info.isFile() && file.error() == QFileDevice::PermissionsError ? Error::FileReadNoPermissionError
                                                                             : Error::FileReadUnknownError;
        Error value =
            Error::make(Error::CocoaErrorDomain, code,
                        QStringLiteral("The image file “%1” cannot be opened.").arg(QFileInfo(path).fileName()),
                        file.errorString());
        value.setUserInfoValue(Error::FilePathErrorKey, path);
        setError(error, value);
        return std::nullopt;
    }
    if (file.size() > limits.maximumEncodedBytes) {
        setError(error, tooLarge(QStringLiteral("The file holds %1 bytes.").arg(file.size())));
        return std::nullopt;
    }
    // One byte past the limit at most, should the file grow meanwhile.
    const QByteArray bytes = file.read(limits.maximumEncodedBytes + 1);
    // Should the extra byte have been read, the encoded-size check in readImage() refuses the
    // data.
    std::optional<QImage> image = read(bytes, limits, error);
    // On failure `encoded` keeps its earlier content.
    if (image && encoded)
        *encoded = bytes;
    return image;
}

std::optional<QSize> size(const QByteArray& bytes, Error* error)
{
    if (Jpeg2000::sniff(bytes)) {
        const auto header = Jpeg2000::readHeader(bytes, error);
        if (!header)
            return std::nullopt;
        return header->size;
    }
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // Unreadable data and a format that cannot tell its size both end as an invalid QSize, hence
    // one error for the two.
    const QSize declared = reader.canRead() ? reader.size() : QSize();
    if (!declared.isValid()) {
        setError(error,
                 ImageIOError::make(ImageIOError::UnsupportedFormat,
                                    QStringLiteral("The image's size cannot be read from its header.")));
        return std::nullopt;
    }
    return declared;
}

std::optional<QSizeF> dotsPerInch(const QByteArray& bytes)
{
    if (bytes.startsWith("\x89PNG\r\n\x1a\n"))
        return pngDotsPerInch(bytes);
    if (bytes.startsWith("\xFF\xD8"))
        return jpegDotsPerInch(bytes);
    return std::nullopt;
}

}  // namespace ImageReading
