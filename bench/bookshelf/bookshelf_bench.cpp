// The bookshelf, offscreen in a 1440×900 viewport: the relayout of 10,000
// covers of mixed sizes after one zoom step; a new arrangement of 10,000
// library items laid out; frames while scrolling through every cover of
// 10,000 and of 100,000 items with covers decoding; reduced against full
// JPEG 2000 decoding of the same covers at the default scale; the resident
// memory the 10,000 covers add once scrolled through, taken in a process of
// its own (started with --memory) so that nothing measured before it (the
// encoded covers, the other libraries, freed heap kept by the allocator)
// counts or hides. On a busy machine the wall-clock figures take in time
// the window's thread spent waiting for a core, so the reset and the frames
// are also given in that thread's processor time.

#include "ArrayController.h"
#include "BenchLibrary.h"
#include "CoverImageLoader.h"
#include "ImageReading.h"
#include "Jpeg2000.h"
#include "LibraryDocument.h"
#include "QUCoverImageManagedObject.h"
#include "QUCoverView.h"
#include "QULibraryManagedObjectContext.h"
#include "QUMedia.h"
#include "QUPersistentStoreCoordinator.h"
#include "ShelfLayoutEngine.h"
#include "SortDescriptor.h"
#include "UserDefaults.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QTemporaryDir>

#include <cstdio>
#include <ctime>
#include <malloc.h>
#include <optional>
#include <vector>

namespace {

const int Covers = benchlibrary::sized(200, 20);
const QSize Viewport(1440, 900);

// The processor time this thread has used, in milliseconds.
double bookshelfThreadCpuMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
}

// A cover picture: bands of colour and a few shapes, different per seed.
QImage coverPicture(int seed)
{
    QRandomGenerator random(quint32(seed) + 1);
    QImage image(600, 900, QImage::Format_RGB32);
    QPainter painter(&image);
    for (int band = 0; band < 6; ++band)
        painter.fillRect(0, band * 150, 600, 150, QColor::fromHsv(int(random.bounded(360)), 160, 200));
    painter.setRenderHint(QPainter::Antialiasing);
    for (int shape = 0; shape < 12; ++shape) {
        painter.setBrush(QColor::fromHsv(int(random.bounded(360)), 200, 120));
        painter.drawEllipse(QPointF(random.bounded(600), random.bounded(900)), 40 + random.bounded(80),
                            40 + random.bounded(80));
    }
    painter.end();
    return image;
}

QList<QByteArray> coverFiles()
{
    QList<QByteArray> files;
    for (int i = 0; i < Covers; ++i) {
        const auto encoded = Jpeg2000::encodeLossy(coverPicture(i), 0.6);
        if (!encoded)
            return {};
        files.append(*encoded);
    }
    return files;
}

double relayoutMilliseconds()
{
    QRandomGenerator random(7);
    const QSizeF sizes[] = {{6, 9}, {4.2, 6.9}, {5.4, 7.5}, {5.6, 4.9}, {5.3, 6.7}, {8.5, 11}};
    ShelfLayoutInput input;
    for (int i = 0, count = benchlibrary::sized(10000, 500); i < count; ++i)
        input.itemSizesInInches.append(sizes[random.bounded(6)]);
    input.viewport = {double(Viewport.width()), 20000, double(Viewport.height())};
    ShelfLayout shown = ShelfLayoutEngine::layout(input);
    std::vector<double> samples;
    for (int step = 0; step < 21; ++step) {
        input.coverSizePreference = 256 + (step % 2 ? 10 : 0);
        QElapsedTimer timer;
        timer.start();
        shown = ShelfLayoutEngine::layout(input, &shown);
        samples.push_back(benchlibrary::elapsedMilliseconds(timer));
    }
    return benchlibrary::median(samples);
}

