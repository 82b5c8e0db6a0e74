#pragma once

#include <QHash>
#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <optional>

class LibraryDocument;
class QAction;
class QMenu;
class QMenuBar;
class QToolBar;
class QWidget;

// The library window's one table of commands. Every menu item and toolbar
// button of the window is a row: the action's name as the helpers know it
// ("deleteSelectedShelves:"), the menu it sits in, its title, shortcut and
// toolbar place. Helpers register their rows; the window builds its menus
// and toolbar from the table. A row is performed and validated by the
// responder (the document, which routes the action to the helper that
// answers it), unless the row brings its own handler (window commands such
// as showing a panel). Items are validated when their menu opens and when
// the window asks (after a selection changed), so a disabled item can
// never be triggered.
class LibraryWindowActions : public QObject {
    Q_OBJECT

public:
    // Menus in the order the menu bar shows them; a menu not listed comes
    // after these, in the order its first row was registered.
    static inline const QString FileMenu = QStringLiteral("File");
    static inline const QString EditMenu = QStringLiteral("Edit");
    static inline const QString ViewMenu = QStringLiteral("View");
    static inline const QString ShelfMenu = QStringLiteral("Shelf");
    static inline const QString ItemMenu = QStringLiteral("Item");
    static inline const QString WindowMenu = QStringLiteral("Window");
    static inline const QString HelpMenu = QStringLiteral("Help");

    // What a row's own validation may say besides enabled: a title for the
    // moment ("Delete Shelves" for several).
    struct State {
        bool enabled = false;
        QString title;
    };

    // Every member has a default, so that a row is written with only the
    // fields it needs (designated initializers).
    struct Row {
        QString action{};
        // Empty: in no menu (a toolbar or context-menu command only).
        QString menu{};
        QString title{};
        QKeySequence shortcut{};
        // Position in the toolbar (ascending, left to right); negative:
        // not in the toolbar.
        int toolbarPlace = -1;
        // A separator goes in the menu before this row.
        bool separatorBefore = false;
        // The menu item's tag (camera items and the like); sent with
        // validation to the responder's tagged validation.
        int tag = 0;
        // Own handler and validation; when empty the responder's are used.
        std::function<void(const QVariant& sender)> perform{};
        std::function<State()> validate{};
        // Set for an item that shows a check mark (a panel that is up):
        // whether it is checked, asked whenever the row is validated.
        std::function<bool()> checked{};
    };

    // The responder: performs an action (false when nobody answers it) and
    // validates it (nullopt when nobody answers it, which disables).
    using Performer = std::function<bool(const QString& action, const QVariant& sender)>;
    using Validator = std::function<std::optional<bool>(const QString& action)>;

    explicit LibraryWindowActions(QObject* parent = nullptr);
    ~LibraryWindowActions() override;

    // Adds a row; a row whose action is already in the table replaces it
    // (keeping its place), so a helper registered again does not double
    // its items.
    QAction* addRow(const Row& row);
    QList<Row> rows() const { return rows_; }
    std::optional<Row> row(const QString& action) const;
    bool contains(const QString& action) const { return indexOf(action) >= 0; }
    QStringList menus() const;
    // The rows of a menu, in their order.
    QList<Row> rowsInMenu(const QString& menu) const;

    // Routes to the document (and through it to its helpers).
    void setDocument(LibraryDocument* document);
    void setResponder(Performer performer, Validator validator);

    // The one QAction of a row (its text and accessible name the title).
    QAction* action(const QString& action) const;
    // Validates and runs the row's action; false when it is disabled or
    // nobody answers it.
    bool perform(const QString& action, const QVariant& sender = {});
    // The row's state now (responder or own validation).
    State validate(const QString& action) const;
    // Validates every row's QAction (enabled and title).
    void validateAll();
    // Validates every row once the events already waiting are handled, the
    // window's repaint among them: a selection that changes with every
    // typed key is painted before the commands catch up, and several
    // changes in one turn are validated once. Menus validate their items
    // as they open and perform() validates first, so nothing disabled can
    // run meanwhile; a click or a key that may be a shortcut validates at
    // once what is still waiting, so that nothing enabled is refused.
    void validateSoon();
    // While validateAll() runs: a number no other run of it had, so that a
    // validator may work out once what every row asks of the selection
    // (several thousand items) and keep it until the run ends. 0 outside.
    static quint64 validationRun();

    // Builds the menus of the table into the menu bar (replacing what an
    // earlier call built) and the toolbar's buttons.
    void populateMenuBar(QMenuBar* menuBar);
    void populateToolBar(QToolBar* toolBar);
    // A menu of the given rows (a context menu), validated now.
    QMenu* makeMenu(const QStringList& actions, QWidget* parent = nullptr);

signals:
    // The table gained or changed a row.
    void rowsChanged();

protected:
    void customEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int indexOf(const QString& action) const;
    void applyState(QAction* item, const Row& row, const State& state) const;
    QMenu* menuFor(QMenuBar* menuBar, const QString& title);

    QList<Row> rows_;
    QHash<QString, QAction*> actions_;
    Performer performer_;
    Validator validator_;
    QPointer<QMenuBar> menuBar_;
    QList<QPointer<QMenu>> builtMenus_;
    bool validationPosted_ = false;
};
