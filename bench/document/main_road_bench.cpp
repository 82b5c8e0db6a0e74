// Scan to saved item: the time from a scanned number reaching the library
// document to the new item being saved, through the lookup job, the
// embedded catalogue service on loopback and the save. Each number is
// scanned into a fresh library so every scan is a lookup.

#include "BenchCatalogue.h"
#include "BenchLibrary.h"
#include "CatalogueService.h"
#include "LibraryDocument.h"
#include "LibraryDocumentAmazonHelper.h"
#include "QUMedia.h"
#include "UserInterface.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

using benchlibrary::SilentUserInterface;

// Books of the bundled sample products, by EAN (what a scanner reads).
const QStringList SampleNumbers = {
    QStringLiteral("9780679722762"), QStringLiteral("9780060850524"), QStringLiteral("9780061120084"),
    QStringLiteral("9780060883287"), QStringLiteral("9780374528379"), QStringLiteral("9780140186475"),
};

// Milliseconds from the scan to the save that holds the new item; a
// negative value when none came within the time allowed.
double scanToSavedItem(const QString& folder, const QString& number)
{
    SilentUserInterface userInterface;
    LibraryDocument document(&userInterface);
    document.setLibraryFolder(folder);
    if (!document.open())
        return -1;
    document.addHelper(new LibraryDocumentAmazonHelper);

    QEventLoop loop;
    bool saved = false;
    QObject::connect(&document, &LibraryDocument::didSave, &loop, [&](const ObjectChanges& changes) {
        for (ManagedObject* object : changes.inserted) {
            if (dynamic_cast<QUMedia*>(object)) {
                saved = true;
                loop.quit();
            }
        }
    });
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    QElapsedTimer timer;
    timer.start();
    document.scannerSawString(number);
    if (!saved)
        loop.exec();
    const double elapsed = double(timer.nsecsElapsed()) / 1e6;
    document.close();
    return saved ? elapsed : -1;
}

}  // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    benchlibrary::isolateHome(home.path());
    QGuiApplication application(argc, argv);

    if (!benchlibrary::startEmbeddedCatalogue("main_road_bench"))
        return 1;
    std::vector<double> times;
    int round = 0;
    for (int pass = 0; pass < benchlibrary::sized(3, 1); ++pass) {
        for (const QString& number : SampleNumbers) {
            const double ms = scanToSavedItem(home.filePath(QStringLiteral("library-%1").arg(++round)), number);
            if (ms >= 0)
                times.push_back(ms);
        }
    }
    catalogue::CatalogueService::stopEmbedded();
    if (times.empty()) {
        std::fprintf(stderr, "main_road_bench: no scan ended in a saved item\n");
        return 1;
    }
    std::sort(times.begin(), times.end());
    std::printf("metric scan.to_saved_item_ms %.2f ms\n", times[times.size() / 2]);
    return 0;
}
