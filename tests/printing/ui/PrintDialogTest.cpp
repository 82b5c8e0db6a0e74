// The print dialog: the remembered style, a new style laying the pages out
// again under the progress panel, Cancel, the PDF it saves, judged by
// pdfinfo, and a preview that draws only the pages in view, off the
// window's thread; and which items of the selected shelves it prints, in
// which order.

#include "PdfJudge.h"
#include "PrintLibrary.h"
#include "PrintingCommands.h"
#include "PrivateCups.h"
#include "QUHUDProgressPanelWindowController.h"
#include "TemplatePrintDialog.h"
#include "TemplateTestSupport.h"
#include "TestSupport.h"
#include "UserDefaults.h"
#include "WindowFit.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPdfDocument>
#include <QPdfPageRenderer>
#include <QPdfView>
#include <QScrollBar>
#include <QSet>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

namespace {

using templatetest::MapItem;

class PrintDialog : public ::testing::Test {
protected:
    PrintDialog()
    {
        for (int i = 1; i <= 30; ++i)
            items_.push_back(std::make_unique<MapItem>(QVariantMap{{QStringLiteral("title"), QStringLiteral("Book %1").arg(i)}}));
        TemplatePrinter::Shelf shelf{QStringLiteral("Books"), {}};
        for (const auto& item : items_)
            shelf.items.append(item.get());
        shelves_ = {shelf};
    }
    QList<TemplatePrinter::Shelf> shelves_;
    std::vector<std::unique_ptr<MapItem>> items_;
};

bool waitForPages(TemplatePrintDialog& dialog, QSignalSpy& ready, qsizetype count)
{
    return testsupport::eventually([&] { return ready.size() >= count && dialog.pageCount() > 0; }, 120000);
}

QUHUDProgressPanelWindowController* shownPanel()
{
    for (QWidget* window : QApplication::topLevelWidgets()) {
        auto* panel = qobject_cast<QUHUDProgressPanelWindowController*>(window);
        if (panel && panel->isVisible())
            return panel;
    }
    return nullptr;
}

TEST_F(PrintDialog, RemembersTheStyleAndLaysOutAgainWhenItChanges)
{
    const auto templates = QUPrintTemplate::templates();
    ASSERT_GE(templates.size(), 2);
    // A remembered style that is gone gives way to the first, which is
    // remembered instead.
    UserDefaults::standard().setValue(TemplatePrintDialog::QUSelectedPrintTemplatePreferenceName,
                                      QStringLiteral("No Such Style"));
    TemplatePrintDialog dialog(shelves_, QStringLiteral("Ann"));
    QSignalSpy ready(&dialog, &TemplatePrintDialog::pagesReady);
    dialog.show();
    EXPECT_EQ(dialog.selectedTemplate()->bundleName(), templates.first()->bundleName());
    EXPECT_EQ(UserDefaults::standard().stringForKey(TemplatePrintDialog::QUSelectedPrintTemplatePreferenceName),
              templates.first()->bundleName());
    ASSERT_TRUE(waitForPages(dialog, ready, 1));
    EXPECT_EQ(testsupport::smallerThanItsLayout(&dialog), "");
    const int firstCount = dialog.pageCount();
    // The preview holds every page the printer would get.
    auto* preview = dialog.findChild<QPdfView*>();
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->document()->pageCount(), firstCount);

    // Every control is named for screen readers.
    for (QWidget* widget : dialog.findChildren<QWidget*>()) {
        if (qobject_cast<QAbstractButton*>(widget) || qobject_cast<QComboBox*>(widget) ||
            qobject_cast<QPdfView*>(widget)) {
            EXPECT_FALSE(widget->accessibleName().isEmpty()) << widget->metaObject()->className();
        }
    }

