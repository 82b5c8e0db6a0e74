/*
 * Checks a thumbnailer that decodes PNG and JPEG covers without Qt's image classes against what Qt
 * gives for the same input. Pictures are encoded in memory with Qt, or built chunk by chunk where
 * a special or damaged PNG is needed, then passed as bytes to the function under test, which
 * returns RGBA pixels or a reason for refusing. Sizes, file addresses and limits are compared with
 * Qt's or the application's own, so that thumbnails from either route agree.
 */
#include "DirectThumbnail.h"
#include "ImageReadLimits.h"

#include <QBuffer>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QUrl>

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>

namespace {

// The view borrows the bytes, so the array must outlive it. A temporary array passed within a call
// is good until that call's full expression ends.
std::string_view view(const QByteArray& bytes)
{
    return {bytes.constData(), size_t(bytes.size())};
}

// A quality of -1 leaves the choice to Qt's encoder. A failed write is recorded with EXPECT and
// not ASSERT, because ASSERT returns without a value and so cannot be used in a function that
// returns one.
QByteArray encoded(const QImage& image, const char* format, int quality = -1)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    EXPECT_TRUE(writer.write(image)) << writer.errorString().toStdString();
    return bytes;
}

QImage filled(int width, int height, QImage::Format format, QColor colour)
{
    QImage image(width, height, format);
    image.fill(colour);
    return image;
}

// A PNG chunk: length, type, data and checksum.
QByteArray chunk(const QByteArray& type, const QByteArray& data)
{
    QByteArray out;
    // PNG stores its integers with the highest byte first, so a length of 13 goes out as 0, 0, 0,
    // 13.
    auto bigEndian = [&](uLong value) {
        for (int shift = 24; shift >= 0; shift -= 8)
            out.append(char((value >> shift) & 0xff));
    };
    bigEndian(uLong(data.size()));
    out.append(type).append(data);
    // The checksum covers the type and the data but not the length, hence the 4 bytes skipped at
    // the front and the 4 added to the count: 17 bytes for a header chunk with 13 of data.
    bigEndian(crc32(0, reinterpret_cast<const Bytef*>(out.constData() + 4), uInt(data.size() + 4)));
    return out;
}

// A one-pixel interlaced PNG (its first pass holds the whole picture).
QByteArray interlacedPng()
{
    // The sizes are given outright because these bytes contain NULs, at which a QByteArray made
    // from a bare literal would stop.
    const QByteArray header("\0\0\0\1\0\0\0\1\x08\x02\0\0\1", 13);
    const QByteArray row("\0\x20\x80\x40", 4);
    QByteArray compressed(64, '\0');
    // compress() reads length as the room available and overwrites it with the bytes it used. The
    // buffer is ample for 4 bytes of input and is cut to the real length afterwards.
    uLongf length = uLongf(compressed.size());
    compress(reinterpret_cast<Bytef*>(compressed.data()), &length, reinterpret_cast<const Bytef*>(row.constData()),
             uLong(row.size()));
    compressed.truncate(qsizetype(length));
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", compressed)
           + chunk("IEND", {});
}

// Rows follow one another without padding, 4 bytes a pixel: at width 170, the pixel at x 1, y 2
// starts at byte (2 * 170 + 1) * 4 = 1364. The point must lie inside the picture, as nothing
// checks it here.
QColor pixelAt(const DirectThumbnail::Pixels& pixels, int x, int y)
{
    const unsigned char* p = pixels.rgba.data() + (size_t(y) * size_t(pixels.width) + size_t(x)) * 4;
    return QColor(p[0], p[1], p[2], p[3]);
}

