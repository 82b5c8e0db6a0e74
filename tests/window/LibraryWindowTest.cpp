/*
 * Drives the whole library window over documents opened in an isolated home and checks what a user
 * meets: title, menus, names of controls, drags, selection, saved frame, activity panel and
 * default widths. The fixture opens a document before a test and closes it afterwards; the window
 * is built on it inside the test. Input goes in as mouse clicks, keys or named actions, and
 * results are read from the widgets, the helpers and the user defaults, which must agree. Changes
 * that arrive through the event loop are awaited with eventually(), while others must hold at
 * once.
 */
#include "LibraryWindow.h"
#include "LibraryDocument.h"
#include "BKMetalSliderCell.h"
#include "LibraryDocumentDetailsHelper.h"
#include "QUSwitchingButtonCell.h"
#include "LibraryDocumentMediaHelper.h"
#include "ArrayControllerItemModel.h"
#include "LibraryDocumentShelvesHelper.h"
#include "QUActivityPanel.h"
#include "QUBottomViewsSpacingContainer.h"
#include "QUCoverView.h"
#include "QUHeaderMetalView.h"
#include "QULightBlueSegmentedControl.h"
#include "QULibraryManagedObjectContext.h"
#include "QUMedia.h"
#include "QUMediaArrayController.h"
#include "QUMediaTableView.h"
#include "QUMediumKeyPathHolder.h"
#include "QUNotifyingSplitView.h"
#include "QUShelf.h"
#include "QURootShelfManagedObject.h"
#include "QUShelfOutlineView.h"
#include "QUStringWithIconAndCountTextFieldCell.h"
#include "QUYourShelf.h"
#include "QUTargetForMediaSearchField.h"
#include "RecordingUserInterface.h"
#include "ShelvesTreeModel.h"
#include "TestSupport.h"
#include "UserDefaults.h"
#include <QItemSelectionModel>

#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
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
    // Without a document the window has the plain title.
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
        // Sent straight to the window, as no drag is under way; the event holds a pointer to data,
        // which must outlive it.
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&window, &enter);
        EXPECT_EQ(enter.isAccepted(), c.accepted);
    }

    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(text)});
    // The event starts out ignored, so isAccepted() is true just because the window took the drop.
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
    // Both documents use the same home and so the same library. The first to open it holds it; the
    // second still opens, but read-only.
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
            // The mnemonic's & is taken out of the menu title alone; the item's text is kept as it
            // is. A Quit item with Ctrl+Q in the &File menu gives File > Quit (Ctrl+Q).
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
        // The defaults are shared by the whole process, so they are reset both before and after a
        // test: a mode or frame saved by one must not reach the next.
        UserDefaults::resetStandard();
        ASSERT_TRUE(document.open());
    }
    void TearDown() override
    {
        // Some tests have closed the document by now, so close() is called twice for them.
        document.close();
        UserDefaults::resetStandard();
    }

    // Members are made in this order and destroyed in reverse: the home stands before the library
    // in it is opened and outlives the document, as does ui, whose address the document is given.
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
    // Splitter size 1 is the details pane; QSplitter reports 0 for a collapsed one.
    EXPECT_EQ(window.detailsSplitView()->sizes().value(1), 0) << "the details pane starts collapsed";
    // With list mode off the bookshelf shows the items; the switch swaps
    // the pages of the item views both ways.
    EXPECT_EQ(window.itemViews()->currentWidget(), window.coverView());
    EXPECT_EQ(window.coverView()->shelfMediaArrayController(), window.mediaHelper()->shelfMediaArrayController());
    EXPECT_TRUE(window.performAction(QStringLiteral("toggleViewAsCovers:")));
    EXPECT_EQ(window.itemViews()->currentWidget(), window.mediumTable());
    EXPECT_TRUE(window.performAction(QStringLiteral("toggleViewAsCovers:")));
    EXPECT_EQ(window.itemViews()->currentWidget(), window.coverView());
    // Closed while the window still shows it: the cover view must no longer point to the array
    // controller it was showing.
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
    // The covers arrive through the event loop, and relayoutIfNeeded() settles their places;
    // clicking before the count is 3 could miss the cover.
    ASSERT_TRUE(testsupport::eventually([&] {
        covers->relayoutIfNeeded();
        return covers->coverCount() == 3;
    }));
    const QString chosen = covers->titleAt(1);
    // The click point is the middle of cover 1 in viewport coordinates, hence the viewport as
    // target. Row 1 of the table must follow, since both views show the same array controller in
    // the same order.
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
        // The inner scope destroys this window before the next one restores its frame.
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
        // 180 and 720 share out the 900 pixels of width just set; the 180 is looked for again in
        // the second window.
        window.shelvesSplitView()->setSizes({180, 720});
        QTest::keyClick(&window, Qt::Key_W, Qt::ControlModifier);
        EXPECT_EQ(asked, 1);
        EXPECT_TRUE(window.isVisible()) << "the handler said no";
        mayQuit = true;
        EXPECT_TRUE(window.performAction(QStringLiteral("terminate:")));
        EXPECT_FALSE(window.isVisible());
    }
    {
        LibraryWindow again(&document);
        // Called before show(), so that the first layout already has the restored size.
        EXPECT_TRUE(again.restoreFrame());
        EXPECT_EQ(again.size(), QSize(900, 640));
        // The source list has the width it was left at once the window
        // shows, not one scaled to the window before it had its size.
        again.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&again));
        EXPECT_EQ(again.shelvesSplitView()->sizes().value(0), 180);
    }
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
    // Without window decorations the frame spans x 40 to 739, so a panel beside it starts at 739
    // or beyond, or ends at 40 or before. The last condition also accepts a panel that overlaps
    // the window with its top edge level, as on a screen with no room on either side.
    EXPECT_TRUE(panel.left() >= frame.right() || panel.right() <= frame.left() || panel.top() == frame.top());
    document.close();
}

