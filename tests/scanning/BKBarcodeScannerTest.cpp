/*
 * Drives the barcode scanner with drawn, random and photographed frames and checks what it reads,
 * what it refuses and what it tells its delegate. SyntheticSymbol draws a code with a chosen
 * module width, blur and noise, and ClockedScanner feeds frames at times the test sets, because
 * holding back repeats depends on the scanner's clock. A scanner carries state from one frame to
 * the next, so most cases start with a new one, and those about confirmation use the same one on
 * purpose. Nothing read is an acceptable answer to a poor picture, but a wrong code is not.
 */
#include "BKBarcodeScanner.h"
#include "BarcodeInstructionSets.h"
#include "SyntheticSymbol.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <random>
#include <vector>

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;

struct Call {
    unsigned startZone;
    unsigned endZone;
    int startOffset;
    int endOffset;
    float badness;
};

class RecordingDelegate : public BKBarcodeScannerDelegateProtocol {
public:
    void barcodeScanner(BKBarcodeScanner&, unsigned startingQuietZoneIndex, unsigned endingQuietZoneIndex,
                        int startingQuietZoneOffset, int endingQuietZoneOffset, float barcodeBadness) override
    {
        calls.push_back({startingQuietZoneIndex, endingQuietZoneIndex, startingQuietZoneOffset, endingQuietZoneOffset,
                         barcodeBadness});
    }
    std::vector<Call> calls;
};

// A scanner whose clock the test moves.
struct ClockedScanner {
    // The clock captures `this`, so the object has to stay where it was built: the scanner of a
    // copy would go on reading the time of the original.
    ClockedScanner()
    {
        scanner.setClock([this] { return now; });
    }
    QString scan(const QImage& image, BKBarcodeScannerDelegateProtocol* delegate = nullptr)
    {
        // The row span is bytesPerLine() and not the width, because QImage pads its rows to
        // multiples of four bytes.
        return scanner.scanImageSize(QSizeF(image.width(), image.height()), image.constBits(),
                                     static_cast<std::uint32_t>(image.bytesPerLine()), delegate);
    }
    // Frames a thirtieth of a second apart until one gives a code, at most `frames`.
    QString scanUntilRead(const QImage& image, int frames)
    {
        for (int k = 0; k < frames; ++k) {
            const QString code = scan(image);
            // Time moves on even after the frame that gives the code, so the next scan is always a
            // later one. A null string means that no frame was accepted.
            now += 1.0 / 30.0;
            if (!code.isNull())
                return code;
        }
        return {};
    }
    BKBarcodeScanner scanner;
    double now = 5000.0;
};

QImage frameFor(const QString& code, double moduleWidth = 2.0, double blur = 0.0, double noise = 2.0,
                std::uint32_t seed = 1)
{
    SyntheticSymbol::Degradation g;
    g.moduleWidth = moduleWidth;
    g.blurModules = blur;
    g.noise = noise;
    g.seed = seed;
    return SyntheticSymbol::renderFrame(code, kWidth, kHeight, g);
}

// A white frame whose only symbol lies on the first row the scanner reads.
QImage singleRowFrame(const QString& code)
{
    const QImage full = frameFor(code, 2.0, 0.0, 0.0);
    QImage frame(kWidth, kHeight, QImage::Format_Grayscale8);
    frame.fill(255);
    // 480 * 0.46 = 220.8 is cut to row 220, which must be a row the scanner reads. With the symbol
    // on that row alone, a frame yields a single read, so the confirmation tests can count reads
    // by frames; a symbol of full height can be confirmed within one frame.
    const int row = static_cast<int>(kHeight * 0.46);
    std::copy_n(full.constScanLine(row), kWidth, frame.scanLine(row));
    return frame;
}

QString expectedRead(const QString& code)
{
    // EAN-13 codes beginning with 0 are UPC-A and come back as 12 digits.
    return code.size() == 13 && code.startsWith(u'0') ? code.mid(1) : code;
}

// Codes that put every digit at every position in both parities between them.
QStringList tableCodes()
{
    QStringList codes;
    for (int pass = 0; pass < 2; ++pass) {
        for (int leading = 0; leading < 10; ++leading) {
            QString body = QString::number(leading);
            // At a fixed position the leading digit shifts the result through all ten digits, in
            // each pass. With leading 2 at position 1 the first pass gives 2 + 1 = 3 and the
            // second (2 + 3 + 5) % 10 = 0, so a position meets its digits next to different
            // neighbours and parities.
            for (int p = 1; p < 12; ++p)
                body.append(QChar(u'0' + (leading + p * (pass ? 3 : 1) + pass * 5) % 10));
            codes << SyntheticSymbol::withCheckDigit(body);
        }
    }
    codes << SyntheticSymbol::withCheckDigit(QStringLiteral("03600029145"));  // 11 digits: UPC-A
    return codes;
}

