/*
 * Checks over a D-Bus of the test's own how a later launch and an outside scanner reach the
 * running copy. A SingleInstance registered on one connection plays the running copy, and the
 * caller works in a second thread on a connection named "later". The running copy is served by the
 * test's own thread, which therefore keeps turning its event loop until the caller is done. What
 * arrives is collected by the handlers and compared afterwards, and the remaining tests cover the
 * refusals: no running copy, no connection, and a name already taken.
 */
#include "PrivateBus.h"
#include "SingleInstance.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDir>
#include <QThread>

#include <atomic>
#include <functional>

namespace {

using testsupport::PrivateBus;

class SingleInstanceTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The skip comes before the assertion, so a machine without the program reports a skipped
        // test and not a failed one.
        if (!testsupport::haveProgram(QStringLiteral("dbus-daemon")))
            GTEST_SKIP() << "needs dbus-daemon (package dbus)";
        ASSERT_TRUE(bus.isRunning());
    }

    // Runs `work` in a thread of its own with a connection of its own (a
    // later launch, an outside scanner), while this thread's event loop
    // lets the running copy answer.
    void fromAnotherThread(const std::function<void(const QDBusConnection&)>& work)
    {
        // Atomic because the worker sets it while this thread polls it.
        std::atomic<bool> done = false;
        const QString address = bus.address();
        QThread* thread = QThread::create([&] {
            {
                // The inner block ends the local connection object before disconnectFromBus drops
                // the name, since a QDBusConnection still alive would keep the connection open.
                QDBusConnection connection = QDBusConnection::connectToBus(address, QStringLiteral("later"));
                work(connection);
            }
            QDBusConnection::disconnectFromBus(QStringLiteral("later"));
            done = true;
        });
        thread->start();
        // Waiting with wait() alone would block this thread's event loop and leave the caller's
        // request unanswered; wait() follows once the work is over and just sees the thread end.
        while (!done)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        thread->wait();
        delete thread;
    }
    bool handOffFromAnotherThread(const QStringList& arguments)
    {
        bool handedOff = false;
        fromAnotherThread([&](const QDBusConnection& connection) {
            // A plain bool is enough here: it is read after fromAnotherThread has joined the
            // worker.
            handedOff = SingleInstance::handOffToRunningCopy(arguments, connection);
        });
        return handedOff;
    }
    // By the clock: a turn of the loop with nothing to do returns at once.
    static void spinUntil(const std::function<bool()>& condition) { testsupport::eventually(condition, 30000); }

    PrivateBus bus;
};

TEST_F(SingleInstanceTest, LaterLaunchHandsItsArgumentsToTheRunningCopy)
{
    QList<QStringList> received;
    SingleInstance running([&received](const QStringList& arguments) { received.append(arguments); },
                           bus.connect(QStringLiteral("running")));
    QString error;
    ASSERT_TRUE(running.registerAsRunningCopy(&error)) << error.toStdString();

    // Four arguments go in and three are expected out: the option is dropped, the relative path
    // becomes absolute against the current directory, and the product address and the absolute
    // path stay as they are.
    ASSERT_TRUE(handOffFromAnotherThread({QStringLiteral("-platform"), QStringLiteral("relative/AB.quindle2book"),
                                          QStringLiteral("quindlelibrary2:0140449132"), QStringLiteral("/abs/x.txt")}));
    spinUntil([&received] { return !received.isEmpty(); });
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(received.first(),
              (QStringList{QDir::current().absoluteFilePath(QStringLiteral("relative/AB.quindle2book")),
                           QStringLiteral("quindlelibrary2:0140449132"), QStringLiteral("/abs/x.txt")}));
}

TEST_F(SingleInstanceTest, StringsOfOutsideScannersReachTheBarcodeHandler)
{
    QStringList scanned;
    SingleInstance running({}, bus.connect(QStringLiteral("running")));
    running.setBarcodeHandler([&scanned](const QString& string) { scanned.append(string); });
    ASSERT_TRUE(running.registerAsRunningCopy());

    fromAnotherThread([](const QDBusConnection& connection) {
        QDBusMessage call =
            QDBusMessage::createMethodCall(SingleInstance::ServiceName, SingleInstance::ApplicationPath,
                                           SingleInstance::ApplicationInterface, SingleInstance::ProcessBarcodeMethod);
        call << QStringLiteral("036000291452");
        EXPECT_EQ(connection.call(call).type(), QDBusMessage::ReplyMessage);
    });
    spinUntil([&scanned] { return !scanned.isEmpty(); });
    EXPECT_EQ(scanned, QStringList{QStringLiteral("036000291452")});
}

TEST_F(SingleInstanceTest, WithoutARunningCopyNothingIsHandedOff)
{
    EXPECT_FALSE(handOffFromAnotherThread({QStringLiteral("quindlelibrary2:0140449132")}));
    QDBusConnection unconnected =
        QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("nowhere"));
    // A connection that could not be made gives the same plain false as a bus without a running
    // copy.
    EXPECT_FALSE(SingleInstance::handOffToRunningCopy({}, unconnected));
    QDBusConnection::disconnectFromBus(QStringLiteral("nowhere"));
}

TEST_F(SingleInstanceTest, ASecondCopyCannotClaimTheName)
{
    SingleInstance first({}, bus.connect(QStringLiteral("first")));
    SingleInstance second({}, bus.connect(QStringLiteral("second")));
    ASSERT_TRUE(first.registerAsRunningCopy());
    QString error;
    EXPECT_FALSE(second.registerAsRunningCopy(&error));
    EXPECT_FALSE(error.isEmpty());
}

}  // namespace