// The bookshelf has its header (the shown shelves and their order, which
// it changes as the table's header does) and a bottom bar with the
// list/covers switch and the cover size.
TEST_F(LibraryWindowWithLibrary, TheBookshelfHasItsSortHeaderAndTheBottomBarSwitchesAndSizes)
{
    QULibraryManagedObjectContext* context = document.libraryManagedObjectContext();
    // Beta comes before Alpha, so the sorted lists below differ from the order of insertion.
    for (const char* title : {"Beta", "Alpha", "Gamma"}) {
        ManagedObject* item = context->insertNewObject(QUMediumEntityName);
        item->setValueForKey(QString::fromLatin1(title), QStringLiteral("title"));
        item->setValueForKey(QUBookMediumType, QStringLiteral("type"));
        item->setToOne(document.library(), QUShelfRootShelfRelationshipKey);
    }
    ASSERT_TRUE(context->processPendingChangesAndSave());
    LibraryWindow window(&document);
    window.resize(1280, 800);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QUCoversHeaderMetalView* header = window.coversHeader();
    ASSERT_NE(header, nullptr);
    EXPECT_TRUE(header->isVisible()) << "over the bookshelf";
    EXPECT_LE(header->geometry().bottom(), window.itemViews()->geometry().top());
    EXPECT_FALSE(header->accessibleName().isEmpty());
    QUMediaArrayController* items = window.mediaHelper()->shelfMediaArrayController();
    const QStringList pieces = header->headerStrings();
    ASSERT_EQ(pieces.size(), 5);
    EXPECT_EQ(pieces.at(0), window.shelvesHelper()->selectedShelfObjects().value(0)->name());
    EXPECT_EQ(pieces.at(1), QStringLiteral(": by "));
    EXPECT_EQ(pieces.at(2), QUMediumKeyPathHolder::humanReadableNameForKey(items->firstSortDescriptorKey()));

    // A click released on the direction reverses the order as the table's
    // header does: the rows follow, the table's indicator too.
    const auto titles = [&] {
        QStringList shown;
        // Read from the array controller, which the bookshelf and the table share, so one list
        // speaks for both.
        for (ManagedObject* object : items->arrangedObjects())
            shown.append(object->valueForKey(QStringLiteral("title")).toString());
        return shown;
    };
    header->sortOnAttributeKey(QStringLiteral("title"));
    // The header's choice arrives through the event loop, so it is awaited; the click on the
    // direction further down must act at once.
    ASSERT_TRUE(testsupport::eventually([&] { return items->firstSortDescriptorKey() == QLatin1String("title"); }));
    ASSERT_EQ(titles(), (QStringList{"Alpha", "Beta", "Gamma"}));
    QTest::mouseClick(header, Qt::LeftButton, {}, header->directionRect().center());
    EXPECT_EQ(titles(), (QStringList{"Gamma", "Beta", "Alpha"}));
    EXPECT_FALSE(items->sortDescriptors().first().ascending());
    EXPECT_GT(items->sortDescriptors().size(), 1) << "the items' own order after it, as from the table";
    // The attribute's menu sorts ascending by the chosen one.
    header->sortOnAttributeKey(QStringLiteral("title"));
    // The title was the first key before as well, so waiting for the key would end at once; the
    // direction is what changes here.
    EXPECT_TRUE(testsupport::eventually([&] { return items->sortDescriptors().first().ascending(); }));
    EXPECT_EQ(titles(), (QStringList{"Alpha", "Beta", "Gamma"}));

    // The bottom bar under the items: the switch at its left, the slider
    // in the room beside it.
    QUBottomViewsSpacingContainer* bar = window.bottomBar();
    ASSERT_NE(bar, nullptr);
    EXPECT_GE(bar->geometry().top(), window.itemViews()->geometry().bottom());
    QULightBlueSegmentedControl* modes = window.viewModeSwitch();
    BKMetalSliderCell* size = window.coverSizeSlider();
    QUSwitchingButtonCell* details = window.detailsSwitch();
    ASSERT_NE(details, nullptr);
    EXPECT_FALSE(modes->accessibleName().isEmpty());
    EXPECT_EQ(size->accessibleName(), QStringLiteral("Cover Size"));
    EXPECT_EQ(details->accessibleName(), QStringLiteral("Item Details"));
    // The details switch stands at the bar's right end.
    EXPECT_TRUE(details->isVisible());
    // right() is the last pixel inside, x + width - 1, so six pixels stay free: in a bar 1000 wide
    // the container ends at 993 and 994 to 999 are the margin.
    EXPECT_EQ(bar->rightContainer()->geometry().right(), bar->width() - 7);
    EXPECT_GT(details->mapTo(bar, QPoint()).x(), bar->middleContainer()->geometry().right());
    EXPECT_TRUE(modes->isVisible());
    EXPECT_TRUE(size->isVisible()) << "room enough in a 1280-pixel window";
    // Mapping the switch's top right corner into the bar gives the x where the switch ends; the
    // slider's container must start beyond it.
    EXPECT_GT(bar->middleContainer()->x(), modes->mapTo(bar, QPoint(modes->width(), 0)).x());
    EXPECT_EQ(modes->selectedSegment(), 1) << "covers";
    EXPECT_EQ(size->minimum(), LibraryDocumentMediaHelper::CoverSizeSliderMinimum);
    EXPECT_EQ(size->maximum(), LibraryDocumentMediaHelper::CoverSizeSliderMaximum);

    // The slider sets the cover size, which grows with the square of the
    // knob's travel; the menu's sizes move the slider.
    size->setSquaredValue(300);
    EXPECT_EQ(UserDefaults::standard().integerForKey(
                  LibraryDocumentMediaHelper::CoverImageMaximumHeightInPixelsPreferenceName),
              300);
    // Half of the travel, as a raw value. The stored size must be what squaredValueForRaw() makes
    // of it, which is smaller than the raw value as the curve rises slowly at first.
    const int middleOfTravel = (size->minimum() + size->maximum()) / 2;
    size->setValue(middleOfTravel);
    EXPECT_EQ(UserDefaults::standard().integerForKey(
                  LibraryDocumentMediaHelper::CoverImageMaximumHeightInPixelsPreferenceName),
              BKMetalSliderCell::squaredValueForRaw(middleOfTravel, size->minimum(), size->maximum()));
    EXPECT_LT(size->squaredValue(), middleOfTravel) << "half way is less than half the size";
    EXPECT_TRUE(window.performAction(QStringLiteral("sizeCoversToMaximum:")));
    EXPECT_EQ(size->squaredValue(), LibraryDocumentMediaHelper::CoverSizeSliderMaximum);

    // The details switch shows and hides the details pane, and follows it.
    auto* detailsHelper = document.helper<LibraryDocumentDetailsHelper>();
    ASSERT_NE(detailsHelper, nullptr);
    // The state is read and not assumed: each toggle is compared with it, and the second one must
    // lead back to it.
    const bool collapsed = detailsHelper->detailsViewIsCollapsed();
    EXPECT_EQ(details->isChecked(), !collapsed);
    QTest::mouseClick(details, Qt::LeftButton);
    EXPECT_TRUE(testsupport::eventually([&] { return detailsHelper->detailsViewIsCollapsed() != collapsed; }));
    EXPECT_EQ(details->isChecked(), collapsed);
    EXPECT_TRUE(window.performAction(LibraryDocumentDetailsHelper::ToggleDetailsPanelAction));
    EXPECT_TRUE(testsupport::eventually([&] { return detailsHelper->detailsViewIsCollapsed() == collapsed; }));
    EXPECT_EQ(details->isChecked(), !collapsed);

    // A click on the list segment shows the table, without the bookshelf's
    // header; the menu item switches back and the switch follows.
    QTest::mouseClick(modes, Qt::LeftButton, {}, modes->mouseFrameForSegment(0).center());
    EXPECT_EQ(window.itemViews()->currentWidget(), window.mediumTable());
    EXPECT_TRUE(LibraryDocumentMediaHelper::mediaUseListMode());
    EXPECT_FALSE(header->isVisible());
    EXPECT_FALSE(size->isEnabled()) << "no covers to size";
    EXPECT_TRUE(window.performAction(QStringLiteral("toggleViewAsCovers:")));
    EXPECT_EQ(modes->selectedSegment(), 1);
    EXPECT_TRUE(header->isVisible());

    // A narrow window leaves no room for the slider beside the switch.
    window.shelvesSplitView()->setSizes({0, 1});
    window.resize(window.minimumSizeHint().width(), 800);
    // What is left of the bar to the right of the switch. With a bar 300 wide and the switch
    // ending at 70, room is 230; a slider container of 150 would leave 80 free, and that is
    // compared with MinimumFreeSpace.
    const int room = bar->width() - modes->mapTo(bar, QPoint(modes->width(), 0)).x();
    // Fonts and style decide how narrow the window gets, so the slider's hiding is checked just
    // when the space is really short.
    if (room - bar->middleContainer()->width() < QUBottomViewsSpacingContainer::MinimumFreeSpace) {
        EXPECT_TRUE(testsupport::eventually([&] { return bar->middleContainer()->isHidden(); }));
    }
}

