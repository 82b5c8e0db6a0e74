// What a user waits for when printing, in the real application started in
// this process, offscreen: a shelf chosen in the source list, then Ctrl+P;
// the clock runs from the key to the print dialog's preview painted with
// the first page of the chosen style (the PDF of every page written, as
// Print and Save as PDF use it), and the moment the last page was laid out
// is noted on the way.
// A shelf of 1,000 items, then the whole library of 10,000, each with the
// peak resident memory of this process and the web engine's processes
// together while it printed. The library is made by a process of its own
// first.

#include "BenchWindowLibrary.h"
#include "LibraryDocument.h"
#include "LibraryDocumentShelvesHelper.h"
#include "LibraryWindow.h"
#include "QUShelf.h"
#include "QUYourShelf.h"
#include "TemplatePrintDialog.h"
#include "UserDefaults.h"
#include "UserPath.h"

#include <QApplication>
#include <QPdfPageRenderer>
#include <QPdfView>
#include <QTest>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

namespace {

using benchlibrary::ShownClock;

const int Items = benchlibrary::sized(10000, 200);
const int ShelfItems = benchlibrary::sized(1000, 60);
const QString ShelfName = QStringLiteral("Printed");
// A style of several columns, as label sheets are.
const QString Style = QStringLiteral("Labels");
// Under the sanitizers, 10,000 items take their time.
constexpr int LongestWaitMs = 1800000;

int makeLibrary()
{
    benchlibrary::SilentUserInterface ui;
    LibraryDocument maker(&ui);
    if (!maker.open() || !benchlibrary::fillWindowLibrary(maker, Items, 0, 0)) {
        std::fprintf(stderr, "print_window_bench: the library could not be made\n");
        return 1;
    }
    auto* root = dynamic_cast<QURootShelfManagedObject*>(maker.library());
    auto* shelf = QUShelf::newShelfInRootShelf<QUYourShelf>(root);
    shelf->setName(ShelfName);
    int added = 0;
    for (ManagedObject* item : root->media()) {
        if (added++ == ShelfItems)
            break;
        item->addToMany(shelf, QUMediaShelvesRelationshipKey);
    }
    const bool saved = maker.libraryManagedObjectContext()->processPendingChangesAndSave();
    maker.close();
    return saved ? 0 : 1;
}

// The resident memory of this process and of every process it started (the
// web engine's) together, at its highest while a print runs, in kilobytes:
// the sum is read every 100 ms on a thread of its own. The engine's
// processes come and go during a print; each one's own peak would miss one
// that has ended, and adding up their peaks would count moments that never
// met.
class ProcessTreePeak {
public:
    ProcessTreePeak()
        : sampler_([this] {
              while (!stopping_) {
                  qint64 total = 0;
                  for (const qint64 pid : benchlibrary::processTree())
                      total += std::max<qint64>(0, benchlibrary::statusKilobytes("VmRSS:", pid));
                  qint64 seen = peak_;
                  while (total > seen && !peak_.compare_exchange_weak(seen, total)) {
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(100));
              }
          })
    {
    }
    ~ProcessTreePeak()
    {
        stopping_ = true;
        sampler_.join();
    }
    ProcessTreePeak(const ProcessTreePeak&) = delete;
    ProcessTreePeak& operator=(const ProcessTreePeak&) = delete;

