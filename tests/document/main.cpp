#include <QGuiApplication>
#include <gtest/gtest.h>

#include <cstdlib>

// The document's tests run the event loop of a GUI application without a
// display: covers are images, and pending changes are processed at the end
// of each event.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
