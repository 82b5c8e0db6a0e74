/*
 * Drives the shelf list of a library window through its model, outline view, row cell and
 * splitter, and checks rows, selection, menus and undo names after each kind of change. The
 * fixture tests work on a live document: they change shelves through the helper, the view or the
 * object context, call endEvent(), and then read the rows back from the model. Where a result may
 * arrive later than that, they poll with eventually() instead of reading once. The cell layout and
 * divider arithmetic tests call static functions with plain numbers and need no document. Many
 * tests run a table of cases over one document, so a case has to leave the shelves as the next one
 * expects them.
 */
#include "WindowTestSupport.h"

#include "QUAllMediaOfASingleEntityTypeShelf.h"
#include "QUFriend.h"
#include "QUFriendsShelvesHeaderShelf.h"
#include "QUStringWithIconAndCountTextFieldCell.h"
#include "QUUserShelvesHeaderShelf.h"

#include <QAbstractItemModelTester>
#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QSplitter>

using namespace windowtest;

namespace {

using SourceList = ShelvesFixture;

// The editor open in the view, as a user sees it; none when no row is
// being edited (a closed editor is hidden at once, deleted later).
QLineEdit* openEditor(QUShelfOutlineView* view)
{
    // Item views make their editors children of the viewport, not of the view itself, so the
    // search starts there.
    for (QLineEdit* editor : view->viewport()->findChildren<QLineEdit*>()) {
        if (editor->isVisible())
            return editor;
    }
    return nullptr;
}

// Joins title and action into one string, such as "Create Shelf -> addNewShelf:", so that a single
// list comparison checks the wording, the routing and the order of the entries together.
QStringList entryTitles(const QList<LibraryDocumentShelvesHelper::MenuEntry>& entries)
{
    QStringList titles;
    for (const auto& entry : entries)
        titles.append(entry.title + QStringLiteral(" -> ") + entry.action);
    return titles;
}

}  // namespace

// Rows

TEST(SourceListRows, NoRowsBeforeTheWindowIsUp)
{
    // The document is built by hand here because the test has to look between open() and
    // showWindows(). The home and the user interface are declared first, so they outlive the
    // document, which holds a pointer to the interface.
    testsupport::IsolatedHome home;
    testsupport::RecordingUserInterface ui;
    UserDefaults::resetStandard();
    LibraryDocument document(&ui);
    ASSERT_TRUE(document.open());
    auto* helper = new LibraryDocumentShelvesHelper;
    document.addHelper(helper);
    // Before the window is up there is no shelf list at all, which is a different answer from an
    // empty list. The model can still be asked and reports zero rows.
    EXPECT_FALSE(helper->shelves().has_value());
    EXPECT_EQ(helper->shelvesTreeModel()->rowCount(), 0);
    document.showWindows();
    ASSERT_TRUE(helper->shelves().has_value());
    EXPECT_EQ(helper->shelves()->value(0), helper->library());
    // The helper knows its shelves as soon as showWindows() returns, but the model's row may come
    // later, so the row count is polled. It is one, since a header without children takes no row.
    EXPECT_TRUE(testsupport::eventually([&] { return helper->shelvesTreeModel()->rowCount() == 1; }));
    EXPECT_EQ(helper->selectedShelfObjects(), QList<QUShelf*>{helper->library()}) << "the window opens on the library";
    document.close();
}

