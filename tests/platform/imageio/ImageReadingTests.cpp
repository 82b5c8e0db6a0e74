/*
 * Checks ImageReading with pictures written by ImageMagick's convert or encoded by Jpeg2000, and
 * with damaged copies of them. The fixture gives each test a temporary folder; convert() writes a
 * file there and returns its bytes, which the test passes to the reading functions directly or
 * reads again by path. Two helpers rewrite the size in a PNG or JPEG header, so that the limits
 * can be tried with small files. Most tests walk a table of cases, with SCOPED_TRACE naming the
 * case that failed.
 */
#include "ImageIOError.h"
#include "ImageReading.h"
#include "ImageTestImages.h"
#include "Jpeg2000.h"

#include "TestSupport.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

using imagetest::Kind;
using testsupport::readFile;
using testsupport::run;

namespace {

class ImageReadingFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without
        // the tool or the folder.
        ASSERT_TRUE(testsupport::haveProgram(QStringLiteral("convert"))) << "ImageMagick's convert is missing";
        ASSERT_TRUE(dir_.isValid());
    }
    QString path(const QString& name) const { return dir_.filePath(name); }

    // Runs ImageMagick's convert and returns the bytes of `output`.
    QByteArray convert(const QStringList& arguments, const QString& output)
    {
        // The output path comes last on the command line, and its extension tells convert which
        // format to write.
        const auto result = run(QStringLiteral("convert"), arguments + QStringList{path(output)});
        // An ASSERT would not compile here, since it returns without a value. After a failed run
        // the caller therefore still gets whatever readFile returns.
        EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
        return readFile(path(output));
    }

    // Deletes the folder and its files when the fixture of each test is destroyed.
    QTemporaryDir dir_;
};

// A PNG whose IHDR declares another size, with its checksum made right so
// that only the size is a lie.
QByteArray pngDeclaring(QByteArray png, quint32 width, quint32 height)
{
    // `png` is a by-value copy and data() detaches it, so the caller's bytes stay as they were.
    auto* bytes = reinterpret_cast<uchar*>(png.data());
    // The signature takes 8 bytes, the chunk length 4 and the chunk type 4, which puts the width
    // at 16 and the height at 20.
    qToBigEndian(width, bytes + 16);
    qToBigEndian(height, bytes + 20);
    // The checksum covers the type and the 13 data bytes: 17 bytes from offset 12, so it is stored
    // at 29. It has to be computed after both sizes are written.
    qToBigEndian(imagetest::crc32(png.mid(12, 17)), bytes + 29);
    return png;
}

// A baseline JPEG whose start-of-frame declares another size.
QByteArray jpegDeclaring(QByteArray jpeg, quint16 width, quint16 height)
{
    // Starts behind the two-byte start-of-image marker and steps from segment to segment. The
    // bound keeps the last byte that may be written, at + 8, inside the data.
    for (qsizetype at = 2; at + 9 < jpeg.size();) {
        // Not at a marker, so the walk has lost its place: leave the loop, record the failure and
        // return the bytes unchanged.
        if (uchar(jpeg.at(at)) != 0xFF)
            break;
        const int marker = uchar(jpeg.at(at + 1));
        const int length = qFromBigEndian<quint16>(reinterpret_cast<const uchar*>(jpeg.constData() + at + 2));
        // 0xC0 is a baseline and 0xC2 a progressive frame. After marker, length and one precision
        // byte comes the height at 5, then the width at 7, the reverse of the PNG order.
        if (marker == 0xC0 || marker == 0xC2) {
            auto* bytes = reinterpret_cast<uchar*>(jpeg.data() + at);
            qToBigEndian(height, bytes + 5);
            qToBigEndian(width, bytes + 7);
            return jpeg;
        }
        // The length counts its own two bytes but not the marker's two. A segment at 2 with length
        // 16 is followed by one at 20.
        at += 2 + length;
    }
    ADD_FAILURE() << "no start-of-frame marker";
    return jpeg;
}

}  // namespace

