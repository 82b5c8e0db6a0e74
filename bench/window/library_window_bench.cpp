// The library window over a 100,000-item library, in this process,
// offscreen: from opening the saved library to the end of the table's first
// painted screen; a header click re-sorting the rows by title and by
// creators (the median of four clicks, and the first click alone, which
// sorts by the new column while the others reverse it); one more letter
// typed in the search field; the resident memory with the table shown.
// Then a 50,000-item library with 100 shelves (20 of them smart): painting
// the source list, and selecting 1,000 items.

#include "BenchLibrary.h"
#include "BenchPaint.h"
#include "BenchWindowLibrary.h"
#include "LibraryDocument.h"
#include "LibraryDocumentMediaHelper.h"
#include "LibraryDocumentShelvesHelper.h"
#include "LibraryWindow.h"
#include "MediaSearchIndex.h"
#include "Predicate.h"
#include "QULibraryManagedObjectContext.h"
#include "QUMedia.h"
#include "QUMediaArrayController.h"
#include "QUMediaTableView.h"
#include "QUShelfOutlineView.h"
#include "UserDefaults.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// The argument that makes the library only.
constexpr char kMakeLibrary[] = "--make-library";
const int LargeLibrary = benchlibrary::sized(100000, 2000);

int windowOver100k(benchlibrary::SilentUserInterface& ui)
{
    // Made by a process of its own: what making it allocated would stay
    // in this one's resident memory, which is measured below.
    QProcess maker;
    maker.setProcessChannelMode(QProcess::ForwardedChannels);
    QStringList arguments{QString::fromLatin1(kMakeLibrary)};
    if (benchlibrary::smokeRun())
        arguments.append(QStringLiteral("--smoke"));
    maker.start(QCoreApplication::applicationFilePath(), arguments);
    if (!maker.waitForFinished(-1) || maker.exitStatus() != QProcess::NormalExit || maker.exitCode() != 0) {
        std::fprintf(stderr, "library_window_bench: the library could not be made\n");
        return 1;
    }
    // The table is what is measured: list mode, not the bookshelf.
    UserDefaults::standard().setBool(LibraryDocumentMediaHelper::MediaUseListModePreferenceName, true);
    QElapsedTimer timer;
    timer.start();
    const double openCpu = benchlibrary::processCpuMilliseconds();
    LibraryDocument document(&ui);
    if (!document.open()) {
        std::fprintf(stderr, "library_window_bench: the library could not be opened\n");
        return 1;
    }
    LibraryWindow window(&document);
    benchlibrary::PaintWatch paint(window.mediumTable()->viewport());
    window.show();
    const bool painted = paint.waitForPaintAfter(0);
    const double firstScreen = benchlibrary::elapsedMilliseconds(timer);
    const double firstScreenCpu = benchlibrary::processCpuMilliseconds() - openCpu;
    LibraryDocumentMediaHelper* media = window.mediaHelper();
    if (!painted || !media || media->shelfMediaArrayController()->arrangedCount() != LargeLibrary) {
        std::fprintf(stderr, "library_window_bench: the table never showed the items\n");
        return 1;
    }
    std::printf("metric window.open_100k_first_screen_ms %.1f ms\n", firstScreen);
    std::printf("metric window.open_100k_first_screen_cpu_ms %.1f ms\n", firstScreenCpu);
    std::printf("metric window.resident_100k_mb %.1f MB\n", double(benchlibrary::residentKilobytes()) / 1024.0);

    for (const char* key : {"title", "creatorsCompositeString"}) {
        std::vector<double> times;
        double firstCpu = 0;
        for (int run = 0; run < 4; ++run) {
            timer.start();
            const double cpu = benchlibrary::processCpuMilliseconds();
            media->sortByColumnKey(QString::fromLatin1(key));
            times.push_back(benchlibrary::elapsedMilliseconds(timer));
            if (run == 0)
                firstCpu = benchlibrary::processCpuMilliseconds() - cpu;
            benchlibrary::settle();
        }
        const char* name = key[0] == 't' ? "title" : "creators";
        std::printf("metric window.sort_%s_100k_ms %.1f ms\n", name, benchlibrary::median(times));
        // The first click sorts by a new column; the later ones reverse it.
        std::printf("metric window.sort_%s_first_click_100k_ms %.1f ms\n", name, times.front());
        std::printf("metric window.sort_%s_first_click_100k_cpu_ms %.1f ms\n", name, firstCpu);
    }

    std::vector<double> keystrokes;
    std::vector<double> keystrokesCpu;
    const QString typed = QStringLiteral("garden");
    for (int run = 0; run < 3; ++run) {
        window.searchField()->clear();
        benchlibrary::settle();
        for (qsizetype letters = 1; letters <= typed.size(); ++letters) {
            timer.start();
            const double cpu = benchlibrary::processCpuMilliseconds();
            window.searchField()->setText(typed.left(letters));
            // A letter typed before the search index is in is found once it is.
            while (media->searchIndex()->isQueryWaitingForPreparation())
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            keystrokes.push_back(benchlibrary::elapsedMilliseconds(timer));
            keystrokesCpu.push_back(benchlibrary::processCpuMilliseconds() - cpu);
            benchlibrary::settle();
        }
    }
    std::printf("metric window.search_keystroke_100k_ms %.2f ms\n", benchlibrary::median(keystrokes));
    std::printf("metric window.search_keystroke_100k_cpu_ms %.2f ms\n", benchlibrary::median(keystrokesCpu));
    window.searchField()->clear();
    document.close();
    return 0;
}

