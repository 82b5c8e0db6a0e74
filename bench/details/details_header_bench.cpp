// The details pane's header in the real application over a library of
// 20,000 items, list mode: the user, editing an item (a click on its row,
// Ctrl+E), pastes a long title over a short one (and back) into the title
// field with Ctrl+A, Ctrl+V; the clock runs from the key press to the pane
// painted with the title wrapped and the tabs below moved, and nothing
// left queued. Median of 20. The application's own start-up runs in a
// process of its own, over a library a process before it made. `--smoke`
// runs it at 2,000 items.

#include "ArrayControllerItemModel.h"
#include "BenchDetailsWindow.h"
#include "LibraryDocumentDetailsHelper.h"
#include "LibraryDocumentMediaHelper.h"
#include "QUDetailsBox.h"
#include "QUDetailsHeaderTextField.h"
#include "QUMediaArrayController.h"
#include "QUMediaTableView.h"
#include "UserPath.h"

#include <QApplication>
#include <QClipboard>
#include <QTabBar>
#include <QTest>

#include <cstdio>
#include <vector>

namespace {

using benchlibrary::ShownClock;

const int Items = benchlibrary::sized(20000, 2000);

// Selects the item of the middle row with a click and starts editing it
// with Ctrl+E, then clicks into its title field; the field, or null.
QUDetailsHeaderTextField* editTitle(ShownClock& shown, LibraryWindow& window, LibraryDocumentDetailsHelper* details)
{
    QUMediaTableView* table = window.mediumTable();
    ArrayControllerItemModel* model = window.mediaHelper()->itemModel();
    const QModelIndex middle = model->index(Items / 2, model->columnOfKeyPath(QStringLiteral("title")));
    table->scrollTo(middle, QAbstractItemView::PositionAtCenter);
    shown.waitUntilShown(shown.now(), [] { return true; });
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(middle).center());
    QTest::keyClick(table, Qt::Key_E, Qt::ControlModifier);
    QUDetailsHeaderTextField* title = details->titleTextField();
    if (!title
        || shown.waitUntilShown(shown.now(), [&] { return details->isEditingDetailView() && title->isEditable(); },
                                60000)
               < 0)
        return nullptr;
    QTest::mouseClick(title->viewport(), Qt::LeftButton, {}, QPoint(4, 4));
    shown.waitUntilShown(shown.now(), [] { return true; });
    return title->hasFocus() ? title : nullptr;
}

int useWindow(QElapsedTimer& clock)
{
    int status = 1;
    const int exit = benchlibrary::runUserApplication("details_header_bench", [&](LibraryWindow& window) {
        ShownClock shown(clock);
        auto* details = window.document()->helper<LibraryDocumentDetailsHelper>();
        LibraryDocumentMediaHelper* media = window.mediaHelper();
        if (!media || !details) {
            std::fprintf(stderr, "details_header_bench: no item table or details pane\n");
            return;
        }
        shown.watch(window.mediumTable()->viewport());
        if (shown.waitUntilShown(0, [&] {
                return shown.paints() > 0 && int(media->shelfMediaArrayController()->arrangedCount()) == Items;
            }) < 0) {
            std::fprintf(stderr, "details_header_bench: the rows never showed\n");
            return;
        }
        if (!benchlibrary::waitUntilTheWindowAloneShows(shown, window)) {
            std::fprintf(stderr, "details_header_bench: the start-up's work never ended\n");
            return;
        }
        QUDetailsHeaderTextField* title = editTitle(shown, window, details);
        if (!title) {
            std::fprintf(stderr, "details_header_bench: the item's title could not be edited\n");
            return;
        }

        const QString longTitle = QStringLiteral(
            "The Remarkably Long and Winding Title of a Book Whose Publisher Never Once Thought of the Reader, "
            "Being a Complete Account of Everything That Happened on the Way");
        const QString shortTitle = QStringLiteral("Short");
        // The tabs stand below the header: they paint when it has moved them.
        shown.watch(details->segmentedControl());
        std::vector<double> runs;
        for (int run = 0; run < 40; ++run) {
            const QString next = run % 2 == 0 ? longTitle : shortTitle;
            QGuiApplication::clipboard()->setText(next);
            shown.waitUntilShown(shown.now(), [] { return true; });
            const int headerHeight = details->headerBox()->height();
            const int before = shown.paints();
            const double start = shown.now();
            QTest::keyClick(title, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(title, Qt::Key_V, Qt::ControlModifier);
            const double end = shown.waitUntilShown(start, [&] {
                return shown.paints() > before && title->toPlainText() == next
                    && details->headerBox()->height() != headerHeight;
            }, 60000);
            if (end < 0) {
                std::fprintf(stderr, "details_header_bench: the header did not grow or shrink with the title\n");
                return;
            }
            // The first half warms the caches.
            if (run >= 20)
                runs.push_back(end - start);
        }
        std::printf("metric details.header_relayout_long_title_ms %.2f ms\n", benchlibrary::median(runs));
        // The edit is left as a user leaves it; the window's closing saves.
        QTest::keyClick(title, Qt::Key_Tab);
        status = 0;
    });
    return exit ? exit : status;
}

}  // namespace

int main(int argc, char** argv)
{
    return benchlibrary::runLibraryThenWindow(
        argc, argv, "details_header_bench",
        [] { return benchlibrary::makeDetailsLibrary("details_header_bench", Items); }, useWindow);
}
