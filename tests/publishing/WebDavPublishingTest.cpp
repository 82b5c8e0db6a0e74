#include "FakeKeychain.h"
#include "LibraryDocumentPublishingHelper.h"
#include "LoopbackWebDavServer.h"
#include "PublishingSettings.h"
#include "QUWebDAVPublisher.h"
#include "SharedLibraryTestSupport.h"
#include "TestSupport.h"

#include <QDirIterator>
#include <QSignalSpy>

#include <gtest/gtest.h>

using testsupport::LoopbackWebDavServer;
using namespace sharedlibrarytest;

namespace {

// The library published into a WebDAV folder (rclone), its password kept
// in a (fake) keyring.
class WebDavPublishing : public LibraryFixture {
protected:
    void SetUp() override
    {
        // The base fixture is set up first because the helper is given its document. The factory
        // is in place before the helper exists, so publishers made later can get the fake
        // keychain.
        LibraryFixture::SetUp();
        QURemotePublisher::setKeychainFactory([this] { return keychain; });
        helper = std::make_unique<LibraryDocumentPublishingHelper>();
        helper->setServices(&document);
        helper->setDesktopOpener(new SilentOpener);
    }

    void TearDown() override
    {
        // Reverse order of SetUp(): the helper holds a pointer to the fixture's document, and the
        // factory's lambda captures this fixture, so both go before the base is torn down.
        helper.reset();
        QURemotePublisher::setKeychainFactory({});
        LibraryFixture::TearDown();
    }

    std::shared_ptr<testsupport::FakeKeychain> keychain = std::make_shared<testsupport::FakeKeychain>();
    std::unique_ptr<LibraryDocumentPublishingHelper> helper;
};

TEST_F(WebDavPublishing, PublishesIntoTheFolderWithThePasswordFromTheKeyring)
{
    userShelf(QStringLiteral("Shelf"), {medium(QStringLiteral("One")), medium(QStringLiteral("Two"))});
    save();
    QTemporaryDir root;
    QDir(root.path()).mkpath(QStringLiteral("Sites"));
    LoopbackWebDavServer server({root.path()});
    ASSERT_TRUE(server.isRunning()) << server.problem().toStdString();

    QUWebDAVPublisher* publisher = helper->webDAV();
    EXPECT_FALSE(publisher->isReadyToPublish());
    publisher->setFolderURL(QStringLiteral("http://127.0.0.1:%1/Sites").arg(server.port()));
    publisher->setAccount(LoopbackWebDavServer::account());
    publisher->setPassword(LoopbackWebDavServer::password());
    EXPECT_EQ(keychain->itemCount(), 1);
    helper->setPublisherIdentifier(publisher->identifier());
    ASSERT_TRUE(helper->isReadyToPublish());
    EXPECT_EQ(helper->publishMenuTitle(), QStringLiteral("Publish to WebDAV Folder"));

    // A new publisher of the same library finds the password in the keyring.
    helper = std::make_unique<LibraryDocumentPublishingHelper>();
    helper->setServices(&document);
    helper->setDesktopOpener(new SilentOpener);
    // The earlier pointer came from the helper just replaced, so it is fetched again.
    publisher = helper->webDAV();
    EXPECT_TRUE(publisher->hasPassword());
    // Connected before publishing starts so that the signal is not missed; wait() runs the event
    // loop for at most two minutes.
    QSignalSpy finished(publisher, &QUAbstractPublisher::publishFinished);
    ASSERT_TRUE(publisher->publish());
    ASSERT_TRUE(finished.wait(120000));
    EXPECT_TRUE(finished.first().first().toBool())
        << (document.ui->alerts.isEmpty() ? std::string() : document.ui->alerts.first().informativeText.toStdString());
    EXPECT_TRUE(QFileInfo::exists(root.filePath(QStringLiteral("Sites/quindlelibrary/index.html"))));
    EXPECT_TRUE(QFileInfo::exists(
        root.filePath(QStringLiteral("Sites/quindlelibrary/QuindleLibrary2ControlFile.quindleShareControl"))));
}

}  // namespace
