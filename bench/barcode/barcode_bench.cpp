// Measures our barcode decoder against ZBar and ZXing-C++ (restricted to
// EAN-13 and UPC-A, called in-process on the same frames).
//
//   barcode_bench [--frames N] DIR...     pictures NAME.png with NAME.txt
//   barcode_bench [--frames N] --synthetic
//
// Figures are printed as "summary", "metric" and "ratio" lines.

#include "BenchSmoke.h"
#include "BKBarcodeScanner.h"
#include "SyntheticSymbol.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

// ZBar first: ZXing's headers define macros that collide with ZBar's C++ classes.
#include <zbar.h>
using namespace zbar;  // in C++ the C interface lives in this namespace

// Must stand before the ZXing header; zxingRead relies on text() being a UTF-8 std::string.
#define ZX_USE_UTF8 1  // text() as UTF-8
#include <ZXing/ReadBarcode.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kFrameWidth = 640;
constexpr double kMildNoise = 2.0;  // grey levels, per frame
// The order is that of the tallies in Bench: measure() writes to them by fixed index, so names,
// indexes and kDecoderCount have to change together.
const char* const kDecoderNames[] = {"ours", "zbar-full", "zbar-band", "zxing-full", "zxing-band"};
constexpr int kDecoderCount = 5;

// UPC-A and its EAN-13 form with a leading 0 are the same code.
QString canonical(const QString& code)
{
    return code.size() == 12 ? QStringLiteral("0") + code : code;
}

// Picks the nearest rank without interpolating. Ten values give index 5 for 0.5 and index 9 for
// 0.99. The vector is taken by value, so sorting leaves the caller's order alone, and no values
// give 0.
double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const std::size_t index =
        std::min(values.size() - 1, static_cast<std::size_t>(fraction * (values.size() - 1) + 0.5));
    return values[index];
}

// One decoder's results. A picture that was not read raises only `images`, so the unread number is
// images less hits less misreads. The times are added by the callers and may outnumber the images,
// since our decoder adds one per frame.
struct Tally {
    int images = 0;
    int hits = 0;
    int misreads = 0;
    std::vector<double> milliseconds;

    void count(const QString& expected, const QString& read)
    {
        ++images;
        if (read.isEmpty())
            return;
        // With no expected code, any reading is a misread; the frames without a barcode are judged
        // this way.
        if (!expected.isEmpty() && canonical(read) == canonical(expected))
            ++hits;
        else
            ++misreads;
    }
};

void printSummary(const char* name, const Tally& t)
{
    std::printf("summary %s images=%d hits=%d misreads=%d median_ms=%.3f p99_ms=%.3f\n", name, t.images, t.hits,
                t.misreads, percentile(t.milliseconds, 0.5), percentile(t.milliseconds, 0.99));
}

// Counts the calling thread only. Work that a decoder handed to other threads would not appear in
// the figure.
double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Processor time of this thread: what one core spends on `f`, unaffected by
// other programs taking turns on the machine.
template <typename F>
double timeMs(F&& f)
{
    const double start = threadCpuMs();
    f();
    return threadCpuMs() - start;
}

