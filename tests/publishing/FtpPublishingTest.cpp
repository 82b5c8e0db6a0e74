/*
 * Publishes a small library to FTP servers on the loopback address and checks what arrives, what
 * the user is told and what a second run sends. The fixture gives the publisher a fake keychain
 * and keeps the settings sheet and the desktop out of the way. Each test fills shelves, saves the
 * document, picks a site and starts a publish, then reads the alerts gathered in document.ui. A
 * run ends with the publishFinished signal, so results come from a signal spy; the return value of
 * publish() is checked first, because no signal is awaited when it is false.
 */
#include "CurlSession.h"
#include "FakeKeychain.h"
#include "LibraryDocumentPublishingHelper.h"
#include "LoopbackFtpServer.h"
#include "PublishingSettings.h"
#include "QUFTPPublisher.h"
#include "QUFolderPublisher.h"
#include "SharedLibraryTestSupport.h"
#include "TestSupport.h"
#include "remote/MirrorTestSupport.h"

#include <QFileInfo>
#include <QSignalSpy>

#include <gtest/gtest.h>

using testsupport::LoopbackFtpServer;
using testsupport::LoopbackVsftpd;
using testsupport::TestCertificates;
using namespace sharedlibrarytest;

namespace {

// The library published to an FTP site kept in a (fake) keyring, on
// pyftpdlib.
class FtpPublishing : public LibraryFixture {
protected:
    // The keychain factory and the sheet opener are static settings that outlast a single fixture,
    // so they are installed before the helper is built and undone in TearDown. The factory lambda
    // captures this and must not be called once the fixture is gone.
    void SetUp() override
    {
        LibraryFixture::SetUp();
        QUFTPPublisher::setKeychainFactory([this] { return keychain; });
        LibraryDocumentPublishingHelper::setSettingsSheetOpener([](LibraryDocumentPublishingHelper*, bool) { });
        helper = std::make_unique<LibraryDocumentPublishingHelper>();
        helper->setServices(&document);
        helper->setDesktopOpener(new SilentOpener);
        helper->folder()->setPublishingDirectory(home.filePath(QStringLiteral("Sites")));
    }

    // Takes things down in the reverse order: the helper goes first because it was given a pointer
    // to the document, which belongs to the base fixture. The static hooks are then emptied so
    // that the next test does not reach into this one.
    void TearDown() override
    {
        helper.reset();
        QUFTPPublisher::setKeychainFactory({});
        LibraryDocumentPublishingHelper::setSettingsSheetOpener({});
        LibraryFixture::TearDown();
    }

    // Adds the server as a site of the keyring and chooses it.
    void chooseSite(const LoopbackFtpServer& server)
    {
        FtpSiteRegistry& registry = helper->ftp()->registry();
        FtpSite site = registry.addSite();
        site.server = QStringLiteral("127.0.0.1");
        site.port = server.port();
        site.account = LoopbackFtpServer::account();
        site.label = QStringLiteral("Loopback");
        // A failed ASSERT leaves this function but not the test that called it, so a caller that
        // depends on the site should check isReadyToPublish() itself.
        ASSERT_TRUE(registry.saveSite(&site, LoopbackFtpServer::password()));
        helper->ftp()->refreshSites();
        helper->ftp()->setSelectedFTPSite(site);
        helper->setPublisherIdentifier(PublishingSettings::ftpIdentifier);
    }

    // Runs one publish to its end and returns the success flag of the first publishFinished
    // signal. False also comes back when publish() refuses to start, so a test of a failure has to
    // look at the alerts as well. With titlesSeen, the menu title is sampled at each poll while
    // the run goes on.
    bool publishWith(QUAbstractPublisher* publisher, QStringList* titlesSeen = nullptr)
    {
        // The spy exists before publish() is called, so a signal sent during that call is counted
        // too.
        QSignalSpy finished(publisher, &QUAbstractPublisher::publishFinished);
        if (!publisher->publish())
            return false;
        if (titlesSeen) {
            testsupport::eventually(
                [&] {
                    *titlesSeen << helper->publishMenuTitle();
                    return !finished.isEmpty();
                },
                120000);
        }
        // wait() waits for a further signal, so it is skipped when one has already come; otherwise
        // a finished run would sit out the full two minutes.
        EXPECT_TRUE(!finished.isEmpty() || finished.wait(120000));
        return !finished.isEmpty() && finished.first().first().toBool();
    }

