/*
 * Raises real signals in the test process and checks how a notifier answers: the first becomes one
 * quitRequested emission from the event loop, and a repeat before the loop runs kills the process.
 */
#include "QuitSignalNotifier.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <csignal>

namespace {

TEST(QuitSignalNotifier, EachQuitSignalIsToldOnTheEventLoop)
{
    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(QuitSignalNotifier::signalName(signalNumber).toStdString());
        // Rebuilt each round, since a notifier made while another lives is inactive.
        QuitSignalNotifier notifier;
        ASSERT_TRUE(notifier.isActive());
        QSignalSpy quit(&notifier, &QuitSignalNotifier::quitRequested);
        ASSERT_EQ(std::raise(signalNumber), 0);
        EXPECT_TRUE(quit.isEmpty()) << "told on the event loop, not inside the handler";
        ASSERT_TRUE(quit.wait(10000));
        ASSERT_EQ(quit.size(), 1);
        EXPECT_EQ(quit.first().first().toInt(), signalNumber);
    }
}

TEST(QuitSignalNotifier, OneNotifierHasTheSignalsAtATime)
{
    QuitSignalNotifier first;
    EXPECT_TRUE(first.isActive());
    QuitSignalNotifier second;
    EXPECT_FALSE(second.isActive());
}

TEST(QuitSignalNotifierDeathTest, ASecondSignalWhileTheQuitRunsEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // No event loop runs here, so the first signal stays unanswered; surviving the second would
    // reach _Exit(0), which fails KilledBySignal.
    EXPECT_EXIT(
        {
            QuitSignalNotifier notifier;
            std::raise(SIGTERM);  // the orderly quit, not yet begun
            std::raise(SIGTERM);  // impatience
            std::_Exit(0);
        },
        testing::KilledBySignal(SIGTERM), "");
}

}  // namespace
