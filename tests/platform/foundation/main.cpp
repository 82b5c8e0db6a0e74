#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    // Event-loop hooks, user defaults and queued calls need an application
    // object; the names are left unset so the defaults' own fallbacks apply.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