TEST_F(ImageReadingFiles, ReadsWhatImageMagickWrites)
{
    struct Case {
        const char* file;
        QStringList arguments;
        QSize size;
    };
    const Case cases[] = {
        {"rose.png", {QStringLiteral("-size"), QStringLiteral("40x30"), QStringLiteral("gradient:red-blue")}, {40, 30}},
        {"rose.jpg", {QStringLiteral("-size"), QStringLiteral("33x21"), QStringLiteral("plasma:fractal")}, {33, 21}},
        {"rose.gif", {QStringLiteral("-size"), QStringLiteral("17x9"), QStringLiteral("xc:orange")}, {17, 9}},
        {"rose.bmp", {QStringLiteral("-size"), QStringLiteral("8x8"), QStringLiteral("xc:navy")}, {8, 8}},
        {"rose.jp2",
         {QStringLiteral("-size"), QStringLiteral("25x19"), QStringLiteral("gradient:white-green")},
         {25, 19}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const QByteArray bytes = convert(c.arguments, QString::fromLatin1(c.file));
        ASSERT_FALSE(bytes.isEmpty());
        Error error;
        const auto image = ImageReading::read(bytes, {}, &error);
        ASSERT_TRUE(image) << error.toString().toStdString();
        EXPECT_EQ(image->size(), c.size);
        // The size query has to agree with the decoded picture.
        EXPECT_EQ(ImageReading::size(bytes), c.size);
        const auto fromFile = ImageReading::readFile(path(QString::fromLatin1(c.file)));
        ASSERT_TRUE(fromFile);
        // Reading the same file by path must give an equal picture, not just one of equal size.
        EXPECT_EQ(*fromFile, *image);
    }
}

TEST_F(ImageReadingFiles, BrokenEmptyAndHostileImagesGiveErrors)
{
    const QByteArray png =
        convert({QStringLiteral("-size"), QStringLiteral("64x64"), QStringLiteral("plasma:")}, QStringLiteral("a.png"));
    const QByteArray jpeg =
        convert({QStringLiteral("-size"), QStringLiteral("64x64"), QStringLiteral("plasma:")}, QStringLiteral("a.jpg"));
    const QByteArray gif =
        convert({QStringLiteral("-size"), QStringLiteral("16x16"), QStringLiteral("xc:red")}, QStringLiteral("a.gif"));
    // One flat colour compresses to a small file, yet at one byte per pixel it decodes to
    // 2,250,000 bytes, more than the 2 MB allowed by `small`.
    const QByteArray big = convert({QStringLiteral("-size"), QStringLiteral("1500x1500"), QStringLiteral("xc:gray")},
                                   QStringLiteral("big.png"));
    QByteArray hugeGif = gif;
    // A GIF keeps its canvas width at offset 6 and its height at 8, both little-endian. Only these
    // change; the frame's own size further on stays 16 x 16.
    qToLittleEndian(quint16(65000), reinterpret_cast<uchar*>(hugeGif.data() + 6));
    qToLittleEndian(quint16(65000), reinterpret_cast<uchar*>(hugeGif.data() + 8));

    // Each of these sets a single limit, so a refusal can be traced to it. The 64 x 64 PNG has
    // 4096 pixels against 1000 and a side of 64 against 50.
    ImageReadLimits small;
    small.allocationLimitMegabytes = 2;
    ImageReadLimits fewPixels;
    fewPixels.maximumPixelCount = 1000;
    ImageReadLimits shortSide;
    shortSide.maximumSide = 50;
    ImageReadLimits tinyFiles;
    tinyFiles.maximumEncodedBytes = 100;

    struct Case {
        const char* name;
        QByteArray bytes;
        ImageReadLimits limits;
        std::vector<qint64> codes;  // any of these
    };
    // Where two codes are listed, the damage may be noticed either while the format is being
    // recognised or while decoding, and both answers are accepted. The forged JPEG stays at 60000
    // because its size fields hold 16 bits, at most 65535.
    const Case cases[] = {
        {"zero bytes", QByteArray(), {}, {ImageIOError::NoData}},
        {"text", QByteArray("just some words, no picture"), {}, {ImageIOError::UnsupportedFormat}},
        {"png signature only", png.left(8), {}, {ImageIOError::UnsupportedFormat, ImageIOError::Corrupt}},
        {"png truncated", png.left(png.size() / 2), {}, {ImageIOError::Corrupt}},
        {"jpeg truncated in the header", jpeg.left(100), {}, {ImageIOError::Corrupt, ImageIOError::UnsupportedFormat}},
        {"png claims 100000 x 100000", pngDeclaring(png, 100000, 100000), {}, {ImageIOError::TooLarge}},
        {"png claims 30000 x 30000", pngDeclaring(png, 30000, 30000), {}, {ImageIOError::TooLarge}},
        {"png claims 0 x 64", pngDeclaring(png, 0, 64), {}, {ImageIOError::Corrupt, ImageIOError::UnsupportedFormat}},
        {"jpeg claims 60000 x 60000", jpegDeclaring(jpeg, 60000, 60000), {}, {ImageIOError::TooLarge}},
        {"gif claims 65000 x 65000", hugeGif, {}, {ImageIOError::TooLarge, ImageIOError::Corrupt}},
        {"above the allocation limit", big, small, {ImageIOError::TooLarge}},
        {"above the pixel count", png, fewPixels, {ImageIOError::TooLarge}},
        {"above the side limit", png, shortSide, {ImageIOError::TooLarge}},
        {"above the file size limit", png, tinyFiles, {ImageIOError::TooLarge}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Error error;
        EXPECT_FALSE(ImageReading::read(c.bytes, c.limits, &error));
        // The domain is checked as well, because a code has its meaning only within its domain.
        EXPECT_EQ(error.domain(), ImageIOError::Domain) << error.toString().toStdString();
        EXPECT_NE(std::find(c.codes.begin(), c.codes.end(), error.code()), c.codes.end())
            << error.toString().toStdString();
        // Asking for a small picture does not lower the guard.
        EXPECT_FALSE(ImageReading::readForSize(c.bytes, QSize(16, 16), c.limits));
    }
    // The untouched files read, so the failures above come from the damage.
    EXPECT_TRUE(ImageReading::read(png));
    EXPECT_TRUE(ImageReading::read(jpeg));
    // Reads under the default limits, so it was the lowered allocation limit that refused it
    // above.
    EXPECT_TRUE(ImageReading::read(big));
}

TEST_F(ImageReadingFiles, JpegTwoThousandGoesThroughTheSameLimits)
{
    // 60 x 40 is 2400 pixels, over the limit of 1000 set below. The same bytes are then read with
    // default limits, which shows that the data itself is sound.
    const auto jp2 = Jpeg2000::encodeLossless(imagetest::pattern(60, 40, Kind::Rgb));
    ASSERT_TRUE(jp2);
    ImageReadLimits fewPixels;
    fewPixels.maximumPixelCount = 1000;
    Error error;
    EXPECT_FALSE(ImageReading::read(*jp2, fewPixels, &error));
    EXPECT_EQ(error.code(), ImageIOError::TooLarge);
    const auto image = ImageReading::read(*jp2);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), QSize(60, 40));
}

