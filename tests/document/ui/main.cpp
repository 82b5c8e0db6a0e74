#include <QApplication>
#include <gtest/gtest.h>

// The document's widget tests need a QApplication, never a display: test
// discovery runs this program without the test environment, so offscreen
// is the default here too.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
