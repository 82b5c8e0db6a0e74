#include "MainWindow.h"

#include <gtest/gtest.h>

TEST(MainWindow, CarriesTheApplicationTitle)
{
    MainWindow window;
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Quindle Library 2"));
}
