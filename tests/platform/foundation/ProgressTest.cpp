/*
 * Checks a progress counter that is updated from worker threads: its fraction, its signals,
 * waiting for cancellation and the shares of children. A changed signal is followed by silence
 * until someone reads the progress again, so the tests that count signals depend on where their
 * reads stand. Counts travel from child to parent, while cancelling travels from parent to child
 * only. Apart from one object made to be refused, all are held through shared pointers from
 * create() or makeChild().
 */
#include "Progress.h"

#include <QCoreApplication>
#include <QObject>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// A total of zero or less means indeterminate, and a negative total reads back as 0. The completed
// count is kept as given and only the fraction is held between 0 and 1: 9 of 4 still reads as 9
// but gives 1.0, and -2 of 4 gives 0.0.
TEST(Progress, FractionOfUnits)
{
    const struct {
        qint64 completed;
        qint64 total;
        double fraction;
        bool indeterminate;
    } cases[] = {
        {0, 0, 0.0, true},   {5, 0, 0.0, true},  {7, -3, 0.0, true}, {0, 4, 0.0, false},
        {1, 4, 0.25, false}, {4, 4, 1.0, false}, {9, 4, 1.0, false}, {-2, 4, 0.0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.completed) + " of " + std::to_string(c.total));
        const auto progress = Progress::create(c.total);
        progress->setCompletedUnitCount(c.completed);
        EXPECT_EQ(progress->completedUnitCount(), c.completed);
        EXPECT_EQ(progress->totalUnitCount(), std::max<qint64>(c.total, 0));
        EXPECT_DOUBLE_EQ(progress->fractionCompleted(), c.fraction);
        EXPECT_EQ(progress->isIndeterminate(), c.indeterminate);
    }
}