    qint64 kilobytes() const { return peak_; }

private:
    std::atomic<bool> stopping_ = false;
    std::atomic<qint64> peak_ = 0;
    std::thread sampler_;
};

// Waits until the window takes keys: nothing modal over it, the only window
// shown, and active. A new library's first save rebuilds its desktop-search
// files under a window-modal progress panel, which takes the keyboard while
// it is up: a Ctrl+P then never reaches the window. True once the window
// takes keys at the moment this returns, so that a key sent next (with no
// event run in between) reaches it.
bool waitUntilTheWindowTakesKeys(ShownClock& shown, LibraryWindow& window)
{
    const auto takesKeys = [&window] {
        if (QApplication::activeModalWidget() || !window.isActiveWindow())
            return false;
        for (QWidget* each : QApplication::topLevelWidgets()) {
            if (each != &window && each->isVisible())
                return false;
        }
        return true;
    };
    // A panel can come up while the window is made active again; then the
    // wait begins anew.
    for (int tries = 0; tries < 100; ++tries) {
        if (!benchlibrary::waitUntilTheWindowAloneShows(shown, window))
            return false;
        if (takesKeys())
            return true;
    }
    return false;
}

// Prints the shelf: Ctrl+P, then waits for the preview; the figures of
// `size` and the peak memory of the whole print, taken before the dialog
// closes (its engine's page goes with it). False when the dialog never
// showed its pages.
bool printShelf(LibraryWindow& window, ShownClock& shown, QUShelf* shelf, const char* size)
{
    window.shelvesHelper()->setSelectedShelves({shelf});
    shown.waitUntilShown(shown.now(), [] { return true; });
    if (!waitUntilTheWindowTakesKeys(shown, window)) {
        std::fprintf(stderr, "print_window_bench: the window never took keys to print %s items\n", size);
        return false;
    }
    auto peak = std::make_unique<ProcessTreePeak>();
    const double start = shown.now();
    QTest::keyClick(&window, Qt::Key_P, Qt::ControlModifier);
    TemplatePrintDialog* dialog = nullptr;
    double laidOut = -1;
    bool firstPageDrawn = false;
    const auto found = [&] {
        if (!dialog) {
            dialog = window.findChild<TemplatePrintDialog*>();
            if (dialog) {
                QObject::connect(dialog, &TemplatePrintDialog::pagesLaidOut, dialog,
                                 [&] { laidOut = shown.now(); });
                // The preview draws its pages on a worker and paints each
                // when it comes.
                auto* view = dialog->findChild<QPdfView*>();
                QObject::connect(view->findChild<QPdfPageRenderer*>(), &QPdfPageRenderer::pageRendered, dialog,
                                 [&](int page) { firstPageDrawn = firstPageDrawn || page == 0; });
                shown.watch(view->viewport());
            }
        }
        return dialog && dialog->pageCount() > 0 && firstPageDrawn;
    };
    const double end = shown.waitUntilShown(start, found, LongestWaitMs);
    if (end < 0 || laidOut < 0) {
        std::fprintf(stderr, "print_window_bench: the pages of %s items never showed\n", size);
        return false;
    }
    std::printf("metric printing.paginate_%s_s %.3f s\n", size, (laidOut - start) / 1000.0);
    std::printf("metric printing.pdf_%s_s %.3f s\n", size, (end - start) / 1000.0);
    std::printf("metric printing.peak_rss_%s_mb %.1f MB\n", size, double(peak->kilobytes()) / 1024.0);
    std::fflush(stdout);
    std::fprintf(stderr, "print_window_bench: %s items, %d pages\n", size, dialog->pageCount());
    dialog->close();
    shown.waitUntilShown(shown.now(), [&] { return window.findChild<TemplatePrintDialog*>() == nullptr; });
    return true;
}

int useWindow(QElapsedTimer& clock)
{
    int status = 1;
    UserDefaults::standard().setValue(TemplatePrintDialog::QUSelectedPrintTemplatePreferenceName, Style);
    const int exit = benchlibrary::runUserApplication("print_window_bench", [&](LibraryWindow& window) {
        ShownClock shown(clock);
        if (!benchlibrary::waitUntilTheWindowAloneShows(shown, window)) {
            std::fprintf(stderr, "print_window_bench: the window never showed alone\n");
            return;
        }
        QUShelf* printed = nullptr;
        // The source list's tree: headers hold the shelves.
        QList<QUShelf*> walk = window.shelvesHelper()->shelves().value_or(QList<QUShelf*>());
        while (!walk.isEmpty()) {
            QUShelf* shelf = walk.takeFirst();
            if (shelf->valueForKey(QStringLiteral("name")).toString() == ShelfName)
                printed = shelf;
            walk += shelf->childrenShelves().value_or(QList<QUShelf*>());
        }
        if (!printed) {
            std::fprintf(stderr, "print_window_bench: the shelves to print were not found\n");
            return;
        }
        const bool smoke = benchlibrary::smokeRun();
        if (!printShelf(window, shown, printed, smoke ? "smoke" : "1k"))
            return;
        // Every item: the library's own shelf.
        auto* library = dynamic_cast<QUShelf*>(window.document()->library());
        if (!library || !printShelf(window, shown, library, smoke ? "smoke_library" : "10k"))
            return;
        status = 0;
    });
    return exit ? exit : status;
}

}  // namespace

int main(int argc, char** argv)
{
    return benchlibrary::runLibraryThenWindow(argc, argv, "print_window_bench", makeLibrary, useWindow);
}
