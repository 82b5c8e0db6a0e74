#include <QCoreApplication>
#include <gtest/gtest.h>

// Hand-overs without blocking answer through the event loop.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