int shelvesOver50k(benchlibrary::SilentUserInterface& ui)
{
    // A library of its own: the first is replaced.
    QFile::remove(LibraryDocument::standardPathToLibraryDatabase(&ui) + u'/' + LibraryDocument::librarySQLFileName());
    LibraryDocument document(&ui);
    if (!document.open() || !benchlibrary::fillWindowLibrary(document, benchlibrary::sized(50000, 1000), 80, 20)) {
        std::fprintf(stderr, "library_window_bench: the shelves library could not be made\n");
        return 1;
    }
    LibraryWindow window(&document);
    window.show();
    benchlibrary::settle();
    QUShelfOutlineView* sourceList = window.shelfOutlineView();
    sourceList->expandAll();
    benchlibrary::settle();
    std::vector<double> paints;
    for (int run = 0; run < 15; ++run) {
        QPixmap target(sourceList->viewport()->size());
        QElapsedTimer timer;
        timer.start();
        sourceList->viewport()->render(&target);
        paints.push_back(benchlibrary::elapsedMilliseconds(timer));
    }
    std::printf("metric window.source_list_paint_100_shelves_50k_ms %.2f ms\n", benchlibrary::median(paints));

    LibraryDocumentMediaHelper* media = window.mediaHelper();
    QList<QUMedia*> chosen;
    const QList<ManagedObject*> shown = media->shelfMediaArrayController()->arrangedObjects();
    for (qsizetype i = 0; i < shown.size() && chosen.size() < 1000; i += 37) {
        if (auto* medium = dynamic_cast<QUMedia*>(shown.at(i)))
            chosen.append(medium);
    }
    std::vector<double> selections;
    std::vector<double> selectionsCpu;
    for (int run = 0; run < 5; ++run) {
        media->selectMedia({}, false);
        QElapsedTimer timer;
        timer.start();
        const double cpu = benchlibrary::processCpuMilliseconds();
        media->selectMedia(chosen, false);
        selections.push_back(benchlibrary::elapsedMilliseconds(timer));
        selectionsCpu.push_back(benchlibrary::processCpuMilliseconds() - cpu);
        benchlibrary::settle();
    }
    std::printf("metric window.select_1000_of_50k_ms %.2f ms\n", benchlibrary::median(selections));
    std::printf("metric window.select_1000_of_50k_cpu_ms %.2f ms\n", benchlibrary::median(selectionsCpu));
    document.close();
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], kMakeLibrary) == 0) {
        // The parent's isolated home is in the environment.
        QApplication application(argc, argv);
        return benchlibrary::makeWindowLibrary("library_window_bench", LargeLibrary);
    }
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    benchlibrary::isolateHome(home.path());
    QApplication application(argc, argv);
    benchlibrary::SilentUserInterface ui;
    try {
        if (const int status = windowOver100k(ui))
            return status;
        return shelvesOver50k(ui);
    } catch (const std::exception& exception) {
        std::fprintf(stderr, "library_window_bench: %s\n", exception.what());
    }
    return 1;
}
