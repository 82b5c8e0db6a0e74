// The sharing protocol end to end on loopback: our server judged by a
// Python client we did not write (wire_client.py), and our client against
// our server and against peers that misbehave.

#include "DualStackTcpListener.h"
#include "FakeNetServiceBackend.h"
#include "LibrarySharingServer.h"
#include "SharedLibraryRequest.h"
#include "SharedLibrarySource.h"
#include "SharingProtocol.h"
#include "TestSupport.h"
#include "TxtRecord.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <gtest/gtest.h>

#include <memory>

using testsupport::eventually;

namespace {

// Covers are answered at once, dumps at once unless held, and chat questions wait until the test
// answers them, as they would for a person deciding.
class FakeSource : public SharedLibrarySource
{
public:
    QByteArray dumpBytes = QByteArrayLiteral("BZh9-not-really");
    QMap<QString, QByteArray> covers;
    QStringList chatRequesters;
    // Each callback belongs to one waiting client. Tests take a callback out before calling it, so
    // the size tells how many questions are open.
    QList<std::function<void(std::optional<QString>)>> pendingChats;

    bool holdDump = false;
    // Holds a single callback. It turns non-empty when the request has reached the source, which
    // is how a test knows that the server is now waiting for the dump.
    std::function<void(std::optional<QByteArray>)> heldDump;

    void dump(std::function<void(std::optional<QByteArray>)> answer) override
    {
        if (holdDump)
            heldDump = std::move(answer);
        else
            answer(dumpBytes);
    }
    std::optional<QByteArray> coverImageData(const QString& uuid) override
    {
        // value() alone would give an empty array for an unknown item too; the check keeps "no
        // such item" apart from "item with an empty cover".
        if (!covers.contains(uuid))
            return std::nullopt;
        return covers.value(uuid);
    }
    void askToChat(const QString& requester, const QHostAddress&,
                   std::function<void(std::optional<QString>)> answer) override
    {
        chatRequesters.append(requester);
        pendingChats.append(std::move(answer));
    }
};

// The other fields mean something only when ran is true. It stays false on a timeout, on a
// non-zero exit code and when the output is not a JSON object with content.
struct JudgeResult
{
    bool ran = false;
    QByteArray answer;
    bool closedByServer = false;
    QByteArray standardError;
};

// The judge runs while our event loop keeps serving.
class Judge
{
public:
    // The process starts at once, so several judges can be connected at the same time; result() is
    // what waits for one of them.
    explicit Judge(const QStringList& arguments)
    {
        m_process.setProgram(testsupport::debianPython());
        m_process.setArguments(QStringList{testsupport::sourcePath(QStringLiteral("tests/sharing/wire_client.py"))}
                               + arguments);
        m_process.start();
    }
    // A process that is still starting counts as running.
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    JudgeResult result()
    {
        JudgeResult result;
        // Waiting with QProcess::waitForFinished() would block the thread the server answers on,
        // and the client would wait for us in turn.
        if (!eventually([this] { return m_process.state() == QProcess::NotRunning; }, 60000))
            return result;
        result.standardError = m_process.readAllStandardError();
        const QJsonObject object = QJsonDocument::fromJson(m_process.readAllStandardOutput()).object();
        result.ran = m_process.exitCode() == 0 && !object.isEmpty();
        // The script prints the received bytes as hex, since JSON text cannot carry arbitrary
        // bytes.
        result.answer = QByteArray::fromHex(object.value(QStringLiteral("answer")).toString().toLatin1());
        result.closedByServer = object.value(QStringLiteral("closed_by_server")).toBool();
        return result;
    }

private:
    QProcess m_process;
};

class SharingWire : public ::testing::Test
{
protected:
    void SetUp() override
    {
        server.setBackend(&backend);
        ASSERT_TRUE(server.startSharing(QStringLiteral("001122aabbcc@Anne")));
        ASSERT_NE(server.port(), 0);
    }

    // The leading arguments of the Python client. The port is read at the time of the call, so
    // call this again after sharing has been restarted.
    QStringList target(const QString& host = QStringLiteral("127.0.0.1")) const
    {
        return {host, QString::number(server.port())};
    }

