// The print dialog: the remembered style, a new style laying the pages out
// again, and the PDF it saves, judged by pdfinfo.

#include "PdfJudge.h"
#include "TemplatePrintDialog.h"
#include "TemplateTestSupport.h"
#include "TestSupport.h"
#include "UserDefaults.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QPrintPreviewWidget>
#include <QSignalSpy>
#include <QTemporaryDir>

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
    const int firstCount = dialog.pageCount();
    // The preview draws every page the printer would get.
    auto* preview = dialog.findChild<QPrintPreviewWidget*>();
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->pageCount(), firstCount);

    // Every control is named for screen readers.
    for (QWidget* widget : dialog.findChildren<QWidget*>()) {
        if (qobject_cast<QAbstractButton*>(widget) || qobject_cast<QComboBox*>(widget) ||
            qobject_cast<QPrintPreviewWidget*>(widget)) {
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
