// What a user waits for when publishing the library to a folder, in the
// real application started in this process, offscreen: the publishing
// settings stored as the settings sheet stores them (the Folder publisher,
// three chosen shelves, a template, a folder), then File ▸ "Publish to
// Folder"; the clock runs from the menu item to the finished site swapped
// into the folder and the progress panel gone from the window, with
// nothing left queued.
//
// Three shelves of 10,000 books with covers, published with the Cover Grid
// template, then published again unchanged (the drawn covers are reused);
// and three shelves of 100,000 books without covers, published with the
// Text List template, with the growth of the resident memory during that
// publish. The longest time the event loop did not turn during a publish
// is printed too: the window must stay responsive. Each library is made by
// a process of its own first, so what making it allocated is not measured.

#include "BenchPublishing.h"
#include "BenchStoreLibrary.h"
#include "LibraryDocument.h"
#include "LibraryDocumentMediaHelper.h"
#include "LibraryDocumentPublishingHelper.h"
#include "LibraryWindowActions.h"
#include "ManagedObject.h"
#include "PublishingSettings.h"
#include "QUFolderPublisher.h"
#include "QULibraryManagedObjectContext.h"
#include "QUMedia.h"
#include "QUMediaArrayController.h"
#include "QUMediaTableView.h"
#include "QURootShelfManagedObject.h"
#include "QUYourShelf.h"
#include "UserPath.h"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

using benchlibrary::progressPanel;
using benchlibrary::ShelfNames;
using benchlibrary::ShownClock;

// The longest time between two turns of the event loop while it watches:
// what the window would not answer a click for.
class StallWatch : public QObject {
public:
    StallWatch()
    {
        timer_.setInterval(2);
        connect(&timer_, &QTimer::timeout, this, [this] {
            const double now = double(clock_.nsecsElapsed()) / 1e6;
            longest_ = std::max(longest_, now - last_);
            last_ = now;
        });
    }
    void start()
    {
        longest_ = 0;
        clock_.start();
        last_ = 0;
        timer_.start();
    }
    double stop()
    {
        timer_.stop();
        return std::max(longest_, double(clock_.nsecsElapsed()) / 1e6 - last_);
    }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    double last_ = 0;
    double longest_ = 0;
};

// One publish as the user starts it: the menu item, up to the site in
// place and the panel gone. Answers the seconds, or -1 when it failed.
double publishOnce(LibraryWindow& window, ShownClock& shown, const QString& site, const char* name)
{
    LibraryDocumentPublishingHelper* helper = window.document()->helper<LibraryDocumentPublishingHelper>();
    QAction* publish = benchlibrary::enabledMenuItem(window, QStringLiteral("Publish to Folder"), "folder_publish_bench");
    if (!helper || !publish)
        return -1;
    benchlibrary::PublishEnds ends(helper);
    const QDateTime before = QFileInfo(site + QStringLiteral("/index.html")).lastModified();
    // An alert (a failed publish says why) is answered and told.
    benchlibrary::AlertAnswerer alerts(shown, "folder_publish_bench");
    StallWatch stalls;
    stalls.start();
    const double cpu = benchlibrary::processCpuMilliseconds();
    const double start = shown.now();
    publish->trigger();
    const double end = shown.waitUntilShown(start, [&] { return ends.count() > 0 && !progressPanel(); });
    const double stalled = stalls.stop();
    const QFileInfo index(site + QStringLiteral("/index.html"));
    if (end < 0 || !ends.succeeded() || !index.isFile() || (before.isValid() && index.lastModified() < before)) {
        std::fprintf(stderr, "folder_publish_bench: the publish did not put a site in %s\n", qPrintable(site));
        return -1;
    }
    std::printf("metric publishing.%s_cpu_s %.2f s\n", name, (benchlibrary::processCpuMilliseconds() - cpu) / 1000.0);
    std::printf("metric publishing.%s_longest_stall_ms %.1f ms\n", name, stalled);
    return (end - start) / 1000.0;
}

// The publishing settings as the sheet stores them: the Folder publisher,
// the three shelves, `templateName`, and `folder`.
bool choosePublishing(LibraryWindow& window, const QString& templateName, const QString& folder)
{
    LibraryDocumentPublishingHelper* helper = window.document()->helper<LibraryDocumentPublishingHelper>();
    if (!helper || !helper->folder())
        return false;
    helper->setPublisherIdentifier(PublishingSettings::folderIdentifier);
    helper->setPublishEverything(false);
    QList<QUShelf*> chosen;
    for (QUShelf* shelf : helper->shelvesAppropriateForPublishing()) {
        if (dynamic_cast<QUYourShelf*>(shelf) && ShelfNames.contains(shelf->name()))
            chosen.append(shelf);
    }
    if (chosen.size() != ShelfNames.size())
        return false;
    helper->setShelvesToPublish(chosen);
    helper->folder()->setSelectedTemplateName(templateName);
    helper->folder()->setPublishingDirectory(folder);
    return helper->folder()->selectedTemplateName() == templateName && helper->isReadyToPublish();
}

