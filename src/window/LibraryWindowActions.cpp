/*
 * Keeps a table of command rows and builds the menu bar, the toolbar and popup menus from it, with
 * one shared QAction per action name. A triggered QAction comes back by name to perform(), which
 * validates the row first and then runs the row's own function or hands the name to the responder
 * set for the document. Validation goes the same way and applyState() writes the answer to the
 * QAction, so a change shows wherever it is placed. Rows have to be added before the populate
 * functions and makeMenu() run, since these place only what the table holds by then.
 */
#include "LibraryWindowActions.h"

#include "LibraryDocument.h"
#include "WindowLogging.h"

#include <QAction>
#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QScopedValueRollback>
#include <QToolBar>
#include <QWidget>

#include <utility>

namespace {

// A title as a menu shows it: an ampersand is a letter, not a mnemonic.
QString menuText(const QString& title)
{
    QString text = title;
    // "Cut & Paste" becomes "Cut && Paste", which Qt draws with one ampersand.
    text.replace(u'&', QStringLiteral("&&"));
    return text;
}

// The last number given out only grows, while the current one is 0 whenever no run is open.
quint64 lastValidationRun = 0;
quint64 currentValidationRun = 0;

// Rows validated together, as one run (see validationRun()). A run inside
// another (a validator that ends up validating) has a number of its own;
// the outer one's comes back after it, and what was kept for it is
// worked out again.
class ValidationRun {
public:
    // With run 1 open, a nested run gets 2; when it ends the current number is 1 again, and the
    // next run gets 3.
    ValidationRun() : run_(currentValidationRun, ++lastValidationRun) { }

private:
    QScopedValueRollback<quint64> run_;
};

const QStringList& standardMenuOrder()
{
    static const QStringList order{LibraryWindowActions::FileMenu, LibraryWindowActions::EditMenu,
                                   LibraryWindowActions::ViewMenu, LibraryWindowActions::ShelfMenu,
                                   LibraryWindowActions::ItemMenu, LibraryWindowActions::WindowMenu,
                                   LibraryWindowActions::HelpMenu};
    return order;
}

}  // namespace

LibraryWindowActions::LibraryWindowActions(QObject* parent) : QObject(parent) { }

LibraryWindowActions::~LibraryWindowActions() = default;

int LibraryWindowActions::indexOf(const QString& action) const
{
    for (int i = 0; i < rows_.size(); ++i) {
        if (rows_.at(i).action == action)
            return i;
    }
    return -1;
}

// A second row with the same action name replaces the first in its place and keeps the QAction, so
// menus and toolbars already holding it stay connected.
QAction* LibraryWindowActions::addRow(const Row& row)
{
    if (row.action.isEmpty()) {
        qCWarning(lcWindow) << "Actions: a row without an action name is left out:" << row.title;
        return nullptr;
    }
    const int index = indexOf(row.action);
    if (index >= 0)
        rows_[index] = row;
    else
        rows_.append(row);
    QAction* item = actions_.value(row.action);
    if (!item) {
        item = new QAction(this);
        item->setObjectName(row.action);
        item->setData(row.action);
        const QString name = row.action;
        // Captures the name and not the row, so a row replaced later is the one that runs.
        connect(item, &QAction::triggered, this, [this, name] { perform(name); });
        actions_.insert(row.action, item);
    }
    item->setShortcut(row.shortcut);
    // Disabled until a validation asks the row; adding a row does not start one.
    applyState(item, row, State{false, QString()});
    emit rowsChanged();
    return item;
}

std::optional<LibraryWindowActions::Row> LibraryWindowActions::row(const QString& action) const
{
    const int index = indexOf(action);
    if (index < 0)
        return std::nullopt;
    return rows_.at(index);
}

// Menus with at least one row: the standard ones in their fixed order, then others in the order
// their first row was added.
QStringList LibraryWindowActions::menus() const
{
    QStringList present;
    for (const Row& row : rows_) {
        if (!row.menu.isEmpty() && !present.contains(row.menu))
            present.append(row.menu);
    }
    QStringList ordered;
    for (const QString& menu : standardMenuOrder()) {
        if (present.contains(menu))
            ordered.append(menu);
    }
    for (const QString& menu : std::as_const(present)) {
        if (!ordered.contains(menu))
            ordered.append(menu);
    }
    return ordered;
}

