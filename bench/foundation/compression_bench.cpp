// Compression throughput of our gzip (in memory) and bzip2 (file to file)
// against the command-line gzip and bzip2 on the same data in the same run.
// QL_BENCH_COMPRESS_MB sets the size of the data (200 MB by default).

#include "BenchSmoke.h"
#include "BKGzip.h"
#include "FileManagerBzip2.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>
#include <exception>

namespace {

// Decimal megabytes, matching the 1000 * 1000 by which the requested size is multiplied.
constexpr double kMegabyte = 1000.0 * 1000.0;

// Catalogue-like text with variation, and now and then a run of random
// bytes (cover thumbnails, identifiers), from a fixed seed.
QByteArray mixedData(qint64 size)
{
    QRandomGenerator random(20091207);
    static const char* const words[] = {
        "<key>title</key><string>",
        "The Lord of the Rings",
        "Tolkien, J. R. R.",
        "</string>\n",
        "ISBN ",
        "Houghton Mifflin",
        "<key>price</key><real>",
        "Müller, Café",
        "shelf: Fantasy\n",
        "loaned to Anne ",
        "2009-07-01T12:00:00Z",
        "<dict>\n",
        "</dict>\n",
        "B000ABCDEF",
        "synopsis: a hobbit sets out ",
    };
    // Taken from the array itself, so words can be added or removed without touching the loop.
    constexpr int wordCount = int(sizeof words / sizeof words[0]);
    QByteArray data;
    data.reserve(size);
    // Each turn appends a whole piece, so the last one may go past the size; the truncation after
    // the loop cuts the data to the exact length.
    while (data.size() < size) {
        // One draw in 40 gives a run of 64 to 511 random bytes, which hardly compress. The other
        // 39 pick a word by remainder: with 15 words, draws 1, 16 and 31 all give the second one.
        // The number behind each word keeps the text from being plain repetition.
        const quint32 pick = random.bounded(40);
        if (pick == 0) {
            const int length = 64 + int(random.bounded(448));
            for (int i = 0; i < length; ++i)
                data.append(char(random.bounded(256)));
        } else {
            data.append(words[pick % wordCount]);
            data.append(QByteArray::number(random.bounded(100000)));
            data.append(' ');
        }
    }
    data.truncate(size);
    return data;
}

// Seconds taken by `program arguments` writing its output to `outputPath`.
double timeTool(const QString& program, const QStringList& arguments, const QString& outputPath)
{
    QProcess process;
    // The tool's output goes straight into the file instead of through a pipe that this process
    // would have to read, which would add to the measured time.
    process.setStandardOutputFile(outputPath);
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    // The limit of -1 waits as long as the tool needs; the default of 30 seconds could end the
    // wait in the middle of a large input. A crash and a non-zero exit code both count as failure.
    // Starting the process is part of the time.
    if (!process.waitForStarted() || !process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        std::fprintf(stderr, "compression_bench: %s failed\n", qPrintable(program));
        return -1;
    }
    return double(timer.nsecsElapsed()) / 1e9;
}

int runBenchmark()
{
    bool ok = false;
    // A missing or non-numeric variable leaves ok false, and such a value, like zero or a negative
    // one, falls back to the default size.
    qint64 megabytes = qEnvironmentVariableIntValue("QL_BENCH_COMPRESS_MB", &ok);
    if (!ok || megabytes <= 0)
        megabytes = benchlibrary::sized(200, 2);
    const qint64 size = megabytes * 1000 * 1000;

    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "compression_bench: no temporary folder\n");
        return 1;
    }
    const QString input = dir.filePath(QStringLiteral("data"));
    QByteArray data = mixedData(size);
    {
        // The inner scope closes the file, and so flushes its buffer, before the command-line
        // tools and the bzip2 code read it by path.
        QFile file(input);
        if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size()) {
            std::fprintf(stderr, "compression_bench: cannot write %s\n", qPrintable(input));
            return 1;
        }
    }
    const double inputMegabytes = double(size) / kMegabyte;

    QElapsedTimer timer;
    timer.start();
    // This compresses from memory to memory, while the gzip tool reads and writes files, so the
    // gzip ratio includes that difference.
    const QByteArray gzipped = BKGzip::gzippedData(data);
    const double gzipSeconds = double(timer.nsecsElapsed()) / 1e9;
    // Releases the input, 200 MB by default, before the other compressors run; they read the file
    // instead.
    data = QByteArray();
    const double gzipTool =
        timeTool(QStringLiteral("gzip"), {QStringLiteral("-9"), QStringLiteral("-c"), input}, dir.filePath("cli.gz"));

    timer.restart();
    Error error;
    // Works from file to file like the bzip2 tool, so both bzip2 times include reading and
    // writing.
    if (!FileManagerBzip2::compressItemAtPath(input, dir.filePath(QStringLiteral("ours.bz2")), &error)) {
        std::fprintf(stderr, "compression_bench: %s\n", qPrintable(error.toString()));
        return 1;
    }
    const double bzip2Seconds = double(timer.nsecsElapsed()) / 1e9;
    const double bzip2Tool =
        timeTool(QStringLiteral("bzip2"), {QStringLiteral("-9"), QStringLiteral("-c"), input}, dir.filePath("cli.bz2"));
    // timeTool reports failure as -1. Stopping here also keeps zero or negative tool times out of
    // the divisions below.
    if (gzipTool <= 0 || bzip2Tool <= 0 || gzipped.isEmpty())
        return 1;

    // A ratio above 1 means faster than the tool: for 200 MB, 10 s against the tool's 8 s is 20
    // MB/s against 25 MB/s, printed as 0.800.
    const double gzipRate = inputMegabytes / gzipSeconds;
    const double bzip2Rate = inputMegabytes / bzip2Seconds;
    std::printf("metric gzip.compress_mb_s %.2f MB/s\n", gzipRate);
    std::printf("ratio gzip.compress_vs_cli %.3f\n", gzipRate / (inputMegabytes / gzipTool));
    std::printf("metric bzip2.compress_mb_s %.2f MB/s\n", bzip2Rate);
    std::printf("ratio bzip2.compress_vs_cli %.3f\n", bzip2Rate / (inputMegabytes / bzip2Tool));
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    try {
        return runBenchmark();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "compression_bench: %s\n", e.what());
        return 1;
    }
}