double decodeRatio(const QList<QByteArray>& files)
{
    // A 6 × 9 inch book at the default scale.
    const double p = ShelfLayoutEngine::pointsPerInchForPreference(256);
    const QSize drawn(int(std::lround(6 * p)), int(std::lround(9 * p)));
    QElapsedTimer timer;
    timer.start();
    for (const QByteArray& file : files) {
        if (!CoverImageLoader::decodeToFill(file, drawn))
            return -1;
    }
    const double reduced = benchlibrary::elapsedMilliseconds(timer);
    timer.restart();
    for (const QByteArray& file : files) {
        const auto full = ImageReading::read(file, QUCoverImageManagedObject::imageReadLimits());
        if (!full)
            return -1;
        const QImage scaled = full->scaled(drawn, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        if (scaled.isNull())
            return -1;
    }
    const double whole = benchlibrary::elapsedMilliseconds(timer);
    return reduced > 0 ? whole / reduced : -1;
}

// `count` items of mixed types, the first Covers with a picture of their
// own and every other sharing one of them.
QList<ManagedObject*> fillLibrary(LibraryDocument& document, int count, const QList<QByteArray>& files)
{
    QULibraryManagedObjectContext* context = document.libraryManagedObjectContext();
    QList<ManagedObject*> items;
    QList<ManagedObject*> covers;
    static const int typeOfTenth[10] = {0, 0, 0, 0, 0, 0, 1, 1, 2, 3};
    for (int i = 0; i < count; ++i) {
        auto* item = dynamic_cast<QUMedia*>(context->insertNewObject(QUMediumEntityName));
        item->setValueForKey(QStringLiteral("Item %1").arg(i, 6, 10, QLatin1Char('0')), QStringLiteral("title"));
        item->setValueForKey(QUMedia::quindleLibraryNativeMediaTypes().value(typeOfTenth[i % 10]),
                             QStringLiteral("type"));
        item->setToOne(document.library(), QStringLiteral("rootShelf"));
        if (i < files.size()) {
            item->setCustomCoverFromImageURL(QUrl(), files.at(i));
            covers.append(item->toOne(QUAbstractAmazonAttributesHolderCoverImageRelationshipKey));
        } else if (!covers.isEmpty()) {
            item->setToOne(covers.at(i % covers.size()), QUAbstractAmazonAttributesHolderCoverImageRelationshipKey);
        }
        items.append(item);
    }
    context->processPendingChangesAndSave();
    return items;
}

struct Frames {
    double p99 = 0;
    double p99Cpu = 0;
    qint64 growthKilobytes = 0;
    double resetMilliseconds = 0;
    double resetCpuMilliseconds = 0;
};

// Lays the items out in a fresh view and scrolls through every cover,
// half a screen a frame, timing each synchronous repaint.
Frames scrollThrough(LibraryDocument& document, const QList<ManagedObject*>& items)
{
    Frames result;
    ArrayController controller;
    QUCoverView view;
    view.resize(Viewport);
    view.setPersistentStoreCoordinator(document.persistentStoreCoordinator());
    view.show();
    QCoreApplication::processEvents();
    // Heap freed earlier (the library's filling) goes back to the system
    // first, so that the covers' growth is not hidden in it.
    malloc_trim(0);
    const qint64 before = benchlibrary::residentKilobytes();
    QElapsedTimer timer;
    timer.start();
    double cpu = bookshelfThreadCpuMilliseconds();
    view.setShelfMediaArrayController(&controller);
    controller.setContent(items);
    view.relayoutIfNeeded();
    result.resetMilliseconds = benchlibrary::elapsedMilliseconds(timer);
    result.resetCpuMilliseconds = bookshelfThreadCpuMilliseconds() - cpu;
    std::vector<double> frames;
    std::vector<double> frameCpu;
    QScrollBar* bar = view.verticalScrollBar();
    for (int top = 0;; top += Viewport.height() / 2) {
        bar->setValue(std::min(top, bar->maximum()));
        timer.restart();
        cpu = bookshelfThreadCpuMilliseconds();
        view.viewport()->repaint();
        frames.push_back(benchlibrary::elapsedMilliseconds(timer));
        frameCpu.push_back(bookshelfThreadCpuMilliseconds() - cpu);
        // Decoded covers arrive between frames.
        QCoreApplication::processEvents();
        if (top >= bar->maximum())
            break;
    }
    view.coverImageLoader()->waitForDone();
    QCoreApplication::processEvents();
    result.p99 = benchlibrary::percentile(frames, 0.99);
    result.p99Cpu = benchlibrary::percentile(frameCpu, 0.99);
    result.growthKilobytes = benchlibrary::residentKilobytes() - before;
    view.setPersistentStoreCoordinator(nullptr);
    return result;
}

// A fresh library of `count` items, scrolled through.
std::optional<Frames> framesOverALibrary(benchlibrary::SilentUserInterface& ui, int count,
                                         const QList<QByteArray>& files)
{
    QFile::remove(LibraryDocument::standardPathToLibraryDatabase(&ui) + u'/' + LibraryDocument::librarySQLFileName());
    LibraryDocument document(&ui);
    if (!document.open()) {
        std::fprintf(stderr, "bookshelf_bench: the library could not be opened\n");
        return std::nullopt;
    }
    const Frames frames = scrollThrough(document, fillLibrary(document, count, files));
    document.close();
    return frames;
}

}  // namespace