TEST(BarcodeScannerSymbols, EveryDigitAndParityInEveryOrientation)
{
    for (const QString& code : tableCodes()) {
        const QImage upright = frameFor(code);
        // Both flips make a row run backwards. The half turn also reverses the order of the rows,
        // which leaves a symbol of bars looking the same.
        const struct {
            const char* name;
            QImage image;
        } orientations[] = {
            {"upright", upright},
            {"mirrored", upright.mirrored(true, false)},
            {"upside down", upright.mirrored(true, true)},
        };
        for (const auto& o : orientations) {
            SCOPED_TRACE(code.toStdString() + " " + o.name);
            ClockedScanner s;
            // Two frames allow for codes that need a second read before they are accepted.
            EXPECT_EQ(s.scanUntilRead(o.image, 2).toStdString(), expectedRead(code).toStdString());
        }
    }
}

// Symbols drawn by zint, one row of bars stretched over the frame.
TEST(BarcodeScannerSymbols, SymbolsDrawnByZint)
{
    if (!testsupport::haveProgram(QStringLiteral("zint")))
        GTEST_SKIP() << "zint is not installed";
    // The data leaves out the check digit, which zint adds itself. The last case is an EAN-13 code
    // beginning with 0: 0012345678905 must come back without its first digit, as 012345678905.
    const struct {
        const char* symbology;
        const char* data;
        const char* expected;
        const char* scale;
    } cases[] = {
        {"EANX", "400638133393", "4006381333931", "1"}, {"EANX", "978030640615", "9780306406157", "1.5"},
        {"EANX", "590123412345", "5901234123457", "1"}, {"UPCA", "03600029145", "036000291452", "1"},
        {"UPCA", "12345678901", "123456789012", "1.5"}, {"EANX", "001234567890", "012345678905", "1"},
    };
    QTemporaryDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        const QString png = dir.filePath(QStringLiteral("symbol.png"));
        const auto made =
            testsupport::run(QStringLiteral("zint"),
                             {QStringLiteral("-b"), QString::fromLatin1(c.symbology),
                              QStringLiteral("--data=") + QString::fromLatin1(c.data),
                              QStringLiteral("--scale=") + QString::fromLatin1(c.scale), QStringLiteral("-o"), png});
        ASSERT_EQ(made.exitCode, 0) << made.standardError.toStdString();
        const QImage symbol = QImage(png).convertToFormat(QImage::Format_Grayscale8);
        ASSERT_FALSE(symbol.isNull());
        // Keeps `left` from going negative and the copied row inside the frame.
        ASSERT_LT(symbol.width(), kWidth);
        QImage frame(kWidth, kHeight, QImage::Format_Grayscale8);
        frame.fill(255);
        const int left = (kWidth - symbol.width()) / 2;
        // A quarter of the way down there are only bars, well above the digits printed under them.
        // Repeating that one row over the full height gives the scanner the same bars on whichever
        // row it reads.
        for (int y = 0; y < kHeight; ++y)
            std::copy_n(symbol.constScanLine(symbol.height() / 4), symbol.width(), frame.scanLine(y) + left);
        ClockedScanner s;
        EXPECT_EQ(s.scanUntilRead(frame, 2).toStdString(), c.expected);
    }
}

