// Publishing to a server as a user does it, in the real application on an
// accessible desktop with a keyring of its own: a site added and filled in
// through the publishing settings sheet, Publish, and the alert that says
// how it went. The servers are programs we did not write on 127.0.0.1:
// pyftpdlib for FTP and rclone for WebDAV; what they hold is compared with
// a folder publish of the same library, and the keyring is read with
// secret-tool.

#include "AccessibleDesktop.h"
#include "FolderContents.h"
#include "LoopbackFtpServer.h"
#include "LoopbackWebDavServer.h"
#include "MainRoad.h"
#include "PrivateBus.h"
#include "PrivateKeyring.h"

#include <QDir>

#include <gtest/gtest.h>

namespace {

using namespace e2e;
using testsupport::filesBelow;
using testsupport::LoopbackFtpServer;
using testsupport::LoopbackWebDavServer;
using testsupport::PrivateKeyring;

const QString SiteFolder = QStringLiteral("quindlelibrary");
const QString SettingsItem = QStringLiteral("Publishing Settings\u2026");

class RemotePublishingEndToEnd : public AccessibleDesktopWithKeyringTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(AccessibleDesktopWithKeyringTest::SetUp());
        // The folder publisher's folder: the desktop, as on a new account.
        ASSERT_TRUE(QDir().mkpath(desktopFolder()));
    }

    QString desktopFolder() const { return road.homeFolder() + QStringLiteral("/Desktop"); }

    // Starts the application with a few books, brought in as a user would.
    void launchWithBooks()
    {
        const QString books = road.temporaryFolder() + QStringLiteral("/books.csv");
        ASSERT_TRUE(testsupport::writeFile(books, "Title,Author\n"
                                                  "\"Roads, Rivers & Maps\",Ann Author\n"
                                                  "\"The \"\"Quoted\"\" Book\",Ben Writer\n"
                                                  "Éléments de géographie,Chloé Auteur\n"
                                                  "A Fourth One,Dan Penman\n"));
        ASSERT_NO_FATAL_FAILURE(road.launch());
        ASSERT_NO_FATAL_FAILURE(drive({QStringLiteral("import"), books}));
        ASSERT_TRUE(road.waitForItemCount(4)) << road.itemCount();
    }

    // The folder publish of the same library, to compare a server with.
    QMap<QString, QByteArray> publishedToFolder()
    {
        drive({QStringLiteral("menu"), SettingsItem, QStringLiteral("press"), QStringLiteral("Folder"),
               QStringLiteral("press"), QStringLiteral("Publish"), QStringLiteral("idle")});
        const QString site = desktopFolder() + u'/' + SiteFolder;
        EXPECT_TRUE(testsupport::eventually([&] { return QFileInfo::exists(site + QStringLiteral("/index.html")); },
                                            StepTimeoutMs));
        return filesBelow(site);
    }

    // The server holds what the folder holds; the control file says when
    // it was written, and the index page may too.
    static void expectSameSite(const QMap<QString, QByteArray>& onServer, const QMap<QString, QByteArray>& inFolder)
    {
        ASSERT_TRUE(inFolder.contains(QStringLiteral("index.html")));
        EXPECT_EQ(onServer.keys(), inFolder.keys());
        QStringList differing;
        for (auto it = inFolder.begin(); it != inFolder.end(); ++it) {
            if (onServer.value(it.key()) != it.value())
                differing.append(it.key());
        }
        EXPECT_LE(differing.size(), 2) << differing.join(u' ').toStdString();
    }

};

