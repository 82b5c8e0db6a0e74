/*
 * Checks that work handed to the hook runs once, in a pass started by runNow() or by the event
 * loop when it has handled its events. Callbacks write their names to a log, and the log's order
 * is what the tests compare. The hook's queue is shared by the whole process, so the fixture runs
 * a pass before and after each test.
 */
#include "EndOfEventHook.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

class EndOfEventHookTest : public ::testing::Test {
protected:
    // Runs whatever was queued before, so that it cannot write into this test's passes.
    void SetUp() override { EndOfEventHook::runNow(); }
    // Leftover callbacks run while the fixture, whose log they write to, still exists.
    void TearDown() override { EndOfEventHook::runNow(); }
    std::vector<std::string> log;
};

TEST_F(EndOfEventHookTest, RunsOnceInOrderThenInTheOrderAdded)
{
    struct Entry {
        const char* name;
        int order;
    };
    const Entry entries[] = {{"late", 100}, {"first zero", 0}, {"middle", 50}, {"second zero", 0}, {"early", -5}};
    // The added order is mixed on purpose: -5 must come first, and the two zeros must keep the
    // order in which they were added.
    for (const Entry& e : entries)
        EndOfEventHook::add([this, name = e.name] { log.push_back(name); }, e.order);
    EndOfEventHook::runNow();
    EXPECT_EQ(log, (std::vector<std::string>{"early", "first zero", "second zero", "middle", "late"}));
    EndOfEventHook::runNow();
    EXPECT_EQ(log.size(), 5u);
}

TEST_F(EndOfEventHookTest, RunsWhenTheEventLoopHasHandledItsEvents)
{
    EndOfEventHook::add([this] { log.push_back("processEvents"); });
    QCoreApplication::processEvents();
    EXPECT_EQ(log, (std::vector<std::string>{"processEvents"}));

    // Scheduled from inside an event handler of a running loop.
    QEventLoop loop;
    // The inner callback is what ends the loop. If the hook did not run, the loop would go on
    // until the 30 second timer and "loop" would be missing from the log.
    QTimer::singleShot(0, &loop, [&] {
        EndOfEventHook::add([&] {
            log.push_back("loop");
            loop.quit();
        });
    });
    QTimer::singleShot(30000, &loop, [&] { loop.quit(); });  // safety net only
    loop.exec();
    EXPECT_EQ(log, (std::vector<std::string>{"processEvents", "loop"}));
}

TEST_F(EndOfEventHookTest, RemovedWorkDoesNotRun)
{
    const auto kept = EndOfEventHook::add([this] { log.push_back("kept"); });
    const auto dropped = EndOfEventHook::add([this] { log.push_back("dropped"); });
    // Ids given out are not 0, so 0 can stand for no work, as `victim` does below before it is
    // set.
    EXPECT_NE(kept, 0u);
    EXPECT_TRUE(EndOfEventHook::isPending(dropped));
    EXPECT_TRUE(EndOfEventHook::remove(dropped));
    EXPECT_FALSE(EndOfEventHook::remove(dropped));
    EXPECT_FALSE(EndOfEventHook::isPending(dropped));
    EndOfEventHook::runNow();
    EXPECT_EQ(log, (std::vector<std::string>{"kept"}));
    EXPECT_FALSE(EndOfEventHook::remove(kept));  // already ran
    EXPECT_FALSE(EndOfEventHook::remove(123456789));
}

TEST_F(EndOfEventHookTest, WorkAddedDuringAPassRunsInTheNextOne)
{
    EndOfEventHook::add([this] {
        log.push_back("outer");
        EXPECT_TRUE(EndOfEventHook::isRunning());
        // The low order -100 does not bring it into the current pass; order sorts only work within
        // one pass.
        EndOfEventHook::add([this] { log.push_back("added later"); }, -100);
    });
    EndOfEventHook::runNow();
    EXPECT_EQ(log, (std::vector<std::string>{"outer"}));
    EXPECT_FALSE(EndOfEventHook::isRunning());
    EndOfEventHook::runNow();
    EXPECT_EQ(log, (std::vector<std::string>{"outer", "added later"}));
}

TEST_F(EndOfEventHookTest, CallbacksMayCancelLaterOnesFlushAndFail)
{
    // Captured by reference, because the canceller is added before the victim's id is known.
    EndOfEventHook::Id victim = 0;
    EndOfEventHook::add(
        [&] {
            log.push_back("canceller");
            EndOfEventHook::remove(victim);
        },
        0);
    victim = EndOfEventHook::add([this] { log.push_back("victim"); }, 1);
    // The exception must not leave runNow() or stop the pass: "flusher" and "last" still have to
    // run.
    EndOfEventHook::add([] { throw std::runtime_error("broken callback"); }, 2);
    EndOfEventHook::add(
        [this] {
            log.push_back("flusher");
            EndOfEventHook::add([this] { log.push_back("flushed"); });
            // A pass inside a pass: "flushed" must run before this call returns, and "last" must
            // still run only once.
            EndOfEventHook::runNow();  // a caller that must flush now
        },
        3);
    EndOfEventHook::add([this] { log.push_back("last"); }, 4);
    EndOfEventHook::runNow();
    EXPECT_EQ(log, (std::vector<std::string>{"canceller", "flusher", "flushed", "last"}));
}

TEST_F(EndOfEventHookTest, SelfReschedulingWorkDoesNotTrapTheEventLoop)
{
    int runs = 0;
    bool stop = false;
    // Each run posts another event and queues itself again, so there is always more to do.
    // processEvents() must return all the same.
    std::function<void()> again = [&] {
        ++runs;
        QCoreApplication::postEvent(QCoreApplication::instance(), new QEvent(QEvent::User));
        if (!stop)
            EndOfEventHook::add(again);
    };
    EndOfEventHook::add(again);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    // How many runs fit into the two calls is left open.
    EXPECT_GE(runs, 1);
    // The queued copy refers to locals of this test, so it is run here for the last time, without
    // queuing another, before they go away.
    stop = true;
    EndOfEventHook::runNow();
}

}  // namespace
