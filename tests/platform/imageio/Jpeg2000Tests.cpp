/*
 * Checks JPEG 2000 encoding, decoding, header reading and container detection. Some tests need
 * only the library under test: synthetic pictures are encoded, decoded and compared. Others use a
 * fixture with a temporary directory and run the OpenJPEG command-line tools, so that files
 * written here are judged by them and files written by them are read here. Damaged input is made
 * by cutting encoded data or patching the size fields of a codestream, and each such case must end
 * in a particular error code.
 */
#include "ImageIOError.h"
#include "ImageTestImages.h"
#include "Jpeg2000.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

using imagetest::Kind;
using testsupport::readFile;
using testsupport::run;
using testsupport::writeFile;

namespace {

const char* kindName(Kind kind)
{
    switch (kind) {
    case Kind::Grey:
        return "grey";
    case Kind::Rgb:
        return "rgb";
    case Kind::Rgba:
        return "rgba";
    }
    return "?";
}

// Fixture for tests that hand files to the OpenJPEG programs. A failed assertion in SetUp keeps
// the test body from running, so a missing tool shows up as one clear failure.
class Jpeg2000Tools : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* tool : {"opj_dump", "opj_compress", "opj_decompress"})
            ASSERT_TRUE(testsupport::haveProgram(QString::fromLatin1(tool)))
                << tool << " (libopenjp2-tools) is missing";
        ASSERT_TRUE(dir_.isValid());
    }
    QString path(const QString& name) const { return dir_.filePath(name); }

    // googletest builds a new fixture for each test, so fixed names such as deep.jp2, which two
    // tests use, cannot collide. The directory is deleted with the fixture.
    QTemporaryDir dir_;
};

struct Shape {
    int width;
    int height;
};
// The 1x1 picture makes the gradient divisors in pattern() fall back to 1, and the odd sizes do
// not halve evenly.
const Shape kShapes[] = {{1, 1}, {3, 5}, {64, 48}, {131, 37}};

}  // namespace

TEST(Jpeg2000, LosslessRoundTripIsExactForEveryKindAndShape)
{
    for (const Kind kind : {Kind::Grey, Kind::Rgb, Kind::Rgba}) {
        for (const Shape shape : kShapes) {
            SCOPED_TRACE(std::string(kindName(kind)) + " " + std::to_string(shape.width) + "x"
                         + std::to_string(shape.height));
            const QImage original = imagetest::pattern(shape.width, shape.height, kind);
            Error error;
            const auto encoded = Jpeg2000::encodeLossless(original, &error);
            ASSERT_TRUE(encoded) << error.toString().toStdString();
            EXPECT_EQ(Jpeg2000::sniff(*encoded), Jpeg2000::Container::JP2);
            const auto decoded = Jpeg2000::decode(*encoded, {}, &error);
            ASSERT_TRUE(decoded) << error.toString().toStdString();
            // The format needs its own check: the difference below is taken after conversion to
            // ARGB32, where a grey picture decoded as RGB would look identical.
            EXPECT_EQ(decoded->format(),
                      kind == Kind::Grey      ? QImage::Format_Grayscale8
                          : kind == Kind::Rgb ? QImage::Format_RGB32
                                              : QImage::Format_ARGB32);
            EXPECT_EQ(imagetest::maximumChannelDifference(original, *decoded), 0);
        }
    }
}

// The factor counts halvings, and the largest one is wanted that leaves both sides big enough. For
// 600x900, two halvings give 150x225, so that wish yields 2, while 151x225 and 150x226 miss by one
// pixel and yield 1. A wish for 1x1 stops at 9, because 600 / 512 is still above 1 and 600 / 1024
// is not. An unset size, or a wish larger than the picture on one side, yields 0.
TEST(Jpeg2000, ReduceFactorKeepsBothSidesAtLeastTheWantedOnes)
{
    struct Case {
        QSize full;
        QSize wanted;
        int reduce;
    };
    const Case cases[] = {
        {{600, 900}, {150, 225}, 2}, {{600, 900}, {151, 225}, 1}, {{600, 900}, {150, 226}, 1},
        {{600, 900}, {600, 900}, 0}, {{600, 900}, {900, 900}, 0}, {{600, 900}, {1, 1}, 9},
        {{600, 900}, {}, 0},         {{}, {10, 10}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.wanted.width()) + "x" + std::to_string(c.wanted.height()));
        EXPECT_EQ(Jpeg2000::reduceFactorForSize(c.full, c.wanted), c.reduce);
    }
}

