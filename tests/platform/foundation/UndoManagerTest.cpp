/*
 * Checks how an undo manager gathers registered closures into groups and replays each group as one
 * undo or redo step. Two values share the manager, and their setter registers its own reversal, so
 * undoing runs the setter again and that call registers the redo. Groups close explicitly or at
 * the end of an event, which the tests bring about by running the end-of-event hook by hand. The
 * hook is also run before and after each test, so that pending work does not cross from one to the
 * next.
 */
#include "UndoManager.h"

#include "EndOfEventHook.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// A value whose setter registers its own undo, the usual way model code
// uses the manager.
struct Value {
    // Borrowed, and must be set before the first set(), which uses it unchecked.
    UndoManager* undo = nullptr;
    int value = 0;
    // Optional and borrowed; null turns logging off.
    std::vector<std::string>* log = nullptr;

    void set(int v)
    {
        // The old value has to be taken before the assignment. Going from 0, set(1) registers
        // set(0); when undo runs that, it finds 1 and registers set(1) for redo.
        const int old = value;
        undo->registerUndo(this, [this, old] { set(old); });
        value = v;
        if (log)
            log->push_back(undo->isUndoing() ? "undoing" : undo->isRedoing() ? "redoing" : "doing");
    }
};

class UndoManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EndOfEventHook::runNow();
        a.undo = &manager;
        b.undo = &manager;
        QObject::connect(&manager, &UndoManager::changed, [this] { ++changes; });
    }
    // Runs while the manager still exists, as the fixture's members are destroyed only after
    // TearDown.
    void TearDown() override { EndOfEventHook::runNow(); }

    // The end of the current event, as the event loop would reach it.
    static void endEvent() { EndOfEventHook::runNow(); }

    UndoManager manager;
    Value a;
    Value b;
    int changes = 0;
};

TEST_F(UndoManagerTest, ExplicitGroupUndoesAndRedoesAsOneStep)
{
    // With event groups off, the explicit group is the outermost one and is complete at
    // endUndoGrouping().
    manager.setGroupsByEvent(false);
    manager.beginUndoGrouping();
    a.set(1);
    a.set(2);
    b.set(7);
    manager.endUndoGrouping();
    EXPECT_TRUE(manager.canUndo());
    EXPECT_FALSE(manager.canRedo());

    manager.undo();
    // Closures must run newest first: set(1), then set(0). In the order of registration a would
    // end at 1.
    EXPECT_EQ(a.value, 0);
    EXPECT_EQ(b.value, 0);
    EXPECT_FALSE(manager.canUndo());
    EXPECT_TRUE(manager.canRedo());

    manager.redo();
    EXPECT_EQ(a.value, 2);
    EXPECT_EQ(b.value, 7);
    manager.undo();
    EXPECT_EQ(a.value, 0);
    EXPECT_GT(changes, 0);
}

TEST_F(UndoManagerTest, GroupsByEventCloseAtTheEndOfEachEvent)
{
    a.set(1);
    a.set(2);
    // Two registrations in one event share a group, so the level is 1 and not 2.
    EXPECT_EQ(manager.groupingLevel(), 1);
    endEvent();
    EXPECT_EQ(manager.groupingLevel(), 0);
    a.set(3);
    QCoreApplication::processEvents();  // a real pass of the event loop
    EXPECT_EQ(manager.groupingLevel(), 0);

    // The first event took a from 0 to 2 and the second from 2 to 3, so the steps back are 2 and
    // then 0.
    manager.undo();
    EXPECT_EQ(a.value, 2);
    manager.undo();
    EXPECT_EQ(a.value, 0);
    EXPECT_FALSE(manager.canUndo());
    manager.redo();
    EXPECT_EQ(a.value, 2);
    manager.redo();
    EXPECT_EQ(a.value, 3);
    EXPECT_FALSE(manager.canRedo());
}

TEST_F(UndoManagerTest, ExplicitGroupKeepsTheEventGroupOpenAcrossEvents)
{
    a.set(1);  // opens the event's group
    manager.beginUndoGrouping();
    a.set(2);
    endEvent();
    // The event's group and the explicit one inside it are both open; the end of the event may not
    // close the outer one first.
    EXPECT_EQ(manager.groupingLevel(), 2);
    a.set(3);
    manager.endUndoGrouping();
    EXPECT_EQ(manager.groupingLevel(), 1);
    endEvent();
    EXPECT_EQ(manager.groupingLevel(), 0);
    // All three changes ended up in a single step, so one undo goes from 3 straight to 0.
    manager.undo();
    EXPECT_EQ(a.value, 0);
    EXPECT_FALSE(manager.canUndo());
}

TEST_F(UndoManagerTest, UndoClosesTheOpenGroupFirst)
{
    a.set(1);
    a.set(2);
    EXPECT_TRUE(manager.canUndo());
    manager.undo();  // same event: the group is still open
    EXPECT_EQ(a.value, 0);
    EXPECT_EQ(manager.groupingLevel(), 0);
    manager.redo();
    EXPECT_EQ(a.value, 2);
}

TEST_F(UndoManagerTest, NewChangeClearsRedo)
{
    a.set(1);
    endEvent();
    manager.undo();
    EXPECT_TRUE(manager.canRedo());
    // Drops the redo that would have led to 1, so the redo at the end gives 5.
    a.set(5);
    EXPECT_FALSE(manager.canRedo());
    endEvent();
    manager.undo();
    EXPECT_EQ(a.value, 0);
    manager.redo();
    EXPECT_EQ(a.value, 5);
}