// In a 1280-pixel window the table's default columns read whole and the
// last fills the table; the source list's default width shows a long
// shelf name and a four-digit count uncut.
TEST_F(LibraryWindowWithLibrary, DefaultWidthsShowTitlesNumbersAndShelfNamesWhole)
{
    // Set after SetUp() has reset the defaults and before the window is built, so that it opens
    // with the table shown.
    UserDefaults::standard().setBool(LibraryDocumentMediaHelper::MediaUseListModePreferenceName, true);
    QULibraryManagedObjectContext* context = document.libraryManagedObjectContext();
    auto* reading = QUShelf::newShelfInRootShelf<QUYourShelf>(dynamic_cast<QURootShelfManagedObject*>(document.library()));
    reading->setName(QStringLiteral("Reading list 2027"));
    // 1234 items give the badge its four digits; each is put in the reading shelf as well as in
    // the library.
    for (int i = 0; i < 1234; ++i) {
        ManagedObject* item = context->insertNewObject(QUMediumEntityName);
        item->setValueForKey(QStringLiteral("The Remains of the Day: A Novel"), QStringLiteral("title"));
        item->setValueForKey(QStringLiteral("Kazuo Ishiguro"), QStringLiteral("creatorsCompositeString"));
        item->setValueForKey(QUBookMediumType, QStringLiteral("type"));
        item->setToOne(document.library(), QUShelfRootShelfRelationshipKey);
        item->addToMany(reading, QUMediaShelvesRelationshipKey);
    }
    ASSERT_TRUE(context->processPendingChangesAndSave());
    LibraryWindow window(&document);
    window.resize(1280, 800);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    // The table: the title whole, the creators whole, the last column to
    // the right edge.
    QUMediaTableView* table = window.mediumTable();
    // The model may be null until the window has set it, and the rows may arrive later still;
    // widths are read once they are there.
    ASSERT_TRUE(testsupport::eventually([&] { return table->model() && table->model()->rowCount() == 1234; }));
    QHeaderView* header = table->horizontalHeader();
    const QFontMetrics metrics(table->font());
    const auto columnWidth = [&](const QString& key) {
        return header->sectionSize(window.mediaHelper()->itemModel()->columnOfKeyPath(key));
    };
    EXPECT_GE(columnWidth(QStringLiteral("title")),
              metrics.horizontalAdvance(QStringLiteral("The Remains of the Day: A Novel")));
    EXPECT_GE(columnWidth(QStringLiteral("creatorsCompositeString")),
              metrics.horizontalAdvance(QStringLiteral("Kazuo Ishiguro")));
    // logicalIndex() turns the last visual position into a section number, which differs from it
    // once columns have been moved.
    const int last = header->logicalIndex(header->count() - 1);
    EXPECT_TRUE(testsupport::eventually([&] {
        // One pixel short is let pass: in a viewport 800 wide, a last column that starts at 650
        // and is 149 wide ends at 799 and is enough.
        return header->sectionViewportPosition(last) + header->sectionSize(last) >= header->viewport()->width() - 1;
    })) << "the last column fills the table";
    // A column that is added later must get a usable width too, here enough for a 13-digit ISBN.
    ASSERT_TRUE(window.mediaHelper()->addColumnWithAttributeKey(QStringLiteral("isbn")));
    EXPECT_GE(columnWidth(QStringLiteral("isbn")), metrics.horizontalAdvance(QStringLiteral("9780141439518")));

    // The source list: the shelf's name and its count side by side, uncut.
    QUShelfOutlineView* sourceList = window.shelfOutlineView();
    auto* model = window.shelvesHelper()->shelvesTreeModel();
    // A collapsed parent would give the shelf's row an empty visualRect().
    sourceList->expandAll();
    const QModelIndex row = model->indexForShelf(reading);
    ASSERT_TRUE(row.isValid());
    EXPECT_EQ(row.data(ShelvesTreeModel::CountRole).toLongLong(), 1234);
    const QRect rect = sourceList->visualRect(row);
    ASSERT_FALSE(rect.isEmpty());
    const QImage icon = row.data(Qt::DecorationRole).value<QImage>();
    // The icon is not made larger than it is, and it leaves two pixels of the row's height free:
    // in a row 20 high a 32-pixel icon shrinks to 18, while one of 16 stays 16.
    const int iconSide = std::min(icon.height(), rect.height() - 2);
    const QSize iconSize = icon.isNull() ? QSize() : icon.size().scaled(iconSide, iconSide, Qt::KeepAspectRatio);
    // Asks the cell for its layout, given the icon's size and the count, and so gets the frames
    // without drawing.
    const auto layout = QUStringWithIconAndCountTextFieldCell::calculateDrawingBounds(rect, iconSize, 1234);
    const QFont font = QUStringWithIconAndCountTextFieldCell::titleFont(sourceList->font(), false);
    EXPECT_GE(layout.textFrame.width(), QFontMetrics(font).horizontalAdvance(QStringLiteral("Reading list 2027")))
        << "source list " << sourceList->width() << " px wide";
    EXPECT_LE(layout.badgeFrame.right(), sourceList->viewport()->width());
}