TEST_F(Jpeg2000Tools, ReducedDecodingMatchesTheReferenceDecoderAtThatLevel)
{
    // 240x360 can be halved three times without a remainder, down to 30x45, so the expected sizes
    // depend on no rounding rule.
    const QImage original = imagetest::pattern(240, 360, Kind::Rgb, 5);
    const QString png = path(QStringLiteral("cover.png"));
    const QString encodedPath = path(QStringLiteral("cover.jp2"));
    ASSERT_TRUE(original.save(png));
    // Four resolution levels: at most three can be dropped.
    const auto compress = run(QStringLiteral("opj_compress"),
                              {QStringLiteral("-i"), png, QStringLiteral("-o"), encodedPath, QStringLiteral("-n"),
                               QStringLiteral("4"), QStringLiteral("-r"), QStringLiteral("20")});
    ASSERT_EQ(compress.exitCode, 0) << compress.standardError.toStdString();
    const QByteArray bytes = readFile(encodedPath);
    // reduce is what our decoder is asked for, judgedReduce the level the reference tool is told
    // to drop. They differ where our decoder has to clamp: 7 becomes 3 and -1 becomes 0.
    struct Case {
        int reduce;
        int judgedReduce;
        QSize size;
    };
    const Case cases[] = {{0, 0, {240, 360}},
                          {1, 1, {120, 180}},
                          {2, 2, {60, 90}},
                          {3, 3, {30, 45}},
                          // More than the codestream has stops at its coarsest level.
                          {7, 3, {30, 45}},
                          {-1, 0, {240, 360}}};
    for (const Case& c : cases) {
        SCOPED_TRACE("reduce " + std::to_string(c.reduce));
        Error error;
        const auto decoded = Jpeg2000::decode(bytes, {}, &error, c.reduce);
        ASSERT_TRUE(decoded) << error.toString().toStdString();
        EXPECT_EQ(decoded->size(), c.size);
        const QString judgedPath = path(QStringLiteral("judged%1.png").arg(c.judgedReduce));
        const auto decompress = run(QStringLiteral("opj_decompress"),
                                    {QStringLiteral("-i"), encodedPath, QStringLiteral("-o"), judgedPath,
                                     QStringLiteral("-r"), QString::number(c.judgedReduce)});
        ASSERT_EQ(decompress.exitCode, 0) << decompress.standardError.toStdString();
        EXPECT_LE(imagetest::maximumChannelDifference(*decoded, QImage(judgedPath)), 1);
    }
}

TEST_F(Jpeg2000Tools, SixteenBitGreyIsEncodedWithSixteenBits)
{
    QImage deep(37, 11, QImage::Format_Grayscale16);
    // The largest sample is 36 * 1771 + 10 * 13 + 1 = 63887, so nothing wraps. The steps of 13
    // between rows would be lost in a detour through 8 bits.
    for (int y = 0; y < deep.height(); ++y)
        for (int x = 0; x < deep.width(); ++x)
            reinterpret_cast<quint16*>(deep.scanLine(y))[x] = quint16(x * 1771 + y * 13 + 1);
    const auto encoded = Jpeg2000::encodeLossless(deep);
    ASSERT_TRUE(encoded);
    ASSERT_TRUE(writeFile(path(QStringLiteral("deep.jp2")), *encoded));
    // An encoder and decoder that shared a mistake about the depth could still agree, so an
    // outside tool reads the precision first.
    const auto dump = run(QStringLiteral("opj_dump"), {QStringLiteral("-i"), path(QStringLiteral("deep.jp2"))});
    ASSERT_EQ(dump.exitCode, 0);
    EXPECT_TRUE(dump.standardOutput.contains("prec=16")) << dump.standardOutput.toStdString();
    const auto decoded = Jpeg2000::decode(*encoded);
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->format(), QImage::Format_Grayscale16);
    // Compares the 16-bit samples directly; the shared difference helpers convert to 8 bits per
    // channel and would miss small errors.
    EXPECT_EQ(*decoded, deep);
}

