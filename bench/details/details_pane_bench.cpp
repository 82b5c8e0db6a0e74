// The details pane over a 100,000-item library, offscreen: a click on one
// row of the item table to the painted pane, and 1,000 items of differing
// values selected to the painted pane (every field shows its
// multiple-values placeholder). Median of 20 of each.
#include "ArrayController.h"
#include "BenchDetailsWindow.h"
#include "BenchLibrary.h"
#include "BenchPaint.h"
#include "LibraryDocument.h"
#include "LibraryDocumentDetailsHelper.h"
#include "LibraryDocumentMediaHelper.h"
#include "LibraryWindow.h"
#include "QUDetailsDetailFieldsHoldingView.h"
#include "QULibraryManagedObjectContext.h"
#include "QUMedia.h"
#include "QUMediaTableView.h"
#include "UserDefaults.h"

#include <QApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

const int Items = benchlibrary::sized(100000, 2000);

int run(benchlibrary::SilentUserInterface& ui)
{
    LibraryDocument document(&ui);
    if (!document.open() || !benchlibrary::fillDetailsLibrary(document, Items)) {
        std::fprintf(stderr, "details_pane_bench: the library could not be made\n");
        return 1;
    }
    // Selections are made in the table.
    const std::unique_ptr<LibraryWindow> shown = benchlibrary::showListWindow(document, QSize(1400, 900));
    LibraryWindow& window = *shown;
    auto* helper = document.helper<LibraryDocumentDetailsHelper>();
    if (!helper) {
        std::fprintf(stderr, "details_pane_bench: no details pane\n");
        return 1;
    }
    helper->showDetailsPanel();
    helper->setDetailTabViewSelectedIndex(LibraryDocumentDetailsHelper::DetailsTab);
    QUMediaTableView* table = window.mediumTable();
    benchlibrary::PaintWatch tablePaint(table->viewport());
    if (!tablePaint.waitForPaintAfter(0, 120000) || table->model()->rowCount() != Items) {
        std::fprintf(stderr, "details_pane_bench: the table never showed the items\n");
        return 1;
    }
    benchlibrary::PaintWatch pane(helper->detailFieldsView());
    QItemSelectionModel* selection = table->selectionModel();
    const auto timeSelection = [&](const QItemSelection& rows) {
        benchlibrary::settle();
        const int before = pane.paints;
        QElapsedTimer timer;
        timer.start();
        selection->select(rows, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        if (!pane.waitForPaintAfter(before, 60000))
            return -1.0;
        return benchlibrary::elapsedMilliseconds(timer);
    };
    const int columns = table->model()->columnCount() - 1;
    const auto rowRange = [&](int first, int last) {
        return QItemSelection(table->model()->index(first, 0), table->model()->index(last, columns));
    };

    std::vector<double> single;
    for (int run = 0; run < 20; ++run) {
        const int row = (1000 + run * 4001) % Items;
        const double ms = timeSelection(rowRange(row, row));
        if (ms < 0) {
            std::fprintf(stderr, "details_pane_bench: the pane never painted the item\n");
            return 1;
        }
        single.push_back(ms);
    }
    std::printf("metric details.select_item_ms %.2f ms\n", benchlibrary::median(single));

    // A thousand rows, or a quarter of a smoke-sized library.
    const int block = std::min(1000, Items / 4);
    std::vector<double> thousand;
    for (int run = 0; run < 20; ++run) {
        // Alternating blocks, so each run changes the selection.
        const int first = (run % 2) * (Items / 2) + (run * 100) % (Items / 2 - block);
        const double ms = timeSelection(rowRange(first, first + block - 1));
        if (ms < 0) {
            std::fprintf(stderr, "details_pane_bench: the pane never painted the items\n");
            return 1;
        }
        thousand.push_back(ms);
    }
    std::printf("metric details.multi_select_1000_mixed_ms %.2f ms\n", benchlibrary::median(thousand));
    document.close();
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    return benchlibrary::runIsolatedProgram<QApplication>(argc, argv, "details_pane_bench", [] {
        benchlibrary::SilentUserInterface ui;
        return run(ui);
    });
}
