#include <QCoreApplication>
#include <gtest/gtest.h>

// The tests run outside judges (curl, xmllint, python3) through QProcess,
// which wants an application object.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
