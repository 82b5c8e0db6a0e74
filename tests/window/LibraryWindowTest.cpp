#include "LibraryWindow.h"
#include "LibraryDocument.h"
#include "LibraryDocumentMediaHelper.h"
#include "QUActivityPanel.h"
#include "QUCoverView.h"
#include "QULibraryManagedObjectContext.h"
#include "QUMedia.h"
#include "QUMediaArrayController.h"
#include "QUMediaTableView.h"
#include "QUNotifyingSplitView.h"
#include "QUShelf.h"
#include "QUShelfOutlineView.h"
#include "QUTargetForMediaSearchField.h"
#include "RecordingUserInterface.h"
#include "TestSupport.h"
#include "UserDefaults.h"
#include <QItemSelectionModel>

#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QStackedWidget>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

TEST(LibraryWindow, CarriesTheApplicationTitle)
{
    LibraryWindow window;
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Quindle Library 2"));
}

TEST(LibraryWindow, HandsDragsAndDropsToTheDocument)
{
    testsupport::IsolatedHome home;
    testsupport::RecordingUserInterface ui;
    LibraryDocument document(&ui);
    ASSERT_TRUE(document.open());
    LibraryWindow window(&document);
    EXPECT_TRUE(window.acceptDrops());

    const QString text = home.filePath(QStringLiteral("list.txt"));
    ASSERT_TRUE(testsupport::writeFile(text, "Dune\n"));
    const QString picture = home.filePath(QStringLiteral("cover.png"));
    ASSERT_TRUE(testsupport::writeFile(picture, QByteArray::fromHex("89504e470d0a1a0a0000000d49484452")));
    struct Case {
        const char* name;
        QString path;
        bool accepted;
    };
    for (const Case& c : {Case{"text", text, true}, Case{"a picture", picture, false}}) {
        SCOPED_TRACE(c.name);
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(c.path)});
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&window, &enter);
        EXPECT_EQ(enter.isAccepted(), c.accepted);
    }

    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(text)});
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &drop);
    EXPECT_TRUE(drop.isAccepted());
    document.close();
}

TEST(LibraryWindow, ALibraryAnotherCopyHoldsSaysReadOnlyInTheTitle)
{
    testsupport::IsolatedHome home;
    testsupport::RecordingUserInterface ui;
    LibraryDocument holder(&ui);
    ASSERT_TRUE(holder.open());
    LibraryDocument reader(&ui);
    ASSERT_TRUE(reader.open());
    ASSERT_TRUE(reader.isReadOnly());
    LibraryWindow window(&reader);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Quindle Library 2 (Read-Only)"));
    window.setDocument(&holder);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Quindle Library 2"));
    window.setDocument(nullptr);
    reader.close();
    holder.close();
}

namespace {

// The menu bar's items as "Menu > Title (shortcut)".
QStringList menuItems(QMenuBar* bar)
{
    QStringList items;
    for (QAction* top : bar->actions()) {
        if (!top->menu())
            continue;
        for (QAction* item : top->menu()->actions()) {
            if (item->isSeparator())
                continue;
            QString line = top->text().remove(u'&') + QStringLiteral(" > ") + item->text();
            if (!item->shortcut().isEmpty())
                line += QStringLiteral(" (") + item->shortcut().toString() + QStringLiteral(")");
            items.append(line);
        }
    }
    return items;
}

}  // namespace

// A library of its own, open.
class LibraryWindowWithLibrary : public ::testing::Test {
protected:
    void SetUp() override
    {
        UserDefaults::resetStandard();
        ASSERT_TRUE(document.open());
    }
    void TearDown() override
    {
        document.close();
        UserDefaults::resetStandard();
    }

    testsupport::IsolatedHome home;
    testsupport::RecordingUserInterface ui;
    LibraryDocument document{&ui};
};