    // Choosing the second style remembers it at once and lays out again.
    auto* style = dialog.findChild<QComboBox*>(QStringLiteral("printStyle"));
    ASSERT_TRUE(style);
    style->setCurrentIndex(1);
    EXPECT_EQ(UserDefaults::standard().stringForKey(TemplatePrintDialog::QUSelectedPrintTemplatePreferenceName),
              templates.at(1)->bundleName());
    ASSERT_TRUE(waitForPages(dialog, ready, 2));
    EXPECT_EQ(testsupport::smallerThanItsLayout(&dialog), "") << "after the style changed";
    EXPECT_EQ(dialog.selectedTemplate()->bundleName(), templates.at(1)->bundleName());

    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("printed.pdf"));
    ASSERT_TRUE(dialog.savePdf(pdf));
    EXPECT_EQ(pdfjudge::pageCount(pdf), dialog.pageCount());
    EXPECT_GT(firstCount, 0);

    // A new dialog starts with the style chosen last.
    TemplatePrintDialog again(shelves_, QStringLiteral("Ann"));
    EXPECT_EQ(again.selectedTemplate()->bundleName(), templates.at(1)->bundleName());
}

// The layout shows in the progress panel over the dialog, not in the dialog;
// the panel's Cancel stops it, and the next style lays out in full.
TEST_F(PrintDialog, TheProgressPanelShowsTheLayoutAndCancelsIt)
{
    // Long enough that Cancel comes while the pages are laid out.
    for (int i = 31; i <= 400; ++i) {
        items_.push_back(std::make_unique<MapItem>(QVariantMap{{QStringLiteral("title"), QStringLiteral("Book %1").arg(i)}}));
        shelves_.first().items.append(items_.back().get());
    }
    TemplatePrintDialog dialog(shelves_, QStringLiteral("Ann"));
    QSignalSpy ready(&dialog, &TemplatePrintDialog::pagesReady);
    dialog.show();
    QUHUDProgressPanelWindowController* panel = nullptr;
    ASSERT_TRUE(testsupport::eventually([&] { return (panel = shownPanel()) != nullptr; }, 60000));
    EXPECT_EQ(panel->title(), QStringLiteral("Printing"));
    EXPECT_EQ(panel->parentWidget(), &dialog);
    ASSERT_TRUE(panel->cancelButton()->isEnabled());
    // No bar of the dialog's own: the one bar is the panel's.
    for (QProgressBar* bar : dialog.findChildren<QProgressBar*>())
        EXPECT_EQ(bar->window(), panel);
    QTest::mouseClick(panel->cancelButton(), Qt::LeftButton);
    auto* summary = dialog.findChild<QLabel*>(QStringLiteral("printSummary"));
    ASSERT_TRUE(summary);
    ASSERT_TRUE(testsupport::eventually([&] { return summary->text() == QStringLiteral("Cancelled."); }, 60000))
        << summary->text().toStdString();
    EXPECT_TRUE(testsupport::eventually([] { return shownPanel() == nullptr; }, 10000));
    EXPECT_EQ(dialog.pageCount(), 0);
    EXPECT_TRUE(ready.isEmpty());

    // Another style lays every page out, and the panel goes when it is done.
    auto* style = dialog.findChild<QComboBox*>(QStringLiteral("printStyle"));
    ASSERT_TRUE(style);
    style->setCurrentIndex(style->currentIndex() == 0 ? 1 : 0);
    ASSERT_TRUE(waitForPages(dialog, ready, 1));
    EXPECT_TRUE(testsupport::eventually([] { return shownPanel() == nullptr; }, 10000));
    EXPECT_TRUE(summary->text().endsWith(QStringLiteral("%1 pages").arg(dialog.pageCount())))
        << summary->text().toStdString();
}

