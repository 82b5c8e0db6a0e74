// The document's devices helper on a real library: the phone service is
// published when the document opens and withdrawn when it closes, and a
// linked player's notes follow the library's saves.

#include "DeviceStore.h"
#include "DevicesDocumentFixture.h"
#include "PhonePairings.h"
#include "PhoneSyncServer.h"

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
