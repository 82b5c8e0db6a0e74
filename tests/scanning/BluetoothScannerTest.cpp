// Bluetooth serial scanners: which devices are scanners, the PINs they pair
// with, and a connection handed over as a descriptor (one end of a socket
// pair here, as bluetoothd hands the RFCOMM socket) read into codes and
// acknowledged.

#include "BKBluetoothScannerInterface.h"
#include "BluetoothSerialSocket.h"
#include "RecordingScannerHost.h"
#include "TestSupport.h"

#include <QSignalSpy>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

using testsupport::eventually;

namespace {

// Class of device from major and minor device class.
constexpr quint32 deviceClass(quint32 major, quint32 minor)
{
    // The minor class starts at bit 2, above the two format bits: deviceClass(1, 5) is 0x100 +
    // 0x14 = 0x114.
    return (major << 8) | (minor << 2);
}

// The scanner's end of a serial connection.
class ScannerEnd {
public:
    ScannerEnd()
    {
        // Tests hand the first descriptor to a BluetoothSerialSocket, and this class closes only
        // the second.
        int ends[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        ours = ends[0];
        scanner = ends[1];
    }
    ~ScannerEnd()
    {
        if (scanner >= 0)
            ::close(scanner);
    }
    void send(const QByteArray& bytes) { EXPECT_EQ(::write(scanner, bytes.constData(), bytes.size()), bytes.size()); }
    // Takes the bytes waiting now without blocking, so tests call it repeatedly until the expected
    // reply has come.
    QByteArray received()
    {
        QByteArray all;
        char buffer[256];
        for (ssize_t n; (n = ::recv(scanner, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
            all.append(buffer, n);
        return all;
    }
    void hangUp()
    {
        ::close(scanner);
        // Marks the end as closed. Otherwise the destructor would close the same number again,
        // which might by then belong to another open descriptor.
        scanner = -1;
    }

    int ours = -1;
    int scanner = -1;
};

}  // namespace

TEST(BluetoothScanners, whichDevicesAreScannersOfWhichFamily)
{
    using Type = BKBluetoothScannerInterface::ScannerType;
    struct Case {
        quint32 classOfDevice;
        const char* name;
        Type type;
    };
    // Class and name must both fit. The pen rows differ in one of the two at a time: minor class 4
    // fails with the right name, and OPN2001 fails with the right class. Among cordless names,
    // "Flic Cordless" passes but "Cordless Mouse" does not, and a numeric name needs twelve digits
    // before the dot, not eleven.
    const Case cases[] = {
        {deviceClass(1, 5), "OPN2002_1234", Type::PenScanner},
        {deviceClass(1, 4), "OPN2002_1234", Type::NotAScanner},
        {deviceClass(1, 5), "OPN2001", Type::NotAScanner},
        {deviceClass(5, 0), "Cordless", Type::CordlessScanner},
        {deviceClass(5, 0), "Flic Cordless", Type::CordlessScanner},
        {deviceClass(5, 0), "My LaserChamp 2", Type::CordlessScanner},
        {deviceClass(5, 0), "123456789012.345", Type::CordlessScanner},
        {deviceClass(5, 0), "12345678901.345", Type::NotAScanner},
        {deviceClass(5, 1), "Cordless", Type::NotAScanner},
        {deviceClass(5, 0), "Cordless Mouse", Type::NotAScanner},
        {deviceClass(4, 1), "Headphones", Type::NotAScanner},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BKBluetoothScannerInterface::scannerTypeForDevice(c.classOfDevice, QString::fromLatin1(c.name)),
                  c.type);
    }
}

TEST(BluetoothScanners, pairingCodes)
{
    using Type = BKBluetoothScannerInterface::ScannerType;
    struct Case {
        Type type;
        const char* address;
        const char* code;
    };
    // A pen scanner's code is made from the last two address bytes, so AB:CD gives "ABCD". With an
    // empty or malformed address it falls back to the fixed code, which cordless scanners get
    // whatever their address.
    const Case cases[] = {
        {Type::PenScanner, "00:11:22:33:AB:CD", "ABCD"},
        // A byte below 0x10 fills its two places with a space and a digit.
        {Type::PenScanner, "00:11:22:33:0A:05", " A 5"},
        {Type::PenScanner, "", "4862"},
        {Type::PenScanner, "not an address", "4862"},
        {Type::CordlessScanner, "00:11:22:33:AB:CD", "4862"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(BKBluetoothScannerInterface::pairingCodeForDevice(c.type, QString::fromLatin1(c.address)),
                  QString::fromLatin1(c.code));
    }
}

TEST(BluetoothScanners, aConnectionHandedOverReadsCodesAndAcknowledgesThem)
{
    RecordingScannerHost host;
    ScannerEnd end;
    // Declared after the host it points to, so it is destroyed first.
    BKBluetoothScannerInterface scanner(&host);
    scanner.setRfcommChannel(new BluetoothSerialSocket(end.ours));
    EXPECT_TRUE(scanner.isChannelOpen());

    // A code may arrive in pieces; nothing is handed over until the CR ends the line.
    end.send("97802");
    end.send("01633610\r");
    ASSERT_TRUE(eventually([&] { return host.barcodes.size() == 1; }));
    // The leading LF belongs to the CR already sent. The two count as one line break, so no empty
    // code comes between them.
    end.send("\n\x02"
             "0306406152A1B2\r\n");
    ASSERT_TRUE(eventually([&] { return host.barcodes.size() == 2; }));
    // The plain first line gets no acknowledgement, so the reply holds only the framed line's four
    // characters and the ACK byte.
    ASSERT_TRUE(eventually([&] { return end.received() == QByteArray("A1B2\x06"); }));
    // A resend: acknowledged again, counted once.
    end.send("\x02"
             "0306406152A1B2\r\n");
    ASSERT_TRUE(eventually([&] { return end.received() == QByteArray("A1B2\x06"); }));
    EXPECT_EQ(host.barcodes, (QStringList{QStringLiteral("9780201633610"), QStringLiteral("0306406152")}));
}

TEST(BluetoothScanners, aScannerGoingAwayMidLineEndsItsConnectionCleanly)
{
    RecordingScannerHost host;
    ScannerEnd end;
    BKBluetoothScannerInterface scanner(&host);
    // Attached before the channel is set, so that the close cannot be missed.
    QSignalSpy closed(&scanner, &BKBluetoothScannerInterface::channelClosed);
    scanner.setRfcommChannel(new BluetoothSerialSocket(end.ours));
    // One complete line and the start of another. Bytes sent before the hang-up are still read, so
    // 123456 is delivered, while the unfinished 9780 is dropped and not passed on as a code.
    end.send("123456\r\n9780");
    end.hangUp();
    ASSERT_TRUE(eventually([&] { return closed.size() == 1; }));
    EXPECT_FALSE(scanner.isChannelOpen());
    EXPECT_EQ(host.barcodes, QStringList{QStringLiteral("123456")});
}