// A long print's preview draws the pages as they come into view, on its
// renderer's thread, at the size they are shown: never every page at the
// printer's resolution on the window's thread, which held the window up for
// as long as a long print took to draw.
TEST_F(PrintDialog, ThePreviewDrawsOnlyThePagesInViewOffTheWindowsThread)
{
    for (int i = 31; i <= 300; ++i) {
        items_.push_back(std::make_unique<MapItem>(QVariantMap{{QStringLiteral("title"), QStringLiteral("Book %1").arg(i)}}));
        shelves_.first().items.append(items_.back().get());
    }
    TemplatePrintDialog dialog(shelves_, QStringLiteral("Ann"));
    auto* preview = dialog.findChild<QPdfView*>();
    ASSERT_TRUE(preview);
    auto* renderer = preview->findChild<QPdfPageRenderer*>();
    ASSERT_TRUE(renderer);
    EXPECT_EQ(renderer->renderMode(), QPdfPageRenderer::RenderMode::MultiThreaded);
    QSignalSpy drawn(renderer, &QPdfPageRenderer::pageRendered);
    QSignalSpy ready(&dialog, &TemplatePrintDialog::pagesReady);
    dialog.show();
    ASSERT_TRUE(waitForPages(dialog, ready, 1));
    const int pages = dialog.pageCount();
    ASSERT_GE(pages, 6);
    const auto drew = [&](int page) {
        return std::any_of(drawn.cbegin(), drawn.cend(), [page](const QList<QVariant>& call) {
            return call.at(0).toInt() == page;
        });
    };
    ASSERT_TRUE(testsupport::eventually([&] { return drew(0); }, 60000));

    // Straight to the end: the last page is drawn, the ones passed over are not.
    preview->verticalScrollBar()->setValue(preview->verticalScrollBar()->maximum());
    ASSERT_TRUE(testsupport::eventually([&] { return drew(pages - 1); }, 60000));
    QSet<int> drawnPages;
    const qreal shownWidth = preview->viewport()->width() * preview->devicePixelRatioF();
    for (const QList<QVariant>& call : drawn) {
        drawnPages.insert(call.at(0).toInt());
        EXPECT_LE(call.at(1).toSize().width(), shownWidth) << call.at(0).toInt();
    }
    EXPECT_LE(drawnPages.size(), 6) << pages;
    EXPECT_FALSE(drawnPages.contains(pages / 2)) << pages;
}

// Print sends the pages to the printer from a worker, under the progress
// panel; a printer that writes a PDF file gets every page.
TEST_F(PrintDialog, PrintsEveryPageFromAWorker)
{
    TemplatePrintDialog dialog(shelves_, QStringLiteral("Ann"));
    QSignalSpy ready(&dialog, &TemplatePrintDialog::pagesReady);
    QSignalSpy printed(&dialog, &TemplatePrintDialog::pagesPrinted);
    dialog.show();
    ASSERT_TRUE(waitForPages(dialog, ready, 1));
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("printer.pdf"));
    dialog.printer()->setOutputFormat(QPrinter::PdfFormat);
    dialog.printer()->setOutputFileName(pdf);
    dialog.startPrinting();
    ASSERT_TRUE(testsupport::eventually([&] { return !printed.isEmpty(); }, 120000));
    EXPECT_TRUE(printed.first().at(0).toBool());
    EXPECT_EQ(pdfjudge::pageCount(pdf), dialog.pageCount());
    EXPECT_TRUE(testsupport::eventually([] { return shownPanel() == nullptr; }, 10000));
}

// Print through a real print server: the shelf goes to a queue of a private
// cupsd as one job, which completes with every page of the preview. A suite
// of its own, so that it runs in a process of its own: Qt asks the print
// server for its queues once per process, and a case before it would have
// asked before the private server was there.
class PrintDialogThroughCups : public PrintDialog {};
TEST_F(PrintDialogThroughCups, PrintsToAFileQueue)
{
    testsupport::PrivateCups cups;
    ASSERT_TRUE(cups.isRunning()) << cups.problem().toStdString();
    // Before the dialog's printer asks for the server's queues.
    qputenv("CUPS_SERVER", cups.server().toLocal8Bit());
    TemplatePrintDialog dialog(shelves_, QStringLiteral("Ann"));
    QSignalSpy ready(&dialog, &TemplatePrintDialog::pagesReady);
    QSignalSpy printed(&dialog, &TemplatePrintDialog::pagesPrinted);
    dialog.show();
    ASSERT_TRUE(waitForPages(dialog, ready, 1));
    dialog.printer()->setPrinterName(cups.queue());
    ASSERT_EQ(dialog.printer()->outputFormat(), QPrinter::NativeFormat);
    dialog.startPrinting();
    ASSERT_TRUE(testsupport::eventually([&] { return !printed.isEmpty(); }, 120000));
    EXPECT_TRUE(printed.first().at(0).toBool());
    ASSERT_TRUE(testsupport::eventually([&] { return cups.completedJobs().size() == 1; }, 60000))
        << cups.completedJobs().join(u' ').toStdString() << "\n" << cups.logTail().toStdString();
    EXPECT_EQ(pdfjudge::pageCount(cups.outputPath()), dialog.pageCount()) << cups.logTail().toStdString();
    EXPECT_TRUE(testsupport::eventually([] { return shownPanel() == nullptr; }, 10000));
}

