// A burst of 1,000 scanned numbers into a library: the bundled sample
// products' numbers and numbers no catalogue knows, all scanned within one
// event, as a scanner that replays its memory would send them. Every
// number must end as an item of the library or as a failed job of the
// activity panel (a job with an error), and the scan log must hold every
// one. Prints how many were lost and how long the queue took to settle.

#include "BenchCatalogue.h"
#include "BenchLibrary.h"
#include "BenchSamples.h"
#include "CatalogueService.h"
#include "LibraryDocument.h"
#include "LibraryDocumentAmazonHelper.h"
#include "QUMediaDataFetcherManagedObject.h"
#include "UPCAndEANAndISBN.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

namespace {

const int BurstSize = benchlibrary::sized(1000, 50);
// Long enough for a slow machine; a queue that has not settled by then
// counts what it has not finished as lost.
constexpr int SettleTimeoutMs = 30 * 60 * 1000;

// The EANs of the bundled sample products, each once.
QStringList sampleNumbers()
{
    QStringList numbers;
    for (const benchlibrary::SampleProduct& product : benchlibrary::sampleProducts({})) {
        if (!product.ean.isEmpty() && !numbers.contains(product.ean))
            numbers.append(product.ean);
    }
    return numbers;
}

// Valid EAN-13s that no store of the catalogue carries.
QStringList unknownNumbers(int count, const QStringList& known)
{
    QStringList numbers;
    for (qint64 serial = 0; numbers.size() < count; ++serial) {
        const QString number =
            UPCAndEANAndISBN::addEANCheckDigitToString(QStringLiteral("590%1").arg(serial, 9, 10, QLatin1Char('0')));
        if (!known.contains(number))
            numbers.append(number);
    }
    return numbers;
}

// The forms a job may be keyed by for a scanned number.
QSet<QString> keysOfNumber(const QString& number)
{
    QSet<QString> keys{number};
    for (const QString& key : {UPCAndEANAndISBN::amazonStringForUnknownNumericIdentifierString(number),
                               UPCAndEANAndISBN::eanStringForUnknownNumericIdentifierString(number)})
        if (!key.isEmpty())
            keys.insert(key);
    return keys;
}

bool queueIsSettled(const LibraryDocumentAmazonHelper& helper)
{
    if (!helper.operations().isEmpty())
        return false;
    for (const QUMediaDataFetcherManagedObject* job : helper.mediaDataFetchers())
        if (job->isRunning() || job->fetchingError().isNull())
            return false;
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    benchlibrary::isolateHome(home.path());
    QGuiApplication application(argc, argv);

    if (!benchlibrary::startEmbeddedCatalogue("scan_burst_bench"))
        return 1;
    const QStringList known = sampleNumbers();
    if (known.isEmpty()) {
        std::fprintf(stderr, "scan_burst_bench: no sample products\n");
        return 1;
    }
    QStringList numbers = known.mid(0, BurstSize);
    numbers += unknownNumbers(BurstSize - int(numbers.size()), known);

    benchlibrary::SilentUserInterface userInterface;
    LibraryDocument document(&userInterface);
    document.setLibraryFolder(home.filePath(QStringLiteral("Library")));
    if (!document.open()) {
        std::fprintf(stderr, "scan_burst_bench: the library did not open\n");
        return 1;
    }
    auto* helper = new LibraryDocumentAmazonHelper;
    document.addHelper(helper);

    QElapsedTimer timer;
    timer.start();
    for (const QString& number : std::as_const(numbers))
        document.scannerSawString(number);

    QEventLoop loop;
    QTimer poll;
    QDeadlineTimer deadline(SettleTimeoutMs);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (queueIsSettled(*helper) || deadline.hasExpired())
            loop.quit();
    });
    poll.start(50);
    loop.exec();
    const double seconds = double(timer.nsecsElapsed()) / 1e9;

    // Where each number ended.
    QSet<QString> failedKeys;
    for (const QUMediaDataFetcherManagedObject* job : helper->mediaDataFetchers())
        if (!job->fetchingError().isNull())
            failedKeys.insert(job->fetchKeyValue());
    QFile log(document.scannerLogPath());
    const QStringList logged =
        log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()).split(u'\n') : QStringList();
    int lost = 0;
    int items = 0;
    int failed = 0;
    for (const QString& number : std::as_const(numbers)) {
        const bool isItem = !document.mediaMatchingNumericIdentifierString(number).isEmpty();
        const bool isFailedJob = !isItem && keysOfNumber(number).intersects(failedKeys);
        items += isItem;
        failed += isFailedJob;
        if ((!isItem && !isFailedJob) || !logged.contains(number)) {
            ++lost;
            std::fprintf(stderr, "scan_burst_bench: %s was lost%s\n", qPrintable(number),
                         logged.contains(number) ? "" : " (not in the scan log)");
        }
    }
    std::fprintf(stderr, "scan_burst_bench: %d items, %d failed jobs, %d lost of %d\n", items, failed, lost,
                 int(numbers.size()));
    document.close();
    catalogue::CatalogueService::stopEmbedded();

    std::printf("metric reliability.scan_burst_1000_lost %d count\n", lost);
    std::printf("metric reliability.scan_burst_1000_s %.2f s\n", seconds);
    return 0;
}
