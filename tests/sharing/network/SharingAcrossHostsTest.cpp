// Library sharing across a real (private) link: our server on host a as
// zeroconf and a Python client on host b see it, and our browser on host
// a lists, fetches and follows a second copy of our server on host b.

#include "LibrarySharingServer.h"
#include "MdnsNetwork.h"
#include "SharedLibraryBrowser.h"
#include "SharedLibrarySource.h"
#include "SharingProtocol.h"
#include "SharingServiceName.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>

using testsupport::eventually;

namespace {

// Answers every request at once: the dump with fixed bytes, covers and chat with nothing.
class FixedSource : public SharedLibrarySource
{
public:
    QByteArray dumpBytes = QByteArray("BZh91AY&SY fixed dump \x00\x01\xff", 24);
    void dump(std::function<void(std::optional<QByteArray>)> answer) override { answer(dumpBytes); }
    std::optional<QByteArray> coverImageData(const QString&) override { return std::nullopt; }
    void askToChat(const QString&, const QHostAddress&, std::function<void(std::optional<QString>)> answer) override
    {
        answer(std::nullopt);
    }
};

// These tests need the private two-host network. Outside it SetUp fails with the reason and the
// test body is not run.
class SharingAcrossHosts : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QString reason;
        ASSERT_TRUE(mdnsnetwork::inside(&reason)) << reason.toStdString();
    }
};

TEST_F(SharingAcrossHosts, PeerSeesOurServiceAndFetchesTheLibraryOverTheLink)
{
    FixedSource source;
    LibrarySharingServer server(source);
    // Has a letter outside ASCII and a bar, and is compared below as a whole with the name
    // zeroconf reports, so any damage on the way shows as "not seen".
    const QString name = SharingServiceName::serviceName(QStringLiteral("0a1b2c3d4e5f"),
                                                         QStringLiteral("Zo\u00eb|\u2019s \xF0\x9F\x93\x9A"));
    ASSERT_TRUE(server.startSharing(name));
    // Registration completes some time after startSharing() has returned; browsing before that
    // could miss the service.
    ASSERT_TRUE(eventually([&] { return !server.registeredName().isEmpty(); }, 20000));

    const testsupport::ProcessResult browsed = mdnsnetwork::runOnPeer(
        testsupport::debianPython(),
        {mdnsnetwork::zeroconfPeerScript(), QStringLiteral("browse"), QStringLiteral("_library._tcp"), QStringLiteral("3")},
        {}, 60000);
    ASSERT_EQ(browsed.exitCode, 0) << browsed.standardError.toStdString();
    // The script prints one JSON object per line. A line that does not parse gives an empty
    // object, whose empty name does not match, and if the service is reported more than once the
    // last report counts.
    QJsonObject seen;
    for (const QByteArray& line : browsed.standardOutput.split('\n')) {
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        if (object.value(QStringLiteral("name")).toString() == name)
            seen = object;
    }
    ASSERT_FALSE(seen.isEmpty()) << "zeroconf did not see " << name.toStdString() << "\n"
                                 << browsed.standardOutput.toStdString();
    EXPECT_EQ(seen.value(QStringLiteral("port")).toInt(), server.port());
    const QJsonObject txt = seen.value(QStringLiteral("txt")).toObject();
    // TXT values are printed in hex, so the version bytes 00 01 read "0001".
    EXPECT_EQ(txt.value(QString::fromLatin1(SharingProtocol::VersionTxtKey)).toString(), QStringLiteral("0001"));
    const QByteArray stamp =
        QByteArray::fromHex(txt.value(QString::fromLatin1(SharingProtocol::LastUpdatedTxtKey)).toString().toLatin1());
    // Must hold before the next step, which reads eight bytes from the pointer without knowing the
    // array's size.
    ASSERT_EQ(stamp.size(), 8);
    // The very same eight bytes are decoded, so no rounding can come between and equality is
    // exact.
    EXPECT_EQ(qFromBigEndian<double>(stamp.constData()), server.lastUpdated());

    // A client we did not write, on the other host, at the advertised port;
    // our event loop runs meanwhile so that the server answers.
    std::unique_ptr<QProcess> client = mdnsnetwork::startOnPeer(
        testsupport::debianPython(),
        {testsupport::sourcePath(QStringLiteral("tests/sharing/wire_client.py")), mdnsnetwork::hostAAddress(),
         QString::number(server.port()), QStringLiteral("0")});
    ASSERT_TRUE(eventually([&] { return client->state() == QProcess::NotRunning; }, 60000));
    ASSERT_EQ(client->exitCode(), 0);
    const QJsonObject answer = QJsonDocument::fromJson(client->readAllStandardOutput()).object();
    EXPECT_EQ(QByteArray::fromHex(answer.value(QStringLiteral("answer")).toString().toLatin1()), source.dumpBytes);
}