TEST_F(SourceList, TheLibraryComesFirstAndAHeaderShowsOnlyWithChildren)
{
    // The tester checks the model's consistency at every signal and, in Fatal mode, aborts at the
    // first breach. It has to exist before the changes below, as it checks nothing in hindsight.
    QAbstractItemModelTester tester(model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(titles(), QStringList{library()->name()});
    EXPECT_TRUE(rowOf(library()).data(ShelvesTreeModel::IsGroupRole).toBool());

    // A spy records only what is emitted after it is made. No reset may occur, because a reset
    // would make an attached view drop its expansion and selection state.
    QSignalSpy resets(model(), &QAbstractItemModel::modelReset);
    QSignalSpy inserted(model(), &QAbstractItemModel::rowsInserted);
    QUYourShelf* attic = userShelf(QStringLiteral("Attic"));
    QUUserShelvesHeaderShelf* header = helper->userShelvesHeaderShelf();
    ASSERT_EQ(model()->rowCount(), 2);
    EXPECT_EQ(model()->shelfForIndex(model()->index(1, 0)), header);
    EXPECT_EQ(titles(model()->index(1, 0)), QStringList{QStringLiteral("Attic")});
    // An index path gives the row at each level from the top: 1 is the header below the library, 0
    // the first shelf inside it.
    EXPECT_EQ(model()->indexPathToObject(attic), (QList<int>{1, 0}));
    EXPECT_TRUE(view->isExpanded(rowOf(header))) << "a header that appears is open";
    EXPECT_EQ(resets.count(), 0);
    // The header and its child may arrive in one insertion or in several, so only a lower bound is
    // checked.
    EXPECT_GE(inserted.count(), 1);

    // The last user shelf gone, the header goes too.
    attic->userRequestsDelete();
    context()->processPendingChangesAndSave();
    endEvent();
    EXPECT_EQ(titles(), QStringList{library()->name()});
    EXPECT_EQ(resets.count(), 0);
}

// Follows three counts through two batches of changes and checks that the model reports them row
// by row, without a reset and without naming a row twice.
TEST_F(SourceList, CountsFollowInsertsAsOneRowChangedEach)
{
    QAbstractItemModelTester tester(model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(countOf(library()), 0);
    QUYourShelf* attic = userShelf(QStringLiteral("Attic"));
    // The spies are made after the shelf exists, so the insertion of its row is not among the
    // recorded signals.
    QSignalSpy changed(model(), &QAbstractItemModel::dataChanged);
    QSignalSpy resets(model(), &QAbstractItemModel::modelReset);

    QUMedia* first = medium(QStringLiteral("Dune"));
    context()->processPendingChangesAndSave();
    endEvent();
    // The library's count is polled first; once it has arrived, the other counts of the same batch
    // are read directly.
    EXPECT_TRUE(testsupport::eventually([&] { return countOf(library()) == 1; }));
    // The book shelf appeared below the library with its own count.
    QUShelf* books = singleTypeShelf(QUBookMediumType);
    ASSERT_NE(books, nullptr);
    EXPECT_TRUE(rowOf(books).isValid());
    EXPECT_EQ(countOf(books), 1);
    EXPECT_EQ(countOf(attic), 0);

    // Drops the signals of the first batch. The second one changes three rows: the library goes
    // from 1 to 2, the books from 1 to 2, and Attic from 0 to 1 because it receives the item that
    // already existed.
    changed.clear();
    medium(QStringLiteral("Emma"));
    attic->addToMany(first, QUShelfMediaRelationshipKey);
    context()->processPendingChangesAndSave();
    endEvent();
    EXPECT_TRUE(testsupport::eventually([&] { return countOf(library()) == 2; }));
    EXPECT_EQ(countOf(books), 2);
    EXPECT_EQ(countOf(attic), 1);
    // One change per row that changed, each naming that row alone.
    QSet<QUShelf*> rows;
    for (const QList<QVariant>& signal : std::as_const(changed)) {
        const QModelIndex from = signal.at(0).toModelIndex();
        // The first two arguments of dataChanged are the top left and bottom right index. When
        // they are equal, the signal covers a single cell and no neighbouring row is redrawn for
        // it.
        EXPECT_EQ(from, signal.at(1).toModelIndex());
        EXPECT_FALSE(rows.contains(model()->shelfForIndex(from))) << "a row told twice in one event";
        rows.insert(model()->shelfForIndex(from));
    }
    // Comparing whole sets catches both a changed row that was never told and an unchanged row
    // that was.
    EXPECT_EQ(rows, (QSet<QUShelf*>{library(), books, attic}));
    EXPECT_EQ(resets.count(), 0);
}

TEST_F(SourceList, IndexPathsAndSelectedObjects)
{
    QUYourShelf* attic = userShelf(QStringLiteral("Attic"));
    QUYourShelf* cellar = userShelf(QStringLiteral("Cellar"));
    EXPECT_EQ(model()->indexPathToObject(library()), (QList<int>{0}));
    // Cellar is the second child of the header in the second top-level row, hence 1, 1.
    EXPECT_EQ(model()->indexPathToObject(cellar), (QList<int>{1, 1}));
    // An object without a row has no path, whether it is null or a live object of a kind that the
    // list does not show. The answer is an empty optional, not an empty path.
    EXPECT_FALSE(model()->indexPathToObject(nullptr).has_value());
    EXPECT_FALSE(model()->indexPathToObject(context()->insertNewObject(QUMediumEntityName)).has_value());

    // Objects not shown are skipped; the rest are selected, in row order.
    select({cellar, medium(QStringLiteral("Not a shelf")), attic});
    // The shelves were passed as Cellar, Attic but come back as Attic, Cellar: the selection
    // follows the rows, not the order of the request.
    EXPECT_EQ(helper->selectedShelfObjects(), (QList<QUShelf*>{attic, cellar}));
    EXPECT_EQ(model()->selectionIndexPaths(), (QList<QList<int>>{{1, 0}, {1, 1}}));
    // Both selected shelves are of one kind, so its entity name is returned. With nothing selected
    // there is no common kind and the name is empty, as checked below.
    EXPECT_EQ(helper->classOfEverySelectedShelf(), QUYourShelfEntityName);
    select({});
    EXPECT_TRUE(helper->selectedShelves().isEmpty());
    EXPECT_TRUE(helper->classOfEverySelectedShelf().isEmpty());
}

// Commands

TEST_F(SourceList, DeleteNamesItsUndoAndUndoBringsTheRowsBack)
{
    QUYourShelf* attic = userShelf(QStringLiteral("Attic"));
    QUSmartShelf* recent = smartShelf(QStringLiteral("Recent"));
    userShelf(QStringLiteral("Cellar"));
    const QModelIndex header = model()->index(1, 0);
    ASSERT_EQ(titles(header),
              (QStringList{QStringLiteral("Attic"), QStringLiteral("Cellar"), QStringLiteral("Recent")}));

    // Undo makes the shelves anew with their UUIDs.
    const QString atticID = attic->uuidString();
    const QString recentID = recent->uuidString();
    auto find = [this](const QString& uuid, const QString& entity) {
        return dynamic_cast<QUShelf*>(context()->managedObjectWithUUIDString(uuid, entity));
    };
    struct Case {
        bool withRecent;
        QString undoName;
        QStringList left;
    };
    const QList<Case> cases{
        {false, QStringLiteral("Delete Shelf \"Attic\""), {QStringLiteral("Cellar"), QStringLiteral("Recent")}},
        {true, QStringLiteral("Delete Shelves"), {QStringLiteral("Cellar")}},
    };
    for (const Case& c : cases) {
        QList<ManagedObject*> selection{find(atticID, QUYourShelfEntityName)};
        if (c.withRecent)
            selection.append(find(recentID, QUSmartShelfEntityName));
        select(selection);
        // Selecting skips objects that have no row, so a stale shelf would silently shrink the
        // selection. The size check stops the test before it deletes fewer shelves than the case
        // means.
        ASSERT_EQ(helper->selectedShelves().size(), selection.size());
        ASSERT_TRUE(helper->validateUserInterfaceItem(QStringLiteral("deleteSelectedShelves:")));
        ASSERT_TRUE(document->performAction(QStringLiteral("deleteSelectedShelves:")));
        endEvent();
        // The header index is fetched anew after each change, since a plain QModelIndex is not
        // kept up to date when rows come and go.
        EXPECT_EQ(titles(model()->index(1, 0)), c.left) << c.undoName.toStdString();
        ASSERT_TRUE(undo()->canUndo());
        EXPECT_EQ(undo()->undoActionName(), c.undoName);
        undo()->undo();
        endEvent();
        // Undo has to restore all three titles in their old order, which is also the starting
        // state the next case relies on.
        EXPECT_EQ(titles(model()->index(1, 0)),
                  (QStringList{QStringLiteral("Attic"), QStringLiteral("Cellar"), QStringLiteral("Recent")}));
    }
    // The pointer from the start of the test is out of date after two rounds of delete and undo,
    // so it is renewed before further use.
    attic = dynamic_cast<QUYourShelf*>(find(atticID, QUYourShelfEntityName));
    ASSERT_NE(attic, nullptr);

    // The library and a single-type shelf cannot go.
    medium(QStringLiteral("Dune"));
    context()->processPendingChangesAndSave();
    endEvent();
    select({library()});
    EXPECT_FALSE(helper->validateUserInterfaceItem(QStringLiteral("deleteSelectedShelves:")));
    select({singleTypeShelf(QUBookMediumType), attic});
    EXPECT_FALSE(helper->canDeleteSelectedShelves());
    // Called directly, the method skips the validation that the menu goes through, yet it still
    // deletes nothing. One shelf that cannot go blocks the whole selection, so Attic stays
    // although it could be deleted alone.
    helper->deleteSelectedShelves();
    endEvent();
    EXPECT_TRUE(rowOf(attic).isValid());
}

// Checks the names, contents and undo of copies. Undo removes just the copies and leaves the
// originals alone, so unlike in the delete test the pointers in the cases stay good from one pass
// to the next.
TEST_F(SourceList, DuplicateMakesCopiesThatUndoRemoves)
{
    QUYourShelf* attic = userShelf(QStringLiteral("Attic"));
    QUSmartShelf* recent = smartShelf(QStringLiteral("Recent"));
    attic->addToMany(medium(QStringLiteral("Dune")), QUShelfMediaRelationshipKey);
    context()->processPendingChangesAndSave();
    endEvent();

    struct Case {
        QList<ManagedObject*> selection;
        QString undoName;
        QStringList rows;
    };
    const QList<Case> cases{
        {{attic},
         QStringLiteral("Duplicate Shelf \"Attic\""),
         {QStringLiteral("Attic"), QStringLiteral("Attic copy"), QStringLiteral("Recent")}},
        {{attic, recent},
         QStringLiteral("Duplicate Shelves"),
         {QStringLiteral("Attic"), QStringLiteral("Attic copy"), QStringLiteral("Recent"),
          QStringLiteral("Recent copy")}},
    };
    for (const Case& c : cases) {
        select(c.selection);
        ASSERT_TRUE(document->performAction(QStringLiteral("duplicateSelectedShelves:")));
        endEvent();
        EXPECT_EQ(titles(model()->index(1, 0)), c.rows) << c.undoName.toStdString();
        // One shelf is named in the undo title; several get the plural form without names.
        EXPECT_EQ(undo()->undoActionName(), c.undoName);
        undo()->undo();
        endEvent();
        EXPECT_EQ(titles(model()->index(1, 0)), (QStringList{QStringLiteral("Attic"), QStringLiteral("Recent")}));
    }
    // The copy of a user shelf holds the same items.
    select({attic});
    helper->duplicateSelectedShelves();
    endEvent();
    const QModelIndex header = model()->index(1, 0);
    // Rows 0 and 1 are Attic and its copy, and both count the one item that was filed on Attic
    // before.
    for (int row = 0; row < 2; ++row)
        EXPECT_EQ(model()->index(row, 0, header).data(ShelvesTreeModel::CountRole).toLongLong(), 1);
    // A second copy gets a name of its own.
    select({attic});
    helper->duplicateSelectedShelves();
    endEvent();
    // Attic copy is taken by now, so the next copy becomes Attic copy 2. It is numbered from the
    // original's name and does not become a copy of a copy.
    EXPECT_EQ(titles(header),
              (QStringList{QStringLiteral("Attic"), QStringLiteral("Attic copy"), QStringLiteral("Attic copy 2"),
                           QStringLiteral("Recent")}));

    // Only user and smart shelves are duplicated.
    select({library()});
    EXPECT_FALSE(helper->validateUserInterfaceItem(QStringLiteral("duplicateSelectedShelves:")));
}

TEST_F(SourceList, AddNewShelfWithNameSelectsItAlone)
{
    QUYourShelf* named = helper->addNewShelfWithName(QStringLiteral("Garage"));
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(helper->selectedShelfObjects(), QList<QUShelf*>{named});
    // The new shelf is already saved when the call returns, so the caller has nothing left to
    // save.
    EXPECT_FALSE(context()->hasChanges());
    // A null name is accepted: the shelf is made with an empty name, and the selection moves from
    // the earlier shelf to this one.
    QUYourShelf* unnamed = helper->addNewShelfWithName(QString());
    ASSERT_NE(unnamed, nullptr);
    EXPECT_TRUE(unnamed->name().isEmpty());
    EXPECT_EQ(helper->selectedShelfObjects(), QList<QUShelf*>{unnamed});
    EXPECT_TRUE(helper->validateUserInterfaceItem(QStringLiteral("addNewShelf:")));
}

// Sends real key events to the view, so this covers the way from the key to the command as well as
// the command itself. The window has to be exposed before the first key is sent.
TEST_F(SourceList, KeysDeleteAndDuplicateTheSelectedShelves)
{
    QUYourShelf* attic = userShelf(QStringLiteral("Attic"));
    userShelf(QStringLiteral("Cellar"));
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    select({attic});
    QTest::keyClick(view.get(), Qt::Key_D, Qt::ControlModifier);
    endEvent();
    EXPECT_EQ(titles(model()->index(1, 0)),
              (QStringList{QStringLiteral("Attic"), QStringLiteral("Attic copy"), QStringLiteral("Cellar")}));
    select({attic});
    QTest::keyClick(view.get(), Qt::Key_Delete);
    endEvent();
    EXPECT_EQ(titles(model()->index(1, 0)), (QStringList{QStringLiteral("Attic copy"), QStringLiteral("Cellar")}));
    EXPECT_EQ(undo()->undoActionName(), QStringLiteral("Delete Shelf \"Attic\""));
    // Nothing deletable selected: the key does nothing.
    select({library()});
    QTest::keyClick(view.get(), Qt::Key_Delete);
    endEvent();
    // Both top-level rows, the library and the header with its shelves, are still there.
    EXPECT_EQ(model()->rowCount(), 2);
}

// Renaming in place

TEST_F(SourceList, DoubleClickRenamesAUserShelfTripleClickDoesNot)
{
    QUYourShelf* attic = userShelf(QStringLiteral("Attic"));
    QUSmartShelf* recent = smartShelf(QStringLiteral("Recent"));
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    // The later double clicks on Attic reuse this point. It stays right because the rename is
    // undone before them and no row is added or removed.
    const QPoint atticPoint = view->visualRect(rowOf(attic)).center();

    // A double click opens the editor; typing and Return rename, undoably.
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, atticPoint);
    // The editor is awaited, not expected at once: opening it on the double click may take a
    // moment.
    EXPECT_TRUE(testsupport::eventually([&] { return openEditor(view.get()) != nullptr; }));
    auto* editor = openEditor(view.get());
    ASSERT_NE(editor, nullptr);
    // Selects the old name so that typing replaces it; otherwise the letters could be added to
    // Attic.
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("Loft"));
    QTest::keyClick(editor, Qt::Key_Return);
    endEvent();
    EXPECT_EQ(attic->name(), QStringLiteral("Loft"));
    EXPECT_EQ(rowOf(attic).data().toString(), QStringLiteral("Loft"));
    EXPECT_EQ(openEditor(view.get()), nullptr) << "Return edits no next row";
    EXPECT_EQ(helper->selectedShelfObjects(), QList<QUShelf*>{attic});
    ASSERT_TRUE(undo()->canUndo());
    undo()->undo();
    endEvent();
    EXPECT_EQ(attic->name(), QStringLiteral("Attic"));
    EXPECT_TRUE(testsupport::eventually([&] { return rowOf(attic).data().toString() == QStringLiteral("Attic"); }));

    // Tab moves on to no other row either: the edited row is selected alone.
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, atticPoint);
    EXPECT_TRUE(testsupport::eventually([&] { return openEditor(view.get()) != nullptr; }));
    // The editor of the first rename is closed and due for deletion, so its pointer must not be
    // used again.
    editor = openEditor(view.get());
    ASSERT_NE(editor, nullptr);
    // Qt's item views normally answer Tab in an editor by opening the next item for editing. Here
    // Tab just ends the edit.
    QTest::keyClick(editor, Qt::Key_Tab);
    endEvent();
    EXPECT_EQ(openEditor(view.get()), nullptr);
    EXPECT_EQ(helper->selectedShelfObjects(), QList<QUShelf*>{attic});

    // The third click of a triple click takes the editor away.
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, atticPoint);
    EXPECT_TRUE(testsupport::eventually([&] { return openEditor(view.get()) != nullptr; }));
    editor = openEditor(view.get());
    ASSERT_NE(editor, nullptr);
    // The open editor covers the row, so the third click lands on the editor and not on the
    // viewport. Afterwards the pointer is left alone, as the editor is on its way out.
    QTest::mousePress(editor, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseRelease(editor, Qt::LeftButton, {}, QPoint(5, 5));
    endEvent();
    EXPECT_EQ(openEditor(view.get()), nullptr);
    EXPECT_EQ(attic->name(), QStringLiteral("Attic"));

    // A smart shelf is not renamed in place.
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(rowOf(recent)).center());
    endEvent();
    EXPECT_EQ(openEditor(view.get()), nullptr);
}

