#include "CurlSession.h"
#include "FtpConnection.h"
#include "LoopbackFtpServer.h"
#include "Progress.h"
#include "RemoteErrors.h"
#include "RemoteMirror.h"
#include "MirrorTestSupport.h"
#include "TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using testsupport::LoopbackFtpServer;
using testsupport::LoopbackVsftpd;
using testsupport::TestCertificates;

namespace {

// Keeps the server's files and the manifests in folders that outlive a single server. A test can
// therefore publish, call start() again with faults, and publish to the same site in its earlier
// state. start() has to come before settings() and publish(), which ask the running server for its
// port.
class FtpMirror : public ::testing::Test {
protected:
    void start(const QStringList& faults = {})
    {
        // The old server is gone before the new one is made, so two servers do not work on the
        // same folder at once. The assertion below leaves only this function when it fails; the
        // calling test goes on.
        server_.reset();
        server_ = std::make_unique<LoopbackFtpServer>(LoopbackFtpServer::Options{root_.path(), faults});
        ASSERT_TRUE(server_->isRunning()) << server_->problem().toStdString();
    }

    RemoteServer settings() const
    {
        RemoteServer server;
        server.host = QStringLiteral("127.0.0.1");
        // Read from the running server, so settings taken before a restart must be taken again
        // afterwards.
        server.port = server_->port();
        server.account = LoopbackFtpServer::account();
        server.password = LoopbackFtpServer::password();
        server.connectTimeoutMs = 5000;
        server.readStallTimeoutMs = 5000;
        server.writeStallTimeoutMs = 5000;
        return server;
    }

    RemoteMirror::Result publish(const Site& site, const RemoteServer& server, Progress* progress = nullptr)
    {
        // The connection lives for one call, so nothing but the manifest folder and the server's
        // files carries over from one publish to the next.
        FtpConnection connection(server);
        // The address leaves out the port, so the manifest's identity stays the same when a
        // restarted server listens on another one.
        const PublishManifest manifest(QStringLiteral("ftp://127.0.0.1/"), manifests_.path());
        return RemoteMirror::run(connection, Root, site.source(), manifest, progress);
    }
    RemoteMirror::Result publish(const Site& site) { return publish(site, settings()); }

    // Looks below the site's own folder; files beside it must be checked separately.
    QMap<QString, QByteArray> onServer() const { return filesBelow(root_.filePath(Root)); }