TEST_F(SharingAcrossHosts, BrowserListsFetchesAndFollowsAPeerServer)
{
    QTemporaryDir folder;
    const QString dumpPath = folder.filePath(QStringLiteral("dump"));
    // Opening for writing empties the file, and the QFile closes it when the lambda returns, so
    // the new bytes are in place before the peer hears of them.
    const auto writeDump = [&](const QByteArray& bytes) {
        QFile file(dumpPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    // Written before the peer starts, so that its first answer has something to send.
    writeDump("first dump");
    const QString peerName = QStringLiteral("f0e1d2c3b4a5@Peer");
    // The peer gets the path of the dump, not its bytes, so rewriting the file changes what it
    // shares. It is declared after the folder and therefore goes away before it.
    std::unique_ptr<QProcess> peer = mdnsnetwork::startOnPeer(
        testsupport::binaryPath(QStringLiteral("tests/sharing/sharing_peer")), {peerName, dumpPath});
    ASSERT_TRUE(peer->waitForStarted(10000));

    SharedLibraryBrowser browser;
    // The save below may follow the first fetch closely; an interval would delay the second one.
    browser.setThrottleMs(0);
    QStringList found;
    QStringList gone;
    QList<QByteArray> libraries;
    QObject::connect(&browser, &SharedLibraryBrowser::friendFound, [&](const QString& name) { found.append(name); });
    QObject::connect(&browser, &SharedLibraryBrowser::friendRemoved, [&](const QString& name) { gone.append(name); });
    QObject::connect(&browser, &SharedLibraryBrowser::libraryReceived,
                     [&](const QString&, const QByteArray& dump) { libraries.append(dump); });
    browser.start();
    // Asks whether the peer is among those found, so another service on the link would not disturb
    // the test.
    ASSERT_TRUE(eventually([&] { return found.contains(peerName); }, 20000))
        << "not listed; peer said: " << peer->readAllStandardOutput().toStdString();

    browser.requestLibrary(peerName);
    ASSERT_TRUE(eventually([&] { return libraries.size() == 1; }, 20000));
    EXPECT_EQ(libraries.first(), QByteArray("first dump"));
    // From now on a newer stamp is enough to fetch again: no second requestLibrary() follows
    // below.
    browser.setHasLibrary(peerName, true);

    // The file comes first, because the peer's new stamp can bring the browser back at once and it
    // would otherwise get the old dump.
    writeDump("second dump");
    peer->write("save\n");
    ASSERT_TRUE(eventually([&] { return libraries.size() == 2; }, 20000)) << "the peer's save was not followed";
    EXPECT_EQ(libraries.last(), QByteArray("second dump"));

    // The end of its input tells the peer to finish. It is left to exit by itself and is not
    // killed.
    peer->closeWriteChannel();
    ASSERT_TRUE(peer->waitForFinished(20000));
    // waitForFinished() does not run our event loop, so the browser may hear of the removal only
    // during this wait.
    EXPECT_TRUE(eventually([&] { return gone.contains(peerName); }, 20000)) << "the peer's leaving was not seen";
}

}  // namespace