    // Shared with the factory, which hands out this same object on each call, so sites read back
    // later come from the keychain they were saved to.
    std::shared_ptr<testsupport::FakeKeychain> keychain = std::make_shared<testsupport::FakeKeychain>();
    std::unique_ptr<LibraryDocumentPublishingHelper> helper;
};

// Covers a full first publish, a comparison with a folder publish of the same library, and a
// second FTP publish after one title has changed.
TEST_F(FtpPublishing, MirrorsTheFolderSiteThenSendsOnlyWhatChanged)
{
    QList<QUMedia*> items;
    for (int i = 0; i < 30; ++i)
        items.append(medium(QStringLiteral("Book %1").arg(i)));
    // The shelves overlap: First holds items 0 to 19 and Second items 15 to 29, so items 15 to 19
    // are on both.
    userShelf(QStringLiteral("First"), items.mid(0, 20));
    userShelf(QStringLiteral("Second"), items.mid(15, 15));
    save();

    QTemporaryDir root;
    LoopbackFtpServer server({root.path(), {}});
    ASSERT_TRUE(server.isRunning()) << server.problem().toStdString();
    chooseSite(server);
    ASSERT_TRUE(helper->isReadyToPublish());
    EXPECT_EQ(helper->publishMenuTitle(), QStringLiteral("Publish to FTP Site"));
    EXPECT_EQ(helper->ftp()->viewingURLString(), QStringLiteral("http://127.0.0.1/quindlelibrary/"));

    QStringList titles;
    ASSERT_TRUE(publishWith(helper->ftp(), &titles))
        << (document.ui->alerts.isEmpty() ? std::string() : document.ui->alerts.first().informativeText.toStdString());
    // One sample with a percentage is enough, since which values the polling catches depends on
    // timing.
    EXPECT_TRUE(std::any_of(titles.begin(), titles.end(), [](const QString& title) {
        return title.startsWith(QStringLiteral("Publishing to FTP Site (")) && title.endsWith(QStringLiteral("%)"));
    })) << titles.join(u',').toStdString();
    EXPECT_EQ(helper->publishMenuTitle(), QStringLiteral("Publish to FTP Site"));
    // The whole site must go over a single connection, not one for each file.
    EXPECT_EQ(server.connectionCount(), 1);
    ASSERT_EQ(document.ui->alerts.size(), 1);
    EXPECT_EQ(document.ui->alerts.first().messageText, QStringLiteral("Surf's up!"));
    EXPECT_TRUE(document.ui->alerts.first().informativeText.endsWith(QStringLiteral("http://127.0.0.1/quindlelibrary/")));

    // The same files, byte for byte, as a folder publish of the library.
    ASSERT_TRUE(publishWith(helper->folder()));
    const QMap<QString, QByteArray> onServer = filesBelow(root.filePath(QStringLiteral("quindlelibrary")));
    const QMap<QString, QByteArray> inFolder = filesBelow(helper->folder()->targetFolder());
    EXPECT_EQ(onServer.keys(), inFolder.keys());
    int differing = 0;
    // The keys were compared above, so this counts files whose bytes differ. A name absent on the
    // server would give an empty array and count as differing, unless the folder's file is empty
    // too.
    for (auto it = inFolder.begin(); it != inFolder.end(); ++it)
        differing += onServer.value(it.key()) != it.value() ? 1 : 0;
    // The control file says when it was written.
    EXPECT_LE(differing, 2);

    // One item changed: its pages and the shared-library files go again,
    // not the whole site.
    items.at(2)->setValueForKey(QStringLiteral("Book 2, revised"), QStringLiteral("title"));
    save();
    // Forgets the uploads of the first run, so the list read below holds those of the second
    // alone.
    server.clearLog();
    ASSERT_TRUE(publishWith(helper->ftp()));
    QStringList sent = server.receivedFiles();
    // Uploads are logged under a temporary name; without its prefix the name can be compared with
    // the final one.
    for (QString& name : sent)
        name.remove(MirrorPlan::TemporaryPrefix);
    EXPECT_FALSE(sent.isEmpty());
    // Item 2 is on the first shelf only, so fewer than half of the site's files may travel again.
    EXPECT_LT(sent.size(), onServer.size() / 2) << sent.join(u' ').toStdString();
    EXPECT_TRUE(sent.contains(QStringLiteral("quindlelibrary/QuindleLibrary2ControlFile.quindleShareControl")))
        << sent.join(u' ').toStdString();
    EXPECT_EQ(helper->ftp()->lastResult().sentFiles.size(), sent.size());
}

TEST_F(FtpPublishing, AFailureNamesTheServerAndTheReason)
{
    userShelf(QStringLiteral("Shelf"), {medium(QStringLiteral("Only"))});
    save();
    QTemporaryDir root;
    LoopbackFtpServer server({root.path(), {QStringLiteral("PASS:530")}});
    ASSERT_TRUE(server.isRunning()) << server.problem().toStdString();
    chooseSite(server);
    // The server is set up to answer PASS with 530, FTP's reply for a login that was not accepted.
    // The alert checks below prove that the run failed there and did not merely decline to start.
    EXPECT_FALSE(publishWith(helper->ftp()));
    ASSERT_EQ(document.ui->alerts.size(), 1);
    EXPECT_EQ(document.ui->alerts.first().messageText,
              QStringLiteral("The library could not be published to 127.0.0.1."));
    EXPECT_TRUE(document.ui->alerts.first().informativeText.contains(QStringLiteral("Login failed.")))
        << document.ui->alerts.first().informativeText.toStdString();
    EXPECT_EQ(helper->publishMenuTitle(), QStringLiteral("Publish to FTP Site"));
}

// A server whose certificate no authority signed: the failure shows the
// key's fingerprint and offers to trust it; once trusted the publish goes
// through, and a server whose key then changes is refused without the
// offer.
TEST_F(FtpPublishing, AServersOwnCertificateIsTrustedOnlyOnceTheUserAcceptsIt)
{
    userShelf(QStringLiteral("Shelf"), {medium(QStringLiteral("Only"))});
    save();
    TestCertificates certificates;
    ASSERT_TRUE(certificates.isValid()) << certificates.problem().toStdString();
    auto server = std::make_unique<LoopbackVsftpd>(LoopbackVsftpd::Options{&certificates, false});
    ASSERT_TRUE(server->isRunning()) << server->problem().toStdString();
    QUFTPPublisher* ftp = helper->ftp();
    FtpSite site = ftp->addFTPSite();
    site.server = QStringLiteral("127.0.0.1");
    site.port = server->port();
    site.account = LoopbackVsftpd::account();
    site.path = LoopbackVsftpd::siteFolderOnServer();
    site.security = RemoteServer::Security::ExplicitTls;
    ftp->updateSelectedFTPSite(site);
    helper->setPublisherIdentifier(PublishingSettings::ftpIdentifier);
    ASSERT_TRUE(helper->isReadyToPublish());

    // "Trust and Publish", then "Visit Site".
    document.ui->answer = 1;
    // publishWith() reads just the first signal, while here one publish() call must give two: the
    // refused run, then the run started by accepting the key.
    QSignalSpy finished(ftp, &QUAbstractPublisher::publishFinished);
    ASSERT_TRUE(ftp->publish());
    ASSERT_TRUE(testsupport::eventually([&] { return finished.size() == 2; }, 120000)) << finished.size();
    EXPECT_FALSE(finished.at(0).first().toBool());
    EXPECT_TRUE(finished.at(1).first().toBool());
    ASSERT_EQ(document.ui->alerts.size(), 2);
    // A reference into the alert list, so it may be used only until the list is cleared further
    // down.
    const auto& offer = document.ui->alerts.first();
    EXPECT_EQ(offer.messageText, QStringLiteral("The library could not be published to 127.0.0.1."));
    EXPECT_EQ(offer.buttons, (QStringList{QStringLiteral("Cancel"), QStringLiteral("Trust and Publish")}));
    QString fingerprint;
    // Works out the key hash and its printable fingerprint from the certificate file,
    // independently of what the publisher saw on the connection.
    const QByteArray key = CurlSession::publicKeySha256(testsupport::readFile(certificates.certificateFile()), &fingerprint);
    EXPECT_TRUE(offer.informativeText.contains(fingerprint)) << offer.informativeText.toStdString();
    EXPECT_EQ(document.ui->alerts.last().messageText, QStringLiteral("Surf's up!"));
    EXPECT_TRUE(QFileInfo::exists(server->siteFolder() + QStringLiteral("/quindlelibrary/index.html")));
    // Kept with the site in the keyring.
    helper->ftp()->refreshSites();
    EXPECT_EQ(ftp->selectedFTPSite()->trustedKeySha256, key);

    TestCertificates renewed;
    ASSERT_TRUE(renewed.isValid()) << renewed.problem().toStdString();
    // The new server is built before the assignment destroys the old one, so both exist for a
    // moment and the port has to be read again.
    server = std::make_unique<LoopbackVsftpd>(LoopbackVsftpd::Options{&renewed, false});
    ASSERT_TRUE(server->isRunning()) << server->problem().toStdString();
    // Starting from the selected site keeps the trusted key in the copy; only the port changes, so
    // the stored key now meets a different certificate.
    site = *ftp->selectedFTPSite();
    site.port = server->port();
    ftp->updateSelectedFTPSite(site);
    document.ui->alerts.clear();
    EXPECT_FALSE(publishWith(ftp));
    ASSERT_EQ(document.ui->alerts.size(), 1);
    // The answer is still 1, but an alert with a lone OK button leaves nothing to accept.
    EXPECT_EQ(document.ui->alerts.first().buttons, QStringList{QStringLiteral("OK")});
    EXPECT_TRUE(document.ui->alerts.first().informativeText.contains(QStringLiteral("SSL error")))
        << document.ui->alerts.first().informativeText.toStdString();
    // Not even the folder may exist, which shows that the refusal came before anything was
    // written.
    EXPECT_FALSE(QFileInfo::exists(server->siteFolder() + QStringLiteral("/quindlelibrary")));
}

}  // namespace
