#include <QCoreApplication>
#include <gtest/gtest.h>

// The object store posts its pending-change processing to the end of each
// event and its tests drive a QCoreApplication event loop.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