    // Declared before the server, so the server is destroyed first and its folder is removed
    // afterwards.
    QTemporaryDir root_;
    QTemporaryDir manifests_;
    std::unique_ptr<LoopbackFtpServer> server_;
};

// Three publishes share one manifest folder: the first sends the whole site, the second sends
// nothing, and the third sends two files and clears away what no longer belongs.
TEST_F(FtpMirror, PublishesThenSendsOnlyWhatChanged)
{
    start();
    const Site site = firstSite();
    RemoteMirror::Result result = publish(site);
    ASSERT_TRUE(result.succeeded()) << result.error;
    EXPECT_EQ(onServer(), site.files);
    EXPECT_EQ(result.connectionsOpened, 1);
    EXPECT_EQ(server_->connectionCount(), 1) << server_->log().join(u'\n').toStdString();

    // Clearing the log makes the checks below speak of the second publish alone, including its
    // single connection.
    server_->clearLog();
    result = publish(site);
    ASSERT_TRUE(result.succeeded()) << result.error;
    EXPECT_TRUE(server_->receivedFiles().isEmpty()) << server_->receivedFiles().join(u' ').toStdString();
    EXPECT_EQ(result.filesUnchanged, site.files.size());
    EXPECT_EQ(server_->connectionCount(), 1);

    // A change that keeps the size, a new file, a page gone, and strays on
    // the server inside the site's folder (beside it is not ours).
    Site changed = site;
    // A comparison of sizes alone would miss this change.
    changed.files[QStringLiteral("style.css")] = "body { color: tan; }";
    changed.files[QStringLiteral("images/new.png")] = "new";
    changed.files.remove(QStringLiteral("shelf/page 1.html"));
    QDir(root_.path()).mkpath(Root + QStringLiteral("/stray/deeper"));
    testsupport::writeFile(root_.filePath(Root + QStringLiteral("/stray/deeper/x.txt")), "x");
    testsupport::writeFile(root_.filePath(QStringLiteral("beside.txt")), "kept");
    server_->clearLog();
    result = publish(changed);
    ASSERT_TRUE(result.succeeded()) << result.error;
    // The removed page and the strays do not appear here because they are deletions; the
    // comparison of whole contents below covers them.
    EXPECT_EQ(sentNames(server_->receivedFiles()),
              QStringList({Root + QStringLiteral("/images/new.png"), Root + QStringLiteral("/style.css")}));
    EXPECT_EQ(onServer(), changed.files);
    // Checked separately because onServer() maps files, so a folder left behind empty would not
    // show in it.
    EXPECT_FALSE(QDir(root_.filePath(Root + QStringLiteral("/stray"))).exists());
    EXPECT_EQ(testsupport::readFile(root_.filePath(QStringLiteral("beside.txt"))), QByteArray("kept"));
}

TEST_F(FtpMirror, PublishIntoAFolderOfTheAccount)
{
    start();
    QDir(root_.path()).mkpath(QStringLiteral("www/my site"));
    RemoteServer server = settings();
    // The folder holds a space and ends in a slash; the site's own folder is still expected
    // directly below "www/my site".
    server.folder = QStringLiteral("/www/my site/");
    const RemoteMirror::Result result = publish(firstSite(), server);
    ASSERT_TRUE(result.succeeded()) << result.error;
    EXPECT_EQ(filesBelow(root_.filePath(QStringLiteral("www/my site/") + Root)), firstSite().files);
}

// With passive mode off the server connects back for each transfer, and
// every transfer of the mirror goes that way.
TEST_F(FtpMirror, ActiveModeWhenPassiveIsOff)
{
    start();
    RemoteServer server = settings();
    server.passive = false;
    const RemoteMirror::Result result = publish(firstSite(), server);
    ASSERT_TRUE(result.succeeded()) << result.error;
    EXPECT_EQ(onServer(), firstSite().files);
    const QStringList log = server_->log();
    // Counts the log lines that contain the command's name followed by a space.
    const auto sent = [&log](const char* command) {
        return log.filter(QStringLiteral("command %1 ").arg(QLatin1String(command))).size();
    };
    // EPRT and PORT both ask for an active transfer, and a client may use either, so their sum is
    // checked. EPSV and PASV are the passive counterparts, and neither may appear.
    EXPECT_GT(sent("EPRT") + sent("PORT"), 0) << log.join(u'\n').toStdString();
    EXPECT_EQ(sent("EPSV") + sent("PASV"), 0);
}

// A publish that fails or is cancelled before anything was replaced leaves
// the site on the server as it was, without the files it had sent.
TEST_F(FtpMirror, StoppedHalfWayLeavesTheSiteAsItWas)
{
    start();
    // A clean publish first, so that there is a site on the server which the stopped publishes
    // could damage.
    ASSERT_TRUE(publish(firstSite()).succeeded());
    const QMap<QString, QByteArray> before = onServer();
    Site changed = firstSite();
    changed.files[QStringLiteral("index.html")] = "<html>new index</html>";
    changed.files[QStringLiteral("style.css")] = "body { color: blue; }";
    changed.folders << QStringLiteral("added");
    changed.files[QStringLiteral("added/a.html")] = "a";

    // The restarted server serves the same folder but answers 552 when style.css is stored. The
    // fault is tied to one file, so the publish fails during sending rather than before it.
    start({QStringLiteral("STOR:552:style.css")});
    RemoteMirror::Result result = publish(changed);
    EXPECT_FALSE(result.succeeded());
    EXPECT_EQ(result.error.domain(), RemoteErrors::ServerDomain);
    EXPECT_EQ(result.error.code(), 552);
    EXPECT_EQ(result.error.localizedFailureReason(), QStringLiteral("Sending a file failed. Your server is out of space."));
    // Whatever went up before the failure does not count as sent, since nothing was put in its
    // final place.
    EXPECT_TRUE(result.sentFiles.isEmpty());
    EXPECT_EQ(onServer(), before);
    // The map of files cannot show an empty folder, so the folder made for the new page is checked
    // on its own.
    EXPECT_FALSE(QDir(root_.filePath(Root + QStringLiteral("/added"))).exists());

    // A server without faults, so that the cancelling is the one thing that stops the next
    // publish.
    start();
    auto progress = Progress::create();
    Site cancelling = changed;
    // Counts how often the mirror asks for a file's contents. If the site had 5 files, calls 1 to
    // 5 would be the first round, call 6 the first file sent, and call 7 would cancel while the
    // second one is being sent.
    int asked = 0;
    RemoteMirror::Source source = cancelling.source();
    // The original function is kept before it is replaced; the wrapper calls this copy, and
    // calling source.data there would call the wrapper itself without end.
    const auto data = source.data;
    source.data = [&](const QString& path, Error* error) {
        // The second round of asking is the sending: cancel in the middle.
        if (++asked == cancelling.files.size() + 2)
            progress->cancel();
        // The contents are still handed over after cancelling, so the mirror has to notice the
        // cancelled progress itself and not a failing source.
        return data(path, error);
    };
    FtpConnection connection(settings());
    const PublishManifest manifest(QStringLiteral("ftp://127.0.0.1/"), manifests_.path());
    result = RemoteMirror::run(connection, Root, source, manifest, progress.get());
    // Cancelling is reported by its own flag and leaves the error null, so a caller can tell it
    // from a failure.
    EXPECT_TRUE(result.cancelled);
    EXPECT_TRUE(result.error.isNull()) << result.error;
    EXPECT_EQ(onServer(), before);
}

// One way for the server to fail and the error it must lead to. A fault is written as a command
// and a reply code, or "silent" for a command that gets no answer; a third part, as in
// "STOR:552:style.css", limits it to one file. The name becomes part of the test's name.
struct FaultCase {
    const char* name;
    QStringList faults;
    QString domain;
    qint64 code;
    QString reason;
};

// The fixture starts no server by itself, so each case can start one with its own faults.
class FtpFaults : public FtpMirror, public ::testing::WithParamInterface<FaultCase> { };

// Each failure names what was being done and why, in words.
TEST_P(FtpFaults, ReportsTheReason)
{
    const FaultCase& test = GetParam();
    start(test.faults);
    RemoteServer server = settings();
    // The silent cases wait until a limit runs out, so the limits are shorter here than in
    // settings() to keep the test quick.
    server.connectTimeoutMs = 1500;
    server.readStallTimeoutMs = 1000;
    server.writeStallTimeoutMs = 1000;
    const RemoteMirror::Result result = publish(firstSite(), server);
    ASSERT_FALSE(result.succeeded());
    EXPECT_EQ(result.error.domain(), test.domain) << result.error;
    EXPECT_EQ(result.error.code(), test.code) << result.error;
    EXPECT_EQ(result.error.localizedFailureReason(), test.reason) << result.error;
    // Only the start of the address is compared, because the rest depends on the step that failed.
    EXPECT_TRUE(result.error.userInfo().value(RemoteErrors::UrlKey).toString().startsWith(
        QStringLiteral("ftp://127.0.0.1:%1/").arg(server_->port())))
        << result.error;
    // Holds for the cases that fail while sending as well: neither a finished file nor a temporary
    // one may remain.
    EXPECT_TRUE(onServer().isEmpty());
}

// The listing comes before the sending, so faults at login, at the data connection and at LIST are
// reported as a failed listing, and those at MKD and STOR as failed sending. The data connection
// case refuses both EPSV and PASV, because a client refused the first may fall back to the second.
// SilentLogin expects a connect timeout, so waiting for the login counts as connecting. The
// sentences are compared letter for letter, so changing a message means changing it here too.
const FaultCase FaultCases[] = {
    {"LoginRefused", {QStringLiteral("PASS:530")}, RemoteErrors::ServerDomain, 530,
     QStringLiteral("Getting a directory listing failed. Login failed.")},
    {"ServerBusy", {QStringLiteral("LIST:421")}, RemoteErrors::ServerDomain, 421,
     QStringLiteral("Getting a directory listing failed. Your server is too busy right now.")},
    {"NoDataConnection", {QStringLiteral("EPSV:425"), QStringLiteral("PASV:425")}, RemoteErrors::ServerDomain, 425,
     QStringLiteral("Getting a directory listing failed. We can't open a data connection to your server. This often "
                    "means your firewall or its firewall is being too agressive.")},
    {"FolderRefused", {QStringLiteral("MKD:550")}, RemoteErrors::ServerDomain, 550,
     QStringLiteral("Sending a file failed. Your server couldn't find this file.")},
    {"DiskFull", {QStringLiteral("STOR:452")}, RemoteErrors::ServerDomain, 452,
     QStringLiteral("Sending a file failed. Your server is out of space.")},
    {"BadName", {QStringLiteral("STOR:553")}, RemoteErrors::ServerDomain, 553,
     QStringLiteral("Sending a file failed. Your server did not like this file's name.")},
    {"SilentListing", {QStringLiteral("LIST:silent")}, RemoteErrors::OperationDomain, RemoteErrors::ReadStalled,
     QStringLiteral("Getting a directory listing failed. We were reading data from your server but it stopped sending "
                    "for a too long, so we gave up.")},
    {"SilentLogin", {QStringLiteral("USER:silent")}, RemoteErrors::OperationDomain, RemoteErrors::ConnectTimedOut,
     QStringLiteral("Getting a directory listing failed. Your server didn't respond to us for too long when we tried to "
                    "contact it, so we gave up.")},
};

// GoogleTest accepts only letters, digits and underscores in these names and needs them to be
// unique.
INSTANTIATE_TEST_SUITE_P(Cases, FtpFaults, ::testing::ValuesIn(FaultCases),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// FTPS on vsftpd, explicit and implicit: a certificate no known authority
// signed is refused, with its key for the user to see; trusted once that
// key is given (and vsftpd's own listing read well enough that a second
// publish sends nothing); refused again when the server's key changes.
class FtpsMirror : public ::testing::TestWithParam<bool> {
protected:
    // Leaves the trusted key unset, so a publish with these settings starts without trust in the
    // server. The test parameter is true for implicit TLS.
    static RemoteServer settings(const LoopbackVsftpd& server)
    {
        RemoteServer settings;
        settings.host = QStringLiteral("127.0.0.1");
        settings.port = server.port();
        settings.account = LoopbackVsftpd::account();
        settings.folder = LoopbackVsftpd::siteFolderOnServer();
        settings.security = GetParam() ? RemoteServer::Security::ImplicitTls : RemoteServer::Security::ExplicitTls;
        settings.connectTimeoutMs = 5000;
        return settings;
    }

    QTemporaryDir manifests_;
};

TEST_P(FtpsMirror, TrustsOnlyTheKeyTheUserAccepted)
{
    // Declared before the server, which is given a pointer to the certificates, so they outlive
    // it.
    TestCertificates certificates;
    ASSERT_TRUE(certificates.isValid()) << certificates.problem().toStdString();
    auto server = std::make_unique<LoopbackVsftpd>(LoopbackVsftpd::Options{&certificates, GetParam()});
    ASSERT_TRUE(server->isRunning()) << server->problem().toStdString();
    RemoteServer settings = FtpsMirror::settings(*server);
    const PublishManifest manifest(QStringLiteral("ftps://127.0.0.1/"), manifests_.path());
    // Captures the settings by reference: the trusted key and the port changed further down take
    // effect at the next call.
    auto publish = [&](const Site& site) {
        FtpConnection connection(settings);
        return RemoteMirror::run(connection, Root, site.source(), manifest, nullptr);
    };
    // The site's place on disk, to look at the files without going through the server.
    const QString published = server->siteFolder() + QLatin1Char('/') + Root;

    RemoteMirror::Result result = publish(firstSite());
    ASSERT_FALSE(result.succeeded());
    EXPECT_EQ(result.error.domain(), RemoteErrors::TlsDomain) << result.error;
    const QByteArray key = result.error.userInfo().value(RemoteErrors::ServerKeyKey).toByteArray();
    const QByteArray expectedKey = CurlSession::publicKeySha256(testsupport::readFile(certificates.certificateFile()));
    // Without this check two empty keys would compare equal and the test would pass without having
    // seen a key.
    ASSERT_FALSE(expectedKey.isEmpty());
    EXPECT_EQ(key, expectedKey);
    EXPECT_FALSE(result.error.userInfo().value(RemoteErrors::ServerKeyFingerprintKey).toString().isEmpty());
    // The refusal has to come before anything is written.
    EXPECT_TRUE(filesBelow(published).isEmpty());

    // Accepts the key exactly as the error reported it, as the application would after asking the
    // user.
    settings.trustedKeySha256 = key;
    result = publish(firstSite());
    ASSERT_TRUE(result.succeeded()) << result.error;
    EXPECT_EQ(filesBelow(published), firstSite().files);
    EXPECT_EQ(result.connectionsOpened, 1);
    // What an interrupted publish left under its temporary name: vsftpd
    // hides dot files from listings, so such a name must not be one for
    // the next publish to see it and clear it away.
    ASSERT_TRUE(testsupport::writeFile(published + QStringLiteral("/images/") + MirrorPlan::TemporaryPrefix
                                           + QStringLiteral("cover.png"),
                                       "half a cover"));
    result = publish(firstSite());
    ASSERT_TRUE(result.succeeded()) << result.error;
    // All files count as unchanged and the folder matches the site again, so the leftover was
    // removed without sending the site a second time.
    EXPECT_EQ(result.filesUnchanged, firstSite().files.size());
    EXPECT_EQ(filesBelow(published), firstSite().files);

    // New certificates bring a new key, while the settings keep trusting the old one. The port has
    // to be taken over from the new server, or the publish would fail for lack of a connection
    // instead of the key.
    TestCertificates renewed;
    ASSERT_TRUE(renewed.isValid()) << renewed.problem().toStdString();
    server = std::make_unique<LoopbackVsftpd>(LoopbackVsftpd::Options{&renewed, GetParam()});
    ASSERT_TRUE(server->isRunning()) << server->problem().toStdString();
    settings.port = server->port();
    result = publish(firstSite());
    ASSERT_FALSE(result.succeeded());
    EXPECT_EQ(result.error.domain(), RemoteErrors::TlsDomain) << result.error;
    // Looks at the new server's folder; the path in `published` belongs to the server before it.
    EXPECT_TRUE(filesBelow(server->siteFolder()).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Modes, FtpsMirror, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("Implicit") : std::string("Explicit");
                         });

}  // namespace