// Checks the rule that decides whether a row may be edited, first by shelf and click count and
// then through the rename command.
TEST_F(SourceList, EditingRulesByShelfAndClickCount)
{
    QUYourShelf* attic = userShelf(QStringLiteral("Attic"));
    QUSmartShelf* recent = smartShelf(QStringLiteral("Recent"));
    struct Case {
        QUShelf* shelf;
        int clicks;
        bool edits;
    };
    // A user shelf refuses just the triple click among the counts tried. A smart shelf, the
    // library and no shelf at all refuse even the double click that opens a user shelf.
    const QList<Case> cases{{attic, 2, true},   {attic, 3, false},     {attic, 1, true},
                            {recent, 2, false}, {library(), 2, false}, {nullptr, 2, false}};
    for (const Case& c : cases)
        EXPECT_EQ(helper->shouldEditItem(c.shelf, c.clicks), c.edits)
            << (c.shelf ? c.shelf->name().toStdString() : "none") << " " << c.clicks;

    // Rename from the menu: only one user shelf.
    select({attic});
    EXPECT_TRUE(helper->validateUserInterfaceItem(QStringLiteral("renameSelectedShelf:")));
    select({attic, recent});
    EXPECT_FALSE(helper->validateUserInterfaceItem(QStringLiteral("renameSelectedShelf:")));
    select({recent});
    EXPECT_FALSE(helper->validateUserInterfaceItem(QStringLiteral("renameSelectedShelf:")));
    select({attic});
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    // The command takes the place of the double click and opens the same kind of editor in the
    // row, so the view has to be on screen first.
    ASSERT_TRUE(document->performAction(QStringLiteral("renameSelectedShelf:")));
    EXPECT_TRUE(testsupport::eventually([&] { return openEditor(view.get()) != nullptr; }));
}

