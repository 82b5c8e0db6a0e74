/*
 * Checks the table of actions behind the menus, context menus and toolbar. The first tests fill a
 * table by hand and see how titles, enabled and checked states get from a row's handlers, or from
 * the shared responder, to the QAction made for it. They also pin when validation runs: on
 * request, soon after it is asked for, before a command and when a menu opens. The last test
 * registers the shelves helper's rows and lets a document's selection decide them. A row must be
 * added before its action is looked up, since lookups here often use the pointer unchecked.
 */
#include "WindowTestSupport.h"

#include "LibraryWindowActions.h"

#include <QAccessible>
#include <QAction>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QToolBar>
#include <QToolButton>

#include <functional>
#include <initializer_list>
#include <memory>

using namespace windowtest;

namespace {

using Row = LibraryWindowActions::Row;

// A toolbarPlace left at -1 keeps the row off the toolbar, as the "c:" row in the toolbar test
// shows. The handlers stay unset, so such a row is decided by the responder or document until a
// test fills them in.
Row row(const QString& action, const QString& menu, const QString& title, int toolbarPlace = -1)
{
    Row r;
    r.action = action;
    r.menu = menu;
    r.title = title;
    r.toolbarPlace = toolbarPlace;
    return r;
}

QStringList menuTitles(QMenuBar* bar)
{
    QStringList titles;
    for (QAction* item : bar->actions())
        titles.append(item->text());
    return titles;
}

// Separators come out as "-", so their position is compared along with the titles.
QStringList itemTitles(QMenu* menu)
{
    QStringList titles;
    for (QAction* item : menu->actions())
        titles.append(item->isSeparator() ? QStringLiteral("-") : item->text());
    return titles;
}

}  // namespace