// Owns one ZBar scanner and uses it for all pictures, so its creation is not part of the timings.
// Copying is ruled out because two owners would destroy the same scanner.
class ZBarReader {
public:
    ZBarReader()
    {
        scanner_ = zbar_image_scanner_create();
        // ZBAR_NONE addresses every symbology at once, so this must come first; after the two
        // lines below it would switch them off again.
        zbar_image_scanner_set_config(scanner_, ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
        zbar_image_scanner_set_config(scanner_, ZBAR_EAN13, ZBAR_CFG_ENABLE, 1);
        zbar_image_scanner_set_config(scanner_, ZBAR_UPCA, ZBAR_CFG_ENABLE, 1);
    }
    ~ZBarReader() { zbar_image_scanner_destroy(scanner_); }
    ZBarReader(const ZBarReader&) = delete;
    ZBarReader& operator=(const ZBarReader&) = delete;

    QString read(const QImage& grey, double* ms)
    {
        // ZBar wants packed rows.
        std::vector<unsigned char> packed(static_cast<std::size_t>(grey.width()) * grey.height());
        // QImage may pad its lines, so they are copied one by one by width. This happens before
        // the clock starts and does not count against ZBar.
        for (int y = 0; y < grey.height(); ++y)
            std::copy_n(grey.constScanLine(y), grey.width(),
                        packed.data() + static_cast<std::size_t>(y) * grey.width());
        QString result;
        *ms = timeMs([&] {
            zbar_image_t* image = zbar_image_create();
            zbar_image_set_format(image, zbar_fourcc('Y', '8', '0', '0'));
            zbar_image_set_size(image, static_cast<unsigned>(grey.width()), static_cast<unsigned>(grey.height()));
            // No cleanup handler is passed, because the bytes belong to `packed`, which outlives
            // the image.
            zbar_image_set_data(image, packed.data(), packed.size(), nullptr);
            if (zbar_scan_image(scanner_, image) > 0) {
                // Only the first symbol counts. Its text is copied into `result` before the image
                // that holds it is destroyed.
                const zbar_symbol_t* symbol = zbar_image_first_symbol(image);
                if (symbol)
                    result = QString::fromLatin1(zbar_symbol_get_data(symbol));
            }
            zbar_image_destroy(image);
        });
        return result;
    }

private:
    zbar_image_scanner_t* scanner_;
};

// Reads one grey frame and returns an empty string when nothing valid was found. The view is given
// the line length in bytes, so padded lines need no packing as they do for ZBar.
QString zxingRead(const QImage& grey, double* ms)
{
    QString result;
    *ms = timeMs([&] {
        ZXing::DecodeHints hints;
        hints.setFormats(ZXing::BarcodeFormat::EAN13 | ZXing::BarcodeFormat::UPCA);
        const ZXing::ImageView view(grey.constBits(), grey.width(), grey.height(), ZXing::ImageFormat::Lum,
                                    static_cast<int>(grey.bytesPerLine()));
        const ZXing::Result r = ZXing::ReadBarcode(view, hints);
        if (r.isValid())
            result = QString::fromStdString(r.text());
    });
    return result;
}

// Keeps the middle fifth of the height: rows 192 to 287 of a 480-row frame. At least one row
// remains, even for a picture one row high.
QImage centralBand(const QImage& grey)
{
    const int top = static_cast<int>(grey.height() * 0.4);
    const int bottom = std::max(top + 1, static_cast<int>(grey.height() * 0.6));
    return grey.copy(0, top, grey.width(), bottom - top);
}

// What our decoder made of one picture: the accepted code or an empty string, the number of frames
// shown up to then, and the median time of those frames.
struct Outcome {
    QString ours;
    int frames = 0;
    double medianMs = 0;
};

// Runs each picture through all five decoder setups and keeps a tally for each. Tallies grow over
// successive measure() calls until reset(), so whoever wants figures for one group has to reset
// before it and print after it.
class Bench {
public:
    explicit Bench(int frames) : frames_(frames) { }

    // Feeds up to frames_ noisy copies of `picture` to a fresh decoder, 30
    // frames a second on an injected clock, until a code is accepted.
    Outcome runOurs(const QImage& picture, std::uint32_t seed)
    {
        // A new scanner for each picture, so that nothing gathered from an earlier one can help or
        // spoil the reading.
        BKBarcodeScanner scanner;
        double now = 1000.0;
        scanner.setClock([&now] { return now; });
        Outcome outcome;
        std::vector<double> perFrame;
        for (int k = 0; k < frames_; ++k) {
            QImage frame = picture.copy();
            // The noise goes onto a copy and does not build up from frame to frame. The seed
            // differs for each frame yet repeats from run to run: picture 1 uses 7919, 7920 and so
            // on, and picture 2 starts at 15838.
            SyntheticSymbol::addNoise(frame, kMildNoise, seed * 7919u + static_cast<std::uint32_t>(k));
            QString read;
            const double ms = timeMs([&] {
                read = scanner.scanImageSize(QSizeF(frame.width(), frame.height()), frame.constBits(),
                                             static_cast<std::uint32_t>(frame.bytesPerLine()), nullptr);
            });
            perFrame.push_back(ms);
            tallies_[0].milliseconds.push_back(ms);
            now += 1.0 / 30.0;
            outcome.frames = k + 1;
            // A null string means that no code is accepted yet, so the next frame follows. Later
            // frames are not shown once a code is returned.
            if (!read.isNull()) {
                outcome.ours = read;
                break;
            }
        }
        outcome.medianMs = percentile(perFrame, 0.5);
        return outcome;
    }

