/*
 * Runs whole publishes against a WebDAV server on the loopback interface, then compares the files
 * that arrived and the result that came back. Each publish opens a new connection, so one run
 * learns of an earlier one only through the server's files and the manifest kept in a second
 * temporary folder. The runs within the first test therefore build on each other. The listing test
 * needs no server and feeds hand-written XML to the parser.
 */
#include "LoopbackWebDavServer.h"
#include "MirrorTestSupport.h"
#include "RemoteErrors.h"
#include "WebDavConnection.h"
#include "WebDavListing.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using testsupport::LoopbackWebDavServer;

namespace {

// The port is read from the server, so the tests check isRunning() before they rely on these
// settings.
RemoteServer davSettings(const LoopbackWebDavServer& server)
{
    RemoteServer settings;
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = server.port();
    settings.folder = QStringLiteral("/");
    settings.account = LoopbackWebDavServer::account();
    settings.password = LoopbackWebDavServer::password();
    settings.connectTimeoutMs = 5000;
    return settings;
}

// The manifest's address is fixed and leaves out the port. Calls with the same manifests folder
// therefore share one record, and a new folder makes the next call a first publish.
RemoteMirror::Result publishOnDav(const RemoteServer& settings, const Site& site, const QString& manifests)
{
    WebDavConnection connection(settings);
    const PublishManifest manifest(QStringLiteral("dav://127.0.0.1/"), manifests);
    return RemoteMirror::run(connection, Root, site.source(), manifest, nullptr);
}

TEST(WebDavMirror, PublishesThenSendsOnlyWhatChanged)
{
    QTemporaryDir root;
    QTemporaryDir manifests;
    LoopbackWebDavServer server({root.path()});
    ASSERT_TRUE(server.isRunning()) << server.problem().toStdString();
    const RemoteServer settings = davSettings(server);

    RemoteMirror::Result result = publishOnDav(settings, firstSite(), manifests.path());
    ASSERT_TRUE(result.succeeded()) << result.error;
    // Paths and contents are compared together. The site has a file name with a space and an empty
    // file, and both have to arrive intact.
    EXPECT_EQ(filesBelow(root.filePath(Root)), firstSite().files);
    EXPECT_EQ(result.connectionsOpened, 1);

    result = publishOnDav(settings, firstSite(), manifests.path());
    ASSERT_TRUE(result.succeeded()) << result.error;
    EXPECT_EQ(result.filesUnchanged, firstSite().files.size());
    EXPECT_TRUE(result.sentFiles.isEmpty());

    Site changed = firstSite();
    // "red" and "tan" have the same length, so the size on the server cannot show the change. Only
    // the recorded hash can.
    changed.files[QStringLiteral("style.css")] = "body { color: tan; }";
    // The page was the folder's only file. With both gone from the site, the server's copies
    // become leftovers to delete.
    changed.files.remove(QStringLiteral("shelf/page 1.html"));
    changed.folders.removeOne(QStringLiteral("shelf"));
    result = publishOnDav(settings, changed, manifests.path());
    ASSERT_TRUE(result.succeeded()) << result.error;
    EXPECT_EQ(result.sentFiles, QStringList{QStringLiteral("style.css")});
    EXPECT_EQ(filesBelow(root.filePath(Root)), changed.files);
    // The comparison above covers files only, so an empty folder left behind needs a check of its
    // own.
    EXPECT_FALSE(QDir(root.filePath(Root + QStringLiteral("/shelf"))).exists());
}

TEST(WebDavMirror, ReportsRefusalsInWords)
{
    QTemporaryDir root;
    QTemporaryDir manifests;
    LoopbackWebDavServer server({root.path()});
    ASSERT_TRUE(server.isRunning()) << server.problem().toStdString();
    RemoteServer settings = davSettings(server);
    settings.password = QStringLiteral("wrong");
    RemoteMirror::Result result = publishOnDav(settings, firstSite(), manifests.path());
    EXPECT_EQ(result.error.domain(), RemoteErrors::ServerDomain);
    EXPECT_EQ(result.error.code(), 401);
    // The text names the step that failed. The listing comes first, so a wrong password is noticed
    // before any file is sent.
    EXPECT_EQ(result.error.localizedFailureReason(), QStringLiteral("Getting a directory listing failed. Login failed."));

    // 507 is the status for insufficient storage. The error has to come from sending a file, not
    // from the listing before it.
    LoopbackWebDavServer full({{}, 507});
    ASSERT_TRUE(full.isRunning()) << full.problem().toStdString();
    result = publishOnDav(davSettings(full), firstSite(), manifests.path());
    EXPECT_EQ(result.error.domain(), RemoteErrors::ServerDomain);
    EXPECT_EQ(result.error.code(), 507);
    EXPECT_EQ(result.error.localizedFailureReason(), QStringLiteral("Sending a file failed. Your server is out of space."));
}

QByteArray multistatus(const QList<QByteArray>& responses)
{
    return "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\">" + responses.join() + "</d:multistatus>";
}

// An empty length leaves the size element out altogether, as some servers do. A folder is marked
// by the collection element inside its resource type.
QByteArray response(const QByteArray& href, bool folder, const QByteArray& length = {})
{
    return "<d:response><d:href>" + href + "</d:href><d:propstat><d:prop><d:resourcetype>"
        + (folder ? "<d:collection/>" : "") + "</d:resourcetype>"
        + (length.isEmpty() ? QByteArray() : "<d:getcontentlength>" + length + "</d:getcontentlength>")
        + "</d:prop></d:propstat></d:response>";
}

// Servers write hrefs as paths or full URLs, escaped or not, with or
// without a folder's last slash.
TEST(WebDavListing, ReadsTheFolderEntries)
{
    // Six responses give three entries. The first is the listed folder itself, deeper.png lies one
    // level too far down, and /dav/other/x is outside. The escaped space has to be decoded, the
    // full URL counts by its path, and c.css without a length gets size -1.
    const QByteArray document = multistatus({
        response("/dav/site/", true),
        response("/dav/site/a%20b.html", false, "12"),
        response("http://host:8080/dav/site/images/", true),
        response("/dav/site/images/deeper.png", false, "5"),
        response("/dav/site/c.css", false),
        response("/dav/other/x", false, "1"),
    });
    const std::optional<std::map<QString, RemoteEntry>> entries = WebDavListing::parse(document, QStringLiteral("/dav/site/"));
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 3u);
    EXPECT_EQ(entries->at(QStringLiteral("a b.html")).size, 12);
    EXPECT_FALSE(entries->at(QStringLiteral("a b.html")).isFolder);
    EXPECT_TRUE(entries->at(QStringLiteral("images")).isFolder);
    EXPECT_EQ(entries->at(QStringLiteral("c.css")).size, -1);

    // Another kind of document, one that breaks off and an empty one have to give no result. An
    // empty listing would instead say that the folder holds nothing.
    for (const QByteArray& broken : {QByteArray("<html/>"), QByteArray("<d:multistatus xmlns:d=\"DAV:\"><d:response>"),
                                     QByteArray()})
        EXPECT_FALSE(WebDavListing::parse(broken, QStringLiteral("/"))) << broken.constData();
}

}  // namespace