std::vector<std::pair<std::string, QImage>> framesWithoutCode()
{
    std::vector<std::pair<std::string, QImage>> frames;
    for (int level : {0, 128, 255}) {
        QImage blank(kWidth, kHeight, QImage::Format_Grayscale8);
        blank.fill(level);
        frames.emplace_back("blank " + std::to_string(level), blank);
    }
    for (double sigma : {10.0, 40.0, 90.0}) {
        QImage noise(kWidth, kHeight, QImage::Format_Grayscale8);
        noise.fill(128);
        SyntheticSymbol::addNoise(noise, sigma, 7);
        frames.emplace_back("noise " + std::to_string(sigma), noise);
    }
    for (int pixels : {9, 14, 22}) {
        QImage text(kWidth, kHeight, QImage::Format_Grayscale8);
        text.fill(255);
        QPainter painter(&text);
        QFont font = painter.font();
        font.setPixelSize(pixels);
        painter.setFont(font);
        // The lines hold the digits of a book number and runs of thin upright strokes, which come
        // close to bars without being a symbol.
        for (int y = 0; y < kHeight; y += pixels + 3)
            painter.drawText(2, y + pixels,
                             QStringLiteral("ISBN 0-306-40615-2 |||| lIlI 1111 8888 wwmm quick brown fox"));
        painter.end();
        frames.emplace_back("text " + std::to_string(pixels), text);
    }
    // A fixed seed gives the same stripes in each run, so a failure can be repeated.
    std::mt19937 random(99);
    for (int unit = 1; unit <= 4; ++unit) {
        // Bars and spaces of one to four units: the texture most like a symbol.
        QImage stripes(kWidth, kHeight, QImage::Format_Grayscale8);
        std::vector<uchar> row(kWidth);
        bool dark = false;
        // The inner loop moves x on, by at least one pixel each time, and cuts the last bar off at
        // the frame's edge. With unit 3 the bars are 3, 6, 9 or 12 pixels wide.
        for (int x = 0; x < kWidth;) {
            const int width = unit * static_cast<int>(1 + random() % 4);
            for (int k = 0; k < width && x < kWidth; ++k, ++x)
                row[static_cast<std::size_t>(x)] = dark ? 20 : 235;
            dark = !dark;
        }
        for (int y = 0; y < kHeight; ++y)
            std::copy(row.begin(), row.end(), stripes.scanLine(y));
        frames.emplace_back("stripes " + std::to_string(unit), stripes);
    }
    return frames;
}

TEST(BarcodeScannerFrames, NothingInFramesWithoutACode)
{
    for (const auto& [name, frame] : framesWithoutCode()) {
        SCOPED_TRACE(name);
        ClockedScanner s;
        // The same scanner sees all ten frames, so two equal misreads would add up to a confirmed
        // code and be caught. New noise for each frame gives ten slightly different chances of a
        // misread.
        for (int k = 0; k < 10; ++k) {
            QImage noisy = frame.copy();
            SyntheticSymbol::addNoise(noisy, 3.0, static_cast<std::uint32_t>(k + 1));
            EXPECT_TRUE(s.scan(noisy).isNull());
            s.now += 1.0 / 30.0;
        }
    }
}

TEST(BarcodeScannerFrames, FlatRowTellsTheDelegateNothingWasFound)
{
    QImage grey(kWidth, kHeight, QImage::Format_Grayscale8);
    grey.fill(140);
    ClockedScanner s;
    RecordingDelegate delegate;
    EXPECT_TRUE(s.scan(grey, &delegate).isNull());
    EXPECT_EQ(s.scanner.currentLineInfo().quietZoneCount, 0u);
    EXPECT_EQ(s.scanner.currentFrameInfo().scanningStatus, BKBarcodeScanner::TooFewQuietZones);
    // Five calls are one for each row read. Unlike the blurred row in the next test, a row without
    // quiet zones is reported once and not once for each reader.
    ASSERT_EQ(delegate.calls.size(), 5u);  // once per row
    for (const Call& c : delegate.calls) {
        EXPECT_EQ(c.startZone, 0u);
        EXPECT_EQ(c.endZone, 0u);
        EXPECT_EQ(c.startOffset, 0);
        EXPECT_EQ(c.endOffset, 0);
        EXPECT_EQ(c.badness, BKBarcodeScanner::kNothingFoundBadness);
    }
}

TEST(BarcodeScannerFrames, DelegateHearsBothReadersOnABlurredRow)
{
    const QString code = SyntheticSymbol::withCheckDigit(QStringLiteral("501234567890"));
    const QImage frame = frameFor(code, 2.0, 1.0, 1.0);
    BKBarcodeScanner scanner;
    RecordingDelegate delegate;
    float badness = 0;
    // decodeRow() is called directly, so neither confirmation nor the holding back of repeats
    // plays a part, and a single row has to give the code.
    const QString read = scanner.decodeRow(frame.constScanLine(kHeight / 2), kWidth, &badness, &delegate);
    EXPECT_EQ(read, code);
    ASSERT_EQ(delegate.calls.size(), 2u);  // the edge reader failed, the model reader found it
    EXPECT_EQ(delegate.calls[0].badness, BKBarcodeScanner::kNothingFoundBadness);
    // 28 is the maximum that goes with a blur extent of 6, the extent a new scanner starts with;
    // the tests of the limits further down pin both numbers.
    EXPECT_LT(delegate.calls[1].badness, 28.0f);
    EXPECT_LT(delegate.calls[1].startZone, delegate.calls[1].endZone);
    EXPECT_LT(badness, 28.0f);
}

