#include <QCoreApplication>
#include <gtest/gtest.h>

// The model's tests drive a QCoreApplication event loop: pending changes are
// processed and delayed saves run at the end of each event.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
