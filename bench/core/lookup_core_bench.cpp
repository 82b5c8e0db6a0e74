// What one lookup costs the library file, and how long closing the library
// takes while a lookup waits between retries of a busy catalogue. Both run
// against the embedded catalogue service on loopback, each in a fresh
// library.

#include "BenchLibrary.h"
#include "CatalogueService.h"
#include "LibraryDocument.h"
#include "LibraryDocumentAmazonHelper.h"
#include "PersistentStore.h"
#include "QULibraryManagedObjectContext.h"
#include "QUMedia.h"
#include "QUMediaDataFetcherManagedObject.h"
#include "QUPersistentStoreCoordinator.h"
#include "UserInterface.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

using benchlibrary::SilentUserInterface;

bool waitFor(const std::function<bool()>& done, int msecs = 60000)
{
    QDeadlineTimer deadline(msecs);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(200);
    }
    return done();
}

struct Library {
    explicit Library(const QString& folder)
    {
        QDir().mkpath(folder);
        document.setLibraryFolder(folder);
        opened = document.open();
        if (opened) {
            helper = new LibraryDocumentAmazonHelper;
            document.addHelper(helper);
        }
    }
    qint64 commits() const { return document.persistentStoreCoordinator()->persistentStore()->commitCount(); }
    bool hasItem() const { return !document.media().isEmpty(); }

    SilentUserInterface userInterface;
    LibraryDocument document{&userInterface};
    LibraryDocumentAmazonHelper* helper = nullptr;
    bool opened = false;
};

// Store commits from the scan until the new item is stored; -1 when none came.
double commitsFromScanToItem(const QString& folder)
{
    Library library(folder);
    if (!library.opened)
        return -1;
    const qint64 before = library.commits();
    library.document.scannerSawString(QStringLiteral("9780679722762"));
    if (!waitFor([&] { return library.hasItem() && !library.document.libraryManagedObjectContext()->hasChanges(); }))
        return -1;
    return double(library.commits() - before);
}

// Milliseconds closing the library takes while its lookup waits on a busy
// catalogue; -1 when the lookup never got under way.
double closeDuringRetry(const QString& folder)
{
    Library library(folder);
    if (!library.opened)
        return -1;
    library.document.scannerSawString(QStringLiteral("9780679722762"));
    const bool running = waitFor([&] {
        const QList<QUMediaDataFetcherManagedObject*> jobs = library.helper->mediaDataFetchers();
        return !jobs.isEmpty() && !jobs.first()->tryingCountryCode().isEmpty();
    });
    if (!running)
        return -1;
    QThread::msleep(300);  // into the wait before the first retry
    QElapsedTimer timer;
    timer.start();
    library.document.close();
    return double(timer.nsecsElapsed()) / 1e6;
}

}  // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    benchlibrary::isolateHome(home.path());
    QGuiApplication application(argc, argv);

    catalogue::CatalogueService::Options options = catalogue::CatalogueService::defaultOptions();
    options.faultsEnabled = true;
    QString error;
    if (catalogue::CatalogueService::startEmbedded(&error, options) <= 0) {
        std::fprintf(stderr, "lookup_core_bench: the embedded catalogue did not start: %s\n", qPrintable(error));
        return 1;
    }
    int round = 0;
    std::vector<double> commits;
    for (int pass = 0; pass < benchlibrary::sized(5, 1); ++pass) {
        const double count = commitsFromScanToItem(home.filePath(QStringLiteral("library-%1").arg(++round)));
        if (count >= 0)
            commits.push_back(count);
    }
    QString problem;
    catalogue::CatalogueService::embedded()->faults().setPlan(QStringLiteral("503"), &problem);
    std::vector<double> closes;
    for (int pass = 0; pass < benchlibrary::sized(5, 1); ++pass) {
        const double ms = closeDuringRetry(home.filePath(QStringLiteral("library-%1").arg(++round)));
        if (ms >= 0)
            closes.push_back(ms);
    }
    catalogue::CatalogueService::stopEmbedded();
    if (commits.empty() || closes.empty()) {
        std::fprintf(stderr, "lookup_core_bench: the lookups did not run\n");
        return 1;
    }
    // The job is written when it is made (a quit loses no scan) and the
    // answer once when it comes.
    std::printf("metric core.saves_per_lookup %.0f commits\n", benchlibrary::median(commits));
    std::printf("metric core.quit_during_retry_ms %.1f ms\n", benchlibrary::median(closes));
    return 0;
}
