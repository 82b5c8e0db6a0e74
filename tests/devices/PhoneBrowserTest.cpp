// The phones the library sees on the network, through the stand-in DNS-SD:
// pairing phones while the searching preference is on, paired phones only
// when they are paired with this library, resolved with their TXT record,
// nothing from other domains, and one entry per service name.

#include "BrowsingFixture.h"
#include "PhoneBrowser.h"
#include "PhonePairings.h"
#include "PhoneSyncProtocol.h"
#include "ReferencePhone.h"
#include "TestSupport.h"
#include "TxtRecord.h"
#include "UserDefaults.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

// Each file of the program keeps its names to itself (they are built as one).
namespace phonebrowsertest {

using referencephone::PhoneUuid;
using Kind = PhoneBrowser::Kind;

// Builds the service a phone would publish. The instance name is the UUID, a bar and the display
// name, which the browser has to split into uuid and name. Only type and domain vary, so two calls
// with the same arguments describe the same service, and the name can be had from any call.
FakeNetServiceBackend::Service phoneService(const QString& type, const QString& domain = {})
{
    TxtRecord txt;
    txt.setValue("model", "iPhone1,2");
    txt.setValue("lModel", "iPhone");
    txt.setValue("size", "16000000000");
    txt.setValue("free", "4000000000");
    FakeNetServiceBackend::Service service;
    service.instance.name = PhoneUuid + QStringLiteral("|Ann\u2019s phone");
    service.instance.type = type;
    service.instance.domain = domain;
    service.port = 6543;
    service.txtRecord = *txt.toData();
    return service;
}

class PhoneBrowsing : public BrowsingFixture
{
protected:
    void SetUp() override { startBrowsing(); }

    // Renders each phone as its kind and name, as in "pairing Ann’s phone", so that one list
    // comparison checks the kind, the name, the order and the number of entries together.
    QStringList listed() const
    {
        QStringList names;
        for (const PhoneBrowser::Phone& phone : browser->phones())
            names.append((phone.kind == Kind::Paired ? QStringLiteral("paired ") : QStringLiteral("pairing ")) + phone.name);
        return names;
    }
};

TEST_F(PhoneBrowsing, APhoneWaitingToPairIsResolvedWithItsRecord)
{
    // The spy is attached before the first announcement, so its count covers the first appearance
    // as well as any repeat.
    QSignalSpy appeared(browser.get(), &PhoneBrowser::phoneAppeared);
    backend.announce(phoneService(PhoneSyncProtocol::PairingPhoneServiceType));
    const QString name = PhoneUuid + QStringLiteral("|Ann\u2019s phone");
    // A phone may be listed before it is resolved, so the wait is for the flag and not just for an
    // entry; the fields from the TXT record are read only after that.
    ASSERT_TRUE(testsupport::eventually([&] {
        const std::optional<PhoneBrowser::Phone> phone = browser->phone(name);
        return phone && phone->resolved;
    }));
    const PhoneBrowser::Phone phone = *browser->phone(name);
    EXPECT_EQ(phone.kind, Kind::Pairing);
    EXPECT_EQ(phone.uuid, PhoneUuid);
    EXPECT_EQ(phone.name, QStringLiteral("Ann\u2019s phone"));
    EXPECT_EQ(phone.localizedModel, QStringLiteral("iPhone"));
    EXPECT_EQ(phone.model, QStringLiteral("iPhone1,2"));
    // The record carries sizes as decimal text: "16000000000" has to come out as the number 16e9,
    // which a double holds exactly.
    EXPECT_EQ(phone.capacity, 16e9);
    EXPECT_EQ(phone.freeCapacity, 4e9);
    EXPECT_EQ(phone.endpoint.port, 6543);
    EXPECT_EQ(phone.endpoint.addresses, QList<QHostAddress>{QHostAddress::LocalHost});
    EXPECT_EQ(phone.endpoint.localizedModel, QStringLiteral("iPhone"));

    // The same service seen again refreshes the phone; it is not listed twice.
    backend.announce(phoneService(PhoneSyncProtocol::PairingPhoneServiceType));
    // Nothing is expected to happen here, so there is no condition to poll for; the fixed wait
    // gives a wrong second entry time to show up.
    QTest::qWait(50);
    EXPECT_EQ(appeared.size(), 1);
    EXPECT_EQ(listed(), QStringList{QStringLiteral("pairing Ann\u2019s phone")});
}

TEST_F(PhoneBrowsing, PairedPhonesOfThisLibraryOnly)
{
    backend.announce(phoneService(PhoneSyncProtocol::PairedPhoneServiceType));
    QTest::qWait(50);
    EXPECT_TRUE(listed().isEmpty());  // paired with another library
    EXPECT_FALSE(browser->advertisesPaired(PhoneUuid));

    // A stored passcode is what makes this UUID a phone of this library. The service is then
    // withdrawn and announced again, so the browser judges it afresh with the passcode in place.
    pairings->setPasscode(PhoneUuid, QStringLiteral("1234"));
    // The empty type does no harm: only instance.name is used, and that does not depend on the
    // type.
    backend.withdraw(phoneService({}).instance.name, PhoneSyncProtocol::PairedPhoneServiceType);
    backend.announce(phoneService(PhoneSyncProtocol::PairedPhoneServiceType));
    ASSERT_TRUE(testsupport::eventually([&] { return !listed().isEmpty(); }));
    EXPECT_EQ(listed(), QStringList{QStringLiteral("paired Ann\u2019s phone")});
    EXPECT_TRUE(browser->advertisesPaired(PhoneUuid));

    // Created once the phone is listed, so what it records comes from the withdrawal below.
    QSignalSpy removed(browser.get(), &PhoneBrowser::phoneRemoved);
    backend.withdraw(phoneService({}).instance.name, PhoneSyncProtocol::PairedPhoneServiceType);
    ASSERT_TRUE(testsupport::eventually([&] { return !removed.isEmpty(); }));
    EXPECT_FALSE(browser->advertisesPaired(PhoneUuid));
}

TEST_F(PhoneBrowsing, OtherDomainsAndTheSearchingPreference)
{
    backend.announce(phoneService(PhoneSyncProtocol::PairingPhoneServiceType, QStringLiteral("example.com")));
    QTest::qWait(50);
    EXPECT_TRUE(listed().isEmpty());

    backend.announce(phoneService(PhoneSyncProtocol::PairingPhoneServiceType));
    ASSERT_TRUE(testsupport::eventually([&] { return !listed().isEmpty(); }));
    // The list is checked straight after this call with no wait, so the browser has to drop its
    // phones before setBool returns.
    defaults->setBool(PhoneBrowser::SearchingPreference, false);
    EXPECT_TRUE(listed().isEmpty());
    // Searching again finds services asynchronously, hence the polling. Nothing is announced anew:
    // the backend still holds both services, and a size of 1 shows that the one from the other
    // domain stays out.
    defaults->setBool(PhoneBrowser::SearchingPreference, true);
    EXPECT_TRUE(testsupport::eventually([&] { return listed().size() == 1; }));
}

}  // namespace phonebrowsertest