TEST(Jpeg2000, LossyEncodingStaysCloseAndShrinksWithQuality)
{
    const QImage original = imagetest::pattern(120, 90, Kind::Rgb);
    const auto lossless = Jpeg2000::encodeLossless(original);
    const auto good = Jpeg2000::encodeLossy(original, 0.9);
    const auto middle = Jpeg2000::encodeLossy(original, 0.5);
    const auto smallest = Jpeg2000::encodeLossy(original, 0.0);
    ASSERT_TRUE(lossless && good && middle && smallest);
    // The comparisons are strict, so a quality setting that was ignored would give equal sizes and
    // fail.
    EXPECT_LT(smallest->size(), middle->size());
    EXPECT_LT(middle->size(), good->size());
    EXPECT_LT(good->size(), lossless->size());

    const auto decodedGood = Jpeg2000::decode(*good);
    const auto decodedSmallest = Jpeg2000::decode(*smallest);
    ASSERT_TRUE(decodedGood && decodedSmallest);
    // The mean covers four channels and alpha adds nothing for two opaque pictures, so 4.0 allows
    // about 5.3 for each of red, green and blue.
    EXPECT_LT(imagetest::meanChannelDifference(original, *decodedGood), 4.0);
    // Even the smallest file is still the same picture, not noise.
    EXPECT_LT(imagetest::meanChannelDifference(original, *decodedSmallest), 40.0);

    // Quality 1.0 is lossless.
    const auto best = Jpeg2000::encodeLossy(original, 1.0);
    ASSERT_TRUE(best);
    EXPECT_EQ(imagetest::maximumChannelDifference(original, *Jpeg2000::decode(*best)), 0);
}

TEST(Jpeg2000, EncodingNothingIsAnError)
{
    // A null image has no pixels to encode, and the failure must carry a domain and a code, not
    // only an empty result.
    Error error;
    EXPECT_FALSE(Jpeg2000::encodeLossless(QImage(), &error));
    EXPECT_EQ(error.domain(), ImageIOError::Domain);
    EXPECT_EQ(error.code(), ImageIOError::NoData);
}

TEST_F(Jpeg2000Tools, OurFilesOpenInOpjDumpAndOpjDecompress)
{
    struct Case {
        Kind kind;
        bool lossless;
        int components;
        double tolerance;  // mean channel difference against the original
    };
    // The lossless rows take the exact branch below and never use their 0.0; a strict less-than
    // against it would fail even for equal pictures.
    const Case cases[] = {
        {Kind::Grey, true, 1, 0.0},   {Kind::Rgb, true, 3, 0.0},   {Kind::Rgba, true, 4, 0.0},
        {Kind::Grey, false, 1, 10.0}, {Kind::Rgb, false, 3, 10.0}, {Kind::Rgba, false, 4, 10.0},
    };
    // The cases share one directory, so the number keeps a case from judging the PNG of an earlier
    // one.
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(kindName(c.kind)) + (c.lossless ? " lossless" : " lossy"));
        const QImage original = imagetest::pattern(77, 53, c.kind, 7);
        const auto encoded = c.lossless ? Jpeg2000::encodeLossless(original) : Jpeg2000::encodeLossy(original, 0.7);
        ASSERT_TRUE(encoded);
        const QString jp2 = path(QStringLiteral("ours%1.jp2").arg(index));
        const QString png = path(QStringLiteral("ours%1.png").arg(index));
        ++index;
        ASSERT_TRUE(writeFile(jp2, *encoded));

        const auto dump = run(QStringLiteral("opj_dump"), {QStringLiteral("-i"), jp2});
        ASSERT_EQ(dump.exitCode, 0) << dump.standardError.toStdString();
        const QByteArray text = dump.standardOutput;
        EXPECT_TRUE(text.contains("x1=77, y1=53")) << text.toStdString();
        EXPECT_TRUE(text.contains("numcomps=" + QByteArray::number(c.components))) << text.toStdString();

        const auto decompress =
            run(QStringLiteral("opj_decompress"), {QStringLiteral("-i"), jp2, QStringLiteral("-o"), png});
        ASSERT_EQ(decompress.exitCode, 0) << decompress.standardError.toStdString();
        const QImage judged(png);
        ASSERT_FALSE(judged.isNull());
        // Lossless files must come through the other decoder unchanged. Lossy ones are held to a
        // mean, because single pixels at the pattern's hard edges can be far off.
        if (c.lossless)
            EXPECT_EQ(imagetest::maximumChannelDifference(original, judged), 0);
        else
            EXPECT_LT(imagetest::meanChannelDifference(original, judged), c.tolerance);
        // Their decoder and ours agree on our own file.
        EXPECT_LE(imagetest::maximumChannelDifference(*Jpeg2000::decode(*encoded), judged), 1);
    }
}