// The context menu

TEST_F(SourceList, ContextMenuByTheSelection)
{
    QUYourShelf* attic = userShelf(QStringLiteral("Attic"));
    QUSmartShelf* recent = smartShelf(QStringLiteral("Recent"));
    medium(QStringLiteral("Dune"));
    context()->processPendingChangesAndSave();
    endEvent();
    QUShelf* books = singleTypeShelf(QUBookMediumType);
    ASSERT_NE(books, nullptr);
    const QString create = QStringLiteral("Create Shelf -> addNewShelf:");

    struct Case {
        const char* name;
        QList<ManagedObject*> selection;
        QStringList entries;
    };
    // Creating a shelf is offered for every selection here, and the rest depends on what all
    // selected rows allow. User and smart shelves together can be deleted, but a single-type shelf
    // in the selection takes the delete entry away. The menu is narrower than the commands: Attic
    // and Recent together can be duplicated by command, though no entry offers it.
    const QList<Case> cases{
        {"none", {}, {create}},
        {"one user shelf",
         {attic},
         {create, QStringLiteral("Rename Shelf -> renameSelectedShelf:"),
          QStringLiteral("Delete Shelf -> deleteSelectedShelves:"),
          QStringLiteral("Duplicate Shelf -> duplicateSelectedShelves:")}},
        {"one single-type shelf", {books}, {create, QStringLiteral("Create New Book on Shelf -> addNewItem:")}},
        {"one smart shelf", {recent}, {create}},
        {"the library", {library()}, {create}},
        {"user and smart", {attic, recent}, {create, QStringLiteral("Delete Shelves -> deleteSelectedShelves:")}},
        {"user and single-type", {attic, books}, {create}},
    };
    for (const Case& c : cases) {
        select(c.selection);
        EXPECT_EQ(entryTitles(helper->actionMenuEntries()), c.entries) << c.name;
    }

    // The menu itself: its entries enabled as the window's routing says.
    select({attic});
    // The caller owns the returned menu, hence the unique_ptr.
    std::unique_ptr<QMenu> menu(helper->actionMenu());
    QStringList shown;
    for (QAction* item : menu->actions())
        shown.append(item->text() + (item->isEnabled() ? QStringLiteral(" on") : QStringLiteral(" off")));
    EXPECT_EQ(shown,
              (QStringList{QStringLiteral("Create Shelf on"), QStringLiteral("Rename Shelf on"),
                           QStringLiteral("Delete Shelf on"), QStringLiteral("Duplicate Shelf on")}));
    // Position 2 is Delete Shelf in the list just compared. Triggering the entry runs the command
    // for the current selection, so Attic's row disappears.
    menu->actions().at(2)->trigger();
    endEvent();
    EXPECT_FALSE(rowOf(attic).isValid());

    // The row under a right click becomes the selection unless selected.
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    // Puts the selection on another row first, so that the right click has to move it to Recent.
    select({library()});
    std::unique_ptr<QMenu> onRecent(view->menuForEvent(view->visualRect(rowOf(recent)).center()));
    EXPECT_EQ(helper->selectedShelfObjects(), QList<QUShelf*>{recent});
    ASSERT_NE(onRecent, nullptr);
    // A smart shelf alone offers one entry, creating a shelf, as in the table above.
    EXPECT_EQ(onRecent->actions().size(), 1);
}

