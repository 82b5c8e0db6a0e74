#include <QCoreApplication>
#include <gtest/gtest.h>

// Some tests run an outside judge through QProcess, which wants an application object.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