TEST(BarcodeScannerConfirmation, BookCodesAtOnceOtherCodesOnTheSecondRead)
{
    const struct {
        const char* body;
        int framesNeeded;
    } cases[] = {
        {"978030640615", 1},  // a clean book code is accepted from one row
        {"400638133393", 2},
        {"03600029145", 2},
    };
    for (const auto& c : cases) {
        const QString code = SyntheticSymbol::withCheckDigit(QString::fromLatin1(c.body));
        SCOPED_TRACE(code.toStdString());
        ClockedScanner s;
        const QImage frame = singleRowFrame(code);
        // The loop runs framesNeeded - 1 times: not at all for the book code, whose first scan
        // must succeed, and once for the others, whose first scan must give nothing.
        for (int k = 1; k < c.framesNeeded; ++k)
            EXPECT_TRUE(s.scan(frame).isNull());
        EXPECT_EQ(s.scan(frame), expectedRead(code));
    }
}

TEST(BarcodeScannerConfirmation, AnotherCodeStartsTheConfirmationAfresh)
{
    const QImage a = singleRowFrame(SyntheticSymbol::withCheckDigit(QStringLiteral("400638133393")));
    const QImage b = singleRowFrame(SyntheticSymbol::withCheckDigit(QStringLiteral("590123412345")));
    QImage empty(kWidth, kHeight, QImage::Format_Grayscale8);
    empty.fill(255);
    ClockedScanner s;
    // The scanner counts reads of one code at a time: a counts 1, b takes over with 1, a starts
    // again at 1, the empty frame changes nothing, and the next a makes 2 and is accepted.
    EXPECT_TRUE(s.scan(a).isNull());
    EXPECT_TRUE(s.scan(b).isNull());
    EXPECT_TRUE(s.scan(a).isNull());
    EXPECT_TRUE(s.scan(empty).isNull());  // a frame that reads nothing keeps the count
    EXPECT_EQ(s.scan(a), QStringLiteral("4006381333931"));
}

TEST(BarcodeScannerConfirmation, RepeatsAreSuppressedForThreeSeconds)
{
    const QString a = SyntheticSymbol::withCheckDigit(QStringLiteral("400638133393"));
    const QString b = SyntheticSymbol::withCheckDigit(QStringLiteral("590123412345"));
    const QImage frameA = frameFor(a);
    const QImage frameB = frameFor(b);
    const struct {
        double at;  // seconds after the first acceptance
        const QImage* frame;
        const char* expected;
    } steps[] = {
        {0.0, &frameA, "4006381333931"}, {1.0, &frameA, nullptr},          {2.9, &frameA, nullptr},
        {3.0, &frameA, "4006381333931"}, {3.1, &frameB, "5901234123457"},  {3.2, &frameA, "4006381333931"},
        {3.3, &frameA, nullptr},         {6.25, &frameA, "4006381333931"},
    };
    ClockedScanner s;
    const double start = s.now;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.at);
        s.now = start + step.at;
        const QString read = s.scan(*step.frame);
        EXPECT_EQ(read.isNull() ? std::string("<null>") : read.toStdString(),
                  step.expected ? std::string(step.expected) : std::string("<null>"));
    }
}

TEST(BarcodeScannerModels, BlurExtentSetsTheBadnessLimits)
{
    const struct {
        unsigned extent;
        unsigned kept;
        double maximum;
        double accepted;
    } cases[] = {
        {6, 6, 28, 22}, {8, 8, 20, 14}, {0, 0, 52, 46}, {11, 11, 8, 2}, {12, 11, 8, 2}, {1000, 11, 8, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extent);
        BKBarcodeScanner scanner;
        scanner.setBlurKernelExtent(c.extent);
        EXPECT_EQ(scanner.blurKernelExtent(), c.kept);
        EXPECT_EQ(scanner.deconvolvedBarcodeMaximumSingleReadBadness(), c.maximum);
        EXPECT_EQ(scanner.deconvolvedBarcodeAcceptedSingleReadBadness(), c.accepted);
    }
}

TEST(BarcodeScannerModels, SettingTheSameExtentRebuildsNothing)
{
    BKBarcodeScanner scanner;
    const unsigned built = scanner.modelBuildCount();
    // The 30 set by hand is the telltale. Extent 6 is already in force, so setting it again must
    // return early; a real change of extent would put the derived 28 back. The step to 8 then has
    // to build the models exactly once.
    scanner.setDeconvolvedBarcodeMaximumSingleReadBadness(30);
    scanner.setBlurKernelExtent(6);
    EXPECT_EQ(scanner.modelBuildCount(), built);
    EXPECT_EQ(scanner.deconvolvedBarcodeMaximumSingleReadBadness(), 30);
    scanner.setBlurKernelExtent(8);
    EXPECT_EQ(scanner.modelBuildCount(), built + 1);
}