TEST(Progress, WorkersAddingAtOnceLoseNoUnitAndSignalsStayFew)
{
    constexpr int workers = 8;
    constexpr int unitsEach = 5000;
    // Eight workers adding 5000 single units must end at exactly 40000; two additions that
    // overwrote each other would leave the count lower.
    const auto progress = Progress::create(workers * unitsEach);
    std::atomic<int> emitted{0};
    // Runs on whichever worker made the change.
    QObject::connect(progress.get(), &Progress::changed, [&emitted] { ++emitted; });

    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    // Reading while the workers write lets further signals through and checks the bounds in the
    // middle of the work, not just at its end.
    std::thread watcher([&] {
        while (!done) {
            const Progress::State state = progress->state();
            ++reads;
            EXPECT_GE(state.completedUnitCount, 0);
            EXPECT_LE(state.completedUnitCount, workers * unitsEach);
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w) {
        threads.emplace_back([&progress, w] {
            for (int i = 0; i < unitsEach; ++i) {
                progress->addCompletedUnitCount();
                if (i % 1000 == 0)
                    progress->setStatusText(QStringLiteral("worker %1 at %2").arg(w).arg(i));
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    // The watcher stops only after the workers are done, and it is joined before the number of
    // reads is compared, so no read is missing from it.
    done = true;
    watcher.join();

    EXPECT_EQ(progress->completedUnitCount(), workers * unitsEach);
    EXPECT_DOUBLE_EQ(progress->fractionCompleted(), 1.0);
    // Coalesced: one signal at first, then at most one per read.
    EXPECT_GE(emitted.load(), 1);
    // With 3 reads, for example, no more than 4 signals may have been sent.
    EXPECT_LE(emitted.load(), reads.load() + 1);
}

TEST(Progress, ChangedIsSentAgainOnlyAfterARead)
{
    const auto progress = Progress::create(100);
    int emitted = 0;
    QObject::connect(progress.get(), &Progress::changed, [&emitted] { ++emitted; });

    for (int i = 1; i <= 50; ++i)
        progress->setCompletedUnitCount(i);
    EXPECT_EQ(emitted, 1);
    progress->setCompletedUnitCount(50);  // no change, no signal even when armed
    // This read allows the next signal. Setting 50 again changes nothing and does not use it up,
    // so the status text below is what gets announced.
    EXPECT_EQ(progress->completedUnitCount(), 50);
    progress->setCompletedUnitCount(50);
    EXPECT_EQ(emitted, 1);
    progress->setStatusText(QStringLiteral("Loading covers"));
    EXPECT_EQ(emitted, 2);
    // Nothing was read since the status text changed, so this change stays silent.
    progress->setTotalUnitCount(200);
    EXPECT_EQ(emitted, 2);
    // Reading the text counts as a read too, which is why the cancel after it is signalled.
    EXPECT_EQ(progress->statusText(), QStringLiteral("Loading covers"));
    progress->cancel();
    EXPECT_EQ(emitted, 3);
}

TEST(Progress, CancelWakesAWaiterAtOnce)
{
    const auto progress = Progress::create();
    EXPECT_FALSE(progress->waitForCancellation(1ms));
    EXPECT_FALSE(progress->isCancelled());

    std::atomic<bool> waiting{false};
    // A plain bool is enough here, because it is read only after the join. The waiting flag is
    // polled while the thread runs and has to be atomic.
    bool woken = false;
    // An hour is far beyond any test's time-out: only the cancel can end
    // this wait.
    std::thread waiter([&] {
        waiting = true;
        woken = progress->waitForCancellation(1h);
    });
    // The cancel may still come just before the wait begins. The wait must then return at once, so
    // the test does not depend on that timing.
    while (!waiting)
        std::this_thread::yield();
    progress->cancel();
    waiter.join();
    EXPECT_TRUE(woken);
    EXPECT_TRUE(progress->isCancelled());
    EXPECT_TRUE(progress->state().cancelled);

    // Once cancelled, waits end before they begin.
    EXPECT_TRUE(progress->waitForCancellation(1h));
}

// Naming a receiver lets Qt compare threads at each emission: a signal sent by the worker is
// queued for the thread the receiver lives on.
TEST(Progress, SignalsFromAWorkerArriveQueuedOnTheReceiversThread)
{
    const auto progress = Progress::create(10);
    QObject receiver;  // lives on this (the main) thread
    QThread* const mainThread = QThread::currentThread();
    bool changedOnMain = true;
    int changes = 0;
    int cancels = 0;
    Progress::State last;
    QObject::connect(progress.get(), &Progress::changed, &receiver, [&] {
        changedOnMain = changedOnMain && QThread::currentThread() == mainThread;
        ++changes;
        // Reading the state here also lets the next change be signalled.
        last = progress->state();
    });
    QObject::connect(progress.get(), &Progress::cancelled, &receiver, [&] {
        changedOnMain = changedOnMain && QThread::currentThread() == mainThread;
        ++cancels;
    });

    std::thread worker([&] {
        for (int i = 1; i <= 10; ++i)
            progress->setCompletedUnitCount(i);
        progress->setStatusText(QStringLiteral("Done"));
        progress->cancel();
        // A second cancel must not send the signal again.
        progress->cancel();
    });
    worker.join();
    // Nothing is delivered until this thread's event loop runs.
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(cancels, 0);
    // qWaitFor() runs the event loop until the condition holds or a minute has passed.
    EXPECT_TRUE(QTest::qWaitFor([&] { return cancels == 1 && last.cancelled; }, 60000));
    EXPECT_TRUE(changedOnMain);
    EXPECT_GE(changes, 1);
    EXPECT_EQ(cancels, 1);
    // The handler reads the state as it is on delivery, not as it was on emission, so even one
    // delivery after the join sees the final values.
    EXPECT_EQ(last.completedUnitCount, 10);
    EXPECT_EQ(last.statusText, QStringLiteral("Done"));
}

// The children stand for 60 and 30 of the parent's 100 units, and 10 are its own. With 500 of 1000
// downloaded the parent has 10 + 30 = 40. At 2000 of 1000 the child counts as full and adds 60,
// not 120.
TEST(Progress, ChildrenCountTheirShareOfTheParent)
{
    const auto parent = Progress::create(100);
    const auto download = parent->makeChild(60);
    auto decode = parent->makeChild(30);
    download->setTotalUnitCount(1000);
    parent->addCompletedUnitCount(10);  // the parent's own step

    const struct {
        qint64 downloaded;
        qint64 decoded;
        qint64 parentCompleted;
    } steps[] = {
        {0, 0, 10}, {500, 0, 40}, {1000, 0, 70}, {1000, 1, 70}, {2000, 1, 70},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(std::to_string(s.downloaded) + "/" + std::to_string(s.decoded));
        download->setCompletedUnitCount(s.downloaded);
        decode->setCompletedUnitCount(s.decoded);  // indeterminate: counts nothing yet
        EXPECT_EQ(parent->completedUnitCount(), s.parentCompleted);
    }
    // The count of 1 set in the loop was kept, so a total of 3 makes it a third: 70 + 30 / 3 = 80.
    decode->setTotalUnitCount(3);
    EXPECT_EQ(parent->completedUnitCount(), 80);
    decode->setCompletedUnitCount(3);
    EXPECT_EQ(parent->completedUnitCount(), 100);
    // A finished child that is let go keeps its share counted.
    decode.reset();
    EXPECT_EQ(parent->completedUnitCount(), 100);

    // Grandchildren report through their parent.
    const auto root = Progress::create(10);
    const auto middle = root->makeChild(10);
    middle->setTotalUnitCount(2);
    const auto leaf = middle->makeChild(2);
    leaf->setTotalUnitCount(4);
    leaf->setCompletedUnitCount(2);
    // Half of the leaf is 1 of the middle's 2 units, which is half of the middle and so 5 of the
    // root's 10.
    EXPECT_EQ(middle->completedUnitCount(), 1);
    EXPECT_EQ(root->completedUnitCount(), 5);
}

TEST(Progress, CancellingReachesChildrenNotParents)
{
    const auto parent = Progress::create();
    const auto first = parent->makeChild(1);
    const auto second = parent->makeChild(1);
    first->cancel();
    EXPECT_FALSE(parent->isCancelled());
    EXPECT_FALSE(second->isCancelled());
    parent->cancel();
    EXPECT_TRUE(second->isCancelled());
    EXPECT_TRUE(second->waitForCancellation(1h));
    // A child made after the cancel starts out cancelled, so late work does not run on.
    EXPECT_TRUE(parent->makeChild(1)->isCancelled());

    // This one was not made by create(), and makeChild() refuses it by throwing.
    Progress unshared;
    EXPECT_THROW(unshared.makeChild(1), std::logic_error);
}

}  // namespace

namespace {

// The flag hides the fraction but leaves the counts alone, so clearing it brings back 4 / 10 =
// 0.4.
TEST(Progress, IndeterminateFlagKeepsTheCountsAndFinishSignalsOnce)
{
    const auto progress = Progress::create(10);
    progress->setCompletedUnitCount(4);
    int changes = 0;
    int finishes = 0;
    QObject::connect(progress.get(), &Progress::changed, [&] { ++changes; });
    QObject::connect(progress.get(), &Progress::finished, [&] { ++finishes; });

    // Each step is read first, as a watcher would, so that it is told.
    progress->state();
    progress->setIndeterminate(true);
    EXPECT_EQ(changes, 1);
    Progress::State state = progress->state();
    EXPECT_TRUE(state.isIndeterminate());
    EXPECT_EQ(state.completedUnitCount, 4);
    EXPECT_DOUBLE_EQ(state.fractionCompleted(), 0.0) << "no fraction while indeterminate";

    // The state was read just before, so a signal could be sent; it stays away only because the
    // value is the same.
    progress->setIndeterminate(true);
    EXPECT_EQ(changes, 1) << "unchanged: nothing to tell";
    progress->setIndeterminate(false);
    EXPECT_EQ(changes, 2);
    EXPECT_DOUBLE_EQ(progress->fractionCompleted(), 0.4);

    EXPECT_FALSE(progress->isFinished());
    progress->finish();
    // Finishing twice is allowed and must send finished only once.
    progress->finish();
    EXPECT_TRUE(progress->isFinished());
    EXPECT_TRUE(progress->state().finished);
    EXPECT_EQ(finishes, 1);
    EXPECT_FALSE(progress->isCancelled()) << "finishing is not cancelling";
}

}  // namespace
