// The check for damage that runs after a library opens: SQLite's quick
// check of a library of 100,000 items, on the check's own worker thread
// with its own read-only connection, as the document runs it, timed from
// the start until its result is back on the main thread.

#include "BenchDocumentLibrary.h"
#include "BenchLibrary.h"
#include "LibraryDocument.h"
#include "LibraryQuickCheck.h"
#include "QULibraryManagedObjectContext.h"
#include "QUMedia.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

const int ItemCount = benchlibrary::sized(100000, 2000);
const int Rounds = benchlibrary::sized(5, 1);

// A library of `ItemCount` items with the values a looked-up item has most
// often; answers its file.
QString makeLibrary(const QString& folder)
{
    benchlibrary::SilentUserInterface ui;
    return benchlibrary::fillDocumentLibrary(folder, &ui, ItemCount, [](ManagedObject* medium, int i) {
        medium->setValueForKey(QStringLiteral("B%1").arg(i, 9, 10, QLatin1Char('0')), QStringLiteral("asin"));
        medium->setValueForKey(QStringLiteral("4%1").arg(i, 12, 10, QLatin1Char('0')), QStringLiteral("ean"));
    });
}

}  // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    benchlibrary::isolateHome(home.path());
    QGuiApplication application(argc, argv);
    const QString path = makeLibrary(home.filePath(QStringLiteral("Library")));

    std::vector<double> times;
    for (int round = 0; round < Rounds; ++round) {
        LibraryQuickCheck check;
        QEventLoop loop;
        bool passed = false;
        QObject::connect(&check, &LibraryQuickCheck::finished, &loop, [&](const LibraryQuickCheck::Result& result) {
            passed = result.outcome == LibraryQuickCheck::Result::Outcome::Passed;
            loop.quit();
        });
        QElapsedTimer timer;
        timer.start();
        check.start(path);
        loop.exec();
        times.push_back(benchlibrary::elapsedMilliseconds(timer));
        if (!passed) {
            std::fprintf(stderr, "the quick check did not pass on a sound library\n");
            return 1;
        }
    }
    std::printf("metric reliability.quick_check_100k_ms %.1f ms\n", benchlibrary::median(times));
    return 0;
}
