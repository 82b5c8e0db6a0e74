// The details pane's header in the real window, offscreen, over a library of
// 20,000 items: the user, editing an item, pastes a long title over a short
// one (and back) into the title field; the clock runs from the key press to
// the painted pane, the title wrapped and the tabs below moved. Median of 20.
#include "BenchDetailsWindow.h"
#include "BenchLibrary.h"
#include "BenchPaint.h"
#include "LibraryDocument.h"
#include "LibraryDocumentDetailsHelper.h"
#include "LibraryDocumentMediaHelper.h"
#include "LibraryWindow.h"
#include "QUDetailsBox.h"
#include "QUDetailsHeaderTextField.h"
#include "QULibraryManagedObjectContext.h"
#include "QUMedia.h"
#include "QUMediaArrayController.h"
#include "UserDefaults.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QTabBar>
#include <QTest>

#include <cstdio>
#include <vector>

namespace {

const int Items = benchlibrary::sized(20000, 2000);

int run(benchlibrary::SilentUserInterface& ui)
{
    LibraryDocument document(&ui);
    if (!document.open() || !benchlibrary::fillDetailsLibrary(document, Items)) {
        std::fprintf(stderr, "details_header_bench: the library could not be made\n");
        return 1;
    }
    // Selections are made in the table.
    const std::unique_ptr<LibraryWindow> shown = benchlibrary::showListWindow(document, QSize(1280, 800));
    LibraryWindow& window = *shown;
    auto* helper = document.helper<LibraryDocumentDetailsHelper>();
    if (!helper || !helper->titleTextField()) {
        std::fprintf(stderr, "details_header_bench: no details pane\n");
        return 1;
    }
    benchlibrary::settle();
    window.mediaHelper()->showItemsOfSelectedShelves();
    QUMediaArrayController* controller = window.mediaHelper()->shelfMediaArrayController();
    const QList<ManagedObject*> arranged = controller->arrangedObjects();
    if (arranged.isEmpty()) {
        std::fprintf(stderr, "details_header_bench: the window shows no items\n");
        return 1;
    }
    controller->setSelectedObjects({arranged.at(arranged.size() / 2)});
    helper->editSelectedMedium();
    benchlibrary::settle();
    QUDetailsHeaderTextField* title = helper->titleTextField();
    if (!helper->isEditingDetailView() || !title->isEditable()) {
        std::fprintf(stderr, "details_header_bench: the item could not be edited\n");
        return 1;
    }
    window.activateWindow();
    title->setFocus();
    benchlibrary::settle();

    const QString longTitle = QStringLiteral(
        "The Remarkably Long and Winding Title of a Book Whose Publisher Never Once Thought of the Reader, "
        "Being a Complete Account of Everything That Happened on the Way");
    const QString shortTitle = QStringLiteral("Short");
    benchlibrary::PaintWatch tabs(helper->segmentedControl());
    benchlibrary::PaintWatch field(title->viewport());
    std::vector<double> runs;
    for (int run = 0; run < 40; ++run) {
        const QString next = run % 2 == 0 ? longTitle : shortTitle;
        QGuiApplication::clipboard()->setText(next);
        benchlibrary::settle();
        const int headerHeight = helper->headerBox()->height();
        const int tabsBefore = tabs.paints;
        const int fieldBefore = field.paints;
        QElapsedTimer timer;
        timer.start();
        QTest::keyClick(title, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(title, Qt::Key_V, Qt::ControlModifier);
        if (!field.waitForPaintAfter(fieldBefore, 60000) || !tabs.waitForPaintAfter(tabsBefore, 60000)) {
            std::fprintf(stderr, "details_header_bench: the pane never painted the new title\n");
            return 1;
        }
        const double ms = benchlibrary::elapsedMilliseconds(timer);
        if (title->toPlainText() != next || helper->headerBox()->height() == headerHeight) {
            std::fprintf(stderr, "details_header_bench: the header did not grow or shrink with the title\n");
            return 1;
        }
        // The first pair warms the caches.
        if (run >= 20)
            runs.push_back(ms);
    }
    std::printf("metric details.header_relayout_long_title_ms %.2f ms\n", benchlibrary::median(runs));
    helper->setUserRequestsEditingDetailView(false);
    document.close();
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    return benchlibrary::runIsolatedProgram<QApplication>(argc, argv, "details_header_bench", [] {
        benchlibrary::SilentUserInterface ui;
        return run(ui);
    });
}
