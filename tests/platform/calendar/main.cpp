#include <QCoreApplication>
#include <gtest/gtest.h>

// The calendar store reports outside changes through the event loop.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
