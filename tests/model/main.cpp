#include <QCoreApplication>
#include <QThreadPool>
#include <gtest/gtest.h>

// The model's tests drive a QCoreApplication event loop: pending changes are
// processed and delayed saves run at the end of each event.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication application(argc, argv);
    const int status = RUN_ALL_TESTS();
    // Pool threads still parked at exit make the leak checker's stop of
    // every thread fragile; let them end first.
    QThreadPool::globalInstance()->waitForDone();
    return status;
}