TEST_F(Jpeg2000Tools, WeReadWhatOpjCompressWrites)
{
    // exact marks encodings that lose nothing: without -r opj_compress works losslessly, while -r
    // 20 asks for about a twentieth of the size and discards data to get there.
    struct Case {
        Kind kind;
        const char* extension;
        QStringList options;
        bool exact;
    };
    // The last two rows vary the layout, not the pixel values. Tiles of 32x32 cut the 90x70
    // picture into 3 by 3, with a right column 26 wide and a bottom row 6 high; the other row
    // changes the progression order and the precinct sizes.
    const Case cases[] = {
        {Kind::Rgb, "jp2", {}, true},
        {Kind::Rgb, "j2k", {}, true},
        {Kind::Grey, "jp2", {}, true},
        {Kind::Rgba, "jp2", {}, true},
        {Kind::Rgb, "jp2", {QStringLiteral("-r"), QStringLiteral("20")}, false},
        {Kind::Rgb,
         "j2k",
         {QStringLiteral("-t"), QStringLiteral("32,32"), QStringLiteral("-n"), QStringLiteral("3")},
         true},
        {Kind::Rgb,
         "jp2",
         {QStringLiteral("-p"), QStringLiteral("RLCP"), QStringLiteral("-c"), QStringLiteral("[64,64],[32,32]")},
         true},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(kindName(c.kind)) + " " + c.extension + " " + c.options.join(u' ').toStdString());
        const QImage original = imagetest::pattern(90, 70, c.kind, 11);
        const QString png = path(QStringLiteral("theirs%1.png").arg(index));
        const QString encodedPath = path(QStringLiteral("theirs%1.%2").arg(index).arg(QLatin1String(c.extension)));
        const QString judgedPath = path(QStringLiteral("judged%1.png").arg(index));
        ++index;
        ASSERT_TRUE(original.save(png));
        const auto compress =
            run(QStringLiteral("opj_compress"),
                QStringList{QStringLiteral("-i"), png, QStringLiteral("-o"), encodedPath} + c.options);
        ASSERT_EQ(compress.exitCode, 0) << compress.standardError.toStdString();
        const QByteArray bytes = readFile(encodedPath);
        // opj_compress chooses between the boxed file and the bare codestream by the extension of
        // the output name, and sniff has to tell them apart from the bytes alone.
        EXPECT_EQ(Jpeg2000::sniff(bytes),
                  QString::fromLatin1(c.extension) == QLatin1String("jp2") ? Jpeg2000::Container::JP2
                                                                           : Jpeg2000::Container::J2K);
        Error error;
        const auto decoded = Jpeg2000::decode(bytes, {}, &error);
        ASSERT_TRUE(decoded) << error.toString().toStdString();
        if (c.exact) {
            EXPECT_EQ(imagetest::maximumChannelDifference(original, *decoded), 0);
        } else {
            // The reference decoder's result is the yardstick here, because a comparison with the
            // original would mix the encoder's loss with errors of our decoder.
            const auto decompress = run(QStringLiteral("opj_decompress"),
                                        {QStringLiteral("-i"), encodedPath, QStringLiteral("-o"), judgedPath});
            ASSERT_EQ(decompress.exitCode, 0);
            EXPECT_LE(imagetest::maximumChannelDifference(*decoded, QImage(judgedPath)), 1);
        }
    }
}