    FakeNetServiceBackend backend;
    FakeSource source;
    LibrarySharingServer server{source};
};

TEST_F(SharingWire, PublishesTheServiceWithVersionAndStampAndRestampsAfterASave)
{
    const auto published = backend.service(QStringLiteral("001122aabbcc@Anne"));
    ASSERT_TRUE(published.has_value());
    EXPECT_EQ(published->instance.type, QStringLiteral("_library._tcp"));
    EXPECT_EQ(published->port, server.port());
    const std::optional<TxtRecord> txt = TxtRecord::fromData(published->txtRecord);
    ASSERT_TRUE(txt.has_value());
    // The length is given because the value begins with a zero byte, which would otherwise end the
    // literal.
    EXPECT_EQ(txt->value(SharingProtocol::VersionTxtKey), QByteArray("\x00\x01", 2));
    // Kept as a plain number, so it still holds the old stamp after the save below.
    const std::optional<double> first = SharingProtocol::lastUpdatedOfTxtRecord(published->txtRecord);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(*first, server.lastUpdated());

    // The stamp is the save's: force a visible difference.
    ASSERT_TRUE(eventually([&] {
        return SharingProtocol::timeIntervalSinceReferenceDate(QDateTime::currentDateTimeUtc()) > *first;
    }));
    server.libraryDidSave();
    // The service is looked up again to read the record as it stands after the save.
    const std::optional<double> second =
        SharingProtocol::lastUpdatedOfTxtRecord(backend.service(QStringLiteral("001122aabbcc@Anne"))->txtRecord);
    ASSERT_TRUE(second.has_value());
    EXPECT_GT(*second, *first);

    // A record the backend refuses stops sharing: no service, no port.
    backend.setRefusesTxtRecords(true);
    server.libraryDidSave();
    EXPECT_FALSE(server.isSharing());
    EXPECT_EQ(server.port(), 0);
    EXPECT_FALSE(backend.service(QStringLiteral("001122aabbcc@Anne")).has_value());
}

TEST_F(SharingWire, AnswersAClientWeDidNotWrite)
{
    // The bytes include a zero and line ends, so a cover treated as text on the way would not come
    // back the same.
    source.covers.insert(QStringLiteral("UUID-WITH-COVER"), QByteArray("\x89PNG\r\n\x1a\n\x00\x01", 10));
    source.covers.insert(QStringLiteral("UUID-EMPTY-COVER"), QByteArray());
    struct Case
    {
        const char* label;
        QStringList arguments;
        QByteArray answer;
    };
    // A request exactly at the cap is read whole and answered.
    const QByteArray bigPayload(SharingProtocol::MaximumRequestBytes - 4, 'x');
    // The payload is itself the item's key. A request cut short by even one byte would find no
    // cover, so "big" proves that it was read whole.
    source.covers.insert(QString::fromLatin1(bigPayload), QByteArray("big"));
    // Arguments are the request code and its payload, or after --raw the bytes to send in hex:
    // "00000002ff" is code 2 followed by a byte that is not UTF-8, and "000000" is one byte short
    // of a code. Requests that cannot be served end like an item without a cover, with no bytes
    // and a closed connection.
    const Case cases[] = {
        {"library", {QStringLiteral("0")}, source.dumpBytes},
        {"library over IPv6", {}, source.dumpBytes},
        {"cover", {QStringLiteral("2"), QStringLiteral("UUID-WITH-COVER")}, source.covers.value(QStringLiteral("UUID-WITH-COVER"))},
        {"cover of an unknown item", {QStringLiteral("2"), QStringLiteral("NO-SUCH-UUID")}, QByteArray()},
        {"item without cover bytes", {QStringLiteral("2"), QStringLiteral("UUID-EMPTY-COVER")}, QByteArray()},
        {"cover, payload not UTF-8", {QStringLiteral("2"), QStringLiteral("--raw"), QStringLiteral("00000002ff")}, QByteArray()},
        {"three bytes", {QStringLiteral("0"), QStringLiteral("--raw"), QStringLiteral("000000")}, QByteArray()},
        {"nothing at all", {QStringLiteral("0"), QStringLiteral("--raw"), QString()}, QByteArray()},
        {"unknown code", {QStringLiteral("7")}, QByteArray()},
        {"junk", {QStringLiteral("0"), QStringLiteral("--raw"), QStringLiteral("deadbeefcafe0102")}, QByteArray()},
        {"request at the cap", {QStringLiteral("2"), QStringLiteral("--payload-size"), QString::number(bigPayload.size())}, QByteArray("big")},
    };
    for (const Case& c : cases) {
        // An empty argument list marks the IPv6 case: it asks for the library, code 0, at ::1
        // instead of 127.0.0.1.
        const bool ipv6 = c.arguments.isEmpty();
        QStringList arguments = target(ipv6 ? QStringLiteral("::1") : QStringLiteral("127.0.0.1"));
        arguments += ipv6 ? QStringList{QStringLiteral("0")} : c.arguments;
        Judge judge(arguments);
        const JudgeResult result = judge.result();
        ASSERT_TRUE(result.ran) << c.label << ": " << result.standardError.toStdString();
        EXPECT_EQ(result.answer, c.answer) << c.label;
        EXPECT_TRUE(result.closedByServer) << c.label;
    }
    // The client can see the connection close before the server has let go of its side, so the
    // count is waited for.
    EXPECT_TRUE(eventually([&] { return server.connectionCount() == 0; }));
}

TEST_F(SharingWire, DropsOversizedAndIdleRequestsWithoutAnswering)
{
    // One byte past the cap: the server drops the connection unanswered.
    Judge oversized(target() + QStringList{QStringLiteral("2"), QStringLiteral("--payload-size"),
                                           QString::number(SharingProtocol::MaximumRequestBytes - 3)});
    // Four bytes of code and MaximumRequestBytes - 3 of payload make the cap plus one.
    const JudgeResult big = oversized.result();
    ASSERT_TRUE(big.ran) << big.standardError.toStdString();
    EXPECT_TRUE(big.answer.isEmpty());
    EXPECT_TRUE(big.closedByServer);

    // A client that never ends its request is dropped once idle.
    server.setIdleTimeoutMs(300);
    // Sharing is started anew with the short idle time. The port may change with it, and target()
    // below picks up the new one.
    server.stopSharing();
    ASSERT_TRUE(server.startSharing(QStringLiteral("001122aabbcc@Anne")));
    // A request ends when the client closes its sending side. With --no-half-close that end does
    // not come, so the server goes on waiting for more.
    Judge silent(target() + QStringList{QStringLiteral("0"), QStringLiteral("--no-half-close")});
    const JudgeResult idle = silent.result();
    ASSERT_TRUE(idle.ran) << idle.standardError.toStdString();
    EXPECT_TRUE(idle.answer.isEmpty());
    EXPECT_TRUE(idle.closedByServer);
    EXPECT_TRUE(eventually([&] { return server.connectionCount() == 0; }));

    // A dump that takes longer than the idle time to make is still sent:
    // the client is waiting, not idle.
    source.holdDump = true;
    Judge patient(target() + QStringList{QStringLiteral("0")});
    // The long limit covers the start of the Python process; a filled heldDump means that the
    // request has been read completely.
    ASSERT_TRUE(eventually([&] { return bool(source.heldDump); }, 30000));
    // 600 ms is twice the idle time of 300 ms set above, so a server that counted this wait as
    // idleness would have dropped the client by now.
    ASSERT_FALSE(eventually([&] { return !patient.isRunning(); }, 600)) << "dropped while the dump was made";
    source.heldDump(source.dumpBytes);
    const JudgeResult slow = patient.result();
    ASSERT_TRUE(slow.ran) << slow.standardError.toStdString();
    EXPECT_EQ(slow.answer, source.dumpBytes);
}

TEST_F(SharingWire, AsksTheOwnerAboutOneChatAtATimeAndOncePerPeer)
{
    Judge first(target() + QStringList{QStringLiteral("1"), QStringLiteral("Bob Smith")});
    // From here the first client stays connected and the owner's question stays open until its
    // callback is called.
    ASSERT_TRUE(eventually([&] { return source.pendingChats.size() == 1; }, 30000));
    EXPECT_EQ(source.chatRequesters, QStringList{QStringLiteral("Bob Smith")});

    // The same peer asking again while the owner decides gets nothing, and
    // no second question reaches the owner.
    Judge again(target() + QStringList{QStringLiteral("1"), QStringLiteral("Bob Smith")});
    const JudgeResult refused = again.result();
    ASSERT_TRUE(refused.ran);
    EXPECT_TRUE(refused.answer.isEmpty());
    EXPECT_EQ(source.pendingChats.size(), 1);

    // Another peer waits its turn: not asked while a question is open.
    Judge other(target(QStringLiteral("::1")) + QStringList{QStringLiteral("1"), QStringLiteral("Carol")});
    ASSERT_FALSE(eventually([&] { return source.pendingChats.size() > 1; }, 500));

    // Taking the callback out empties the list, so the wait for size 1 further down can be met
    // only by a new question, Carol's.
    source.pendingChats.takeFirst()(QStringLiteral("anne@example.org"));
    const JudgeResult allowed = first.result();
    ASSERT_TRUE(allowed.ran);
    EXPECT_EQ(allowed.answer, QByteArray("anne@example.org"));

    ASSERT_TRUE(eventually([&] { return source.pendingChats.size() == 1; }));
    EXPECT_EQ(source.chatRequesters.last(), QStringLiteral("Carol"));
    // A refusal reaches the client as an empty answer, just like the repeated question above.
    source.pendingChats.takeFirst()(std::nullopt);
    const JudgeResult denied = other.result();
    ASSERT_TRUE(denied.ran);
    EXPECT_TRUE(denied.answer.isEmpty());
}

// A request that finished has an answer, even if it is empty; one that failed has none. If neither
// signal came in time, both fields are unset.
struct Outcome
{
    std::optional<QByteArray> answer;
    QString failure;
};

// Runs one client request to its end and turns its two signals into a return value. With idleMs at
// 0 the request keeps its own idle timeout. The wait is checked with EXPECT because ASSERT can be
// used only in functions returning void.
Outcome fetch(quint16 port, quint32 code, const QByteArray& payload, qint64 cap, int idleMs = 0)
{
    SharedLibraryRequest request({QHostAddress(QHostAddress::LocalHost)}, port, code, payload, cap);
    if (idleMs > 0)
        request.setIdleTimeoutMs(idleMs);
    Outcome outcome;
    bool done = false;
    QObject::connect(&request, &SharedLibraryRequest::finished, [&](const QByteArray& answer) {
        outcome.answer = answer;
        done = true;
    });
    QObject::connect(&request, &SharedLibraryRequest::failed, [&](const QString& reason) {
        outcome.failure = reason;
        done = true;
    });
    request.start();
    EXPECT_TRUE(eventually([&] { return done; }, 30000));
    return outcome;
}

TEST_F(SharingWire, ClientFetchesWithinItsCapsAndGivesUpOnSilentPeers)
{
    // 3 MiB fits the library cap but is well over the 1 MiB allowed further down, so the same dump
    // serves both checks.
    source.dumpBytes = QByteArray(3 * 1024 * 1024, 'd');
    source.covers.insert(QStringLiteral("U1"), QByteArray("cover"));

    const Outcome library = fetch(server.port(), SharingProtocol::LibraryRequest, {}, SharingProtocol::MaximumLibraryAnswerBytes);
    ASSERT_TRUE(library.answer.has_value()) << library.failure.toStdString();
    EXPECT_EQ(*library.answer, source.dumpBytes);

    const Outcome cover = fetch(server.port(), SharingProtocol::CoverImageRequest, "U1", 1024);
    ASSERT_TRUE(cover.answer.has_value()) << cover.failure.toStdString();
    EXPECT_EQ(*cover.answer, QByteArray("cover"));

    // An unknown code is a finished request with an empty answer, not a failure.
    const Outcome unknown = fetch(server.port(), 7, {}, 1024);
    ASSERT_TRUE(unknown.answer.has_value()) << unknown.failure.toStdString();
    EXPECT_TRUE(unknown.answer->isEmpty());

    // An answer larger than the client takes fails instead of growing.
    const Outcome tooBig = fetch(server.port(), SharingProtocol::LibraryRequest, {}, 1024 * 1024);
    // The client gives up on a 3 MiB answer at its cap of 1 MiB, and hands over no partial answer.
    EXPECT_FALSE(tooBig.answer.has_value());
    EXPECT_FALSE(tooBig.failure.isEmpty());

    // A peer whose system accepts and that never reads nor answers.
    DualStackTcpListener silent;
    ASSERT_TRUE(silent.listen());
    // The system completes the connection although nobody takes it from the listener, so
    // connecting succeeds and the idle time of 300 ms is what ends the request.
    const Outcome hung = fetch(silent.port(), SharingProtocol::LibraryRequest, {}, 1024, 300);
    EXPECT_FALSE(hung.answer.has_value());

    // Nobody listening.
    const quint16 closedPort = silent.port();
    silent.close();
    // No idle time is passed here: the failure has to come from the refused connection.
    const Outcome refused = fetch(closedPort, SharingProtocol::LibraryRequest, {}, 1024);
    EXPECT_FALSE(refused.answer.has_value());
}

}  // namespace
