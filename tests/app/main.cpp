#include "QUApplication.h"

#include <gtest/gtest.h>

#include <cstdlib>

// The widget tests run inside the application object itself, so that
// action routing and quitting are what the program does.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QUApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
