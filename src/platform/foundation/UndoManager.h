#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <vector>

// Undo of closures. A registered closure undoes one change; while it runs
// during undo, what it registers goes to the redo stack, and during redo
// back to the undo stack. Registrations are collected into groups: either
// explicit (begin/endUndoGrouping, which nest) or, with groupsByEvent, one
// group opened by the first registration and closed at the end of the
// current event (EndOfEventHook).
class UndoManager : public QObject {
    Q_OBJECT
public:
    explicit UndoManager(QObject* parent = nullptr);
    ~UndoManager() override;

    void registerUndo(void* target, std::function<void()> action);

    void beginUndoGrouping();
    void endUndoGrouping();
    // Nesting depth of the groups currently open (0 when none).
    int groupingLevel() const;

    bool groupsByEvent() const;
    void setGroupsByEvent(bool groupsByEvent);

    // 0 means unlimited; otherwise the oldest groups are dropped.
    int levelsOfUndo() const;
    void setLevelsOfUndo(int levels);

    // Names the group being built (or, during undo/redo, the group being
    // registered for the other stack).
    void setActionName(const QString& name);
    QString undoActionName() const;
    QString redoActionName() const;

    bool canUndo() const;
    bool canRedo() const;
    // Undoes the last group (closing an open by-event group first).
    void undo();
    void redo();
    bool isUndoing() const;
    bool isRedoing() const;

    void disableUndoRegistration();
    void enableUndoRegistration();
    bool isUndoRegistrationEnabled() const;

    void removeAllActions();
    void removeAllActionsWithTarget(void* target);

signals:
    // Anything a menu shows may have changed (can undo/redo, names).
    void changed();

private:
    struct Action {
        void* target = nullptr;
        std::function<void()> run;
    };
    struct Group {
        std::vector<Action> actions;
        QString name;
    };

    void closeAllGroups();
    void pushUndoGroup(Group group);
    static void trim(std::vector<Group>& stack, int levels);
    void perform(bool undoing);
    void scheduleEventClose();
    void cancelEventClose();
    void endOfEvent();

    std::vector<Group> undoStack_;
    std::vector<Group> redoStack_;
    // Nested open groups, outermost first; their actions are merged into
    // the enclosing group when they close.
    std::vector<Group> openGroups_;
    bool openedByEvent_ = false;  // the outermost open group is the event's
    quint64 eventHookId_ = 0;
    // While undoing or redoing, registrations are collected here for the
    // other stack.
    Group collecting_;
    int collectingDepth_ = 0;
    bool groupsByEvent_ = true;
    int levelsOfUndo_ = 0;
    int disableCount_ = 0;
    bool undoing_ = false;
    bool redoing_ = false;
};