// validateActionOnItem() does two things: it returns whether the action may run and writes the
// fitting title into the item. The title is set even when the answer is no.
TEST_F(SourceList, OutlineDeleteAndDuplicateTitlesFollowTheSelection)
{
    QUYourShelf* attic = userShelf(QStringLiteral("Attic"));
    QUYourShelf* cellar = userShelf(QStringLiteral("Cellar"));
    QAction item;
    struct Case {
        QList<ManagedObject*> selection;
        QString action;
        QString title;
        bool enabled;
    };
    // The plural appears from two shelves on; an empty selection uses the singular. One QAction
    // serves all cases, so each call has to overwrite the title left by the one before.
    const QList<Case> cases{
        {{}, QStringLiteral("delete:"), QStringLiteral("Delete Shelf"), false},
        {{attic}, QStringLiteral("delete:"), QStringLiteral("Delete Shelf"), true},
        {{attic, cellar}, QStringLiteral("delete:"), QStringLiteral("Delete Shelves"), true},
        {{attic}, QStringLiteral("duplicate:"), QStringLiteral("Duplicate Shelf"), true},
        {{attic, cellar}, QStringLiteral("duplicate:"), QStringLiteral("Duplicate Shelves"), true},
        {{library()}, QStringLiteral("duplicate:"), QStringLiteral("Duplicate Shelf"), false},
    };
    for (const Case& c : cases) {
        select(c.selection);
        EXPECT_EQ(helper->validateActionOnItem(c.action, &item), c.enabled) << c.title.toStdString();
        EXPECT_EQ(item.text(), c.title);
    }
    select({library()});
    // Performing checks the selection too: with the library selected the action is turned down and
    // reported as not done.
    EXPECT_FALSE(helper->performActionForView(QStringLiteral("delete:")));
}