TEST_F(ImageReadingFiles, ReadingForASizeDecodesNoLargerThanCoveringItNeeds)
{
    const QByteArray png = convert({QStringLiteral("-size"), QStringLiteral("400x300"), QStringLiteral("plasma:")},
                                   QStringLiteral("wide.png"));
    const auto jp2 = Jpeg2000::encodeLossless(imagetest::pattern(400, 300, Kind::Rgb));
    ASSERT_TRUE(jp2);
    struct Case {
        const char* name;
        QByteArray bytes;
        QSize wanted;
        QSize expected;
    };
    // For the first PNG the scales are 100/400 = 0.25 and 50/300 = 0.17; 0.25 gives 100 x 75,
    // while 0.17 would leave the width short. A wanted size above the original does not enlarge
    // it, and an empty one means full size. The JPEG 2000 picture goes 400, 200, 100: a wanted
    // width of 100 is met exactly after two halvings, but 101 is not, so that case stops at 200 x
    // 150.
    const Case cases[] = {
        // The larger scale wins, so the picture covers the wanted size.
        {"png, a quarter", png, {100, 50}, {100, 75}},
        {"png, wanted larger than the picture", png, {800, 800}, {400, 300}},
        {"png, nothing wanted", png, {}, {400, 300}},
        // JPEG 2000 halves per dropped level, never below the wanted size.
        {"jp2, two levels", *jp2, {100, 75}, {100, 75}},
        {"jp2, one level", *jp2, {101, 75}, {200, 150}},
        {"jp2, nothing wanted", *jp2, {}, {400, 300}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Error error;
        const auto image = ImageReading::readForSize(c.bytes, c.wanted, {}, &error);
        ASSERT_TRUE(image) << error.toString().toStdString();
        EXPECT_EQ(image->size(), c.expected);
    }
}

TEST_F(ImageReadingFiles, FilesThatCannotBeReadGiveErrors)
{
    ASSERT_TRUE(testsupport::writeFile(path(QStringLiteral("empty.png")), QByteArray()));
    // A folder with an image's name exists but cannot be read as a file, which must give another
    // code than a missing file.
    ASSERT_TRUE(QDir(dir_.path()).mkdir(QStringLiteral("folder.png")));
    struct Case {
        const char* file;
        QString domain;
        qint64 code;
    };
    // The first two fail while reading the file and report a file error. The empty file is read
    // without trouble, so its error comes from the image side.
    const Case cases[] = {
        {"nothing-here.png", Error::CocoaErrorDomain, Error::FileReadNoSuchFileError},
        {"folder.png", Error::CocoaErrorDomain, Error::FileReadUnknownError},
        {"empty.png", ImageIOError::Domain, ImageIOError::NoData},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Error error;
        EXPECT_FALSE(ImageReading::readFile(path(QString::fromLatin1(c.file)), {}, &error));
        EXPECT_EQ(error.domain(), c.domain);
        EXPECT_EQ(error.code(), c.code) << error.toString().toStdString();
        // The path is expected only in file errors; the image error for the empty file is not
        // checked for one.
        if (c.domain == Error::CocoaErrorDomain) {
            EXPECT_EQ(error.userInfo().value(Error::FilePathErrorKey).toString(), path(QString::fromLatin1(c.file)));
        }
    }
}

TEST_F(ImageReadingFiles, ResolutionComesFromTheFileOrIsAbsent)
{
    struct Case {
        const char* file;
        QStringList arguments;
        std::optional<QSizeF> dpi;
    };
    const QStringList canvas{QStringLiteral("-size"), QStringLiteral("10x10"), QStringLiteral("xc:white")};
    // Results are in dots per inch whatever unit the file uses: 40 per centimetre times 2.54 is
    // 101.6, and 50 gives 127. The first case has different values for the two axes, so swapping
    // them would be noticed.
    const Case cases[] = {
        {"inch.png",
         canvas
             + QStringList{QStringLiteral("-units"), QStringLiteral("PixelsPerInch"), QStringLiteral("-density"),
                           QStringLiteral("300x150")},
         QSizeF(300, 150)},
        {"cm.png",
         canvas
             + QStringList{QStringLiteral("-units"), QStringLiteral("PixelsPerCentimeter"), QStringLiteral("-density"),
                           QStringLiteral("40")},
         QSizeF(101.6, 101.6)},
        {"inch.jpg",
         canvas
             + QStringList{QStringLiteral("-units"), QStringLiteral("PixelsPerInch"), QStringLiteral("-density"),
                           QStringLiteral("96")},
         QSizeF(96, 96)},
        {"cm.jpg",
         canvas
             + QStringList{QStringLiteral("-units"), QStringLiteral("PixelsPerCentimeter"), QStringLiteral("-density"),
                           QStringLiteral("50")},
         QSizeF(127, 127)},
        {"none.png", canvas + QStringList{QStringLiteral("-strip")}, std::nullopt},
        {"none.gif", canvas, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const auto dpi = ImageReading::dotsPerInch(convert(c.arguments, QString::fromLatin1(c.file)));
        // Has to be fatal: the comparisons below dereference both values, and the check on `dpi`
        // alone covers both only when they agree.
        ASSERT_EQ(dpi.has_value(), c.dpi.has_value());
        // One dot per metre is 0.0254 dots per inch, so rounding to the nearest whole dot is off
        // by at most 0.0127, within the 0.02 allowed. For example, 150 dpi is 5905.5 per metre,
        // and 5906 reads back as 150.012.
        if (dpi) {
            // PNG stores whole dots per metre, so allow that rounding.
            EXPECT_NEAR(dpi->width(), c.dpi->width(), 0.02);
            EXPECT_NEAR(dpi->height(), c.dpi->height(), 0.02);
        }
    }
}
