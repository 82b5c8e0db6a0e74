// A Bluetooth scanner end to end: the application's own start-up in the
// test process, its system bus pointed at bluetoothd's stand-in
// (python3-dbusmock's BlueZ template), the test playing the rest of
// bluetoothd and the scanner.

#include "ApplicationMain.h"
#include "BluezMock.h"
#include "LibraryWindow.h"
#include "MainRoad.h"
#include "WindowDriving.h"

#include <QAction>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using namespace e2e;

constexpr int WaitMs = 60000;
constexpr quint32 CordlessClass = 5u << 8;
const QString ScannerAddress = QStringLiteral("00:11:22:33:44:55");

// bluetoothd's stand-in with one adapter and one cordless scanner in
// range, not paired yet, whose pairing succeeds; the scanner's path.
void startBluetooth(testsupport::BluezMock& mock, QString& scanner)
{
    ASSERT_TRUE(mock.start()) << mock.problem().toStdString();
    ASSERT_FALSE(mock.addAdapter().isEmpty());
    scanner = mock.addDevice(ScannerAddress, QStringLiteral("Cordless"), CordlessClass);
    ASSERT_FALSE(scanner.isEmpty());
    ASSERT_TRUE(mock.setPairAnswer(scanner));
}

// Scanning turned on from the Window menu: the sheet searches, pairs the
// scanner (the test answering for bluetoothd), and goes once the scanner's
// serial port is connected. The scanner's end of the connection.
void pairScanner(LibraryWindow& window, testsupport::BluezMock& mock, const QString& scanner, int& scannerEnd)
{
    QAction* toggle = menuItem(window, QStringLiteral("Enable Bluetooth Scanning\u2026"));
    ASSERT_NE(toggle, nullptr);
    toggle->trigger();
    // No scanner is paired: the sheet asks for one while it is searched for.
    ASSERT_TRUE(
        testsupport::eventually([] { return control<QWidget>(QStringLiteral("addScannerView")) != nullptr; }, WaitMs));
    ASSERT_NE(menuItem(window, QStringLiteral("Disable Bluetooth Scanning")), nullptr);
    ASSERT_TRUE(
        testsupport::eventually([&] { return !mock.methodCalls(scanner, QStringLiteral("Pair")).isEmpty(); }, WaitMs));

    // bluetoothd asks the agent of whoever paired for the PIN.
    const QString application = QDBusConnection::systemBus().baseService();
    const QDBusMessage pin =
        mock.callAgent(application, QStringLiteral("RequestPinCode"), {QVariant::fromValue(QDBusObjectPath(scanner))});
    ASSERT_EQ(pin.type(), QDBusMessage::ReplyMessage) << pin.errorMessage().toStdString();
    EXPECT_EQ(pin.arguments().value(0).toString(), QStringLiteral("4862"));

    ASSERT_TRUE(testsupport::eventually(
        [&] { return !mock.methodCalls(scanner, QStringLiteral("ConnectProfile")).isEmpty(); }, WaitMs));
    scannerEnd =
        mock.openSerialConnection(application, QStringLiteral("/org/quindle/library/bluetooth/serialport"), scanner);
    ASSERT_GE(scannerEnd, 0);
    // Connected: the sheet goes by itself.
    ASSERT_TRUE(
        testsupport::eventually([] { return control<QWidget>(QStringLiteral("addScannerView")) == nullptr; }, WaitMs));
}

// Ends the run as a user would: a sheet a failed step left open is
// dismissed first, then the window closes, which quits. A window that
// stays open fails the case and ends the run instead of leaving it
// waiting.
void closeWindow(LibraryWindow& window)
{
    for (QDialog* sheet : window.findChildren<QDialog*>()) {
        if (sheet->isVisible())
            sheet->reject();
    }
    if (!window.close()) {
        ADD_FAILURE() << "the window did not close";
        QCoreApplication::exit(1);
    }
}

TEST(BluetoothScanningEndToEnd, APairedScannerReadingABookMakesAnItem)
{
    ASSERT_TRUE(testsupport::haveProgram(QStringLiteral("sqlite3"))) << "needs sqlite3 (scripts/setup installs it)";
    // The bus goes first: Qt keeps the system bus a process first opens,
    // and the application's start-up may open it (the network's
    // reachability is read over it). bluetoothd's stand-in joins the bus
    // once there is an application object whose event loop can wait for it.
    testsupport::BluezMock mock(testsupport::BluezMock::Start::Later);
    ASSERT_FALSE(mock.address().isEmpty()) << mock.problem().toStdString();
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", mock.address().toLocal8Bit());

    MainRoad road;
    ASSERT_NO_FATAL_FAILURE(road.importCatalogue());
    road.enterHome();

    QByteArray programName("quindle-library-2");
    char* arguments[] = {programName.data(), nullptr};
    int count = 1;
    int scannerEnd = -1;
    bool itemMade = false;
    const int status = runApplication(count, arguments, [&](LibraryWindow& window) {
        QTimer::singleShot(0, &window, [&] {
            QString scanner;
            startBluetooth(mock, scanner);
            if (!::testing::Test::HasFatalFailure())
                pairScanner(window, mock, scanner, scannerEnd);
            if (::testing::Test::HasFatalFailure()) {
                closeWindow(window);
                return;
            }
            const QByteArray line = BookISBN13.toLatin1() + "\r\n";
            EXPECT_EQ(::write(scannerEnd, line.constData(), size_t(line.size())), line.size());
            // The sqlite3 shell reads the library now and then while the
            // lookup runs.
            QElapsedTimer sinceQuery;
            sinceQuery.start();
            itemMade = testsupport::eventually(
                [&] {
                    if (sinceQuery.elapsed() < 500)
                        return false;
                    sinceQuery.restart();
                    return !road.itemsTitled(BookTitle).isEmpty();
                },
                WaitMs);
            closeWindow(window);
        });
    });
    if (scannerEnd >= 0)
        ::close(scannerEnd);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(itemMade) << "no item titled " << BookTitle.toStdString();
    EXPECT_EQ(testsupport::readFile(road.scanLogPath()), (BookISBN13 + u'\n').toUtf8());
    EXPECT_EQ(road.itemCount(), 1);
}

}  // namespace
