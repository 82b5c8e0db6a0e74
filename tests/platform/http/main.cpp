#include "HttpTestServer.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

// The loader hands results back through the event loop, so this folder
// runs its own main with a QCoreApplication.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication application(argc, argv);
    const int result = RUN_ALL_TESTS();
    HttpTestServer::shutdown();
    return result;
}