// The row's cell

TEST(SourceListCell, BadgeLayout)
{
    struct Case {
        int height;
        qint64 count;
        int pixelSize;
    };
    // The cases cover both row heights, a count wide enough to stretch the badge, and zero. In the
    // zero case the pixel size is a filler that is never compared.
    const QList<Case> cases{{22, 7, 11}, {33, 7, 12}, {22, 12345, 11}, {33, 0, 0}};
    for (const Case& c : cases) {
        const QRect frame(0, 0, 200, c.height);
        const auto layout =
            QUStringWithIconAndCountTextFieldCell::calculateDrawingBounds(frame, QSize(16, 16), c.count);
        // The icon sits 2 from the left edge and is centred by whole-number division: 3 from the
        // top in a row of 22, and 8 in a row of 33.
        EXPECT_EQ(layout.iconFrame, QRect(2, (c.height - 16) / 2, 16, 16));
        if (c.count == 0) {
            EXPECT_TRUE(layout.badgeFrame.isNull()) << "no badge for 0";
            EXPECT_TRUE(layout.badgeText.isEmpty());
            // Without a badge the text may use the full width up to the right edge.
            EXPECT_EQ(layout.textFrame.right(), frame.right());
            continue;
        }
        EXPECT_EQ(layout.badgeText, QString::number(c.count));
        EXPECT_EQ(layout.badgeFont.pixelSize(), c.pixelSize);
        const QFontMetrics metrics(layout.badgeFont);
        // The badge is as wide as its digits plus 10, but never narrower than the font is high, so
        // a single digit such as 7 still gets a badge at least as wide as it is tall.
        EXPECT_EQ(layout.badgeFrame.width(),
                  std::max(metrics.height(), metrics.horizontalAdvance(layout.badgeText) + 10));
        EXPECT_GE(layout.badgeFrame.width(), layout.badgeFrame.height());
        // The right edge of a QRect is left + width - 1, here 199, so the badge ends at 196.
        EXPECT_EQ(layout.badgeFrame.right(), frame.right() - 3);
        EXPECT_LT(layout.textFrame.right(), layout.badgeFrame.left());
        EXPECT_EQ(layout.textFrame.left(), 2 + 16 + 2);
    }
    // Without an icon the text starts at the cell's edge.
    EXPECT_EQ(QUStringWithIconAndCountTextFieldCell::calculateDrawingBounds(QRect(0, 0, 100, 22), QSize(), 0)
                  .textFrame.left(),
              0);
}

TEST(SourceListCell, SpinnerFramesRowHeightsAndInactiveBadges)
{
    // There are six frames, numbered from 1, and the frame changes with every twelfth: 0 gives 1,
    // 5/12 gives 6, and 6/12 starts again at 1.
    EXPECT_EQ(QUStringWithIconAndCountTextFieldCell::spinnerFrameAt(0.0), 1);
    EXPECT_EQ(QUStringWithIconAndCountTextFieldCell::spinnerFrameAt(1.0 / 12), 2);
    EXPECT_EQ(QUStringWithIconAndCountTextFieldCell::spinnerFrameAt(5.0 / 12), 6);
    EXPECT_EQ(QUStringWithIconAndCountTextFieldCell::spinnerFrameAt(6.0 / 12), 1);
    EXPECT_EQ(QUStringWithIconAndCountTextFieldCell::rowHeight(true), 22);
    EXPECT_EQ(QUStringWithIconAndCountTextFieldCell::rowHeight(false), 33);
    const QColor grey = QUStringWithIconAndCountTextFieldCell::inactiveBadgeColor(QColor(40, 90, 200));
    // Equal red, green and blue mean that an inactive badge loses its hue entirely, whatever
    // colour it had.
    EXPECT_EQ(grey.red(), grey.green());
    EXPECT_EQ(grey.green(), grey.blue());
}

TEST_F(SourceList, PinchSwitchesRowSizes)
{
    struct Case {
        bool smallBefore;
        double amount;
        bool smallAfter;
    };
    // A small movement of 0.03 either way keeps the size. Beyond that the sign decides: 0.2 gives
    // large rows and -0.2 small ones, also when that size is already set.
    const QList<Case> cases{{true, 0.03, true},  {true, 0.2, false},    {false, 0.2, false},
                            {false, -0.2, true}, {false, -0.03, false}, {true, -0.2, true}};
    for (const Case& c : cases) {
        UserDefaults::standard().setBool(QUSourceIconIsSmallPreferenceName, c.smallBefore);
        QUShelfOutlineView::magnify(c.amount);
        EXPECT_EQ(QUShelf::sourceIconIsSmall(), c.smallAfter) << c.amount;
    }
    UserDefaults::standard().setBool(QUSourceIconIsSmallPreferenceName, true);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    EXPECT_TRUE(testsupport::eventually([&] { return view->visualRect(rowOf(library())).height() == 22; }));
    // magnify() is static and gets no view; it changes the stored preference. The visible list
    // follows that preference by itself, from 22 to 33, so the height is polled.
    QUShelfOutlineView::magnify(0.2);
    EXPECT_TRUE(testsupport::eventually([&] { return view->visualRect(rowOf(library())).height() == 33; }));
}

// The split view