TEST_F(Jpeg2000Tools, SubsampledComponentsAreStretchedToTheFullGrid)
{
    // A raw three-component picture whose second and third components have
    // half the resolution each way, as chroma-subsampled pictures have.
    const int width = 10;
    const int height = 8;
    const int halfWidth = width / 2;
    const int halfHeight = height / 2;
    // The raw file holds whole planes one after another: 80 bytes for the first, then 20 for each
    // half-size plane, 120 in all. The values reach at most 232, so the cast to char loses no
    // bits.
    QByteArray raw;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            raw.append(char(x * 25 + y));
    for (int plane = 1; plane <= 2; ++plane)
        for (int y = 0; y < halfHeight; ++y)
            for (int x = 0; x < halfWidth; ++x)
                raw.append(char(plane * 60 + x * 10 + y * 3));
    const QString rawPath = path(QStringLiteral("sub.raw"));
    const QString encodedPath = path(QStringLiteral("sub.j2k"));
    ASSERT_TRUE(writeFile(rawPath, raw));
    // A raw file has no header, so -F gives width, height, component count, bit depth, sign and
    // the subsampling of each component. The colour transform is off because it needs components
    // of equal size and would mix the sample values checked below.
    const auto compress = run(QStringLiteral("opj_compress"),
                              {QStringLiteral("-i"), rawPath, QStringLiteral("-o"), encodedPath, QStringLiteral("-F"),
                               QStringLiteral("%1,%2,3,8,u@1x1:2x2:2x2").arg(width).arg(height), QStringLiteral("-mct"),
                               QStringLiteral("0"), QStringLiteral("-n"), QStringLiteral("2")});
    ASSERT_EQ(compress.exitCode, 0) << compress.standardError.toStdString() << compress.standardOutput.toStdString();

    Error error;
    const auto decoded = Jpeg2000::decode(readFile(encodedPath), {}, &error);
    ASSERT_TRUE(decoded) << error.toString().toStdString();
    ASSERT_EQ(decoded->size(), QSize(width, height));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Each half-size sample must fill a 2x2 block unchanged, with no smoothing and no
            // colour conversion. Pixel (7, 5) has red 7 * 25 + 5 = 180, green 60 + 3 * 10 + 2 * 3
            // = 96 and blue 156.
            const QRgb pixel = decoded->pixel(x, y);
            ASSERT_EQ(qRed(pixel), x * 25 + y) << x << "," << y;
            ASSERT_EQ(qGreen(pixel), 60 + (x / 2) * 10 + (y / 2) * 3) << x << "," << y;
            ASSERT_EQ(qBlue(pixel), 120 + (x / 2) * 10 + (y / 2) * 3) << x << "," << y;
        }
    }
}

TEST_F(Jpeg2000Tools, SixteenBitGreyKeepsItsPrecision)
{
    const int width = 20;
    const int height = 6;
    // A PGM with a maximum of 65535 stores two bytes per sample, high byte first, which fixes the
    // order of the two appends below.
    QByteArray pgm = QByteArray("P5\n") + QByteArray::number(width) + ' ' + QByteArray::number(height) + "\n65535\n";
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const quint16 value = quint16(x * 3000 + y * 7);
            pgm.append(char(value >> 8)).append(char(value & 0xFF));
        }
    }
    ASSERT_TRUE(writeFile(path(QStringLiteral("deep.pgm")), pgm));
    const auto compress = run(QStringLiteral("opj_compress"),
                              {QStringLiteral("-i"), path(QStringLiteral("deep.pgm")), QStringLiteral("-o"),
                               path(QStringLiteral("deep.jp2")), QStringLiteral("-n"), QStringLiteral("2")});
    ASSERT_EQ(compress.exitCode, 0) << compress.standardError.toStdString();
    const auto decoded = Jpeg2000::decode(readFile(path(QStringLiteral("deep.jp2"))));
    ASSERT_TRUE(decoded);
    // Asserted before the loop because that reads each row as quint16; on an 8-bit image it would
    // run past the row's data.
    ASSERT_EQ(decoded->format(), QImage::Format_Grayscale16);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            ASSERT_EQ(reinterpret_cast<const quint16*>(decoded->constScanLine(y))[x], quint16(x * 3000 + y * 7));
}