// Publishes the library of `books` books (with covers: twice, the second
// time unchanged) in the application's own run.
int publishLibrary(int books, bool covers, const char* size)
{
    QElapsedTimer clock;
    clock.start();
    // The published folder is shown in the file manager when a publish
    // ends: a stand-in that does nothing takes the desktop's opener's place.
    if (!benchlibrary::quietDesktopOpener())
        return 1;
    const QString folder = QDir::home().filePath(QStringLiteral("Web Site"));
    const QString site = folder + u'/' + QUFolderPublisher::QUReadOnlySharedLibraryDirectoryName;

    int status = 1;
    const int exit = benchlibrary::runUserApplication("folder_publish_bench", [&](LibraryWindow& window) {
        ShownClock shown(clock);
        shown.watch(window.mediumTable()->viewport());
        if (shown.waitUntilShown(0, [&] { return shown.paints() > 0 && benchlibrary::shownItemCount(window) == books; }) < 0) {
            std::fprintf(stderr, "folder_publish_bench: the library never showed its %d books\n", books);
            return;
        }
        if (!choosePublishing(window, covers ? QStringLiteral("Cover Grid") : QStringLiteral("Text List"), folder)) {
            std::fprintf(stderr, "folder_publish_bench: the publishing settings could not be chosen\n");
            return;
        }
        // A new library's first start writes the items' metadata files
        // under a progress panel of its own: the publish starts after it.
        shown.waitUntilShown(shown.now(), [] { return !progressPanel(); });
        const qint64 resident = benchlibrary::residentKilobytes();
        benchlibrary::resetPeakResident();
        const QString name =
            covers ? QStringLiteral("folder_%1_covers").arg(QLatin1String(size)) : QStringLiteral("folder_%1").arg(QLatin1String(size));
        const double seconds = publishOnce(window, shown, site, qPrintable(name));
        if (seconds < 0)
            return;
        std::printf("metric publishing.%s_s %.2f s\n", qPrintable(name), seconds);
        std::printf("metric publishing.peak_growth_%s%s_mb %.1f MB\n", size, covers ? "_covers" : "",
                    double(benchlibrary::statusKilobytes("VmHWM:") - resident) / 1024.0);
        if (covers) {
            shown.waitUntilShown(shown.now(), [] { return true; });
            const QString again = QStringLiteral("republish_unchanged_%1").arg(QLatin1String(size));
            const double secondsAgain = publishOnce(window, shown, site, qPrintable(again));
            if (secondsAgain < 0)
                return;
            std::printf("metric publishing.%s_s %.2f s\n", qPrintable(again), secondsAgain);
        }
        const qint64 pictures = QDir(site + QStringLiteral("/images")).entryList(QDir::Files).size();
        const qint64 pages = QDir(site).entryList({QStringLiteral("*.html")}, QDir::Files).size();
        std::printf("metric publishing.%s_pages %lld pages\n", qPrintable(name), static_cast<long long>(pages));
        std::printf("metric publishing.%s_pictures %lld files\n", qPrintable(name), static_cast<long long>(pictures));
        status = 0;
    });
    return exit ? exit : status;
}

// Each library in a home of its own: made by one process, published by
// the next.
int runSteps()
{
    struct Case {
        int books;
        bool covers;
        const char* size;
    };
    for (const Case& c : {Case{benchlibrary::sized(10000, 150), true, "10k"},
                          Case{benchlibrary::sized(100000, 600), false, "100k"}}) {
        const QString books = QString::number(c.books);
        const QString kind = c.covers ? QStringLiteral("covers") : QStringLiteral("plain");
        if (!benchlibrary::runStepsInNewHome({{QStringLiteral("--make-library"), books, kind},
                                              {QStringLiteral("--publish"), books, kind, QString::fromLatin1(c.size)}}))
            return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    benchlibrary::takeSmokeArgument(argc, argv);
    if (argc == 1) {
        QCoreApplication application(argc, argv);
        return runSteps();
    }
    // A step, in the home the first process isolated: the step's name, the
    // number of books, "covers" or "plain", and for a publish the size
    // the figures are named by.
    const QString step = QString::fromLocal8Bit(argv[1]);
    const int books = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 0;
    const bool covers = argc > 3 && std::strcmp(argv[3], "covers") == 0;
    if (step == QStringLiteral("--make-library") && argc == 4)
        return benchlibrary::runProgram<QApplication>(argc, argv, "folder_publish_bench",
                                                      [&] { return benchlibrary::makePublishingLibrary(books, covers); });
    if (step == QStringLiteral("--publish") && argc == 5)
        return publishLibrary(books, covers, argv[4]);
    std::fprintf(stderr, "usage: folder_publish_bench [--smoke]\n");
    return 2;
}