QList<LibraryWindowActions::Row> LibraryWindowActions::rowsInMenu(const QString& menu) const
{
    QList<Row> result;
    for (const Row& row : rows_) {
        if (row.menu == menu)
            result.append(row);
    }
    return result;
}

void LibraryWindowActions::setDocument(LibraryDocument* document)
{
    QPointer<LibraryDocument> guarded(document);
    if (!document) {
        // Without a responder, rows that bring their own functions still work.
        setResponder({}, {});
        return;
    }
    setResponder(
        [guarded](const QString& action, const QVariant& sender) {
            // The document may go while the action runs (a restore).
            QPointer<LibraryDocument> document = guarded;
            return document && document->performAction(action, sender);
        },
        [guarded](const QString& action) -> std::optional<bool> {
            if (!guarded)
                return std::nullopt;
            // The guard above turns a document that has gone into no answer, which validate()
            // reads as disabled.
            return guarded->validateUserInterfaceItem(action);
        });
}

void LibraryWindowActions::setResponder(Performer performer, Validator validator)
{
    performer_ = std::move(performer);
    validator_ = std::move(validator);
    validateAll();
}

QAction* LibraryWindowActions::action(const QString& action) const
{
    return actions_.value(action);
}

// The row's own validate function decides first. A row with only a perform function is always
// enabled, and the responder's validator is asked only when the row has neither.
LibraryWindowActions::State LibraryWindowActions::validate(const QString& action) const
{
    const int index = indexOf(action);
    if (index < 0)
        return {};
    const Row& row = rows_.at(index);
    if (row.validate)
        return row.validate();
    if (row.perform)
        return State{true, QString()};
    if (!validator_)
        return {};
    return State{validator_(action).value_or(false), QString()};
}

bool LibraryWindowActions::perform(const QString& action, const QVariant& sender)
{
    const int index = indexOf(action);
    if (index < 0)
        return false;
    // A shortcut or a stale menu may fire what is disabled now: ask first.
    if (!validate(action).enabled)
        return false;
    // A copy: the action may change the table.
    const Row row = rows_.at(index);
    if (row.perform) {
        row.perform(sender);
        // The row's function reports nothing back, so having run counts as success; the
        // responder's own answer is passed on below.
        return true;
    }
    return performer_ && performer_(action, sender);
}

void LibraryWindowActions::applyState(QAction* item, const Row& row, const State& state) const
{
    // A state may rename the item for the moment; an empty title falls back to the row's.
    const QString title = state.title.isEmpty() ? row.title : state.title;
    item->setText(menuText(title));
    item->setIconText(title);
    item->setToolTip(title);
    item->setEnabled(state.enabled);
    if (row.checked) {
        item->setCheckable(true);
        // Qt flips a checkable action when it is clicked, so the real value is set again at each
        // validation. setChecked() does not emit triggered, so this never runs the command.
        item->setChecked(row.checked());
    }
}

quint64 LibraryWindowActions::validationRun()
{
    return currentValidationRun;
}

void LibraryWindowActions::validateAll()
{
    // Cleared before the rows are asked, so that a validateSoon() call made by one of them posts a
    // new request instead of being lost.
    if (std::exchange(validationPosted_, false)) {
        if (QCoreApplication* application = QCoreApplication::instance())
            application->removeEventFilter(this);
    }
    const ValidationRun run;
    // The loop holds references into the table: functions called from here must not add rows.
    for (const Row& row : std::as_const(rows_)) {
        if (QAction* item = actions_.value(row.action))
            applyState(item, row, validate(row.action));
    }
}

namespace {
const QEvent::Type ValidateSoonEvent = QEvent::Type(QEvent::registerEventType());
}

// Many calls before the event arrives end in one validation.
void LibraryWindowActions::validateSoon()
{
    if (validationPosted_)
        return;
    validationPosted_ = true;
    // Below the low priority Qt posts a window's update request with, so
    // that the repaint a change asked for comes first.
    QCoreApplication::postEvent(this, new QEvent(ValidateSoonEvent), Qt::LowEventPriority - 1);
    // Input that may reach a command meanwhile finds it validated.
    if (QCoreApplication* application = QCoreApplication::instance())
        application->installEventFilter(this);
}

