// Publishing to a server as a user does it, in the real application on an
// accessible desktop with a keyring of its own: a site added and filled in
// through the publishing settings sheet, Publish, and the alert that says
// how it went. The servers are programs we did not write on 127.0.0.1:
// pyftpdlib for FTP, vsftpd for FTPS and rclone for WebDAV; what they hold
// is compared with a folder publish of the same library, and the keyring
// is read with secret-tool.

#include "AccessibleDesktop.h"
#include "BKbzip2.h"
#include "CurlSession.h"
#include "FolderContents.h"
#include "LoopbackFtpServer.h"
#include "LoopbackWebDavServer.h"
#include "MainRoad.h"
#include "PrivateBus.h"
#include "PrivateKeyring.h"
#include "QUReadOnlySharedLibraryFormat.h"

#include <QDir>
#include <QDirIterator>
#include <QRegularExpression>

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace {

using namespace e2e;
using testsupport::filesBelow;
using testsupport::LoopbackFtpServer;
using testsupport::LoopbackVsftpd;
using testsupport::LoopbackWebDavServer;
using testsupport::PrivateKeyring;
using testsupport::TestCertificates;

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

    // The folder publish of the same library, to compare a server with,
    // with the template when one is named.
    QMap<QString, QByteArray> publishedToFolder(const QString& templateName = {})
    {
        QStringList steps{QStringLiteral("menu"), SettingsItem, QStringLiteral("press"), QStringLiteral("Folder")};
        if (!templateName.isEmpty())
            steps << QStringLiteral("press") << templateName;
        // A site published before stays until the new one replaces it
        // whole, and the publish may not have begun when the step looks
        // for its panel: a file of the test's own tells the sites apart.
        const QString site = desktopFolder() + u'/' + SiteFolder;
        const QString before = site + QStringLiteral("/.published-before");
        if (QFileInfo::exists(site)) {
            QFile marker(before);
            EXPECT_TRUE(marker.open(QIODevice::WriteOnly)) << before.toStdString();
        }
        drive(steps << QStringLiteral("press") << QStringLiteral("Publish") << QStringLiteral("idle"));
        EXPECT_TRUE(testsupport::eventually(
            [&] { return !QFileInfo::exists(before) && QFileInfo::exists(site + QStringLiteral("/index.html")); },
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
        QString how;
        for (auto it = inFolder.begin(); it != inFolder.end(); ++it) {
            if (onServer.value(it.key()) == it.value())
                continue;
            differing.append(it.key());
            if (it.key() != QUReadOnlySharedLibraryFormat::controlFileName())
                how += differenceOf(it.key(), onServer.value(it.key()), it.value());
        }
        EXPECT_LE(differing.size(), 2) << differing.join(u' ').toStdString() << how.toStdString();
    }

    // What differs between two versions of a published file, element by
    // element (the shared library's files decompressed), for a failure to say.
    static QString differenceOf(const QString& name, const QByteArray& onServer, const QByteArray& inFolder)
    {
        const auto elements = [](const QByteArray& bytes) {
            QByteArray text = bytes;
            if (bytes.startsWith("BZh"))
                text = BKbzip2::dataDecompressedWithBzip2Error(bytes).value_or("(not bzip2)");
            return QString::fromUtf8(text).replace(QStringLiteral("><"), QStringLiteral(">\n<")).split(u'\n');
        };
        const QStringList server = elements(onServer);
        const QStringList folder = elements(inFolder);
        QString said = QStringLiteral("\n%1 (%2 bytes on the server, %3 in the folder):")
                           .arg(name)
                           .arg(onServer.size())
                           .arg(inFolder.size());
        int shown = 0;
        for (const QString& line : server) {
            if (!folder.contains(line) && shown++ < 20)
                said += QStringLiteral("\n  server only: ") + line.left(300);
        }
        for (const QString& line : folder) {
            if (!server.contains(line) && shown++ < 40)
                said += QStringLiteral("\n  folder only: ") + line.left(300);
        }
        return said;
    }

    // The books' object paths, in the order they were brought in.
    QStringList books()
    {
        const testsupport::ProcessResult answer = road.call(
            DocumentPath, QStringLiteral("org.freedesktop.DBus.Properties.Get"), {DocumentInterface, QStringLiteral("books")});
        EXPECT_EQ(answer.exitCode, 0) << answer.standardError.toStdString();
        return objectPaths(answer.standardOutput);
    }

    // A text property of a library object, read or set over the bus.
    QString property(const QString& object, const QString& name)
    {
        const testsupport::ProcessResult answer =
            road.call(object, QStringLiteral("org.freedesktop.DBus.Properties.Get"), {ObjectInterface, name});
        EXPECT_EQ(answer.exitCode, 0) << answer.standardError.toStdString();
        static const QRegularExpression text(QStringLiteral("<'([^']*)'>"));
        return text.match(QString::fromUtf8(answer.standardOutput)).captured(1);
    }
    void setProperty(const QString& object, const QString& name, const QString& value)
    {
        const testsupport::ProcessResult set =
            road.call(object, QStringLiteral("org.freedesktop.DBus.Properties.Set"),
                      {ObjectInterface, name, u'<' + variantText(value) + u'>'});
        ASSERT_EQ(set.exitCode, 0) << set.standardError.toStdString();
    }

    // Which file of a folder is which on disk: a file the server received
    // again is a new file, put in place of the old one.
    static QMap<QString, QPair<quint64, qint64>> filesOnDisk(const QString& folder)
    {
        QMap<QString, QPair<quint64, qint64>> found;
        QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            struct stat status {};
            if (::stat(QFile::encodeName(path).constData(), &status) == 0)
                found.insert(QDir(folder).relativeFilePath(path),
                             {quint64(status.st_ino), qint64(status.st_ctim.tv_sec) * 1000000000 + status.st_ctim.tv_nsec});
        }
        return found;
    }

    static inline const QString ObjectInterface = QStringLiteral("com.brightkettle.QuindleLibrary2.Object");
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

// An FTPS site (explicit TLS) on vsftpd, with a certificate that no
// authority this computer trusts: the first publish is refused until the
// user trusts the certificate from the alert. Two of three shelves go to
// the server, as they go to a folder; after one of their books is renamed
// the server receives again only the files whose bytes changed (the pages
// that show the book; its cover, drawn without the title, stays) and the
// shared library's files.
TEST_F(RemotePublishingEndToEnd, AnFTPSSiteTrustedFromTheAlertReceivesTwoShelvesAndThenOnlyWhatARenameChanged)
{
    TestCertificates certificates;
    ASSERT_TRUE(certificates.isValid()) << certificates.problem().toStdString();
    LoopbackVsftpd server({&certificates, false});
    ASSERT_TRUE(server.isRunning()) << server.problem().toStdString();
    ASSERT_NO_FATAL_FAILURE(launchWithBooks());
    // The books by title; the third shelf holds the one with accents.
    QMap<QString, QString> item;
    for (const QString& book : books())
        item.insert(property(book, QStringLiteral("title")), book);
    const QString unpublished = QStringLiteral("Éléments de géographie");
    const QString edited = QStringLiteral("Roads, Rivers & Maps");
    ASSERT_EQ(item.size(), 4);
    ASSERT_TRUE(item.contains(unpublished) && item.contains(edited)) << item.keys().join(u'|').toStdString();
    ASSERT_NO_FATAL_FAILURE(road.makeShelf(QStringLiteral("Attic"), {item.value(edited), item.value(QStringLiteral("A Fourth One"))}));
    ASSERT_NO_FATAL_FAILURE(road.makeShelf(QStringLiteral("Office"), {item.value(QStringLiteral("The \"Quoted\" Book"))}));
    ASSERT_NO_FATAL_FAILURE(road.makeShelf(QStringLiteral("Cellar"), {item.value(unpublished)}));
    const QString coverGrid = QStringLiteral("Cover Grid");

    QString said;
    ASSERT_NO_FATAL_FAILURE(drive(
        {QStringLiteral("menu"), SettingsItem, QStringLiteral("press"), QStringLiteral("Selected Shelves"),
         QStringLiteral("tick"), QStringLiteral("Shelves"), QStringLiteral("Attic|Office"), QStringLiteral("press"),
         QStringLiteral("FTP Site"), QStringLiteral("press"), QStringLiteral("Add Site"), QStringLiteral("type"),
         QStringLiteral("Site Name"), QStringLiteral("Loopback TLS"), QStringLiteral("type"), QStringLiteral("Server"),
         QStringLiteral("127.0.0.1"), QStringLiteral("choose"), QStringLiteral("Security"),
         QStringLiteral("FTPS with explicit TLS"), QStringLiteral("set-value"), QStringLiteral("Port"),
         QString::number(server.port()), QStringLiteral("type"), QStringLiteral("User"), LoopbackVsftpd::account(),
         QStringLiteral("type"), QStringLiteral("Folder"), LoopbackVsftpd::siteFolderOnServer(), QStringLiteral("press"),
         coverGrid, QStringLiteral("press"), QStringLiteral("Publish"), QStringLiteral("alert"),
         QStringLiteral("No authority this computer trusts"), QStringLiteral("Trust and Publish"),
         QStringLiteral("alert"), QStringLiteral("Surf's up!"), QStringLiteral("OK"), QStringLiteral("idle")},
        &said));
    // The alert showed the fingerprint of the server's key.
    QString fingerprint;
    CurlSession::publicKeySha256(testsupport::readFile(certificates.certificateFile()), &fingerprint);
    ASSERT_FALSE(fingerprint.isEmpty());
    EXPECT_TRUE(said.contains(fingerprint)) << said.toStdString();
    const QString site = server.siteFolder() + u'/' + SiteFolder;
    const QMap<QString, QByteArray> first = filesBelow(site);
    {
        SCOPED_TRACE("the first publish");
        expectSameSite(first, publishedToFolder(coverGrid));
    }
    // The third shelf's book is not published.
    for (auto it = first.begin(); it != first.end(); ++it)
        EXPECT_FALSE(it.value().contains(unpublished.toUtf8())) << it.key().toStdString();

    // One book of a published shelf renamed, and the site published again.
    const QMap<QString, QPair<quint64, qint64>> before = filesOnDisk(site);
    const QString renamed = QStringLiteral("Roads Rivers and Charts Renamed");
    ASSERT_NO_FATAL_FAILURE(setProperty(item.value(edited), QStringLiteral("title"), renamed));
    const QString uuid = property(item.value(edited), QStringLiteral("uuidString"));
    ASSERT_FALSE(uuid.isEmpty());
    ASSERT_NO_FATAL_FAILURE(drive({QStringLiteral("menu"), SettingsItem, QStringLiteral("press"),
                                   QStringLiteral("FTP Site"), QStringLiteral("press"), QStringLiteral("Publish"),
                                   QStringLiteral("alert"), QStringLiteral("Surf's up!"), QStringLiteral("OK"),
                                   QStringLiteral("idle")}));
    const QMap<QString, QByteArray> second = filesBelow(site);
    const QMap<QString, QPair<quint64, qint64>> after = filesOnDisk(site);
    QStringList received;
    for (auto it = after.begin(); it != after.end(); ++it) {
        if (before.value(it.key()) != it.value())
            received.append(it.key());
    }
    // What changed: every file whose bytes differ, and the shared library's
    // files, which always go.
    QStringList changed{QUReadOnlySharedLibraryFormat::dumpFileName(), QUReadOnlySharedLibraryFormat::controlFileName()};
    for (auto it = second.begin(); it != second.end(); ++it) {
        if (first.value(it.key()) != it.value() && !changed.contains(it.key()))
            changed.append(it.key());
    }
    received.sort();
    changed.sort();
    EXPECT_EQ(received, changed);
    QStringList pages;
    for (const QString& path : std::as_const(received)) {
        if (path.endsWith(QStringLiteral(".html"))) {
            pages.append(path);
            EXPECT_TRUE(second.value(path).contains(renamed.toUtf8())) << path.toStdString();
        } else if (path.startsWith(QStringLiteral("images/"))) {
            EXPECT_TRUE(path.startsWith(QStringLiteral("images/") + uuid)) << path.toStdString();
        } else {
            EXPECT_TRUE(QUReadOnlySharedLibraryFormat::dumpFileName() == path
                        || QUReadOnlySharedLibraryFormat::controlFileName() == path)
                << path.toStdString();
        }
    }
    EXPECT_FALSE(pages.isEmpty()) << received.join(u' ').toStdString();
    // The book's cover is on the server, as it was.
    const QStringList covers = QStringList(second.keys())
                                   .filter(QRegularExpression(u'^' + QRegularExpression::escape(QStringLiteral("images/") + uuid)));
    ASSERT_FALSE(covers.isEmpty());
    for (const QString& cover : covers)
        EXPECT_EQ(second.value(cover), first.value(cover)) << cover.toStdString();
    {
        SCOPED_TRACE("the publish after the rename");
        expectSameSite(second, publishedToFolder(coverGrid));
    }
    ASSERT_NO_FATAL_FAILURE(quit());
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