// Each colour model a cover comes in, decoded and scaled to the size Qt
// scales to, its colour kept.
TEST(DirectThumbnail, EveryColourModelOfPngAndJpeg)
{
    const QColor green(0x20, 0x80, 0x40);
    const QColor grey(0x70, 0x70, 0x70);
    const struct {
        const char* name;
        QByteArray bytes;
        int size;
        // The longer side becomes size and the shorter one is cut to a whole number: 500 x 750 in
        // 256 gives 256 * 500 / 750 = 170.67, so 170. A picture that already fits keeps its own
        // size.
        QSize expected;
        QColor colour;
        // The largest difference allowed in a channel: 0 for opaque PNG, which is lossless, 1
        // where alpha brings in rounding, and 4 for JPEG, which is lossy.
        int tolerance;
    } cases[] = {
        {"PNG RGB, scaled", encoded(filled(500, 750, QImage::Format_RGB32, green), "png"), 256, {170, 256}, green, 0},
        {"PNG RGBA", encoded(filled(90, 60, QImage::Format_ARGB32, QColor(0x20, 0x80, 0x40, 0x80)), "png"), 64,
         {64, 42}, QColor(0x20, 0x80, 0x40, 0x80), 1},
        {"PNG 16 bits a channel", encoded(filled(40, 40, QImage::Format_RGBA64, green), "png"), 16, {16, 16}, green, 0},
        {"PNG grey", encoded(filled(30, 300, QImage::Format_Grayscale8, grey), "png"), 100, {10, 100}, grey, 0},
        {"PNG palette",
         encoded(filled(60, 90, QImage::Format_RGB32, green).convertToFormat(QImage::Format_Indexed8), "png"), 64,
         {42, 64}, green, 0},
        {"PNG that fits", encoded(filled(20, 10, QImage::Format_RGB32, green), "png"), 128, {20, 10}, green, 0},
        {"JPEG, decoded at a fraction", encoded(filled(1600, 2400, QImage::Format_RGB32, green), "jpeg", 95), 128,
         {85, 128}, green, 4},
        {"JPEG grey", encoded(filled(300, 200, QImage::Format_Grayscale8, grey), "jpeg", 95), 150, {150, 100}, grey, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string reason;
        const std::optional<DirectThumbnail::Pixels> thumbnail = DirectThumbnail::thumbnail(view(c.bytes), c.size, &reason);
        ASSERT_TRUE(thumbnail) << reason;
        EXPECT_EQ(QSize(thumbnail->width, thumbnail->height), c.expected);
        ASSERT_EQ(thumbnail->rgba.size(), size_t(c.expected.width()) * size_t(c.expected.height()) * 4);
        // Each picture is one flat colour, so two opposite corners are enough to show a row left
        // unfilled or a wrong stride.
        for (const QPoint at : {QPoint(0, 0), QPoint(c.expected.width() - 1, c.expected.height() - 1)}) {
            const QColor seen = pixelAt(*thumbnail, at.x(), at.y());
            EXPECT_LE(std::abs(seen.red() - c.colour.red()), c.tolerance) << seen.name().toStdString();
            EXPECT_LE(std::abs(seen.green() - c.colour.green()), c.tolerance) << seen.name().toStdString();
            EXPECT_LE(std::abs(seen.blue() - c.colour.blue()), c.tolerance) << seen.name().toStdString();
            EXPECT_LE(std::abs(seen.alpha() - c.colour.alpha()), c.tolerance);
        }
    }
}

// Qt's proportions for a picture scaled to fit a square, so that a
// thumbnail is the same whichever program drew it.
TEST(DirectThumbnail, FittedSizeIsQtsKeepAspectRatio)
{
    const QSize sizes[] = {{500, 750}, {750, 500}, {60, 90}, {1, 5000}, {5000, 1}, {300, 300}, {10, 20}, {257, 256}};
    for (const QSize& size : sizes) {
        for (int side : {1, 64, 128, 256}) {
            // Qt's scaled() would also enlarge, turning 10 x 20 in 256 into 128 x 256, so pictures
            // that fit are taken as they are. It can also reach zero, as 1 x 5000 in 64 gives a
            // width of 0, which expandedTo() lifts to 1.
            const QSize qt = size.width() <= side && size.height() <= side
                                 ? size
                                 : size.scaled(side, side, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
            const auto [width, height] = DirectThumbnail::fittedSize(size.width(), size.height(), side);
            EXPECT_EQ(QSize(width, height), qt) << size.width() << "x" << size.height() << " in " << side;
        }
    }
}

// A transparent pixel lends no colour to the pixel it is averaged into.
TEST(DirectThumbnail, TransparentPixelsGiveNoColour)
{
    // One opaque blue pixel and one fully transparent red one are averaged into a single pixel. A
    // plain mean would give red and blue of about 128 each. Weighting by alpha keeps blue at 255
    // and red at 0, while alpha itself averages to 127.5, hence the tolerance of 1.
    QImage picture(2, 1, QImage::Format_ARGB32);
    picture.setPixelColor(0, 0, QColor(0, 0, 255, 255));
    picture.setPixelColor(1, 0, QColor(255, 0, 0, 0));
    const std::optional<DirectThumbnail::Pixels> thumbnail = DirectThumbnail::thumbnail(view(encoded(picture, "png")), 1);
    ASSERT_TRUE(thumbnail);
    ASSERT_EQ(QSize(thumbnail->width, thumbnail->height), QSize(1, 1));
    const QColor seen = pixelAt(*thumbnail, 0, 0);
    EXPECT_EQ(seen.red(), 0);
    EXPECT_EQ(seen.blue(), 255);
    EXPECT_NEAR(seen.alpha(), 128, 1);
}

// What is damaged, too large, or left to the program that reads every
// format gives no pixels and a reason.
TEST(DirectThumbnail, RefusesWhatItDoesNotRead)
{
    // The width lies at bytes 16 to 19, after the 8-byte signature and the chunk's 4-byte length
    // and 4-byte type. The header's 13 bytes of data therefore start at 16, and with the 4-byte
    // checksum the next chunk starts at 33, which is where the picture is cut and joined again
    // below.
    QByteArray huge = encoded(filled(8, 8, QImage::Format_RGB32, Qt::red), "png");
    // The header's width, 30,000 pixels, past what covers are read at.
    huge[16] = 0;
    huge[17] = 0;
    // 0x75 * 256 + 0x30 = 117 * 256 + 48 = 30000.
    huge[18] = char(0x75);
    huge[19] = char(0x30);
    // With the header's checksum made again, so that the size is what refuses it.
    huge = huge.left(8) + chunk("IHDR", huge.mid(16, 13)) + huge.mid(33);
    const QByteArray png = encoded(filled(50, 50, QImage::Format_RGB32, Qt::red), "png");
    const QByteArray jpeg = encoded(filled(50, 50, QImage::Format_RGB32, Qt::red), "jpeg");
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"empty", QByteArray()},
        {"GIF", QByteArray("GIF89a\x01\0\x01\0\0\0\0;", 14)},
        {"BMP", encoded(filled(10, 10, QImage::Format_RGB32, Qt::red), "bmp")},
        {"PNG cut short", png.left(png.size() / 2)},
        {"PNG signature alone", png.left(8)},
        {"PNG too large", huge},
        {"PNG interlaced", interlacedPng()},
        {"JPEG cut short", jpeg.left(jpeg.size() / 3)},
        {"JPEG header alone", jpeg.left(4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, so a reason left by the case before cannot satisfy the check.
        std::string reason;
        EXPECT_FALSE(DirectThumbnail::thumbnail(view(c.bytes), 64, &reason));
        EXPECT_FALSE(reason.empty());
    }
    // Qt reads the interlaced one, as the program that reads every format does.
    EXPECT_EQ(QImage::fromData(interlacedPng()).pixelColor(0, 0), QColor(0x20, 0x80, 0x40));
}

TEST(DirectThumbnail, PngCarriesItsTexts)
{
    DirectThumbnail::Pixels pixels;
    pixels.width = 3;
    pixels.height = 2;
    // Six pixels of 4 bytes, 24 in all. The fourth is fully transparent yet has a colour, 10, 20,
    // 30, which would be lost if the pixels were multiplied by alpha on the way to the file.
    pixels.rgba = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 10, 20, 30, 0, 40, 50, 60, 128, 70, 80, 90, 255};
    const std::optional<std::string> png =
        DirectThumbnail::encodePng(pixels, {{"Thumb::URI", "file:///a/b%20c.quindle2book"}, {"Thumb::MTime", "42"}});
    ASSERT_TRUE(png);
    // Converted to the byte order of pixels.rgba, so that the rows below can be compared as raw
    // memory, 3 * 4 = 12 bytes each.
    const QImage image =
        QImage::fromData(QByteArray::fromStdString(*png), "png").convertToFormat(QImage::Format_RGBA8888);
    ASSERT_EQ(image.size(), QSize(3, 2));
    EXPECT_EQ(image.text(QStringLiteral("Thumb::URI")), QStringLiteral("file:///a/b%20c.quindle2book"));
    EXPECT_EQ(image.text(QStringLiteral("Thumb::MTime")), QStringLiteral("42"));
    for (int y = 0; y < 2; ++y)
        EXPECT_EQ(std::memcmp(image.constScanLine(y), pixels.rgba.data() + y * 12, 12), 0) << "row " << y;
    // With 23 bytes the buffer no longer matches 3 x 2 x 4, and the encoder must refuse it and not
    // read past its end.
    pixels.rgba.pop_back();
    EXPECT_FALSE(DirectThumbnail::encodePng(pixels, {}));
}

// The address recorded in a thumbnail is the one Qt and file managers
// make of the same path, whatever characters it holds.
TEST(DirectThumbnail, FileUriIsQtsAddress)
{
    const QString here = QDir::currentPath();
    const QString paths[] = {
        QStringLiteral("/tmp/meta/0F3A.quindle2book"),
        QStringLiteral("/tmp/a b/%s%n%x %1.quindle2book"),
        QStringLiteral("/tmp/Dün ・ 本/x.quindle2book"),
        QStringLiteral("/tmp/#hash?query[1]{2}<3>|^`\\\"x"),
        QStringLiteral("/tmp/keep-._~!$&'()*+,;=:@"),
        QStringLiteral("/tmp/./a/../b//c"),
        QStringLiteral("relative/name.quindle2book"),
        QStringLiteral("/"),
    };
    for (const QString& path : paths) {
        // Brings each path to the form the address is made from: a relative one is joined to the
        // current directory, and /tmp/./a/../b//c becomes /tmp/b/c. fileUri() gets the path as
        // written and has to do the same itself.
        const QString absolute = QDir::cleanPath(QDir(here).absoluteFilePath(path));
        EXPECT_EQ(DirectThumbnail::fileUri(QFile::encodeName(path).toStdString()),
                  QUrl::fromLocalFile(absolute).toString(QUrl::FullyEncoded).toStdString())
            << path.toStdString();
    }
}

// Covers are refused at the sizes the application refuses them at.
TEST(DirectThumbnail, LimitsAreTheApplications)
{
    // If one set of limits is changed without the other, this fails. Otherwise a cover could be
    // drawn by one program and refused by the other.
    const ImageReadLimits limits;
    EXPECT_EQ(DirectThumbnail::MaximumSide, limits.maximumSide);
    EXPECT_EQ(DirectThumbnail::MaximumPixelCount, limits.maximumPixelCount);
}

}  // namespace
