// What showing a job's progress costs the job: a rewrite of the metadata
// files of 10,000 items on a worker, reporting every file to a progress
// that the heads-up panel shows and reads, against the same rewrite
// reporting to nobody. QL_BENCH_PROGRESS_RUNS sets how many rewrites of
// each kind are timed (3 by default, alternating); the medians are
// compared, in per cent of the time without the panel.

#include "BenchLibrary.h"
#include "ItemMetadataFiles.h"
#include "LibraryModel.h"
#include "Progress.h"
#include "QUHUDProgressPanelWindowController.h"
#include "QULibraryManagedObjectContext.h"
#include "QUMedia.h"
#include "QUPersistentStoreCoordinator.h"

#include <QApplication>
#include <QEventLoop>
#include <QPointer>
#include <QTemporaryDir>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <exception>
#include <thread>
#include <vector>

namespace {

using benchlibrary::BenchDocument;
using benchlibrary::median;

const int kItems = benchlibrary::sized(10000, 500);

// One rewrite on a worker while the main thread runs its events; its time
// on the worker, in seconds.
double timedRewrite(ItemMetadataFiles& files, const ItemMetadataFiles::WriteBatch& batch, QWidget* window,
                    bool showPanel)
{
    const auto progress = Progress::create();
    int document = 0;
    QPointer<QUHUDProgressPanelWindowController> panel;
    if (showPanel) {
        UserInterface::ProgressPanel options;
        options.title = QStringLiteral("Writing metadata...");
        options.cancellable = true;
        panel = QUHUDProgressPanelWindowController::showProgress(&document, window, progress, options);
    }
    QEventLoop loop;
    QObject::connect(progress.get(), &Progress::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    double seconds = 0;
    std::thread worker([&] {
        const auto start = std::chrono::steady_clock::now();
        files.perform(batch, showPanel ? progress.get() : nullptr);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        progress->finish();
    });
    loop.exec();
    worker.join();
    // The panel goes at its next reading.
    while (panel)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return seconds;
}

int run()
{
    QTemporaryDir home;
    if (!home.isValid()) {
        std::fprintf(stderr, "progress_panel_bench: no temporary folder\n");
        return 1;
    }
    const auto model = LibraryModel::build(LibraryModel::CurrentVersionIdentifier, LibraryModel::entityClasses());
    QUPersistentStoreCoordinator coordinator(model);
    Error error;
    if (!coordinator.addPersistentStore(PersistentStore::Type::Sqlite, home.filePath(QStringLiteral("Library.db")), {},
                                        &error)) {
        std::fprintf(stderr, "progress_panel_bench: %s\n", qPrintable(error.toString()));
        return 1;
    }
    BenchDocument document;
    QULibraryManagedObjectContext context(&document, &coordinator);
    document.context = &context;
    const QStringList types = QUMedia::quindleLibraryNativeMediaTypes();
    QList<const QUMedia*> media;
    for (int i = 0; i < kItems; ++i) {
        auto* medium = dynamic_cast<QUMedia*>(context.insertNewObject(QUMediumEntityName));
        medium->setValuesForKeys({{QStringLiteral("type"), types[i % types.size()]},
                                  {QStringLiteral("title"), QStringLiteral("Item number %1").arg(i)}});
        media.append(medium);
    }
    ItemMetadataFiles files(home.filePath(QStringLiteral("Metadata/Quindle Library 2")));
    const ItemMetadataFiles::WriteBatch batch = files.planRewrite(media);

    QWidget window;
    window.resize(800, 600);
    window.show();
    const int asked = qEnvironmentVariableIntValue("QL_BENCH_PROGRESS_RUNS");
    const int runs = asked > 0 ? asked : 3;
    std::vector<double> without;
    std::vector<double> with;
    timedRewrite(files, batch, &window, false);  // warm the file system's caches
    for (int run = 0; run < runs; ++run) {
        without.push_back(timedRewrite(files, batch, &window, false));
        with.push_back(timedRewrite(files, batch, &window, true));
    }
    const double plain = median(without);
    const double shown = median(with);
    std::printf("metric sheets.progress_updates_per_s_overhead %.2f %%\n", (shown - plain) / plain * 100.0);
    std::printf("metric sheets.metadata_rewrite_10k_with_panel_s %.3f s\n", shown);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        QApplication application(argc, argv);
        return run();
    } catch (const std::exception& exception) {
        std::fprintf(stderr, "progress_panel_bench: %s\n", exception.what());
        return 1;
    } catch (...) {
        std::fprintf(stderr, "progress_panel_bench: unknown failure\n");
        return 1;
    }
}
