#include <QGuiApplication>
#include <gtest/gtest.h>

// The model's tests that need fonts and text documents run under a
// QGuiApplication. Test discovery runs this program without the test
// environment, so offscreen is the default here too.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