TEST_F(RemotePublishingEndToEnd, AnFTPSiteAddedInTheSheetReceivesTheLibraryAfterAWrongPasswordIsNamed)
{
    QTemporaryDir root;
    LoopbackFtpServer server({root.path(), {}});
    ASSERT_TRUE(server.isRunning()) << server.problem().toStdString();
    ASSERT_NO_FATAL_FAILURE(launchWithBooks());

    // FTP needs a site: its details open when it is chosen.
    QString said;
    ASSERT_NO_FATAL_FAILURE(drive({QStringLiteral("menu"), SettingsItem, QStringLiteral("press"), QStringLiteral("FTP Site"),
                                   QStringLiteral("press"), QStringLiteral("Add Site"), QStringLiteral("type"),
                                   QStringLiteral("Site Name"), QStringLiteral("Loopback"), QStringLiteral("type"),
                                   QStringLiteral("Server"), QStringLiteral("127.0.0.1"), QStringLiteral("set-value"),
                                   QStringLiteral("Port"), QString::number(server.port()), QStringLiteral("type"),
                                   QStringLiteral("User"), LoopbackFtpServer::account(), QStringLiteral("type"),
                                   QStringLiteral("Password"), QStringLiteral("not the password"),
                                   QStringLiteral("press"), QStringLiteral("Publish"), QStringLiteral("alert"),
                                   QStringLiteral("The library could not be published to 127.0.0.1."),
                                   QStringLiteral("OK"), QStringLiteral("idle")},
                                  &said));
    EXPECT_TRUE(said.contains(QStringLiteral("Login failed."))) << said.toStdString();
    EXPECT_TRUE(filesBelow(root.path()).isEmpty());

    // The right password, typed over the one the keyring holds.
    ASSERT_NO_FATAL_FAILURE(drive({QStringLiteral("menu"), SettingsItem, QStringLiteral("press"), QStringLiteral("FTP Site"),
                                   QStringLiteral("type"), QStringLiteral("Password"), LoopbackFtpServer::password(),
                                   QStringLiteral("press"), QStringLiteral("Publish"), QStringLiteral("alert"),
                                   QStringLiteral("Surf's up!"), QStringLiteral("OK"), QStringLiteral("idle")},
                                  &said));
    EXPECT_TRUE(said.contains(QStringLiteral("http://127.0.0.1/quindlelibrary/"))) << said.toStdString();
    const QMap<QString, QByteArray> onServer = filesBelow(root.filePath(SiteFolder));
    EXPECT_EQ(server.connectionCount(), 2);

    // Published again unchanged, almost nothing is sent.
    server.clearLog();
    ASSERT_NO_FATAL_FAILURE(drive({QStringLiteral("menu"), QStringLiteral("Publish to FTP Site"), QStringLiteral("alert"),
                                   QStringLiteral("Surf's up!"), QStringLiteral("OK"), QStringLiteral("idle")}));
    EXPECT_LE(server.receivedFiles().size(), 2) << server.receivedFiles().join(u' ').toStdString();
    EXPECT_EQ(server.connectionCount(), 1);

    expectSameSite(onServer, publishedToFolder());
    ASSERT_NO_FATAL_FAILURE(quit());

    // The keyring holds the site's item, made by us, with the password
    // that worked; the library's file holds no password.
    const QList<PrivateKeyring::Item> items = keyring->search({{QStringLiteral("server"), QStringLiteral("127.0.0.1")}});
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items.first().value(QStringLiteral("secret")), LoopbackFtpServer::password());
    EXPECT_EQ(items.first().value(QStringLiteral("attribute.creator")), QStringLiteral("QLb2"));
    EXPECT_EQ(items.first().value(QStringLiteral("attribute.account")), LoopbackFtpServer::account());
    EXPECT_FALSE(testsupport::readFile(road.databasePath()).contains(LoopbackFtpServer::password().toUtf8()));
}

TEST_F(RemotePublishingEndToEnd, AWebDAVFolderFilledInInTheSheetReceivesTheLibrary)
{
    QTemporaryDir root;
    ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("Sites")));
    LoopbackWebDavServer server({root.path()});
    ASSERT_TRUE(server.isRunning()) << server.problem().toStdString();
    ASSERT_NO_FATAL_FAILURE(launchWithBooks());

    const QString folder = QStringLiteral("http://127.0.0.1:%1/Sites").arg(server.port());
    QString said;
    ASSERT_NO_FATAL_FAILURE(drive({QStringLiteral("menu"), SettingsItem, QStringLiteral("press"),
                                   QStringLiteral("WebDAV Folder"), QStringLiteral("type"),
                                   QStringLiteral("Folder Address"), folder, QStringLiteral("type"),
                                   QStringLiteral("User"), LoopbackWebDavServer::account(), QStringLiteral("type"),
                                   QStringLiteral("Password"), LoopbackWebDavServer::password(),
                                   QStringLiteral("press"), QStringLiteral("Publish"), QStringLiteral("alert"),
                                   QStringLiteral("Surf's up!"), QStringLiteral("OK"), QStringLiteral("idle")},
                                  &said));
    EXPECT_TRUE(said.contains(folder + QStringLiteral("/quindlelibrary/"))) << said.toStdString();
    const QMap<QString, QByteArray> onServer = filesBelow(root.filePath(QStringLiteral("Sites/") + SiteFolder));
    expectSameSite(onServer, publishedToFolder());
    ASSERT_NO_FATAL_FAILURE(quit());

    const QList<PrivateKeyring::Item> items = keyring->search({{QStringLiteral("server"), QStringLiteral("127.0.0.1")}});
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items.first().value(QStringLiteral("secret")), LoopbackWebDavServer::password());
}

}  // namespace