TEST_F(LibraryWindowWithLibrary, MenusHoldWhatADesktopUserLooksFor)
{
    LibraryWindow window(&document);
    const QStringList items = menuItems(window.menuBar());
    for (const char* wanted : {"File > Backup…", "File > Restore…", "File > Close (Ctrl+W)", "File > Quit (Ctrl+Q)",
                               "Window > Activity", "Shelf > Delete Shelf", "Edit > Find (Ctrl+F)"}) {
        EXPECT_TRUE(items.contains(QString::fromUtf8(wanted))) << wanted;
    }
    // Every control a screen reader meets has a name.
    struct Named {
        QWidget* widget;
        const char* name;
    };
    for (const Named& named : {Named{window.scanField(), "Number"}, Named{window.searchField(), "Search"},
                               Named{window.shelfOutlineView(), "Shelves"}, Named{window.mediumTable(), "Items"},
                               Named{window.detailsPane(), "Details"}, Named{window.coverView(), "Covers"}}) {
        EXPECT_EQ(named.widget->accessibleName(), QString::fromUtf8(named.name));
    }
    EXPECT_EQ(window.scanField()->placeholderText(), QStringLiteral("UPC, EAN or ISBN"));
    EXPECT_FALSE(window.searchField()->placeholderText().isEmpty()) << "the search category's title";
    EXPECT_EQ(window.searchCategoryMenu()->actions().size(), QUTargetForMediaSearchField::categoryCount());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(window.detailsSplitView()->sizes().value(1), 0) << "the details pane starts collapsed";
    // With list mode off the bookshelf shows the items; the switch swaps
    // the pages of the item views both ways.
    EXPECT_EQ(window.itemViews()->currentWidget(), window.coverView());
    EXPECT_EQ(window.coverView()->shelfMediaArrayController(), window.mediaHelper()->shelfMediaArrayController());
    EXPECT_TRUE(window.performAction(QStringLiteral("toggleViewAsCovers:")));
    EXPECT_EQ(window.itemViews()->currentWidget(), window.mediumTable());
    EXPECT_TRUE(window.performAction(QStringLiteral("toggleViewAsCovers:")));
    EXPECT_EQ(window.itemViews()->currentWidget(), window.coverView());
    document.close();
    EXPECT_EQ(window.coverView()->shelfMediaArrayController(), nullptr) << "a closed library is not shown";
}

TEST_F(LibraryWindowWithLibrary, TheBookshelfAndTheTableShareOneSelection)
{
    QULibraryManagedObjectContext* context = document.libraryManagedObjectContext();
    for (const char* title : {"Alpha", "Beta", "Gamma"}) {
        ManagedObject* item = context->insertNewObject(QUMediumEntityName);
        item->setValueForKey(QString::fromLatin1(title), QStringLiteral("title"));
        item->setValueForKey(QUBookMediumType, QStringLiteral("type"));
        item->setToOne(document.library(), QUShelfRootShelfRelationshipKey);
    }
    context->processPendingChangesAndSave();
    LibraryWindow window(&document);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QUCoverView* covers = window.coverView();
    ASSERT_TRUE(testsupport::eventually([&] {
        covers->relayoutIfNeeded();
        return covers->coverCount() == 3;
    }));
    const QString chosen = covers->titleAt(1);
    QTest::mouseClick(covers->viewport(), Qt::LeftButton, Qt::NoModifier, covers->coverRectInViewport(1).center());
    const QModelIndexList rows = window.mediumTable()->selectionModel()->selectedRows();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.first().row(), 1);
    EXPECT_EQ(window.mediaHelper()->shelfMediaSelectionIndexes(), (QList<qsizetype>{1}));
    // Back from the table to the covers.
    window.mediaHelper()->setShelfMediaSelectionIndexes({2});
    EXPECT_TRUE(covers->isCoverSelected(2));
    EXPECT_FALSE(covers->isCoverSelected(1));
    EXPECT_FALSE(chosen.isEmpty());
}

TEST_F(LibraryWindowWithLibrary, ClosingAsksTheQuitHandlerAndKeepsTheFrame)
{
    {
        LibraryWindow window(&document);
        bool mayQuit = false;
        int asked = 0;
        window.setQuitHandler([&] {
            ++asked;
            return mayQuit;
        });
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.resize(900, 640);
        window.shelvesSplitView()->setSizes({180, 720});
        QTest::keyClick(&window, Qt::Key_W, Qt::ControlModifier);
        EXPECT_EQ(asked, 1);
        EXPECT_TRUE(window.isVisible()) << "the handler said no";
        mayQuit = true;
        EXPECT_TRUE(window.performAction(QStringLiteral("terminate:")));
        EXPECT_FALSE(window.isVisible());
    }
    LibraryWindow again(&document);
    EXPECT_TRUE(again.restoreFrame());
    EXPECT_EQ(again.size(), QSize(900, 640));
    document.close();

    // A damaged value is only ignored.
    UserDefaults::standard().setValue(LibraryWindow::FramePreferenceName, QStringLiteral("%%%not base64"));
    LibraryWindow damaged;
    EXPECT_FALSE(damaged.restoreFrame());
}

TEST_F(LibraryWindowWithLibrary, TheActivityPanelOpensBesideTheWindow)
{
    LibraryWindow window(&document);
    window.setGeometry(40, 60, 700, 500);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_NE(window.activityPanel(), nullptr);
    EXPECT_TRUE(window.performAction(QStringLiteral("showActivityPanel:")));
    ASSERT_TRUE(testsupport::eventually([&] { return window.activityPanel()->isVisible(); }));
    const QRect panel = window.activityPanel()->frameGeometry();
    const QRect frame = window.frameGeometry();
    EXPECT_FALSE(panel.topLeft() == QPoint(0, 0)) << "not at the screen's corner";
    EXPECT_TRUE(panel.left() >= frame.right() || panel.right() <= frame.left() || panel.top() == frame.top());
    document.close();
}