TEST(LibraryWindowActionsTable, MenusAreBuiltFromTheRowsInTheirOrder)
{
    LibraryWindowActions actions;
    // Added first, yet its menu comes third: File, Edit and Window keep a fixed order whatever the
    // order of the rows, and a menu named just by a row, such as Scripts, follows them.
    actions.addRow(row(QStringLiteral("showActivity:"), LibraryWindowActions::WindowMenu, QStringLiteral("Activity")));
    actions.addRow(row(QStringLiteral("backupLibrary:"), LibraryWindowActions::FileMenu, QStringLiteral("Backup…")));
    Row restore = row(QStringLiteral("restoreLibrary:"), LibraryWindowActions::FileMenu, QStringLiteral("Restore…"));
    actions.addRow(restore);
    Row quit = row(QStringLiteral("terminate:"), LibraryWindowActions::FileMenu, QStringLiteral("Quit"));
    quit.separatorBefore = true;
    quit.shortcut = QKeySequence(Qt::CTRL | Qt::Key_Q);
    actions.addRow(quit);
    actions.addRow(row(QStringLiteral("scripts:"), QStringLiteral("Scripts"), QStringLiteral("Open Scripts Folder")));
    actions.addRow(row(QStringLiteral("find:"), LibraryWindowActions::EditMenu, QStringLiteral("Find & Replace")));
    // Registered again: replaced in place, not doubled.
    restore.title = QStringLiteral("Restore from Backup…");
    // Keeps the place of the first Restore row, so it still stands before Quit though it is added
    // after it.
    actions.addRow(restore);

    EXPECT_EQ(actions.menus(),
              (QStringList{QStringLiteral("File"), QStringLiteral("Edit"), QStringLiteral("Window"),
                           QStringLiteral("Scripts")}));
    QMenuBar bar;
    actions.populateMenuBar(&bar);
    EXPECT_EQ(menuTitles(&bar), actions.menus());
    QMenu* file = bar.actions().at(0)->menu();
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(itemTitles(file),
              (QStringList{QStringLiteral("Backup…"), QStringLiteral("Restore from Backup…"), QStringLiteral("-"),
                           QStringLiteral("Quit")}));
    EXPECT_EQ(actions.action(QStringLiteral("terminate:"))->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    // An ampersand is shown, not taken as a mnemonic.
    EXPECT_EQ(actions.action(QStringLiteral("find:"))->text(), QStringLiteral("Find && Replace"));
    // Building again replaces the menus.
    actions.populateMenuBar(&bar);
    EXPECT_EQ(menuTitles(&bar), actions.menus());
    // A row without an action name is refused with null.
    EXPECT_EQ(actions.addRow(Row{}), nullptr);
}

TEST(LibraryWindowActionsTable, ResponderAndOwnHandlersDecideAndRun)
{
    LibraryWindowActions actions;
    QStringList performed;
    QSet<QString> enabled{QStringLiteral("deleteSelectedShelves:")};
    actions.setResponder(
        [&](const QString& action, const QVariant&) {
            performed.append(action);
            return true;
        },
        [&](const QString& action) -> std::optional<bool> {
            // No value means that nobody answers the action, which disables it just as false does.
            if (action == QLatin1String("unknown:"))
                return std::nullopt;
            return enabled.contains(action);
        });
    actions.addRow(
        row(QStringLiteral("deleteSelectedShelves:"), LibraryWindowActions::ShelfMenu, QStringLiteral("Delete Shelf")));
    actions.addRow(
        row(QStringLiteral("renameSelectedShelf:"), LibraryWindowActions::ShelfMenu, QStringLiteral("Rename Shelf")));
    actions.addRow(row(QStringLiteral("unknown:"), LibraryWindowActions::ShelfMenu, QStringLiteral("Nobody")));
    int shown = 0;
    Row activity = row(QStringLiteral("showActivity:"), LibraryWindowActions::WindowMenu, QStringLiteral("Activity"));
    // A row with its own perform is enabled without the responder, which knows nothing of
    // showActivity: and would say false.
    activity.perform = [&](const QVariant&) { ++shown; };
    actions.addRow(activity);

    struct Case {
        QString action;
        bool enabled;
    };
    const QList<Case> cases{{QStringLiteral("deleteSelectedShelves:"), true},
                            {QStringLiteral("renameSelectedShelf:"), false},
                            {QStringLiteral("unknown:"), false},
                            {QStringLiteral("showActivity:"), true},
                            {QStringLiteral("notInTheTable:"), false}};
    actions.validateAll();
    for (const Case& c : cases) {
        EXPECT_EQ(actions.validate(c.action).enabled, c.enabled) << c.action.toStdString();
        // notInTheTable: has no QAction, so for it just validate() and perform() are checked; both
        // must answer false.
        if (QAction* item = actions.action(c.action)) {
            EXPECT_EQ(item->isEnabled(), c.enabled) << c.action.toStdString();
        }
        EXPECT_EQ(actions.perform(c.action), c.enabled) << c.action.toStdString();
    }
    // Of the five, one reached the responder: three were refused before a handler ran, and
    // showActivity: counted in shown instead.
    EXPECT_EQ(performed, QStringList{QStringLiteral("deleteSelectedShelves:")});
    EXPECT_EQ(shown, 1);

    // Triggering an item that went stale runs nothing.
    enabled.clear();
    // Enabled by hand, the item disagrees with the now empty set; trigger() must ask again before
    // it runs, so performed stays at one entry.
    actions.action(QStringLiteral("deleteSelectedShelves:"))->setEnabled(true);
    actions.action(QStringLiteral("deleteSelectedShelves:"))->trigger();
    EXPECT_EQ(performed.size(), 1);

    // Opening the menu validates its items again.
    enabled.insert(QStringLiteral("renameSelectedShelf:"));
    QMenuBar bar;
    actions.populateMenuBar(&bar);
    // No File or Edit row exists here, so the Shelf menu is entry 0, before Window.
    QMenu* shelf = bar.actions().at(0)->menu();
    emit shelf->aboutToShow();
    EXPECT_TRUE(actions.action(QStringLiteral("renameSelectedShelf:"))->isEnabled());
    EXPECT_FALSE(actions.action(QStringLiteral("deleteSelectedShelves:"))->isEnabled());
}

TEST(LibraryWindowActionsTable, ACheckedRowShowsItsStateWhenValidated)
{
    LibraryWindowActions actions;
    bool up = false;
    Row panel = row(QStringLiteral("togglePanel:"), LibraryWindowActions::WindowMenu, QStringLiteral("Panel"));
    panel.perform = [&](const QVariant&) { up = !up; };
    // Having a checked handler is what makes the item checkable; the plain row below has none.
    panel.checked = [&] { return up; };
    actions.addRow(panel);
    Row plain = row(QStringLiteral("showActivity:"), LibraryWindowActions::WindowMenu, QStringLiteral("Activity"));
    plain.perform = [](const QVariant&) {};
    actions.addRow(plain);
    actions.validateAll();
    QAction* item = actions.action(QStringLiteral("togglePanel:"));
    ASSERT_TRUE(item->isCheckable());
    EXPECT_FALSE(item->isChecked());
    EXPECT_FALSE(actions.action(QStringLiteral("showActivity:"))->isCheckable());

    // Triggered: the state it shows is the one the row answers afterwards.
    item->trigger();
    // QAction flips its own check mark when triggered; validating then sets it from the row, so
    // the two can't drift apart.
    actions.validateAll();
    EXPECT_TRUE(up);
    EXPECT_TRUE(item->isChecked());
    // Changed elsewhere: the menu opening shows it.
    up = false;
    QMenuBar bar;
    actions.populateMenuBar(&bar);
    emit bar.actions().at(0)->menu()->aboutToShow();
    EXPECT_FALSE(item->isChecked());
}

// A selection change asks for validation soon: after the events waiting
// (the repaint among them), once for several asks. Input that may reach a
// command before then (a click, a key with a modifier or without text)
// validates at once; a letter typed alone, which selects by name, does not.
TEST(LibraryWindowActionsTable, ValidationAskedSoonWaitsForTheEventsButNotForACommand)
{
    LibraryWindowActions actions;
    int validations = 0;
    bool enabled = false;
    Row copy = row(QStringLiteral("copy:"), LibraryWindowActions::EditMenu, QStringLiteral("Copy"));
    copy.validate = [&] {
        ++validations;
        return LibraryWindowActions::State{enabled, {}};
    };
    actions.addRow(copy);
    actions.validateAll();
    QAction* item = actions.action(QStringLiteral("copy:"));
    ASSERT_FALSE(item->isEnabled());

    validations = 0;
    enabled = true;
    actions.validateSoon();
    actions.validateSoon();
    EXPECT_EQ(validations, 0);
    EXPECT_FALSE(item->isEnabled());
    // Delivers the posted request, standing in for the return to the event loop; two asks must
    // cost one validation.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(validations, 1);
    EXPECT_TRUE(item->isEnabled());

    // A bare widget that knows nothing of the actions: input must be noticed though it goes
    // elsewhere.
    QWidget target;
    const struct {
        const char* what;
        std::function<std::unique_ptr<QEvent>()> event;
        bool validatesAtOnce;
    } cases[] = {
        {"Ctrl+C",
         [] {
             // Ctrl+C carries a text too, a control character, so having text does not make a key
             // harmless; the modifier counts.
             return std::make_unique<QKeyEvent>(QEvent::ShortcutOverride, Qt::Key_C, Qt::ControlModifier,
                                                QStringLiteral("\x03"));
         },
         true},
        {"Delete", [] { return std::make_unique<QKeyEvent>(QEvent::ShortcutOverride, Qt::Key_Delete, Qt::NoModifier); },
         true},
        {"a letter",
         [] {
             return std::make_unique<QKeyEvent>(QEvent::ShortcutOverride, Qt::Key_A, Qt::NoModifier,
                                                QStringLiteral("a"));
         },
         false},
        {"a click",
         [] {
             return std::make_unique<QMouseEvent>(QEvent::MouseButtonPress, QPointF(1, 1), QPointF(1, 1),
                                                  Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
         },
         true},
    };
    for (const auto& c : cases) {
        // Flipping the answer makes the item stale in each round. In the first, enabled goes from
        // true to false while the item is still enabled; Ctrl+C must bring them together at once,
        // whereas the letter leaves them apart until the posted events run.
        enabled = !enabled;
        actions.validateSoon();
        const std::unique_ptr<QEvent> event = c.event();
        QCoreApplication::sendEvent(&target, event.get());
        EXPECT_EQ(item->isEnabled() == enabled, c.validatesAtOnce) << c.what;
        // Also run after input that validated at once, so no request is left over for the next
        // case.
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(item->isEnabled(), enabled) << c.what;
    }
}

// Rows validated together share a run number their validators may keep
// work under: one number for all rows of a validateAll() or of a menu
// that opens, a new one each time, and none for a row validated alone.
TEST(LibraryWindowActionsTable, RowsValidatedTogetherShareOneRun)
{
    LibraryWindowActions actions;
    QList<quint64> seen;
    for (const char* name : {"first:", "second:"}) {
        Row r = row(QString::fromLatin1(name), LibraryWindowActions::ItemMenu, QString::fromLatin1(name));
        r.validate = [&seen] {
            // Read from inside the validator, since the number is 0 again once the run has ended.
            seen.append(LibraryWindowActions::validationRun());
            return LibraryWindowActions::State{true, {}};
        };
        actions.addRow(r);
    }
    // Clears the list, runs one way of validating and returns a copy of the numbers the validators
    // saw.
    const auto runs = [&](const std::function<void()>& validate) {
        seen.clear();
        validate();
        return seen;
    };

    const QList<quint64> all = runs([&] { actions.validateAll(); });
    ASSERT_EQ(all.size(), 2);
    EXPECT_NE(all.first(), 0U);
    EXPECT_EQ(all.first(), all.last()) << "one run for every row";
    const QList<quint64> again = runs([&] { actions.validateAll(); });
    EXPECT_NE(again.first(), all.first()) << "a run's work is not kept for the next";
    EXPECT_EQ(LibraryWindowActions::validationRun(), 0U) << "none outside a run";

    QMenuBar bar;
    actions.populateMenuBar(&bar);
    std::unique_ptr<QMenu> context;
    // Two ways for a menu to open: the menu bar's, which validates on aboutToShow, and makeMenu(),
    // which validates while it builds. The caller owns the menu that makeMenu() returns, hence the
    // unique_ptr.
    for (const auto& validate : std::initializer_list<std::function<void()>>{
             [&] { emit bar.actions().at(0)->menu()->aboutToShow(); },
             [&] { context.reset(actions.makeMenu({QStringLiteral("first:"), QStringLiteral("second:")})); }}) {
        const QList<quint64> shown = runs(validate);
        // One number for two rows; a menu validating its rows one by one would give 0 twice.
        ASSERT_EQ(shown.size(), 2);
        EXPECT_EQ(shown.first(), shown.last());
        EXPECT_NE(shown.first(), 0U);
    }
    const QList<quint64> single = runs([&] { actions.validate(QStringLiteral("first:")); });
    EXPECT_EQ(single, QList<quint64>{0}) << "a row validated alone keeps nothing";
}

TEST(LibraryWindowActionsTable, ToolbarButtonsAreNamedByTheirTitles)
{
    LibraryWindowActions actions;
    actions.setResponder([](const QString&, const QVariant&) { return true; },
                         [](const QString&) -> std::optional<bool> { return true; });
    // Added in the wrong order; toolbarPlace decides, so place 1 comes before place 2.
    actions.addRow(row(QStringLiteral("b:"), QString(), QStringLiteral("Second"), 2));
    actions.addRow(row(QStringLiteral("a:"), QString(), QStringLiteral("First"), 1));
    actions.addRow(row(QStringLiteral("c:"), LibraryWindowActions::FileMenu, QStringLiteral("Menu Only")));
    QMainWindow window;
    QToolBar* toolBar = window.addToolBar(QStringLiteral("Tools"));
    actions.populateToolBar(toolBar);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QStringList names;
    for (QAction* item : toolBar->actions()) {
        QWidget* button = toolBar->widgetForAction(item);
        ASSERT_NE(button, nullptr);
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(button);
        ASSERT_NE(accessible, nullptr);
        names.append(accessible->text(QAccessible::Name));
    }
    EXPECT_EQ(names, (QStringList{QStringLiteral("First"), QStringLiteral("Second")}));
}

// The shelves helper's rows, routed through the document.

using WindowActions = ShelvesFixture;

TEST_F(WindowActions, ShelfRowsFollowTheSelection)
{
    LibraryWindowActions actions;
    actions.setDocument(document.get());
    helper->registerActions(&actions);
    // Nothing answers backupLibrary: here, so it stays disabled and is missing from each expected
    // list below.
    Row backup = row(QStringLiteral("backupLibrary:"), LibraryWindowActions::FileMenu, QStringLiteral("Backup…"));
    actions.addRow(backup);

    QUYourShelf* attic = userShelf(QStringLiteral("Attic"));
    QUYourShelf* cellar = userShelf(QStringLiteral("Cellar"));
    struct Case {
        const char* name;
        QList<ManagedObject*> selection;
        QStringList enabled;
        QString deleteTitle;
    };
    // Renaming needs exactly one user shelf, while duplicating and deleting take several; the
    // library can't be changed by any of them. Adding a shelf is possible in all four cases.
    const QList<Case> cases{
        {"nothing", {}, {QStringLiteral("addNewShelf:")}, QStringLiteral("Delete Shelf")},
        {"one user shelf",
         {attic},
         {QStringLiteral("addNewShelf:"), QStringLiteral("renameSelectedShelf:"),
          QStringLiteral("duplicateSelectedShelves:"), QStringLiteral("deleteSelectedShelves:")},
         QStringLiteral("Delete Shelf")},
        {"two user shelves",
         {attic, cellar},
         {QStringLiteral("addNewShelf:"), QStringLiteral("duplicateSelectedShelves:"),
          QStringLiteral("deleteSelectedShelves:")},
         QStringLiteral("Delete Shelves")},
        {"the library", {library()}, {QStringLiteral("addNewShelf:")}, QStringLiteral("Delete Shelf")},
    };
    for (const Case& c : cases) {
        select(c.selection);
        actions.validateAll();
        QStringList enabled;
        // rows() is walked in table order, so the expected lists must name the actions in the
        // order the helper registers them.
        for (const Row& r : actions.rows()) {
            if (actions.action(r.action)->isEnabled())
                enabled.append(r.action);
        }
        EXPECT_EQ(enabled, c.enabled) << c.name;
        // Validation sets the title as well: two shelves make it Delete Shelves, and the next case
        // must bring back the singular.
        EXPECT_EQ(actions.action(QStringLiteral("deleteSelectedShelves:"))->text(), c.deleteTitle) << c.name;
    }
    EXPECT_EQ(actions.row(QStringLiteral("addNewShelf:"))->title, QStringLiteral("Create Shelf"));

    select({cellar});
    EXPECT_TRUE(actions.perform(QStringLiteral("deleteSelectedShelves:")));
    // Lets the event end, so that the deletion is processed and the tree model drops its row
    // before it is asked.
    endEvent();
    EXPECT_FALSE(model()->indexForShelf(cellar).isValid());
}
