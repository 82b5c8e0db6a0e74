// The cover pipeline on one 1500x1000 photo-like JPEG: what setting a new
// picture on a cover costs (decode, thumbnail, its JPEG 2000 encoding, area
// of interest, colour names), and our JPEG 2000 encoding of the whole
// picture against opj_compress encoding the same pixels with the same
// settings in the same run. QL_BENCH_COVER_RUNS sets how many times each
// is timed (5 by default); the median is reported.

#include "BenchLibrary.h"
#include "ImageReading.h"
#include "Jpeg2000.h"
#include "LibraryModel.h"
#include "QUCoverImageManagedObject.h"
#include "QULibraryManagedObjectContext.h"
#include "QUPersistentStoreCoordinator.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>
#include <vector>

namespace {

constexpr int kWidth = 1500;
constexpr int kHeight = 1000;
// The thumbnail's quality; the whole picture is encoded with it too so
// that both encoders compress at the same ratio.
constexpr double kQuality = 0.0;

using benchlibrary::BenchDocument;
using benchlibrary::elapsedMilliseconds;
using benchlibrary::median;

// Milliseconds taken by `program arguments`, or a negative number when it
// failed.
double timeTool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    if (!process.waitForStarted() || !process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        std::fprintf(stderr, "covers_bench: %s failed: %s\n", qPrintable(program), process.readAll().constData());
        return -1;
    }
    return elapsedMilliseconds(timer);
}

// The options opj_compress needs to encode as Jpeg2000::encodeLossy does:
// one layer at the same compression ratio, the irreversible 9/7 wavelet,
// the colour transform, and as many resolutions.
QStringList opjSettings()
{
    return {QStringLiteral("-r"), QString::number(2.5 * std::pow(40.0, 1.0 - kQuality), 'g', 6),
            QStringLiteral("-I"), QStringLiteral("-mct"),
            QStringLiteral("1"),  QStringLiteral("-n"),
            QStringLiteral("6")};
}

int runBenchmark()
{
    bool ok = false;
    int runs = qEnvironmentVariableIntValue("QL_BENCH_COVER_RUNS", &ok);
    if (!ok || runs <= 0)
        runs = benchlibrary::sized(5, 1);

    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "covers_bench: no temporary folder\n");
        return 1;
    }
    const QString jpegPath = dir.filePath(QStringLiteral("cover.jpg"));
    const QString size = QStringLiteral("%1x%2").arg(kWidth).arg(kHeight);
    if (timeTool(QStringLiteral("convert"),
                 {QStringLiteral("-seed"), QStringLiteral("7"), QStringLiteral("-size"), size,
                  QStringLiteral("plasma:fractal"), QStringLiteral("-quality"), QStringLiteral("90"), jpegPath})
        < 0)
        return 1;
    QFile jpegFile(jpegPath);
    if (!jpegFile.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "covers_bench: cannot read %s\n", qPrintable(jpegPath));
        return 1;
    }
    const QByteArray jpeg = jpegFile.readAll();

    // The whole pipeline, as a new picture set on a cover of a library in
    // memory goes through it.
    BenchDocument document;
    QUPersistentStoreCoordinator coordinator(
        LibraryModel::build(QStringLiteral("Cover Benchmark Library 1"), {QUCoverImageManagedObject::entityClass()}));
    Error error;
    if (!coordinator.addPersistentStore(PersistentStore::Type::InMemory, {}, {}, &error)) {
        std::fprintf(stderr, "covers_bench: %s\n", qPrintable(error.toString()));
        return 1;
    }
    QULibraryManagedObjectContext context(&document, &coordinator);
    document.context = &context;
    std::vector<double> pipeline;
    for (int run = 0; run < runs; ++run) {
        auto* cover = dynamic_cast<QUCoverImageManagedObject*>(context.insertNewObject(QUCoverImageEntityName));
        if (!cover) {
            std::fprintf(stderr, "covers_bench: no cover object\n");
            return 1;
        }
        QElapsedTimer timer;
        timer.start();
        cover->setPlainCoverImageData(jpeg);
        pipeline.push_back(elapsedMilliseconds(timer));
        if (cover->valueForKey(QUCoverImageTinyCoverGifAttributeKey).toByteArray().isEmpty()
            || cover->valueForKey(QUCoverImageCommonColorsAttributeKey).toString().isEmpty()
            || cover->valueForKey(QUCoverImageLargestImageWidthInPixelsAttributeKey).toInt() != kWidth) {
            std::fprintf(stderr, "covers_bench: the cover was not analysed\n");
            return 1;
        }
    }

    // Our encoder and opj_compress on the same decoded pixels.
    const std::optional<QImage> image = ImageReading::read(jpeg, {}, &error);
    if (!image) {
        std::fprintf(stderr, "covers_bench: %s\n", qPrintable(error.toString()));
        return 1;
    }
    const QString ppmPath = dir.filePath(QStringLiteral("cover.ppm"));
    if (!image->convertToFormat(QImage::Format_RGB888).save(ppmPath, "PPM")) {
        std::fprintf(stderr, "covers_bench: cannot write %s\n", qPrintable(ppmPath));
        return 1;
    }
    const QString opjOutput = dir.filePath(QStringLiteral("theirs.jp2"));
    std::vector<double> ours;
    std::vector<double> theirs;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        const std::optional<QByteArray> encoded = Jpeg2000::encodeLossy(*image, kQuality, &error);
        ours.push_back(elapsedMilliseconds(timer));
        if (!encoded || encoded->isEmpty()) {
            std::fprintf(stderr, "covers_bench: %s\n", qPrintable(error.toString()));
            return 1;
        }
        const double tool =
            timeTool(QStringLiteral("opj_compress"),
                     QStringList{QStringLiteral("-i"), ppmPath, QStringLiteral("-o"), opjOutput} << opjSettings());
        if (tool < 0)
            return 1;
        theirs.push_back(tool);
    }

    const double encodeMilliseconds = median(ours);
    std::printf("metric covers.pipeline_ms %.2f ms\n", median(pipeline));
    std::printf("metric covers.jp2_encode_ms %.2f ms\n", encodeMilliseconds);
    std::printf("ratio covers.jp2_encode_vs_opj_compress %.3f\n", encodeMilliseconds / median(theirs));
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    try {
        return runBenchmark();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "covers_bench: %s\n", e.what());
        return 1;
    }
}