TEST(BarcodeScannerModels, GeneratedSymbolMatchesTheDrawnOne)
{
    const QString code = QStringLiteral("5901234123457");
    std::int32_t digits[12];
    std::uint8_t parities[12] = {};
    // The leading 5 is not drawn as bars: it shows only in which of the six left digits have even
    // parity, marked 1 here. The arrays therefore hold the other twelve digits, and the right half
    // stays odd.
    const std::uint8_t leadingFive[6] = {0, 1, 1, 0, 0, 1};
    for (int p = 0; p < 12; ++p) {
        digits[p] = code.at(p + 1).unicode() - u'0';
        parities[p] = p < 6 ? leadingFive[p] : 0;
    }
    float model[BKBarcodeScanner::kModelSampleCount];
    BKBarcodeScanner::generateBarcode(model, digits, parities);
    const std::vector<bool> modules = SyntheticSymbol::modulesForCode(code);
    ASSERT_EQ(modules.size(), 95u);
    // The model is 105 modules of three samples: 5 light ones, the 95 of the symbol and 5 more
    // light ones. Module 5 is the first guard bar, at samples 15 to 17. Bars are 0 and spaces 1,
    // compared exactly.
    for (int m = 0; m < 105; ++m) {
        const bool bar = m >= 5 && m < 100 && modules[static_cast<std::size_t>(m - 5)];
        for (int k = 0; k < 3; ++k)
            ASSERT_EQ(model[3 * m + k], bar ? 0.0f : 1.0f) << "module " << m;
    }
}

TEST(BarcodeScannerModels, ParityTableAndCheckDigits)
{
    const std::int32_t digits[12] = {9, 0, 1, 2, 3, 4, 1, 2, 3, 4, 5, 7};
    const struct {
        std::uint8_t parities[12];
        const char* expected;
    } cases[] = {
        {{0, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0}, "5901234123457"},
        {{0, 1, 1, 0, 0, 1, 0, 0, 0, 0, 1, 0}, nullptr},  // an even right-hand digit
        {{0, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0}, nullptr},  // no leading digit has these parities
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, nullptr},  // UPC-A 901234123457: wrong check digit
        // Read right to left: digits mirrored, parities negated.
        {{1, 1, 1, 1, 1, 1, 0, 1, 1, 0, 0, 1}, nullptr},
    };
    // All cases share the same digits, so the parities alone decide. With all parities odd the
    // leading digit is 0, and 90123412345 would need the check digit 2, not 7. The last case is
    // taken as read backwards, but its digits are not reversed: they would give 5754321432109,
    // whose check digit would have to be 5.
    for (const auto& c : cases) {
        const QString read = BKBarcodeScanner::validUPCString(digits, c.parities);
        EXPECT_EQ(read.isNull() ? std::string("<null>") : read.toStdString(),
                  c.expected ? std::string(c.expected) : std::string("<null>"));
    }
    // Here the digits are reversed together with the parities, as a real backward read delivers
    // them, and the code comes out the right way round.
    const std::int32_t mirrored[12] = {7, 5, 4, 3, 2, 1, 4, 3, 2, 1, 0, 9};
    const std::uint8_t mirroredParities[12] = {1, 1, 1, 1, 1, 1, 0, 1, 1, 0, 0, 1};
    EXPECT_EQ(BKBarcodeScanner::validUPCString(mirrored, mirroredParities), QStringLiteral("5901234123457"));
    for (int leading = 0; leading < 10; ++leading) {
        std::uint8_t parities[12] = {};
        const std::vector<bool> modules = SyntheticSymbol::modulesForCode(
            SyntheticSymbol::withCheckDigit(QString::number(leading) + QStringLiteral("00000000000")));
        // Recover each left digit's parity from the drawn symbol: "0" is 3211 (odd) or 1123 (even).
        for (int p = 0; p < 6; ++p)
            parities[p] = modules[static_cast<std::size_t>(4 + 7 * p)] ? 1 : 0;
        EXPECT_EQ(BKBarcodeScanner::eanExtraDigitForParityCodes(parities), leading);
    }
}