TEST_F(UndoManagerTest, ClosuresSeeWhetherTheyUndoOrRedo)
{
    std::vector<std::string> log;
    a.log = &log;
    a.set(1);
    endEvent();
    manager.undo();
    manager.redo();
    EXPECT_EQ(log, (std::vector<std::string>{"doing", "undoing", "redoing"}));
    EXPECT_FALSE(manager.isUndoing());
    EXPECT_FALSE(manager.isRedoing());
}

TEST_F(UndoManagerTest, ActionNamesFollowTheirGroups)
{
    a.set(1);
    manager.setActionName("Typing");
    EXPECT_EQ(manager.undoActionName(), "Typing");
    endEvent();
    b.set(2);
    manager.setActionName("Rating");
    endEvent();
    EXPECT_EQ(manager.undoActionName(), "Rating");
    manager.undo();
    // The name moves with its group: undoing the second group offers its name for redo and
    // uncovers the first one's.
    EXPECT_EQ(manager.undoActionName(), "Typing");
    EXPECT_EQ(manager.redoActionName(), "Rating");
    manager.redo();
    EXPECT_EQ(manager.undoActionName(), "Rating");
    EXPECT_TRUE(manager.redoActionName().isEmpty());
    // Naming after the group closed names the last group.
    manager.setActionName("Change Rating");
    EXPECT_EQ(manager.undoActionName(), "Change Rating");
}

TEST_F(UndoManagerTest, DisabledRegistrationIsIgnoredAndNests)
{
    manager.disableUndoRegistration();
    manager.disableUndoRegistration();
    a.set(1);
    manager.enableUndoRegistration();
    // Disabling is counted: two calls less one leaves registration off, so the next set() is not
    // recorded either.
    EXPECT_FALSE(manager.isUndoRegistrationEnabled());
    a.set(2);
    manager.enableUndoRegistration();
    EXPECT_TRUE(manager.isUndoRegistrationEnabled());
    EXPECT_FALSE(manager.canUndo());
    manager.enableUndoRegistration();  // unbalanced: ignored
    EXPECT_TRUE(manager.isUndoRegistrationEnabled());
    a.set(3);
    endEvent();
    manager.undo();
    // Only the change from 2 to 3 was recorded, so undo stops at 2.
    EXPECT_EQ(a.value, 2);
}

TEST_F(UndoManagerTest, LevelsOfUndoDropTheOldestGroups)
{
    manager.setLevelsOfUndo(2);
    for (int v = 1; v <= 4; ++v) {
        a.set(v);
        endEvent();
    }
    // The four groups would restore 0, 1, 2 and 3. A limit of two keeps the last two, so undo goes
    // to 3 and then 2.
    manager.undo();
    manager.undo();
    EXPECT_EQ(a.value, 2);
    EXPECT_FALSE(manager.canUndo());
    manager.redo();
    manager.redo();
    EXPECT_EQ(a.value, 4);
    // Lowering the limit trims existing steps at once: of the two, only the one from 4 back to 3
    // remains.
    manager.setLevelsOfUndo(1);
    manager.undo();
    EXPECT_FALSE(manager.canUndo());
    EXPECT_EQ(a.value, 3);
}

TEST_F(UndoManagerTest, RemovingActionsByTargetAndAll)
{
    a.set(1);
    b.set(1);
    endEvent();
    a.set(2);  // a group with only a's action
    endEvent();
    // Takes a's closures out of both groups. The second group is then empty and has to vanish, or
    // the undo below would be spent on it and b would stay 1.
    manager.removeAllActionsWithTarget(&a);
    EXPECT_TRUE(manager.canUndo());
    manager.undo();
    EXPECT_EQ(a.value, 2);
    EXPECT_EQ(b.value, 0);
    EXPECT_FALSE(manager.canUndo());

    // Redo, a fresh change and disabled registration give removeAllActions() a finished step, an
    // open event group and a disable count to reset.
    manager.redo();
    a.set(9);
    manager.disableUndoRegistration();
    manager.removeAllActions();
    EXPECT_FALSE(manager.canUndo());
    EXPECT_FALSE(manager.canRedo());
    EXPECT_EQ(manager.groupingLevel(), 0);
    EXPECT_TRUE(manager.isUndoRegistrationEnabled());
    endEvent();  // the cancelled event group must not come back
    EXPECT_FALSE(manager.canUndo());
}

TEST_F(UndoManagerTest, WithoutEventGroupsEachRegistrationIsAStep)
{
    manager.setGroupsByEvent(false);
    a.set(1);
    a.set(2);
    // With no group open, each registration forms a complete group of its own, so the level stays
    // 0.
    EXPECT_EQ(manager.groupingLevel(), 0);
    manager.undo();
    EXPECT_EQ(a.value, 1);
    manager.undo();
    EXPECT_EQ(a.value, 0);
}

TEST_F(UndoManagerTest, MisuseIsHarmless)
{
    manager.endUndoGrouping();  // nothing open
    manager.undo();  // nothing to undo
    manager.redo();
    manager.registerUndo(&a, {});  // empty closure
    EXPECT_FALSE(manager.canUndo());

    // Empty groups leave nothing behind.
    manager.beginUndoGrouping();
    manager.endUndoGrouping();
    EXPECT_FALSE(manager.canUndo());

    // An undo asked for from inside an undo is refused.
    manager.registerUndo(&a, [this] { manager.undo(); });
    endEvent();
    // The closure calls undo() while this undo is running. The inner call has to return without
    // starting another step.
    manager.undo();
    EXPECT_FALSE(manager.canUndo());

    // The manager may go before its end-of-event work.
    auto doomed = std::make_unique<UndoManager>();
    // Opens an event group, which leaves work due at the end of the event. After reset() that work
    // must not reach the destroyed manager.
    doomed->registerUndo(&a, [] {});
    doomed.reset();
    endEvent();
}

}  // namespace
