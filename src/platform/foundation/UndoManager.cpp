/*
 * Records closures that revert changes and replays them in reverse to undo and redo. A
 * registration lands in the innermost open group; when the outermost group closes it becomes one
 * step on the undo stack. Undo and redo share one routine that takes the newest step from one
 * stack, runs it, and puts whatever the closures register meanwhile on the other stack as a single
 * step. The two running flags steer this: while one is set, registration, grouping and naming act
 * on the collecting group instead of the open ones.
 */
#include "UndoManager.h"

#include "EndOfEventHook.h"
#include "FoundationLogging.h"

#include <QPointer>

#include <algorithm>

UndoManager::UndoManager(QObject* parent) : QObject(parent) { }

UndoManager::~UndoManager()
{
    cancelEventClose();
}

void UndoManager::registerUndo(void* target, std::function<void()> action)
{
    // An empty std::function would throw when run later, so it never gets into a group. Disabled
    // registration also applies during undo, and such an undo then leaves nothing to redo.
    if (!action || !isUndoRegistrationEnabled())
        return;
    if (undoing_ || redoing_) {
        collecting_.actions.push_back(Action{target, std::move(action)});
        return;
    }
    // Sampled before anything is altered, so that changed() is emitted only when the answers flip:
    // the second registration in a group stays silent.
    const bool couldUndo = canUndo();
    const bool couldRedo = canRedo();
    // A new change makes what was undone unreachable.
    redoStack_.clear();
    if (openGroups_.empty()) {
        if (groupsByEvent_) {
            openGroups_.push_back(Group{});
            openedByEvent_ = true;
            scheduleEventClose();
        } else {
            // Without an open group each registration is its own step.
            Group single;
            single.actions.push_back(Action{target, std::move(action)});
            pushUndoGroup(std::move(single));
            emit changed();
            return;
        }
    }
    openGroups_.back().actions.push_back(Action{target, std::move(action)});
    if (!couldUndo || couldRedo)
        emit changed();
}

void UndoManager::beginUndoGrouping()
{
    // Groups inside a running undo are only counted, to match begin with end. Their actions all go
    // into one group, so that a single redo reverts the whole undo.
    if (undoing_ || redoing_) {
        ++collectingDepth_;
        return;
    }
    openGroups_.push_back(Group{});
}

void UndoManager::endUndoGrouping()
{
    if (undoing_ || redoing_) {
        if (collectingDepth_ > 0)
            --collectingDepth_;
        else
            qCWarning(lcFoundation, "UndoManager::endUndoGrouping without a matching beginUndoGrouping");
        return;
    }
    if (openGroups_.empty()) {
        qCWarning(lcFoundation, "UndoManager::endUndoGrouping without a matching beginUndoGrouping");
        return;
    }
    Group group = std::move(openGroups_.back());
    openGroups_.pop_back();
    if (!openGroups_.empty()) {
        // Inner actions go after those already in the parent, which keeps the order of
        // registration: parent [a] and inner [b, c] become [a, b, c] and are undone as c, b, a. A
        // non-empty inner name replaces the parent's.
        Group& parent = openGroups_.back();
        std::move(group.actions.begin(), group.actions.end(), std::back_inserter(parent.actions));
        if (!group.name.isEmpty())
            parent.name = group.name;
        // Back to the event's own group alone: it closes at the end of the event.
        if (openGroups_.size() == 1 && openedByEvent_)
            scheduleEventClose();
        return;
    }
    // The outermost group has closed, so a pending end-of-event callback has nothing left to do. A
    // group without actions is dropped here and never becomes an undo step.
    openedByEvent_ = false;
    cancelEventClose();
    if (!group.actions.empty()) {
        pushUndoGroup(std::move(group));
        emit changed();
    }
}

int UndoManager::groupingLevel() const
{
    return static_cast<int>(openGroups_.size());
}

bool UndoManager::groupsByEvent() const
{
    return groupsByEvent_;
}

void UndoManager::setGroupsByEvent(bool groupsByEvent)
{
    // Read only when a registration finds no open group; an event group that is already open still
    // closes at the end of the event.
    groupsByEvent_ = groupsByEvent;
}

int UndoManager::levelsOfUndo() const
{
    return levelsOfUndo_;
}

void UndoManager::setLevelsOfUndo(int levels)
{
    // Negative counts become 0, which means unlimited and therefore drops nothing.
    levelsOfUndo_ = std::max(0, levels);
    const size_t undoCount = undoStack_.size();
    const size_t redoCount = redoStack_.size();
    trim(undoStack_, levelsOfUndo_);
    trim(redoStack_, levelsOfUndo_);
    if (undoCount != undoStack_.size() || redoCount != redoStack_.size())
        emit changed();
}

void UndoManager::setActionName(const QString& name)
{
    if (undoing_ || redoing_)
        collecting_.name = name;
    else if (!openGroups_.empty())
        openGroups_.front().name = name;
    else if (!undoStack_.empty())
        undoStack_.back().name = name;
    else
        return;
    emit changed();
}

QString UndoManager::undoActionName() const
{
    if (!openGroups_.empty() && !openGroups_.front().actions.empty())
        return openGroups_.front().name;
    return undoStack_.empty() ? QString() : undoStack_.back().name;
}

QString UndoManager::redoActionName() const
{
    return redoStack_.empty() ? QString() : redoStack_.back().name;
}