// Defocus: the edge reader gives up, the model reader must read or say nothing.
TEST(BarcodeScannerModels, BlurredSymbolsReadByTheModelReader)
{
    const struct {
        double moduleWidth;
        double blur;
        bool mustRead;
    } cases[] = {
        {2.0, 0.8, true},  {2.0, 1.0, true},  {3.0, 1.0, true},  {1.5, 0.8, true},
        {2.0, 1.4, false}, {1.0, 1.0, false}, {4.0, 1.5, false},
    };
    // One code each of EAN-13, UPC-A and a book number, which differ in the length returned and in
    // the reads they need.
    const QStringList codes = {SyntheticSymbol::withCheckDigit(QStringLiteral("501234567890")),
                               SyntheticSymbol::withCheckDigit(QStringLiteral("03600029145")),
                               SyntheticSymbol::withCheckDigit(QStringLiteral("978186197271"))};
    for (const auto& c : cases) {
        for (const QString& code : codes) {
            SCOPED_TRACE(code.toStdString() + " module " + std::to_string(c.moduleWidth) + " blur "
                         + std::to_string(c.blur));
            ClockedScanner s;
            // The picture is drawn once and scanned up to five times with the same noise. Further
            // frames can confirm a read but offer no luckier picture.
            const QString read = s.scanUntilRead(frameFor(code, c.moduleWidth, c.blur, 2.0, 3), 5);
            // Whatever is read must be right; the clearer cases must be read.
            if (c.mustRead || !read.isNull()) {
                EXPECT_EQ(read, expectedRead(code));
            }
        }
    }
}

// The wide-register paths must not change a single decision: every row's
// candidate, offsets and badness, bit for bit, are what the plain loops give.
TEST(BarcodeScannerModels, ReadersDecideTheSameOnEveryInstructionSet)
{
    using BarcodeInstructionSets::Level;
    // Four blurs and three module widths make twelve frames of the same code, and four cluttered
    // ones follow. The last check wants that code read from at least six of the twelve.
    std::vector<QImage> frames;
    for (const double blur : {0.0, 0.8, 1.0, 1.4}) {
        for (const double moduleWidth : {1.5, 2.0, 3.0})
            frames.push_back(
                frameFor(SyntheticSymbol::withCheckDigit(QStringLiteral("501234567890")), moduleWidth, blur, 4.0, 9));
    }
    // Cluttered rows: random bars of many widths give the model reader many
    // candidates between quiet zones.
    std::mt19937 random(31);
    for (int n = 0; n < 4; ++n) {
        QImage clutter(kWidth, kHeight, QImage::Format_Grayscale8);
        for (int y = 0; y < kHeight; ++y) {
            std::uint8_t* line = clutter.scanLine(y);
            int x = 0;
            bool dark = false;
            while (x < kWidth) {
                // Dark runs are 1 to 6 pixels and light ones 1 to 14, so wide gaps that may pass
                // for quiet zones come up often. Each row is drawn separately and differs from the
                // others.
                const int run = 1 + static_cast<int>(random() % (dark ? 6 : 14));
                for (int k = 0; k < run && x < kWidth; ++k, ++x)
                    line[x] = dark ? static_cast<std::uint8_t>(40 + random() % 30)
                                   : static_cast<std::uint8_t>(220 + random() % 20);
                dark = !dark;
            }
        }
        frames.push_back(clutter);
    }

    struct Outcome {
        QStringList reads;
        std::vector<Call> calls;
    };
    auto readAll = [&frames] {
        Outcome outcome;
        for (const QImage& frame : frames) {
            // A new scanner for each frame keeps a half-confirmed code from passing to the next
            // one, so every outcome depends on its frame and on the instruction set alone.
            ClockedScanner s;
            RecordingDelegate delegate;
            outcome.reads << s.scan(frame, &delegate);
            outcome.calls.insert(outcome.calls.end(), delegate.calls.begin(), delegate.calls.end());
        }
        return outcome;
    };
    // The limit holds until the lambda returns, so the portable run is complete and the limit
    // lifted before the wider levels are tried.
    const Outcome plain = [&readAll] {
        const BarcodeInstructionSets::LimitScope limit(Level::Portable);
        return readAll();
    }();
    for (const Level level : {Level::Avx, Level::Avx512}) {
        // Levels the processor lacks are skipped; on a machine with neither, just the plain run is
        // checked.
        if (level > BarcodeInstructionSets::available())
            continue;
        SCOPED_TRACE(static_cast<int>(level));
        const BarcodeInstructionSets::LimitScope limit(level);
        const Outcome wide = readAll();
        EXPECT_EQ(wide.reads, plain.reads);
        // This has to stop the test on a mismatch, because the loop below indexes both lists by
        // the length of the plain one.
        ASSERT_EQ(wide.calls.size(), plain.calls.size());
        for (std::size_t i = 0; i < plain.calls.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(wide.calls[i].startZone, plain.calls[i].startZone);
            EXPECT_EQ(wide.calls[i].endZone, plain.calls[i].endZone);
            EXPECT_EQ(wide.calls[i].startOffset, plain.calls[i].startOffset);
            EXPECT_EQ(wide.calls[i].endOffset, plain.calls[i].endOffset);
            EXPECT_EQ(wide.calls[i].badness, plain.calls[i].badness);
        }
    }
    // The blurred symbols were read, so the model reader's paths were taken.
    EXPECT_GE(plain.reads.count(expectedRead(SyntheticSymbol::withCheckDigit(QStringLiteral("501234567890")))), 6);
}

