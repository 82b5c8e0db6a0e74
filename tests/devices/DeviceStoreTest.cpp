// The devices under the source list's DEVICES header: phones and players
// as they come and go, sorted by name, and the selection following a phone
// from its pairing service to its paired one, whichever event comes first.

#include "DeviceStore.h"
#include "DiskModePlayers.h"
#include "BrowsingFixture.h"
#include "PhoneBrowser.h"
#include "PhonePairings.h"
#include "PhoneSyncProtocol.h"
#include "TestSupport.h"
#include "UserDefaults.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// Each file of the program keeps its names to itself (they are built as one).
namespace devicestoretest {

const QString Ann = QStringLiteral("7C9D2E1A-4B3F-4A6E-8D2C-1E5F6A7B8C9D|Ann");

class Devices : public BrowsingFixture
{
protected:
    void SetUp() override
    {
        startBrowsing([this](PhoneBrowser& phones) { store.followPhones(&phones); });
    }

    void announce(const QString& name, const QString& type)
    {
        FakeNetServiceBackend::Service service;
        service.instance.name = name;
        service.instance.type = type;
        service.port = 1;
        backend.announce(service);
    }

    QStringList rows() const
    {
        QStringList names;
        for (int row = 0; row < store.rowCount(); ++row)
            names.append(store.index(row).data().toString());
        return names;
    }

    DeviceStore store;
    QAbstractItemModelTester tester{&store, QAbstractItemModelTester::FailureReportingMode::Warning};
};

TEST_F(Devices, PhonesAndPlayersSortedByName)
{
    EXPECT_EQ(DeviceStore::headerTitle(), QStringLiteral("DEVICES"));
    announce(QStringLiteral("B-UUID|zoe"), PhoneSyncProtocol::PairingPhoneServiceType);
    announce(Ann, PhoneSyncProtocol::PairingPhoneServiceType);
    ASSERT_TRUE(testsupport::eventually([&] { return store.rowCount() == 2; }));

    QTemporaryDir root;
    const QString player = root.filePath(QStringLiteral("Music Box"));
    QDir().mkpath(player + QStringLiteral("/iPod_Control"));
    testsupport::writeFile(player + QStringLiteral("/iPod_Control/iPodPrefs"), QByteArray("dopi\0\0\0\0\0\1", 10));
    const QString table = root.filePath(QStringLiteral("mountinfo"));
    testsupport::writeFile(table, "45 22 8:17 / " + QDir::toNativeSeparators(player).toUtf8().replace(" ", "\\040")
                                      + " rw - vfat /dev/sdb1 rw\n");
    DiskModePlayers::Monitor monitor(defaults.get());
    monitor.setMountInfoPath(table);
    store.followPlayers(&monitor);
    monitor.start();
    EXPECT_EQ(rows(), (QStringList{QStringLiteral("Ann"), QStringLiteral("Music Box"), QStringLiteral("zoe")}));
    EXPECT_EQ(store.index(1).data(DeviceStore::KindRole).value<DeviceStore::Kind>(), DeviceStore::Kind::Player);
    EXPECT_EQ(store.index(1).data(DeviceStore::KeyRole).toString(), player);
}

TEST_F(Devices, TheSelectionFollowsAPhoneThatPairs)
{
    QSignalSpy suggested(&store, &DeviceStore::selectionSuggested);
    announce(Ann, PhoneSyncProtocol::PairingPhoneServiceType);
    ASSERT_TRUE(testsupport::eventually([&] { return !suggested.isEmpty(); }));
    // The first phone is suggested while nothing is shown.
    EXPECT_EQ(suggested.takeFirst().at(0).toInt(), store.rowOf(Ann));
    store.setShownDevice(Ann);
    pairings->setPasscode(QStringLiteral("7C9D2E1A-4B3F-4A6E-8D2C-1E5F6A7B8C9D"), QStringLiteral("1234"));

    // Paired: the pairing service goes first, then the paired one comes.
    backend.withdraw(Ann, PhoneSyncProtocol::PairingPhoneServiceType);
    ASSERT_TRUE(testsupport::eventually([&] { return store.rowCount() == 0; }));
    EXPECT_TRUE(suggested.isEmpty());
    announce(Ann, PhoneSyncProtocol::PairedPhoneServiceType);
    ASSERT_TRUE(testsupport::eventually([&] { return !suggested.isEmpty(); }));
    const int row = suggested.takeFirst().at(0).toInt();
    EXPECT_EQ(store.index(row).data(DeviceStore::KindRole).value<DeviceStore::Kind>(), DeviceStore::Kind::PairedPhone);
}

}  // namespace devicestoretest
