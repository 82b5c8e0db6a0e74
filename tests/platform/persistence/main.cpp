#include "StoreTestModel.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <cstring>

// The object store posts its pending-change processing to the end of each
// event and its tests drive a QCoreApplication event loop.
//
// Run as "--store-crash-child=PATH" the binary is instead the child of the
// crash-safety test: it saves into PATH in a loop until it is killed.
int main(int argc, char** argv)
{
    static const char childFlag[] = "--store-crash-child=";
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], childFlag, sizeof childFlag - 1) == 0) {
            QCoreApplication application(argc, argv);
            return storetest::runCrashChild(QString::fromLocal8Bit(argv[i] + sizeof childFlag - 1));
        }
    }
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
