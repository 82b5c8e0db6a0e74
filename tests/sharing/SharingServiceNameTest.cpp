/*
 * Checks how the name a library is shared under is put together, and which TXT records count as
 * valid. The address part is read from a made-up interface tree and machine-id file in a temporary
 * directory, so the result does not depend on the computer running the test. The tree grows step
 * by step, and each step moves the choice to the next better source. The record test feeds the
 * parser both our own encoder's output and records assembled by hand.
 */
#include "SharingServiceName.h"
#include "SharingProtocol.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Creates missing parent folders, so one call can add a whole interface entry. A failed open ends
// this helper, not the test that called it.
void writeFile(const QString& path, const QByteArray& contents)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(contents);
}

TEST(SharingServiceName, HardwareAddressComesFromTheFirstPhysicalInterfaceElseTheMachineId)
{
    QTemporaryDir root;
    const QString net = root.filePath(QStringLiteral("net"));
    const QString machineId = root.filePath(QStringLiteral("machine-id"));
    writeFile(machineId, "0123456789abcdef0123456789abcdef\n");

    // Virtual interfaces (no device) and an all-zero address are passed over.
    writeFile(net + QStringLiteral("/lo/address"), "00:00:00:00:00:00\n");
    writeFile(net + QStringLiteral("/br0/address"), "02:42:ac:11:00:01\n");
    // Neither interface so far has a device folder, so the machine id decides. The result has 12
    // characters, as many as an address without its colons.
    const QString fromMachineId = SharingServiceName::hardwareAddress(net, machineId);
    EXPECT_EQ(fromMachineId.size(), 12);
    EXPECT_EQ(fromMachineId, SharingServiceName::hardwareAddress(net, machineId)) << "stable from run to run";

    writeFile(net + QStringLiteral("/wlp2s0/address"), "AA:BB:CC:00:11:22\n");
    // The empty file is there for its folder: the device entry is what makes the interface count
    // as physical.
    writeFile(net + QStringLiteral("/wlp2s0/device/uevent"), "");
    writeFile(net + QStringLiteral("/enp3s0/address"), "00:11:22:33:44:55\n");
    writeFile(net + QStringLiteral("/enp3s0/device/uevent"), "");
    // enp3s0 wins although it was written later, because it sorts before wlp2s0. Its colons are
    // dropped.
    EXPECT_EQ(SharingServiceName::hardwareAddress(net, machineId), QStringLiteral("001122334455"));

    // Neither: a hash of the user name, still stable.
    const QString fromUser = SharingServiceName::hardwareAddress(root.filePath(QStringLiteral("none")),
                                                                 root.filePath(QStringLiteral("no-machine-id")));
    EXPECT_EQ(fromUser.size(), 8);
    EXPECT_EQ(fromUser, SharingServiceName::hardwareAddress(root.filePath(QStringLiteral("none")),
                                                            root.filePath(QStringLiteral("no-machine-id"))));
}

TEST(SharingServiceName, NameJoinsAddressAndFirstNameByTheServiceNameRule)
{
    EXPECT_EQ(SharingServiceName::ownerFirstName(QStringLiteral("  Marie ")), QStringLiteral("Marie"));
    EXPECT_FALSE(SharingServiceName::ownerFirstName(QString()).isEmpty());
    EXPECT_EQ(SharingServiceName::serviceName(QStringLiteral("001122334455"), QStringLiteral("MaRiE")),
              QStringLiteral("001122334455@MaRiE"));
    // The name ends before the typographic apostrophe, U+2019.
    EXPECT_EQ(SharingServiceName::serviceName(QStringLiteral("001122334455"), QStringLiteral("Anne\u2019s Mac")),
              QStringLiteral("001122334455@Anne"));
    // Uncut this would be 12 + 1 + 80 = 93 bytes, while a DNS label holds at most 63. The closing
    // ellipsis takes three bytes in UTF-8, leaving 60 for the rest.
    const QString longName = SharingServiceName::serviceName(QStringLiteral("001122334455"), QString(80, QLatin1Char('z')));
    EXPECT_LE(longName.toUtf8().size(), 63);
    EXPECT_TRUE(longName.endsWith(QChar(0x2026)));
}

TEST(SharingProtocol, TxtRecordIsValidOnlyWithVersionOneAndAFiniteStamp)
{
    // A quarter is exact in binary, so the stamp can be compared for equality after the round
    // trip.
    const std::optional<double> stamp = SharingProtocol::lastUpdatedOfTxtRecord(SharingProtocol::txtRecordData(787500000.25));
    ASSERT_TRUE(stamp.has_value());
    EXPECT_EQ(*stamp, 787500000.25);

    // Writes the TXT layout by hand, each "key=value" preceded by one byte with its length, so
    // that broken versions and stamps can be put in.
    const auto record = [](const QByteArray& version, const QByteArray& stampBytes) {
        QByteArray data;
        const QByteArray first = SharingProtocol::VersionTxtKey + '=' + version;
        const QByteArray second = SharingProtocol::LastUpdatedTxtKey + '=' + stampBytes;
        data.append(char(first.size())).append(first).append(char(second.size())).append(second);
        return data;
    };
    const QByteArray goodStamp("\x41\xC7\x78\x63\x70\x20\x00\x00", 8);
    struct Case
    {
        const char* label;
        QByteArray data;
        bool valid;
    };
    // Each bad record but the empty one has a single fault beside an otherwise good entry, so a
    // failure names the rule that was missed.
    const Case cases[] = {
        {"version 1", record(QByteArray("\x00\x01", 2), goodStamp), true},
        {"version 2", record(QByteArray("\x00\x02", 2), goodStamp), false},
        {"version in one byte", record(QByteArray("\x01", 1), goodStamp), false},
        {"short stamp", record(QByteArray("\x00\x01", 2), goodStamp.left(4)), false},
        {"not a number", record(QByteArray("\x00\x01", 2), QByteArray("\x7F\xF8\x00\x00\x00\x00\x00\x00", 8)), false},
        {"no record", QByteArray(), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SharingProtocol::lastUpdatedOfTxtRecord(c.data).has_value(), c.valid) << c.label;
}

}  // namespace
