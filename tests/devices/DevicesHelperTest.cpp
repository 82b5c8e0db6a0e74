// The document's devices helper on a real library: the phone service is
// published when the document opens and withdrawn when it closes, and a
// linked player's notes follow the library's saves.

#include "DeviceStore.h"
#include "DevicesDocumentFixture.h"
#include "PhoneBrowser.h"
#include "PhonePairings.h"
#include "PhoneSyncProtocol.h"
#include "PhoneSyncServer.h"
#include "ReferencePhone.h"

#include <QSignalSpy>
#include <QThreadPool>

namespace deviceshelpertest {

using DevicesHelperTest = DevicesDocumentFixture;

TEST_F(DevicesHelperTest, ThePhoneServiceLivesAsLongAsTheDocument)
{
    ASSERT_TRUE(testsupport::eventually([&] { return helper->server() && helper->server()->isRunning(); }));
    const QList<FakeNetServiceBackend::Service> services = backend.services();
    ASSERT_EQ(services.size(), 1);
    EXPECT_EQ(services.at(0).instance.type, QStringLiteral("_qulibrary2._tcp"));
    EXPECT_TRUE(services.at(0).instance.name.startsWith(context()->uuidString()));
    // The player of the mount table is under DEVICES.
    EXPECT_GE(helper->deviceStore()->rowOf(volume), 0);

    // Closing lets go of the helpers: the service is withdrawn.
    document->close();
    helper = nullptr;
    EXPECT_TRUE(backend.services().isEmpty());
}

TEST_F(DevicesHelperTest, ALinkedPlayersNotesFollowTheLibrary)
{
    QUMedia* dune = medium(QStringLiteral("Dune"), QStringLiteral("Frank Herbert"));
    medium(QStringLiteral("Emma"), QStringLiteral("Jane Austen"));
    QUYourShelf* classics = userShelf(QStringLiteral("Classics"), {dune});
    ASSERT_TRUE(context()->processPendingChangesAndSave());
    // Not linked yet: no notes.
    EXPECT_EQ(helper->playerExporter(volume), nullptr);

    DeviceSyncSettings chosen = helper->playerSettings(volume);
    chosen.setEnabled(true);
    chosen.setEverything(false, helper->appropriateShelfIds());
    chosen.shelfIds = {classics->objectIDString()};
    QString why;
    ASSERT_TRUE(helper->applyPlayerSettings(volume, chosen, &why)) << qPrintable(why);
    ASSERT_TRUE(exported());
    EXPECT_TRUE(note(QStringLiteral("Classics/Dune")).contains(QStringLiteral("Frank Herbert")));
    EXPECT_FALSE(QFile::exists(volume + QStringLiteral("/Notes/Quindle Library/Classics/Emma")));

    // A save that changes an item rewrites its note.
    dune->setValueForKey(QStringLiteral("F. Herbert"), QStringLiteral("creatorsCompositeString"));
    ASSERT_TRUE(context()->processPendingChangesAndSave());
    ASSERT_TRUE(testsupport::eventually([&] { return note(QStringLiteral("Classics/Dune")).contains(QStringLiteral("F. Herbert")); }));

    // Turning sync off removes the library's notes.
    chosen.setEnabled(false);
    ASSERT_TRUE(helper->applyPlayerSettings(volume, chosen, &why)) << qPrintable(why);
    ASSERT_TRUE(exported());
    EXPECT_FALSE(QDir(volume + QStringLiteral("/Notes/Quindle Library")).exists());
}

// A phone is listed as soon as it is found and its address comes a moment
// later: a sync asked for in between waits for the address and then goes
// to the phone, rather than to no address at all.
TEST_F(DevicesHelperTest, ASyncAskedBeforeThePhonesAddressIsKnownWaitsForIt)
{
    medium(QStringLiteral("Dune"), QStringLiteral("Frank Herbert"));
    ASSERT_TRUE(context()->processPendingChangesAndSave());
    ASSERT_TRUE(testsupport::eventually([&] { return helper->server() && helper->server()->isRunning(); }));
    // The phone names the library as the wire carries it.
    ReferencePhone phone({QStringLiteral("--paired-with"), context()->uuidString().toLower(), QStringLiteral("--code"),
                          QStringLiteral("4821")});
    QString why;
    ASSERT_TRUE(phone.started(&why)) << why.toStdString();
    helper->pairings()->setPasscode(referencephone::PhoneUuid, QStringLiteral("4821"));
    backend.setResolutionFails(true);
    FakeNetServiceBackend::Service service;
    service.instance.name = referencephone::PhoneUuid + QStringLiteral("|Ann");
    service.instance.type = PhoneSyncProtocol::PairedPhoneServiceType;
    service.port = phone.port();
    backend.announce(service);
    const QString name = service.instance.name;
    ASSERT_TRUE(testsupport::eventually([&] { return helper->phoneBrowser()->phone(name).has_value(); }));

    QSignalSpy finished(helper, &LibraryDocumentDevicesHelper::phoneSyncFinished);
    helper->syncPhone(name);
    EXPECT_FALSE(testsupport::eventually([&] { return !finished.isEmpty(); }, 300));

    backend.setResolutionFails(false);
    ASSERT_TRUE(testsupport::eventually([&] { return !finished.isEmpty(); }, 30000));
    EXPECT_TRUE(finished.first().at(0).toBool()) << finished.first().at(1).toString().toStdString();
    const std::optional<QJsonObject> library = phone.takeEvent(QStringLiteral("library"));
    ASSERT_TRUE(library);
    EXPECT_EQ(library->value(QStringLiteral("integrity")).toString(), QStringLiteral("ok"));
}

// A keyring slow to answer: the phone service and the browsing wait for the
// pairings, and a library that closes meanwhile lets go cleanly.
class DevicesHelperWithSlowKeyring : public DevicesDocumentFixture
{
protected:
    void SetUp() override
    {
        keychain->close();
        DevicesDocumentFixture::SetUp();
    }
    void TearDown() override
    {
        keychain->open();
        DevicesDocumentFixture::TearDown();
    }
};

TEST_F(DevicesHelperWithSlowKeyring, ThePhoneServiceStartsOnceThePairingsAreRead)
{
    ASSERT_TRUE(testsupport::eventually([&] { return keychain->waiting() == 1; }));
    EXPECT_FALSE(testsupport::eventually([&] { return helper->server() != nullptr; }, 300));
    EXPECT_TRUE(backend.services().isEmpty());

    keychain->open();
    ASSERT_TRUE(testsupport::eventually([&] { return helper->server() && helper->server()->isRunning(); }));
    EXPECT_TRUE(helper->pairings()->isLoaded());
}

TEST_F(DevicesHelperWithSlowKeyring, ClosingDuringAKeyringCall)
{
    ASSERT_TRUE(testsupport::eventually([&] { return keychain->waiting() == 1; }));
    document->close();
    helper = nullptr;
    document.reset();

    keychain->open();
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    EXPECT_TRUE(backend.services().isEmpty());
}

}  // namespace deviceshelpertest