namespace {

// A J2K codestream whose SIZ marker claims another size in one tile; the
// rest of the stream is left as it was.
QByteArray withDeclaredSize(QByteArray codestream, quint32 width, quint32 height)
{
    // SOC (2 bytes), then SIZ: marker, length, Rsiz, Xsiz, Ysiz, XOsiz,
    // YOsiz, XTsiz, YTsiz, ...
    auto* siz = reinterpret_cast<uchar*>(codestream.data());
    // Offsets count from the start of the stream: 2 bytes of SOC, then 2 each for marker, length
    // and Rsiz, which puts Xsiz at 8. The data must be at least 32 bytes long. The array came in
    // by value and data() detaches it, so the caller's bytes stay as they were.
    qToBigEndian(width, siz + 8);
    qToBigEndian(height, siz + 12);
    // The tile grows with the picture to keep a single tile. With the old tile size, the larger
    // picture would declare many tiles and could be refused for their number instead.
    qToBigEndian(width, siz + 24);
    qToBigEndian(height, siz + 28);
    return codestream;
}

QByteArray ourJ2kCodestream()
{
    // The JP2 file's contiguous codestream box ("jp2c") holds a J2K stream.
    const QByteArray jp2 = *Jpeg2000::encodeLossless(imagetest::pattern(40, 30, Kind::Rgb));
    const qsizetype at = jp2.indexOf("jp2c");
    // A box's length comes before its type, so the contents start right after the four letters.
    // Taking all that remains relies on this box being the last in the file.
    return jp2.mid(at + 4);
}

}  // namespace

TEST(Jpeg2000, DamagedAndHostileDataGiveErrors)
{
    const QByteArray jp2 = *Jpeg2000::encodeLossless(imagetest::pattern(64, 64, Kind::Rgb));
    const QByteArray j2k = ourJ2kCodestream();
    // The unpatched stream has to decode first; otherwise the cases built from it could fail just
    // because it was cut out wrongly.
    ASSERT_TRUE(Jpeg2000::decode(j2k)) << "the J2K codestream cut out of our JP2 file reads";

    // 4000x4000 is 16 million pixels, so even one byte per pixel exceeds a limit of 1 megabyte.
    ImageReadLimits tight;
    tight.allocationLimitMegabytes = 1;

    struct Case {
        const char* name;
        QByteArray data;
        ImageReadLimits limits;
        qint64 code;
    };
    // Cuts at several depths check that missing data is refused instead of giving a partial
    // picture. 0xFFFFFFF0 is 4294967280, which would turn into -16 in a signed 32-bit int, so that
    // case catches a size narrowed before it is checked.
    const Case cases[] = {
        {"empty", QByteArray(), {}, ImageIOError::NoData},
        {"not jpeg 2000", QByteArray("GIF89a not really"), {}, ImageIOError::UnsupportedFormat},
        {"signature only", jp2.left(12), {}, ImageIOError::Corrupt},
        {"header only", jp2.left(90), {}, ImageIOError::Corrupt},
        {"truncated half way", jp2.left(jp2.size() / 2), {}, ImageIOError::Corrupt},
        {"truncated codestream", j2k.left(j2k.size() - 40), {}, ImageIOError::Corrupt},
        {"claims 100000 x 100000", withDeclaredSize(j2k, 100000, 100000), {}, ImageIOError::TooLarge},
        {"claims 4 billion wide", withDeclaredSize(j2k, 0xFFFFFFF0u, 16), {}, ImageIOError::TooLarge},
        {"claims more than the allocation limit", withDeclaredSize(j2k, 4000, 4000), tight, ImageIOError::TooLarge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Error error;
        EXPECT_FALSE(Jpeg2000::decode(c.data, c.limits, &error));
        EXPECT_EQ(error.domain(), ImageIOError::Domain);
        EXPECT_EQ(error.code(), c.code) << error.toString().toStdString();
    }
}

TEST(Jpeg2000, HeaderIsReadWithoutDecoding)
{
    // The stream holds data for 40x30 only, and the test above expects decode to refuse a size of
    // this order, so success here shows that the header alone was read. The unequal sides would
    // reveal a swap.
    const QByteArray j2k = withDeclaredSize(ourJ2kCodestream(), 100000, 90000);
    const auto header = Jpeg2000::readHeader(j2k);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->container, Jpeg2000::Container::J2K);
    EXPECT_EQ(header->size, QSize(100000, 90000));
    EXPECT_EQ(header->componentCount, 3);
    EXPECT_EQ(header->precision, 8);
}