TEST(SourceListSplit, DividerLimits)
{
    using Helper = LibraryDocumentShelvesHelper;
    struct Case {
        int proposed;
        int splitWidth;
        bool smallIcons;
        bool detailsCollapsed;
        int detailsWidth;
        int max;
    };
    // Room: width - 1 - (374 + 1 + details or 280).
    const QList<Case> cases{
        {400, 1400, false, true, 0, 296},   {400, 1400, true, true, 0, 276},     {250, 1400, false, true, 0, 250},
        {400, 900, false, true, 0, 244},    {400, 1000, false, false, 300, 296}, {400, 950, false, false, 300, 274},
        {200, 800, false, false, 300, 124},
    };
    for (const Case& c : cases) {
        Helper::SplitGeometry geometry;
        geometry.splitWidth = c.splitWidth;
        geometry.smallIcons = c.smallIcons;
        geometry.detailsCollapsed = c.detailsCollapsed;
        geometry.detailsWidth = c.detailsWidth;
        EXPECT_EQ(Helper::constrainMaxCoordinate(c.proposed, geometry), c.max) << c.proposed << " in " << c.splitWidth;
    }
    EXPECT_EQ(Helper::constrainMinCoordinate(100), 150);
    EXPECT_EQ(Helper::constrainMinCoordinate(220), 220);
    // The details take part with their real width and divider when open, in place of the 280 and 1
    // used for collapsed details with default values.
    Helper::SplitGeometry open;
    open.detailsCollapsed = false;
    open.detailsWidth = 250;
    open.detailsDividerThickness = 2;
    EXPECT_EQ(Helper::minimumItemsAndDetailsWidth(open), 374 + 2 + 250);
}

TEST(SourceListSplit, NarrowingTakesFromTheSourceListOnlyWhenTheRestIsAtItsMinimum)
{
    using Helper = LibraryDocumentShelvesHelper;
    Helper::SplitGeometry geometry;  // details collapsed: the rest needs 655
    struct Case {
        Helper::SplitWidths before;
        int oldWidth;
        int newWidth;
        Helper::SplitWidths after;
    };
    // Both widths and a divider of 1 add up to the total. From 1000 to 950 the right side gives 50
    // and keeps 749, above its 655. At 816 it is already at 655, so the list shrinks to 816 - 1 -
    // 655 = 160. At 700 the list stops at 150 and the right side falls below its minimum, to 549.
    const QList<Case> cases{
        // Wider: the source list keeps its width.
        {{200, 799}, 1000, 1100, {200, 899}},
        // Narrower with room to spare on the right.
        {{200, 799}, 1000, 950, {200, 749}},
        // Narrower, the right side at its minimum: the source list gives.
        {{200, 655}, 856, 816, {160, 655}},
        // But never below 150.
        {{200, 655}, 856, 700, {150, 549}},
    };
    for (const Case& c : cases) {
        geometry.splitWidth = c.newWidth;
        EXPECT_EQ(Helper::resizeSubviewsWithOldSize(c.before, c.oldWidth, geometry), c.after) << c.newWidth;
    }
}

// Repeats the limits on a real QSplitter with mouse events, so it also covers the wiring between
// the splitter and the helper's arithmetic.
TEST_F(SourceList, SplitViewHoldsTheSourceListWithinItsLimits)
{
    QSplitter details;
    QSplitter shelves;
    QWidget* list = new QWidget;
    shelves.addWidget(list);
    QWidget* rest = new QWidget;
    shelves.addWidget(rest);
    shelves.resize(1400, 600);
    helper->setSplitViews(&shelves, nullptr);
    shelves.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&shelves));
    // The name contains the document's UUID, so the splitters of two documents can be told apart.
    EXPECT_EQ(shelves.objectName(), QStringLiteral("splitview-") + document->uuidString());

    // The user drags the divider.
    QSplitterHandle* handle = shelves.handle(1);
    auto drag = [&](int x) {
        const QPoint start = handle->rect().center();
        QTest::mousePress(handle, Qt::LeftButton, {}, start);
        QTest::mouseMove(handle, start + QPoint(x - handle->x(), 0));
        // Mouse positions are relative to the handle, which may have moved since the press, so its
        // place is read again. If the handle was stopped at 296 on the way to 400, the release is
        // 104 to its right.
        QTest::mouseRelease(handle, Qt::LeftButton, {}, start + QPoint(x - handle->x(), 0));
        endEvent();
    };
    struct Case {
        bool smallIcons;
        int wanted;
        int width;
    };
    // Wishes of 400 are cut to the cap for the icon size, 120 is raised to 150, and 220 passes
    // unchanged. The last case also sets the width that has to come back after collapsing.
    const QList<Case> cases{{false, 400, 296}, {true, 400, 276}, {false, 120, 150}, {false, 220, 220}};
    for (const Case& c : cases) {
        // The preference is changed without telling the helper, so the limit has to be read at the
        // time of the drag.
        UserDefaults::standard().setBool(QUSourceIconIsSmallPreferenceName, c.smallIcons);
        drag(c.wanted);
        EXPECT_EQ(shelves.sizes().value(0), c.width) << c.wanted;
    }
    EXPECT_FALSE(helper->shelvesViewIsCollapsed());

    // Collapsing and back.
    helper->collapseShelfOutlineView();
    EXPECT_TRUE(helper->shelvesViewIsCollapsed());
    EXPECT_EQ(shelves.sizes().value(0), 0);
    helper->uncollapseShelfOutlineView();
    EXPECT_FALSE(helper->shelvesViewIsCollapsed());
    // Collapsing sets the width to 0, so the width before it has to be remembered for the way
    // back.
    EXPECT_EQ(shelves.sizes().value(0), 220);
    // A double click on the divider collapses.
    QTest::mouseDClick(handle, Qt::LeftButton, {}, QPoint(0, 10));
    EXPECT_TRUE(helper->shelvesViewIsCollapsed());
}

// Scans onto selected shelves