bool UndoManager::canUndo() const
{
    if (!undoStack_.empty())
        return true;
    // Actions in groups still open count too, because perform() closes those groups before it
    // picks a step.
    return std::any_of(openGroups_.begin(), openGroups_.end(),
                       [](const Group& group) { return !group.actions.empty(); });
}

bool UndoManager::canRedo() const
{
    return !redoStack_.empty();
}

void UndoManager::undo()
{
    perform(true);
}

void UndoManager::redo()
{
    perform(false);
}

void UndoManager::perform(bool undoing)
{
    if (undoing_ || redoing_) {
        qCWarning(lcFoundation, "UndoManager: undo or redo requested while one is running; ignored");
        return;
    }
    // Must come before the stack is examined and before a running flag is set: it moves the
    // current event's registrations onto the undo stack, so they are the first to be undone.
    closeAllGroups();
    std::vector<Group>& from = undoing ? undoStack_ : redoStack_;
    if (from.empty())
        return;
    // Taken off the stack into a local, so the closures stay alive while they run even if one of
    // them clears the stacks or destroys this manager.
    Group group = std::move(from.back());
    from.pop_back();

    collecting_ = Group{};
    // The opposite step inherits the name, so redo shows what undo showed unless a closure calls
    // setActionName().
    collecting_.name = group.name;
    collectingDepth_ = 0;
    (undoing ? undoing_ : redoing_) = true;
    QPointer<UndoManager> self(this);
    // Last registered, first undone.
    for (auto it = group.actions.rbegin(); it != group.actions.rend(); ++it) {
        it->run();
        if (!self)
            return;  // an action closed the document that owned us
    }
    (undoing ? undoing_ : redoing_) = false;
    collectingDepth_ = 0;
    Group collected = std::move(collecting_);
    collecting_ = Group{};
    // When the closures registered nothing, the step is gone from both stacks.
    if (!collected.actions.empty()) {
        std::vector<Group>& to = undoing ? redoStack_ : undoStack_;
        to.push_back(std::move(collected));
        trim(to, levelsOfUndo_);
    }
    emit changed();
}

bool UndoManager::isUndoing() const
{
    return undoing_;
}

bool UndoManager::isRedoing() const
{
    return redoing_;
}

void UndoManager::disableUndoRegistration()
{
    ++disableCount_;
}

void UndoManager::enableUndoRegistration()
{
    if (disableCount_ == 0) {
        qCWarning(lcFoundation, "UndoManager::enableUndoRegistration without a matching disableUndoRegistration");
        return;
    }
    --disableCount_;
}

bool UndoManager::isUndoRegistrationEnabled() const
{
    return disableCount_ == 0;
}

void UndoManager::removeAllActions()
{
    cancelEventClose();
    undoStack_.clear();
    redoStack_.clear();
    openGroups_.clear();
    openedByEvent_ = false;
    collecting_ = Group{};
    collectingDepth_ = 0;
    disableCount_ = 0;
    emit changed();
}

void UndoManager::removeAllActionsWithTarget(void* target)
{
    // The target is only compared as an address, never dereferenced. Groups emptied by this leave
    // the stacks, but open groups stay even when empty, since their endUndoGrouping() is still to
    // come.
    const auto strip = [target](Group& group) {
        std::erase_if(group.actions, [target](const Action& action) { return action.target == target; });
    };
    const auto stripStack = [&](std::vector<Group>& stack) {
        for (Group& group : stack)
            strip(group);
        std::erase_if(stack, [](const Group& group) { return group.actions.empty(); });
    };
    stripStack(undoStack_);
    stripStack(redoStack_);
    for (Group& group : openGroups_)
        strip(group);
    strip(collecting_);
    emit changed();
}

void UndoManager::closeAllGroups()
{
    if (openGroups_.empty())
        return;
    if (!(openGroups_.size() == 1 && openedByEvent_))
        qCWarning(lcFoundation, "UndoManager: closing undo groups left open");
    // Each call pops one group, which ends the loop. That holds only while neither running flag is
    // set, as endUndoGrouping() then returns without popping.
    while (!openGroups_.empty())
        endUndoGrouping();
}

void UndoManager::pushUndoGroup(Group group)
{
    undoStack_.push_back(std::move(group));
    trim(undoStack_, levelsOfUndo_);
}

void UndoManager::trim(std::vector<Group>& stack, int levels)
{
    // The oldest groups are at the front: with 5 groups and 3 levels the first two are erased.
    if (levels > 0 && stack.size() > static_cast<size_t>(levels))
        stack.erase(stack.begin(), stack.end() - levels);
}

void UndoManager::scheduleEventClose()
{
    // One pending callback is enough for all registrations of an event.
    if (eventHookId_ && EndOfEventHook::isPending(eventHookId_))
        return;
    QPointer<UndoManager> self(this);
    eventHookId_ = EndOfEventHook::add(
        [self] {
            if (self)
                self->endOfEvent();
        },
        EndOfEventHook::UndoGroupingOrder);
}

void UndoManager::cancelEventClose()
{
    if (eventHookId_)
        EndOfEventHook::remove(eventHookId_);
    eventHookId_ = 0;
}

void UndoManager::endOfEvent()
{
    // The callback has already fired, so its id is forgotten before endUndoGrouping() reaches
    // cancelEventClose(), which would otherwise try to remove it.
    eventHookId_ = 0;
    // Only the event's own group closes here; explicit groups still open
    // inside it keep it open until they end.
    if (openedByEvent_ && openGroups_.size() == 1)
        endUndoGrouping();
}