TEST(BarcodeScannerSafety, FramesOfAnyShapeAreReadSafely)
{
    const QString code = SyntheticSymbol::withCheckDigit(QStringLiteral("400638133393"));
    // Wider than the row buffer: read from rows averaged down to 640 samples.
    SyntheticSymbol::Degradation g;
    // Averaging 1280 pixels down to 640 samples halves the modules from 4 pixels to 2, the width
    // at which the other tests read clear symbols.
    g.moduleWidth = 4.0;
    const QImage wide = SyntheticSymbol::renderFrame(code, 1280, 720, g);
    ClockedScanner s;
    EXPECT_EQ(s.scanUntilRead(wide, 2), code);
    g.moduleWidth = 2.0;
    // The 95 modules take 190 of the 240 pixels and leave 50 for the quiet zones on both sides
    // together.
    const QImage narrow = SyntheticSymbol::renderFrame(code, 240, 40, g);
    ClockedScanner t;
    EXPECT_EQ(t.scanUntilRead(narrow, 2), code);

    // A symbol running into the right end of the row.
    QImage atEnd(320, 60, QImage::Format_Grayscale8);
    const QImage source = SyntheticSymbol::renderFrame(code, 640, 60, g);
    for (int y = 0; y < atEnd.height(); ++y)
        std::copy_n(source.constScanLine(y) + 320 - 100, 320, atEnd.scanLine(y));
    ClockedScanner u;
    const QString read = u.scanUntilRead(atEnd, 2);
    EXPECT_TRUE(read.isNull() || read == code);

    std::vector<std::uint8_t> pixels(64 * 64, 255);
    BKBarcodeScanner scanner;
    const struct {
        QSizeF size;
        const std::uint8_t* base;
        std::uint32_t rowSpan;
    } bad[] = {
        {QSizeF(64, 64), nullptr, 64},       {QSizeF(0, 64), pixels.data(), 64},
        {QSizeF(64, 0), pixels.data(), 64},  {QSizeF(64, 64), pixels.data(), 32},
        {QSizeF(-5, 64), pixels.data(), 64}, {QSizeF(qQNaN(), 64), pixels.data(), 64},
    };
    for (const auto& b : bad)
        EXPECT_TRUE(scanner.scanImageSize(b.size, b.base, b.rowSpan, nullptr).isNull());
}