    // Our decoder gets a series of frames with fresh noise, while ZBar and ZXing get the picture
    // once as it is, whole and then as the central band. A tally's `images` therefore counts
    // pictures for every decoder, but our times are per frame.
    Outcome measure(const QImage& picture, const QString& expected, std::uint32_t seed)
    {
        const Outcome outcome = runOurs(picture, seed);
        tallies_[0].count(expected, outcome.ours);
        const QImage band = centralBand(picture);
        double ms = 0;
        QString read = zbar_.read(picture, &ms);
        tallies_[1].count(expected, read);
        tallies_[1].milliseconds.push_back(ms);
        read = zbar_.read(band, &ms);
        tallies_[2].count(expected, read);
        tallies_[2].milliseconds.push_back(ms);
        read = zxingRead(picture, &ms);
        tallies_[3].count(expected, read);
        tallies_[3].milliseconds.push_back(ms);
        read = zxingRead(band, &ms);
        tallies_[4].count(expected, read);
        tallies_[4].milliseconds.push_back(ms);
        return outcome;
    }

    void printSummaries() const
    {
        for (int i = 0; i < kDecoderCount; ++i)
            printSummary(kDecoderNames[i], tallies_[i]);
    }
    void reset()
    {
        for (Tally& t : tallies_)
            t = Tally();
    }
    const Tally& tally(int i) const { return tallies_[i]; }

private:
    int frames_;
    Tally tallies_[kDecoderCount];
    ZBarReader zbar_;
};

// Brings a picture to grey and to the common width, keeping its proportions: 1280 × 960 becomes
// 640 × 480. The source must not have a width of 0, as the height is divided by it. Very flat
// pictures keep one row.
QImage toFrame(const QImage& source)
{
    const QImage grey = source.convertToFormat(QImage::Format_Grayscale8);
    const int height = std::max(1, static_cast<int>(std::lround(grey.height() * double(kFrameWidth) / grey.width())));
    return grey.scaled(kFrameWidth, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// Measures every PNG below the folders that has a text file of the same name beside it, then hands
// back our frame times and ZBar's whole-frame median. The return value is the number of pictures
// found, including those skipped as unreadable.
int runPictures(Bench& bench, const QStringList& folders, std::vector<double>* ourTimes, double* zbarMedian)
{
    QStringList pictures;
    for (const QString& folder : folders) {
        QDirIterator it(folder, {QStringLiteral("*.png")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (QFile::exists(path.chopped(4) + QStringLiteral(".txt")))
                pictures << path;
        }
    }
    // Directory order is not fixed. Sorting gives each picture the same seed, and so the same
    // noise, in every run over the same files.
    pictures.sort();
    std::uint32_t seed = 1;
    for (const QString& path : pictures) {
        QFile text(path.chopped(4) + QStringLiteral(".txt"));
        if (!text.open(QIODevice::ReadOnly))
            continue;
        const QString expected = QString::fromUtf8(text.readAll()).trimmed();
        const QImage source(path);
        // An unreadable picture is reported and left out of all tallies. This also keeps a zero
        // width from reaching toFrame.
        if (source.isNull() || source.width() < 1) {
            std::fprintf(stderr, "barcode_bench: cannot read %s\n", qPrintable(path));
            continue;
        }
        const Outcome o = bench.measure(toFrame(source), expected, seed++);
        std::printf("image %s expected %s ours %s frames %d ms %.3f\n", qPrintable(path), qPrintable(expected),
                    o.ours.isEmpty() ? "-" : qPrintable(o.ours), o.frames, o.medianMs);
    }
    bench.printSummaries();
    *ourTimes = bench.tally(0).milliseconds;
    *zbarMedian = percentile(bench.tally(1).milliseconds, 0.5);
    return static_cast<int>(pictures.size());
}

// Frames without any barcode: blank, noise, printed text, and random stripes.
std::vector<QImage> framesWithoutCode()
{
    // Collects 19 frames: 3 blank, 4 of noise, 4 of text and 8 of stripes. The fixed seed makes
    // them the same in each run.
    std::vector<QImage> frames;
    std::mt19937 random(4242);
    for (int level : {0, 128, 255}) {
        QImage blank(kFrameWidth, 480, QImage::Format_Grayscale8);
        blank.fill(level);
        frames.push_back(blank);
    }
    for (int i = 0; i < 4; ++i) {
        QImage noise(kFrameWidth, 480, QImage::Format_Grayscale8);
        noise.fill(128);
        // The noise grows from a sigma of 20 to 80 grey levels around mid-grey.
        SyntheticSymbol::addNoise(noise, 20.0 + 20.0 * i, static_cast<std::uint32_t>(random()));
        frames.push_back(noise);
    }
    for (int i = 0; i < 4; ++i) {
        QImage text(kFrameWidth, 480, QImage::Format_Grayscale8);
        text.fill(255);
        QPainter painter(&text);
        QFont font = painter.font();
        font.setPixelSize(10 + 6 * i);
        painter.setFont(font);
        for (int y = 0; y < 480; y += font.pixelSize() + 4)
            painter.drawText(
                4, y + font.pixelSize(),
                QStringLiteral("ISBN 0-306-40615-2 lllIII||| 1111 |||| 8888 The quick brown fox %1").arg(y));
        // Painting has to end before the image is copied into the list.
        painter.end();
        frames.push_back(text);
    }
    for (int i = 0; i < 8; ++i) {
        // Bars of random widths: the texture most like a symbol.
        QImage stripes(kFrameWidth, 480, QImage::Format_Grayscale8);
        std::vector<uchar> row(kFrameWidth);
        // The narrowest bar is 1 to 4 pixels wide, and each bar takes one to four of these units,
        // the same range of widths as in a real symbol.
        const int unit = 1 + i % 4;
        bool dark = false;
        // x moves on in the inner loop, which also stops at the right edge, so the last bar may be
        // cut short.
        for (int x = 0; x < kFrameWidth;) {
            const int width = unit * static_cast<int>(1 + random() % 4);
            for (int k = 0; k < width && x < kFrameWidth; ++k, ++x)
                row[static_cast<std::size_t>(x)] = dark ? 30 : 225;
            dark = !dark;
        }
        for (int y = 0; y < 480; ++y)
            std::copy(row.begin(), row.end(), stripes.scanLine(y));
        frames.push_back(stripes);
    }
    return frames;
}

// Crosses 5 module widths, 4 blurs, 3 contrasts and 2 noise levels into 120 cells, each with the
// same 8 codes, and finishes with the frames that hold no code. Misreads of our decoder are added
// up over all cells; they are printed, but do not change the return value.
int runSynthetic(Bench& bench)
{
    std::mt19937 random(20261212);
    std::vector<QString> codes;
    for (int i = 0; i < 8; ++i) {
        QString body;
        // Even turns make a 12-digit body for an EAN-13, odd turns an 11-digit one for a UPC-A,
        // four of each.
        const int length = i % 2 ? 11 : 12;
        for (int k = 0; k < length; ++k)
            body.append(QChar(u'0' + static_cast<int>(random() % 10)));
        // An EAN-13 that starts with 0 is a UPC-A in its longer form, so the first digit is
        // replaced to keep both kinds in the test.
        if (length == 12 && body.startsWith(u'0'))
            body[0] = QChar(u'5');
        codes.push_back(SyntheticSymbol::withCheckDigit(body));
    }
    int misreads = 0;
    std::uint32_t seed = 1;
    for (double module : {1.0, 1.5, 2.0, 3.0, 4.0}) {
        for (double blur : {0.0, 0.5, 1.0, 1.5}) {
            for (double contrast : {1.0, 0.5, 0.2}) {
                for (double noise : {2.0, 8.0}) {
                    // Each cell starts from empty tallies, so its summary covers its own 8
                    // pictures. The running misread total is kept outside for this reason.
                    bench.reset();
                    for (const QString& code : codes) {
                        SyntheticSymbol::Degradation g;
                        g.moduleWidth = module;
                        g.blurModules = blur;
                        g.contrast = contrast;
                        g.noise = noise;
                        g.seed = seed++;
                        bench.measure(SyntheticSymbol::renderFrame(code, kFrameWidth, 480, g), code, seed);
                    }
                    std::printf("cell module_px=%.1f blur_modules=%.1f contrast=%.1f noise=%.0f\n", module, blur,
                                contrast, noise);
                    bench.printSummaries();
                    misreads += bench.tally(0).misreads;
                }
            }
        }
    }
    // Clears the last cell's figures before the frames without a code. These are measured with an
    // empty expected string, so whatever is read there is a misread.
    bench.reset();
    for (const QImage& frame : framesWithoutCode())
        bench.measure(frame, QString(), seed++);
    std::printf("cell no_code\n");
    bench.printSummaries();
    misreads += bench.tally(0).misreads;
    std::printf("metric barcode.synthetic_ours_misreads %d count\n", misreads);
    return 0;
}

}  // namespace

// Returns 0 after a finished run, 1 after an exception and 2 when there is nothing to measure.
int main(int argc, char** argv)
{
    benchlibrary::takeSmokeArgument(argc, argv);
    try {
        // A QGuiApplication is needed because the text frames are drawn with fonts, which a plain
        // QCoreApplication does not provide.
        QGuiApplication application(argc, argv);
        int frames = benchlibrary::sized(10, 1);
        bool synthetic = false;
        QStringList folders;
        const QStringList args = application.arguments().mid(1);
        for (int i = 0; i < args.size(); ++i) {
            // A value that is not a number converts to 0 and is raised to 1, so that every picture
            // is shown at least once.
            if (args.at(i) == QLatin1String("--frames") && i + 1 < args.size())
                frames = std::max(1, args.at(++i).toInt());
            else if (args.at(i) == QLatin1String("--synthetic"))
                synthetic = true;
            else
                folders << args.at(i);
        }
        // With --synthetic no folder is needed, and folders given beside it are not read.
        if (!synthetic && folders.isEmpty()) {
            std::fprintf(stderr,
                         "usage: barcode_bench [--frames N] DIR...\n       barcode_bench [--frames N] --synthetic\n");
            return 2;
        }
        Bench bench(frames);
        if (synthetic)
            return runSynthetic(bench);
        std::vector<double> ours;
        double zbarMedian = 0;
        runPictures(bench, folders, &ours, &zbarMedian);
        // Taken over the single frames of all pictures together, so a picture that needed more
        // frames weighs more. A ZBar median of 4 ms against 2 ms here prints a ratio of 2; a
        // median of 0 prints 0 instead of dividing by it.
        const double median = percentile(ours, 0.5);
        std::printf("metric barcode.ours_median_ms %.3f ms\n", median);
        std::printf("metric barcode.ours_p99_ms %.3f ms\n", percentile(ours, 0.99));
        // Above 1: ours takes less time per frame than ZBar on the whole frame.
        std::printf("ratio barcode.speed_vs_zbar %.3f\n", median > 0 ? zbarMedian / median : 0.0);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "barcode_bench: %s\n", e.what());
        return 1;
    }
}