// What a shelf prints: the items selected in the item view that it holds,
// else all of them, in the order the item table shows the shelf in.
TEST(PrintedShelves, TakeTheSelectedItemsInTheTablesOrder)
{
    printtest::PrintLibrary library;
    const auto book = [&](const char* title, const char* creators) {
        return library.item({{QStringLiteral("title"), QString::fromLatin1(title)},
                             {QStringLiteral("creatorsCompositeString"), QString::fromLatin1(creators)}});
    };
    QUMedia* c = book("Cold", "Cyd");
    QUMedia* a = book("Apple", "Abe");
    QUMedia* b = book("Bread", "Bo");
    QUMedia* twin = book("Bread", "Al");
    QUMedia* other = book("Elsewhere", "Eve");
    QUShelf* unsorted = library.shelf(QStringLiteral("Never sorted"), {c, a, b, twin});
    QUShelf* byTitle = library.shelf(QStringLiteral("By title, last first"), {c, a, b, twin});
    byTitle->setMediaSortDescriptors(QList<SortDescriptor>{SortDescriptor(QStringLiteral("title"), false)});
    const auto titles = [](const TemplatePrinter::Shelf& shelf) {
        QStringList result;
        for (const KeyValueCoding* item : shelf.items)
            result.append(item->valueForKey(QStringLiteral("title")).toString() + u'/'
                          + item->valueForKey(QStringLiteral("creatorsCompositeString")).toString());
        return result;
    };
    const struct {
        const char* name;
        QUShelf* shelf;
        QList<QUMedia*> selected;
        QStringList printed;
    } cases[] = {
        // Without an order of its own, the default one: by creators.
        {"never sorted", unsorted, {}, {"Apple/Abe", "Bread/Al", "Bread/Bo", "Cold/Cyd"}},
        // The shelf's key first; items that tie on it by the default order.
        {"by title", byTitle, {}, {"Cold/Cyd", "Bread/Al", "Bread/Bo", "Apple/Abe"}},
        {"selected items only", byTitle, {a, c}, {"Cold/Cyd", "Apple/Abe"}},
        // None of its items selected: all of them.
        {"selection elsewhere", unsorted, {other}, {"Apple/Abe", "Bread/Al", "Bread/Bo", "Cold/Cyd"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QList<TemplatePrinter::Shelf> printed = PrintingCommands::shelvesToPrint({c.shelf}, c.selected);
        ASSERT_EQ(printed.size(), 1);
        EXPECT_EQ(printed.first().name, c.shelf->valueForKey(QStringLiteral("name")).toString());
        EXPECT_EQ(titles(printed.first()), c.printed);
    }
}

// Closing the dialog gives the keyboard back to the window it stood over, so
// the window's shortcuts (Ctrl+P again) answer at once even where no window
// manager reactivates it.
TEST_F(PrintDialog, ClosingHandsTheKeyboardBackToItsWindow)
{
    QWidget window;
    window.resize(400, 300);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(testsupport::eventually([&] { return window.isActiveWindow(); }, 5000));
    auto* dialog = new TemplatePrintDialog(shelves_, QStringLiteral("Ann"), &window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
    ASSERT_TRUE(testsupport::eventually([&] { return dialog->isActiveWindow(); }, 5000));
    dialog->close();
    EXPECT_TRUE(testsupport::eventually([&] { return window.isActiveWindow(); }, 5000));
}

}  // namespace
