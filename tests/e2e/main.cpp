#include <QCoreApplication>
#include <gtest/gtest.h>

// The end-to-end tests run programs and wait for them with the event loop
// of a plain core application.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