// Frames of random shapes in buffers cut to the last pixel, holding random
// bars and pieces of real symbols: whatever comes out must be a whole valid
// code, and nothing may be read outside the buffer (the sanitizer watches).
TEST(BarcodeScannerSafety, RandomFramesInTightBuffers)
{
    // The fixed seed makes the 150 frames the same in each run, so a failing shape comes up again.
    std::mt19937 random(2026);
    const QString code = SyntheticSymbol::withCheckDigit(QStringLiteral("400638133393"));
    const std::vector<bool> modules = SyntheticSymbol::modulesForCode(code);
    // One scanner takes all the frames, so whatever state one shape leaves behind meets a quite
    // different shape next.
    BKBarcodeScanner scanner;
    for (int n = 0; n < 150; ++n) {
        const unsigned width = 1 + random() % 1500;
        const unsigned height = 1 + random() % 24;
        const unsigned rowSpan = width + random() % 4;
        // The last row ends at its last pixel, without the padding of the others. Width 10, span
        // 12 and height 3 make 12 * 2 + 10 = 34 bytes, not 36, so reading the last row's padding
        // already leaves the buffer.
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(rowSpan) * (height - 1) + width);
        SyntheticSymbol::Degradation g;
        // Module widths run from 0.8 to 4.7 and blurs from 0 to 1.1, so the frames hold both
        // readable symbols and hopeless ones.
        g.moduleWidth = 0.8 + (random() % 40) / 10.0;
        g.blurModules = (random() % 12) / 10.0;
        const std::vector<double> row = SyntheticSymbol::renderRow(modules, static_cast<int>(width), g);
        // The symbol moves by up to half the width either way, which cuts it off at one end in
        // many frames: for width 10 the shift is -5 to 5.
        const int shift = static_cast<int>(random() % (width + 1)) - static_cast<int>(width / 2);
        for (unsigned y = 0; y < height; ++y) {
            for (unsigned x = 0; x < width; ++x) {
                const int from = static_cast<int>(x) + shift;
                // The bounds are tested first, since `from` indexes the drawn row. One pixel in
                // sixteen inside it is replaced by a random value as well.
                const bool inside = from >= 0 && from < static_cast<int>(width) && random() % 16 != 0;
                pixels[static_cast<std::size_t>(y) * rowSpan + x] = inside
                    ? static_cast<std::uint8_t>(row[static_cast<std::size_t>(from)])
                    : static_cast<std::uint8_t>(random() % 256);
            }
        }
        const QString read = scanner.scanImageSize(QSizeF(width, height), pixels.data(), rowSpan, nullptr);
        // The symbol in these frames is always the same, so any other code would be an invention.
        // Reading nothing is fine.
        if (!read.isNull()) {
            EXPECT_EQ(read, code) << width << "x" << height;
        }
    }
}

TEST(BarcodeScannerPhotographs, PhotographsAreNeverMisread)
{
    // The photographs are shared data beside the checkout; without them the
    // readers go unjudged, which is a failure, not a pass.
    const QString folder = testsupport::sharedDataPath(QStringLiteral("barcode-photos"));
    ASSERT_TRUE(QFileInfo(folder).isDir())
        << "the barcode photographs are missing: expected them in " << folder.toStdString()
        << " (../shared/testdata/barcode-photos beside the checkout, or $QL_SHARED_TESTDATA_DIR/barcode-photos)";
    QDirIterator it(folder, {QStringLiteral("*.png")}, QDir::Files, QDirIterator::Subdirectories);
    int pictures = 0;
    int hits = 0;
    std::uint32_t seed = 1;
    while (it.hasNext()) {
        const QString path = it.next();
        // NAME.png becomes NAME.txt. A picture without a readable text file is skipped and not
        // counted among the pictures.
        QFile text(path.chopped(4) + QStringLiteral(".txt"));
        if (!text.open(QIODevice::ReadOnly))
            continue;
        const QString expected = QString::fromUtf8(text.readAll()).trimmed();
        const QImage grey = QImage(path).convertToFormat(QImage::Format_Grayscale8);
        ASSERT_FALSE(grey.isNull()) << path.toStdString();
        // Scales to 640 wide at the same proportions, so 4000 by 3000 becomes 640 by 480. A very
        // flat picture still keeps one row.
        const int height = std::max(1, static_cast<int>(std::lround(grey.height() * 640.0 / grey.width())));
        const QImage picture = grey.scaled(640, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        ClockedScanner s;
        QString read;
        // Up to ten frames, each with noise of its own, imitate a camera held on the code. The
        // seed runs on from picture to picture, so a picture's noise depends on the order in which
        // the folder is listed.
        for (int k = 0; k < 10 && read.isNull(); ++k) {
            QImage frame = picture.copy();
            SyntheticSymbol::addNoise(frame, 2.0, seed++);
            read = s.scan(frame);
            s.now += 1.0 / 30.0;
        }
        ++pictures;
        // A picture that can't be read is no failure by itself; it just lowers the share checked
        // at the end.
        if (read.isNull())
            continue;
        // Both sides are brought to 13 digits, so a text file may give a UPC-A code with or
        // without its leading 0.
        const QString asEan = read.size() == 12 ? QStringLiteral("0") + read : read;
        const QString expectedEan = expected.size() == 12 ? QStringLiteral("0") + expected : expected;
        EXPECT_EQ(asEan, expectedEan) << path.toStdString();
        hits += asEan == expectedEan;
    }
    ASSERT_GT(pictures, 0) << "no photographs (NAME.png with NAME.txt) in " << folder.toStdString();
    // Measured: 37 of the 63 pictures. Fewer means the readers got worse.
    EXPECT_GE(hits * 63, 34 * pictures) << hits << " of " << pictures;
}

}  // namespace
