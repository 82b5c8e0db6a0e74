#include <QCoreApplication>
#include <gtest/gtest.h>

// The Shared utilities need a QCoreApplication (event loop for streams and
// folder watching, application paths), so this folder runs its own main.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