TEST_F(SourceList, ScanOntoAUserShelfFilesTheItemWithUndo)
{
    QUYourShelf* attic = userShelf(QStringLiteral("Attic"));
    QUMedia* dune = medium(QStringLiteral("Dune"));
    context()->processPendingChangesAndSave();
    endEvent();
    select({attic});
    EXPECT_EQ(helper->selectedShelves(), QList<ManagedObject*>{attic});
    // The target shelves are passed in explicitly; the result tells whether the scan did anything
    // with the item.
    EXPECT_TRUE(helper->scanMediumOntoSelectedShelves(dune, helper->selectedShelves()));
    context()->processPendingChangesAndSave();
    endEvent();
    EXPECT_TRUE(attic->media().contains(dune));
    EXPECT_EQ(undo()->undoActionName(), QStringLiteral("Scan Item onto \"Attic\" Shelf"));
    EXPECT_TRUE(testsupport::eventually([&] { return countOf(attic) == 1; }));
    // Undo takes the item off the shelf again; the item itself was made before and is not part of
    // this step.
    undo()->undo();
    endEvent();
    EXPECT_FALSE(attic->media().contains(dune));
    // The library does nothing for an item that is not lent.
    EXPECT_FALSE(helper->scanMediumOntoSelectedShelves(dune, {library()}));
}

// Friends

// A shelf that goes while selected leaves the library selected, however it
// goes; one that goes unselected leaves the selection alone.
TEST_F(SourceList, TheLibraryIsSelectedWhenTheSelectedShelfGoes)
{
    struct Case {
        const char* name;
        bool selected;
        bool byCommand;  // else taken out of the store, as a leaving nearby library is
    };
    const QList<Case> cases{
        {"deleted with the command", true, true},
        {"taken out of the store", true, false},
        {"another shelf taken out", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QUYourShelf* attic = userShelf(QStringLiteral("Attic"));
        QUYourShelf* cellar = userShelf(QStringLiteral("Cellar"));
        endEvent();
        // Cellar is selected first in every pass. In the last case this selection has to survive
        // although Cellar moves up from row 1 to row 0 when Attic goes, so it must follow the
        // shelf and not the row number.
        select({cellar});
        if (c.selected)
            select({attic});
        if (c.byCommand) {
            ASSERT_TRUE(document->performAction(QStringLiteral("deleteSelectedShelves:")));
        } else {
            // Deletes the object straight in the context, past the command, so the list learns of
            // it only through the change itself.
            context()->deleteObject(attic);
            context()->processPendingChanges();
        }
        endEvent();
        ASSERT_FALSE(rowOf(attic).isValid());
        EXPECT_EQ(helper->selectedShelfObjects(),
                  c.selected ? QList<QUShelf*>{library()} : QList<QUShelf*>{cellar});
        // Attic is already gone, so removing Cellar leaves no user shelf behind and the next pass
        // starts with the library alone.
        context()->deleteObject(cellar);
        context()->processPendingChangesAndSave();
        endEvent();
    }
}

TEST_F(SourceList, FriendsShowUnderTheirHeaderAndGoByName)
{
    QUSmartShelf* recent = smartShelf(QStringLiteral("Recent"));
    auto* ann = dynamic_cast<QUShelf*>(context()->insertNewObject(QUFriendEntityName));
    ASSERT_NE(ann, nullptr);
    ann->setValueForKey(QStringLiteral("Ann"), QUFriendFirstNameAttributeKey);
    ann->setValueForKey(QStringLiteral("Smith"), QUFriendLastNameAttributeKey);
    context()->processPendingChangesAndSave();
    endEvent();
    // The displayed name is read from the shelf, not assumed from the two name parts, and it is
    // kept because it is needed after the friend has been deleted.
    const QString name = ann->name();
    ASSERT_FALSE(name.isEmpty());

    QUShelf* header = helper->borrowersShelvesHeaderShelf();
    ASSERT_TRUE(rowOf(header).isValid());
    EXPECT_EQ(model()->topLevelShelves().last(), header);
    EXPECT_TRUE(view->isExpanded(rowOf(header))) << "the friends' header opens";
    ASSERT_TRUE(rowOf(ann).isValid());
    EXPECT_EQ(model()->parent(rowOf(ann)), rowOf(header));
    EXPECT_FALSE(rowOf(ann).data(ShelvesTreeModel::IsGroupRole).toBool()) << "a friend is an ordinary row";
    EXPECT_TRUE(rowOf(header).data(ShelvesTreeModel::IsGroupRole).toBool());

    select({ann});
    EXPECT_EQ(entryTitles(helper->actionMenuEntries()),
              (QStringList{QStringLiteral("Create Shelf -> addNewShelf:"),
                           QStringLiteral("Delete Friend -> deleteSelectedShelves:")}));
    // Recent alone offers no delete entry, but together with a friend it does, and the title then
    // speaks of shelves in general.
    select({recent, ann});
    EXPECT_EQ(entryTitles(helper->actionMenuEntries()),
              (QStringList{QStringLiteral("Create Shelf -> addNewShelf:"),
                           QStringLiteral("Delete Shelves -> deleteSelectedShelves:")}));
    // A friend cannot be renamed in place (its sheet edits it).
    EXPECT_FALSE(helper->shouldEditItem(ann, 2));

    select({ann});
    ASSERT_TRUE(document->performAction(QStringLiteral("deleteSelectedShelves:")));
    endEvent();
    // The menu says Delete Friend, while the undo title uses the same shelf wording as for other
    // shelves.
    EXPECT_EQ(undo()->undoActionName(), QStringLiteral("Delete Shelf \"%1\"").arg(name));
    EXPECT_FALSE(model()->topLevelShelves().contains(header)) << "the header goes with its last friend";
}