void LibraryWindowActions::customEvent(QEvent* event)
{
    if (event->type() != ValidateSoonEvent) {
        QObject::customEvent(event);
        return;
    }
    // The flag is already down when input or a direct validateAll() did the work first.
    if (validationPosted_)
        validateAll();
}

// Installed on the application only while a validation is pending. It validates ahead of the input
// and lets the event go on to its receiver.
bool LibraryWindowActions::eventFilter(QObject* watched, QEvent* event)
{
    if (validationPosted_) {
        bool mayReachCommand = false;
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::ContextMenu:
            mayReachCommand = true;
            break;
        case QEvent::ShortcutOverride: {
            // A letter typed alone selects by name; shortcuts have a
            // modifier or a key without text.
            const auto* key = static_cast<QKeyEvent*>(event);
            // Ctrl+C passes by its modifier, F5 by its empty text and Escape by its unprintable
            // one; "a" or Shift+A does not, so typing leaves the validation pending.
            mayReachCommand = (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
                || key->text().isEmpty() || !key->text().at(0).isPrint();
            break;
        }
        default:
            break;
        }
        if (mayReachCommand)
            validateAll();
    }
    return QObject::eventFilter(watched, event);
}

QMenu* LibraryWindowActions::menuFor(QMenuBar* menuBar, const QString& title)
{
    // The object name is the key: a menu titled "Tools" is found as "ToolsMenu". Entries whose
    // menu was deleted elsewhere are null and skipped.
    for (const QPointer<QMenu>& menu : std::as_const(builtMenus_)) {
        if (menu && menu->objectName() == title + QStringLiteral("Menu"))
            return menu;
    }
    QMenu* menu = menuBar->addMenu(menuText(title));
    menu->setObjectName(title + QStringLiteral("Menu"));
    builtMenus_.append(menu);
    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
        const ValidationRun run;
        for (QAction* item : menu->actions()) {
            const QString name = item->data().toString();
            // Separators carry no action name and match no row, as addRow() refuses empty names.
            if (const std::optional<Row> found = row(name))
                applyState(item, *found, validate(name));
        }
    });
    return menu;
}

void LibraryWindowActions::populateMenuBar(QMenuBar* menuBar)
{
    if (!menuBar)
        return;
    for (const QPointer<QMenu>& menu : std::as_const(builtMenus_)) {
        // Deleting a menu takes its separators along but not the commands, whose QActions belong
        // to this object.
        if (menu)
            delete menu.data();
    }
    builtMenus_.clear();
    menuBar_ = menuBar;
    for (const QString& title : menus()) {
        QMenu* menu = menuFor(menuBar, title);
        for (const Row& row : rowsInMenu(title)) {
            // No separator at the top of a menu, even if its first row asks for one.
            if (row.separatorBefore && !menu->isEmpty())
                menu->addSeparator();
            menu->addAction(actions_.value(row.action));
        }
    }
    validateAll();
}

void LibraryWindowActions::populateToolBar(QToolBar* toolBar)
{
    if (!toolBar)
        return;
    QList<Row> placed;
    for (const Row& row : std::as_const(rows_)) {
        // A negative place keeps a row off the toolbar.
        if (row.toolbarPlace >= 0)
            placed.append(row);
    }
    // Stable, so equal places keep table order: places 20, -1, 10, 20 give 10, then the first 20,
    // then the second.
    std::stable_sort(placed.begin(), placed.end(),
                     [](const Row& a, const Row& b) { return a.toolbarPlace < b.toolbarPlace; });
    for (const Row& row : std::as_const(placed)) {
        QAction* item = actions_.value(row.action);
        // Taking the item out first lets a repeated call put it in its new position.
        toolBar->removeAction(item);
        toolBar->addAction(item);
        // Screen readers read the button by its title.
        if (QWidget* button = toolBar->widgetForAction(item))
            button->setAccessibleName(row.title);
    }
    validateAll();
}

// Unknown names are skipped. The menu belongs to the parent, or to the caller when that is null.
QMenu* LibraryWindowActions::makeMenu(const QStringList& actions, QWidget* parent)
{
    auto* menu = new QMenu(parent);
    const ValidationRun run;
    for (const QString& name : actions) {
        QAction* item = actions_.value(name);
        if (!item)
            continue;
        menu->addAction(item);
        // The row exists whenever the QAction does, because addRow() stores the row first.
        applyState(item, *row(name), validate(name));
    }
    return menu;
}
