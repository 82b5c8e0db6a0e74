#include <QGuiApplication>
#include <gtest/gtest.h>

// Cluttered test frames are drawn with QPainter text, which needs a GUI
// application (offscreen in tests); outside judges run through QProcess.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Test discovery runs this program without the test environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
