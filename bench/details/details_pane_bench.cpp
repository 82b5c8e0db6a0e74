// The details pane in the real application over a 100,000-item library of
// differing values, list mode: a click on one row of the item table, and a
// shift-click 1,000 rows below a clicked one (every field then shows its
// multiple-values placeholder); each timed from the click to the pane
// painted, with nothing left queued. Median of 20 of each. The
// application's own start-up runs in a process of its own, over a library
// a process before it made. `--smoke` runs it at 2,000 items.

#include "ArrayControllerItemModel.h"
#include "BenchDetailsWindow.h"
#include "LibraryDocumentDetailsHelper.h"
#include "LibraryDocumentMediaHelper.h"
#include "QUDetailsDetailFieldsHoldingView.h"
#include "QUMediaArrayController.h"
#include "QUMediaTableView.h"
#include "UserPath.h"

#include <QApplication>
#include <QTabBar>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

using benchlibrary::ShownClock;

const int Items = benchlibrary::sized(100000, 2000);
constexpr int Runs = 20;

// The user's view of the item table: rows are clicked on their title.
struct Table {
    QUMediaTableView* view;
    LibraryDocumentMediaHelper* media;

    int count() const { return int(media->shelfMediaArrayController()->arrangedCount()); }
    int selected() const { return int(media->shelfMediaSelectionIndexes().size()); }
    QModelIndex titleOf(int row) const
    {
        return media->itemModel()->index(row, media->itemModel()->columnOfKeyPath(QStringLiteral("title")));
    }
    // Scrolled so that `row` is in view, as the user scrolls to it.
    void scrollTo(int row) const { view->scrollTo(titleOf(row), QAbstractItemView::PositionAtCenter); }
    void click(int row, Qt::KeyboardModifiers modifiers = {}) const
    {
        QTest::mouseClick(view->viewport(), Qt::LeftButton, modifiers, view->visualRect(titleOf(row)).center());
    }
};

// Shows the details pane on its Details tab as a user does: Ctrl+I, then a
// click on the tab. False when either did not take.
bool showDetailsTab(ShownClock& shown, LibraryWindow& window, LibraryDocumentDetailsHelper* details)
{
    if (details->detailsViewIsCollapsed())
        QTest::keyClick(&window, Qt::Key_I, Qt::ControlModifier);
    if (shown.waitUntilShown(shown.now(), [&] { return !details->detailsViewIsCollapsed(); }, 60000) < 0)
        return false;
    QTabBar* tabs = details->segmentedControl();
    for (int i = 0; i < tabs->count(); ++i) {
        if (tabs->tabData(i).toInt() == LibraryDocumentDetailsHelper::DetailsTab)
            QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(i).center());
    }
    return shown.waitUntilShown(shown.now(), [&] {
        return details->tabView()->currentIndex() == LibraryDocumentDetailsHelper::DetailsTab;
    }, 60000) >= 0;
}

int useWindow(QElapsedTimer& clock)
{
    int status = 1;
    const int exit = benchlibrary::runUserApplication("details_pane_bench", [&](LibraryWindow& window) {
        ShownClock shown(clock);
        const Table table{window.mediumTable(), window.mediaHelper()};
        auto* details = window.document()->helper<LibraryDocumentDetailsHelper>();
        if (!table.media || !details) {
            std::fprintf(stderr, "details_pane_bench: no item table or details pane\n");
            return;
        }
        shown.watch(table.view->viewport());
        if (shown.waitUntilShown(0, [&] { return shown.paints() > 0 && table.count() == Items; }) < 0) {
            std::fprintf(stderr, "details_pane_bench: the rows never showed\n");
            return;
        }
        if (!benchlibrary::waitUntilTheWindowAloneShows(shown, window)) {
            std::fprintf(stderr, "details_pane_bench: the start-up's work never ended\n");
            return;
        }
        // A first item selected gives the pane its tabs.
        table.click(0);
        if (!showDetailsTab(shown, window, details)) {
            std::fprintf(stderr, "details_pane_bench: the pane's Details tab never showed\n");
            return;
        }
        shown.watch(details->detailFieldsView());
        // Clicks `row` (with `modifiers`) on the table scrolled to it; the
        // milliseconds to the pane painted with `count` items selected,
        // or -1.
        const auto timeClick = [&](int row, Qt::KeyboardModifiers modifiers, int count) {
            table.scrollTo(row);
            shown.waitUntilShown(shown.now(), [] { return true; });
            const int before = shown.paints();
            const double start = shown.now();
            table.click(row, modifiers);
            const double end = shown.waitUntilShown(
                start, [&] { return shown.paints() > before && table.selected() == count; }, 60000);
            return end < 0 ? -1.0 : end - start;
        };

        std::vector<double> single;
        for (int run = 0; run < Runs; ++run) {
            const double ms = timeClick((1000 + run * 4001) % Items, {}, 1);
            if (ms < 0) {
                std::fprintf(stderr, "details_pane_bench: the pane never painted the clicked item\n");
                return;
            }
            single.push_back(ms);
        }
        std::printf("metric details.select_item_ms %.2f ms\n", benchlibrary::median(single));

        // A thousand rows, or a quarter of a smoke-sized library.
        const int block = std::min(1000, Items / 4);
        std::vector<double> thousand;
        for (int run = 0; run < Runs; ++run) {
            // Alternating halves, so each run changes the selection.
            const int first = (run % 2) * (Items / 2) + (run * 100) % (Items / 2 - block);
            if (timeClick(first, {}, 1) < 0) {
                std::fprintf(stderr, "details_pane_bench: the pane never painted the first item\n");
                return;
            }
            const double ms = timeClick(first + block - 1, Qt::ShiftModifier, block);
            if (ms < 0) {
                std::fprintf(stderr, "details_pane_bench: the pane never painted the items\n");
                return;
            }
            thousand.push_back(ms);
        }
        std::printf("metric details.multi_select_1000_mixed_ms %.2f ms\n", benchlibrary::median(thousand));
        status = 0;
    });
    return exit ? exit : status;
}

}  // namespace

int main(int argc, char** argv)
{
    return benchlibrary::runLibraryThenWindow(
        argc, argv, "details_pane_bench",
        [] { return benchlibrary::makeDetailsLibrary("details_pane_bench", Items); }, useWindow);
}
