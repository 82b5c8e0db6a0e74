// How a slice of main-thread work is sized by what its saves cost. The
// budgets are far from the few microseconds a case takes, so that no case
// depends on how fast it runs.

#include "SliceBudget.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

TEST(SliceBudget, leavesRoomForWhatSavingTheUnitsTakenOnIsExpectedToCost)
{
    const auto dearerThenCheaper = [](SliceBudget& b) {
        b.saved(100, 500, 500);
        b.saved(100, 10, 10);
    };
    const auto fixedPartBeyondBudget = [](SliceBudget& b) {
        b.saved(100, 1300, 1300);
        b.saved(50, 1250, 1250);
    };
    const struct {
        const char* name;
        std::function<void(SliceBudget&)> before;
        qsizetype units;
        bool room;
    } cases[] = {
        {"nothing taken on yet", {}, 0, true},
        {"guessed cost, well inside", {}, 100, true},
        {"guessed cost, past the budget", {}, 2001, false},
        {"a costly save measured", [](SliceBudget& b) { b.saved(10, 500, 500); }, 30, false},
        {"a cheap save measured", [](SliceBudget& b) { b.saved(1000, 10, 10); }, 50000, true},
        {"a save of nothing measures nothing", [](SliceBudget& b) { b.saved(0, 5000, 5000); }, 100, true},
        {"a wait for the disk left out, inside", [](SliceBudget& b) { b.saved(100, 400, 100); }, 650, true},
        {"a wait for the disk left out, past", [](SliceBudget& b) { b.saved(100, 400, 100); }, 750, false},
        {"a long wait still leaves half, inside", [](SliceBudget& b) { b.saved(100, 5000, 100); }, 450, true},
        {"a long wait still leaves half, past", [](SliceBudget& b) { b.saved(100, 5000, 100); }, 550, false},
        // 5 ms a unit, then 0.1: taken as 2.55 rather than 0.1.
        {"a cheaper save after a dearer one, inside", dearerThenCheaper, 350, true},
        {"a cheaper save after a dearer one, past", dearerThenCheaper, 450, false},
        {"a dearer save after a cheaper one counts whole",
         [](SliceBudget& b) {
             b.saved(100, 10, 10);
             b.saved(100, 500, 500);
         },
         250, false},
        // 1200 ms whatever a save holds, and 1 ms a unit: counted per
        // unit alone, not even 100 units would fit.
        {"a fixed cost beyond the budget leaves work as long as it, inside", fixedPartBeyondBudget, 1100, true},
        {"a fixed cost beyond the budget leaves work as long as it, past", fixedPartBeyondBudget, 1300, false},
        {"saves of one size tell no fixed part",
         [](SliceBudget& b) {
             b.saved(100, 1300, 1300);
             b.saved(100, 1300, 1300);
         },
         100, false},
        {"a small fixed part is left to the cost per unit",
         [](SliceBudget& b) {
             b.saved(100, 110, 110);
             b.saved(400, 410, 410);
         },
         950, false},
        {"another kind of work guessed again",
         [](SliceBudget& b) {
             b.saved(1000, 10, 10);
             b.guessSaveCost(2);
         },
         600, false},
        {"and its fixed part forgotten",
         [&](SliceBudget& b) {
             fixedPartBeyondBudget(b);
             b.guessSaveCost(2);
         },
         600, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A second, at half a millisecond a unit before any save.
        SliceBudget budget(1000, 0.5);
        if (c.before)
            c.before(budget);
        budget.start();
        EXPECT_EQ(budget.hasRoom(c.units), c.room);
    }
}

}  // namespace