// The resident growth of 10,000 covers laid out and scrolled through, in
// this process alone.
int memoryOnly()
{
    const QList<QByteArray> files = coverFiles();
    if (files.size() != Covers) {
        std::fprintf(stderr, "bookshelf_bench: the covers could not be encoded\n");
        return 1;
    }
    benchlibrary::SilentUserInterface ui;
    const std::optional<Frames> frames = framesOverALibrary(ui, benchlibrary::sized(10000, 500), files);
    if (!frames)
        return 1;
    std::printf("metric bookshelf.memory_10k_mb %.1f MB\n", double(frames->growthKilobytes) / 1024.0);
    return 0;
}

bool memoryInAProcessOfItsOwn()
{
    std::fflush(stdout);
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(QCoreApplication::applicationFilePath(),
                  benchlibrary::smokeRun() ? QStringList{QStringLiteral("--memory"), QStringLiteral("--smoke")}
                                           : QStringList{QStringLiteral("--memory")});
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

int main(int argc, char** argv)
{
    QTemporaryDir home;
    benchlibrary::isolateHome(home.path());
    QApplication application(argc, argv);
    if (QCoreApplication::arguments().contains(QStringLiteral("--memory")))
        return memoryOnly();
    try {
        std::printf("metric bookshelf.layout_10k_ms %.3f ms\n", relayoutMilliseconds());
        const QList<QByteArray> files = coverFiles();
        if (files.size() != Covers) {
            std::fprintf(stderr, "bookshelf_bench: the covers could not be encoded\n");
            return 1;
        }
        std::printf("ratio bookshelf.decode_reduced_vs_full %.2f\n", decodeRatio(files));
        benchlibrary::SilentUserInterface ui;
        const std::optional<Frames> frames = framesOverALibrary(ui, benchlibrary::sized(10000, 500), files);
        if (!frames)
            return 1;
        std::printf("metric bookshelf.reset_10k_ms %.3f ms\n", frames->resetMilliseconds);
        std::printf("metric bookshelf.reset_10k_cpu_ms %.3f ms\n", frames->resetCpuMilliseconds);
        std::printf("metric bookshelf.frame_p99_ms %.3f ms\n", frames->p99);
        std::printf("metric bookshelf.frame_p99_cpu_ms %.3f ms\n", frames->p99Cpu);
        if (!memoryInAProcessOfItsOwn()) {
            std::fprintf(stderr, "bookshelf_bench: the memory run failed\n");
            return 1;
        }
        if (qEnvironmentVariableIsSet("QL_BENCH_QUICK") || benchlibrary::smokeRun())
            return 0;
        const std::optional<Frames> large = framesOverALibrary(ui, 100000, files);
        if (!large)
            return 1;
        std::printf("metric bookshelf.frame_p99_100k_ms %.3f ms\n", large->p99);
        std::printf("metric bookshelf.frame_p99_100k_cpu_ms %.3f ms\n", large->p99Cpu);
    } catch (const std::exception& exception) {
        std::fprintf(stderr, "bookshelf_bench: %s\n", exception.what());
        return 1;
    }
    return 0;
}
