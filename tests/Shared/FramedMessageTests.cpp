/*
 * Tests the reading and writing of tagged frames, and the unpacking of a received gzip stream,
 * over a real TCP connection to a Python child process. A frame is a four-byte tag, a four-byte
 * length and the payload, with the numbers sent highest byte first. The peer class starts the
 * script, learns its port from the first line of output and connects a pair of streams, which the
 * tests pass to the functions under test. What the script prints afterwards serves as a second
 * channel for checking. Closing our streams is what lets most modes of the script finish.
 */
#include "BKStreamExtensions.h"
#include "StreamTestTargets.h"

#include "TestSupport.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace BKExtensions;

namespace {

// A peer on 127.0.0.1 written with python3's socket, struct and gzip
// modules, so that our framing is judged by code that shares nothing with it.
//   record            prints everything it receives, in hex, once we close
//   echo              answers each frame (tag, payload) with (tag + 1000, payload reversed)
//   send HEX MODE     sends the bytes, then closes ("close"), waits for our
//                     close ("hold"), or after 1.5 s sends the bytes of the
//                     next argument and waits ("later HEX2")
//   gzip SIZE [HEX]   sends a 4-byte length and a gzip member of SIZE test
//                     bytes, then the extra bytes; prints the member's length
const char* const kPeerScript = R"PY(
import gzip, socket, struct, sys, time
mode = sys.argv[1]
server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen(1)
print(server.getsockname()[1], flush=True)
server.settimeout(20)
conn, _ = server.accept()
conn.settimeout(20)

def exactly(n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data

def until_closed():
    try:
        while conn.recv(65536):
            pass
    except OSError:
        pass

if mode == "record":
    data = b""
    while True:
        chunk = conn.recv(65536)
        if not chunk:
            break
        data += chunk
    print(data.hex(), flush=True)
elif mode == "echo":
    while True:
        header = exactly(8)
        if header is None:
            break
        tag, length = struct.unpack(">II", header)
        payload = exactly(length)
        if payload is None:
            sys.exit(3)
        conn.sendall(struct.pack(">II", tag + 1000, length) + payload[::-1])
elif mode == "send":
    conn.sendall(bytes.fromhex(sys.argv[2]))
    if sys.argv[3] == "later":
        time.sleep(1.5)
        try:
            conn.sendall(bytes.fromhex(sys.argv[4]))
        except OSError:
            pass
        until_closed()
    elif sys.argv[3] == "hold":
        until_closed()
elif mode == "gzip":
    size = int(sys.argv[2])
    data = bytes((i * 7 + i // 251) % 256 for i in range(size))
    member = gzip.compress(data)
    extra = bytes.fromhex(sys.argv[3]) if len(sys.argv) > 3 else b""
    print(len(member), flush=True)
    conn.sendall(struct.pack(">I", len(member)) + member + extra)
    until_closed()
conn.close()
)PY";

// The bytes the gzip peer compresses.
QByteArray testBytes(int size)
{
    QByteArray data(size, Qt::Uninitialized);
    // Must stay the same formula as in the script's gzip mode, or the comparison of the unpacked
    // file fails. The i / 251 term keeps the data from repeating every 256 bytes: byte 0 is 0, but
    // byte 256 is (1792 + 1) % 256 = 1.
    for (int i = 0; i < size; ++i)
        data[i] = char((i * 7 + i / 251) % 256);
    return data;
}

// Owns the child process and both ends of our connection. The constructor reports no errors; it
// just stops early, so a test has to assert connected() before it uses the streams.
class PythonPeer {
public:
    explicit PythonPeer(const QStringList& arguments)
    {
        process_.start(testsupport::debianPython(),
                       QStringList{QStringLiteral("-c"), QString::fromUtf8(kPeerScript)} + arguments);
        if (!process_.waitForStarted(10000))
            return;
        // The script binds to port 0, which lets the system choose a free port, and prints the
        // number only once it is listening. Waiting for this line therefore also makes sure that a
        // connection can be accepted.
        const QByteArray line = nextLine();
        // An empty line after a time-out, or text that is no number, turns into 0, and no
        // connection is tried.
        port_ = quint16(line.trimmed().toUInt());
        if (port_ == 0)
            return;
        Stream::makeTcpPair(QStringLiteral("127.0.0.1"), port_, input, output);
        openWithTimeout(*input, 10.0);
        openWithTimeout(*output, 10.0);
    }

    ~PythonPeer()
    {
        // The streams are null if the constructor stopped early. Closing them comes before the
        // wait because the script may still be reading until we close.
        if (input)
            input->close();
        if (output)
            output->close();
        if (!process_.waitForFinished(10000)) {
            // A script that does not end within 10 s is killed, so a failed test leaves no process
            // behind.
            process_.kill();
            process_.waitForFinished();
        }
    }

    bool connected() const
    {
        // The null check comes first, for a constructor that never got as far as making the
        // streams.
        return input && input->status() == Stream::Status::Open && output->status() == Stream::Status::Open;
    }

    QByteArray nextLine()
    {
        // Output may arrive in pieces, so this waits until a whole line is there. The result is
        // empty if nothing more comes within 20 s or the process has ended.
        while (!process_.canReadLine()) {
            if (!process_.waitForReadyRead(20000))
                return {};
        }
        return process_.readLine();
    }

    // Closes our side and waits for the peer to finish.
    QByteArray finish()
    {
        // The record mode prints only after it has seen our side close, so closing must come
        // before waiting. There is no null check here: call this only when connected() holds.
        input->close();
        output->close();
        process_.waitForFinished(20000);
        // Returns only what nextLine has not taken yet; the port line is already gone.
        return process_.readAllStandardOutput();
    }

    // Used in failure messages, where it shows why the script did not start or connect.
    QByteArray errors() { return process_.readAllStandardError(); }

    std::unique_ptr<InputStream> input;
    std::unique_ptr<OutputStream> output;

private:
    QProcess process_;
    quint16 port_ = 0;
};

}  // namespace

TEST(FramedMessages, ThePeerReadsTheBytesWeWrite)
{
    // Tag 100 with "abc" becomes 00000064, 00000003 and 616263. The other rows cover an empty
    // payload, a tag and a payload byte with the top bit set, and a length that needs more than
    // one byte.
    const struct {
        quint32 tag;
        QByteArray payload;
        const char* hex;
    } frames[] = {
        {100, "abc", "0000006400000003616263"},
        {7, {}, "0000000700000000"},
        {0xFFFFFFFEu, QByteArray(1, '\xFF'), "fffffffe00000001ff"},
        {113, QByteArray(300, 'z'), nullptr},
    };
    PythonPeer peer({QStringLiteral("record")});
    ASSERT_TRUE(peer.connected()) << peer.errors().constData();
    QByteArray expected;
    for (const auto& f : frames) {
        ASSERT_TRUE(writeCommandTag(*peer.output, f.tag, f.payload));
        // A null hex marks the long frame, whose text is put together here: 113 is 0x71 and 300 is
        // 0x12c.
        expected += f.hex ? QByteArray(f.hex)
                          : "00000071"
                            "0000012c"
                + QByteArray(300, 'z').toHex();
    }
    // Compares the whole recording at once, so nothing may stand between the frames or after the
    // last one.
    EXPECT_EQ(peer.finish().trimmed(), expected);
}

TEST(FramedMessages, ExchangesFramesWithAnEchoingPeer)
{
    PythonPeer peer({QStringLiteral("echo")});
    ASSERT_TRUE(peer.connected()) << peer.errors().constData();
    // The last payload is a little over 3 MiB, far more than one socket read delivers, so the
    // reader has to collect it from many parts.
    const QByteArray payloads[] = {"abc", {}, testBytes(3 * 1024 * 1024 + 17)};
    quint32 tag = 1;
    for (const QByteArray& payload : payloads) {
        SCOPED_TRACE(payload.size());
        RecordingReadTarget target;
        ASSERT_TRUE(writeCommandTag(*peer.output, tag, payload));
        // Starts with a value that no answer carries, so a tag that is never stored fails the
        // comparison.
        quint32 received = kNotFound;
        const std::optional<QByteArray> answer = readDataAndCommandTag(*peer.input, &received, 10.0, &target);
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(received, tag + 1000);
        // The peer reverses the payload, so the answer cannot be mistaken for the bytes we sent.
        QByteArray reversed = payload;
        std::reverse(reversed.begin(), reversed.end());
        EXPECT_EQ(*answer, reversed);
        // Progress reports only grow, and the payload's reports carry its length.
        for (qsizetype i = 1; i < target.reads.size(); ++i)
            EXPECT_LE(target.reads[i - 1], target.reads[i]);
        for (qint64 count : target.counts)
            EXPECT_TRUE(count == 0 || count == payload.size());
        ++tag;
    }
}

TEST(FramedMessages, BrokenOrSlowPeersGiveAResultNeverAHang)
{
    // Marks a tag that was never written. The cases show the rule: the tag is stored as soon as
    // its four bytes are in, even if the payload then fails, and stays untouched if fewer arrive.
    const quint32 untouched = 0xDEADBEEF;
    const struct {
        const char* name;
        QStringList peer;
        // Cases with a silent peer must run into this limit, so it is short there. Where the peer
        // closes, the end of the stream should finish the read long before the 5 s.
        double timeout;
        bool payloadExpected;
        quint32 tagAfter;
    } cases[] = {
        {"tag, then silence", {"send", "00000064", "hold"}, 0.3, false, 100},
        {"three of four tag bytes, then close", {"send", "000000", "close"}, 5.0, false, untouched},
        {"nothing, then close", {"send", "", "close"}, 5.0, false, untouched},
        {"tag and length, then close",
         {"send",
          "00000065"
          "0000000a",
          "close"},
         5.0,
         false,
         101},
        {"half the payload, then close",
         {"send",
          "00000066"
          "0000000a"
          "6162636465",
          "close"},
         5.0,
         false,
         102},
        {"half the payload, then silence",
         {"send",
          "00000066"
          "0000000a"
          "6162636465",
          "hold"},
         0.3,
         false,
         102},
        // The rest comes after 1.5 s: a short time-out gives up first, the
        // default one waits for it.
        {"slow payload, short time-out",
         {"send",
          "00000067"
          "00000002",
          "later", "6869"},
         0.2,
         false,
         103},
        {"slow payload, default time-out",
         {"send",
          "00000067"
          "00000002",
          "later", "6869"},
         kFrameTimeout,
         true,
         103},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PythonPeer peer(c.peer);
        ASSERT_TRUE(peer.connected()) << peer.errors().constData();
        quint32 tag = untouched;
        const std::optional<QByteArray> payload = readDataAndCommandTag(*peer.input, &tag, c.timeout);
        EXPECT_EQ(payload.has_value(), c.payloadExpected);
        // Only the slow peer with the default time-out delivers a payload: 6869 is "hi".
        if (payload) {
            EXPECT_EQ(*payload, "hi");
        }
        EXPECT_EQ(tag, c.tagAfter);
    }
}

TEST(FramedMessages, ReadCommandTagGivesNotFoundForAnIncompleteTag)
{
    PythonPeer peer({QStringLiteral("send"), QStringLiteral("000000"), QStringLiteral("close")});
    ASSERT_TRUE(peer.connected());
    // Three zero bytes must not pass for a tag of 0.
    EXPECT_EQ(readCommandTag(*peer.input), kNotFound);
}

TEST(FramedMessages, WritingToAPeerThatLeftFailsWithoutEndingTheProcess)
{
    // With no bytes to send, the script accepts the connection and closes it at once.
    PythonPeer peer({QStringLiteral("send"), QString(), QStringLiteral("close")});
    ASSERT_TRUE(peer.connected());
    // Reading to the end first makes sure that the peer has closed before we write. The fallback
    // text tells a failed read from a successful one that found nothing.
    EXPECT_EQ(readAllDataWithTimeout(*peer.input, 5.0).value_or("failed"), QByteArray())
        << "the peer closed without a word";
    // The system may still accept the first writes after the peer has closed and report the error
    // only on a later one, hence the loop with its upper limit. By default such a write raises
    // SIGPIPE, which ends the process, so reaching the checks below is part of the test.
    bool failed = false;
    for (int i = 0; i < 100 && !failed; ++i)
        failed = !writeCommandTag(*peer.output, 1, QByteArray(64 * 1024, 'x'));
    EXPECT_TRUE(failed);
    EXPECT_EQ(peer.output->status(), Stream::Status::Error);
}

TEST(FramedMessages, ReceivesAGzipStreamFromPythonIntoAFile)
{
    const struct {
        const char* name;
        int size;
    } cases[] = {{"empty data", 0}, {"one chunk", 1000}, {"many chunks", 700 * 1000}};
    QTemporaryDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A frame follows the gzip stream: the reader must stop exactly at its end.
        PythonPeer peer({QStringLiteral("gzip"), QString::number(c.size),
                         QStringLiteral("0000000500000004") + QString::fromLatin1(QByteArray("next").toHex())});
        ASSERT_TRUE(peer.connected()) << peer.errors().constData();
        // The second line the script prints: the length of the compressed member, not of the data
        // inside it.
        const qint64 memberLength = peer.nextLine().trimmed().toLongLong();
        ASSERT_GT(memberLength, 0);
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        RecordingReadTarget target;
        // The returned length counts the compressed bytes taken from the stream, and the last
        // progress report must show the same number.
        EXPECT_EQ(readDataAndUngzipToPath(*peer.input, path, &target), memberLength);
        EXPECT_EQ(testsupport::readFile(path), testBytes(c.size));
        ASSERT_FALSE(target.reads.isEmpty());
        EXPECT_EQ(target.reads.last(), memberLength);
        EXPECT_EQ(target.counts.last(), memberLength);
        quint32 tag = kNotFound;
        // If the unpacking had read even one byte too many, this frame's header would be damaged.
        // It carries tag 5, length 4 and the text "next".
        EXPECT_EQ(readDataAndCommandTag(*peer.input, &tag, 5.0).value_or("missing"), "next");
        EXPECT_EQ(tag, 5u);
    }
}

TEST(FramedMessages, AGzipTransferCutShortFails)
{
    // The peer announces more bytes than it sends, then closes.
    PythonPeer peer({QStringLiteral("send"),
                     QStringLiteral("00001000"
                                    "1f8b08000000000000ff"),
                     QStringLiteral("close")});
    ASSERT_TRUE(peer.connected());
    QTemporaryDir dir;
    // The announced length is 0x1000, or 4096 bytes, but only ten follow. The end of the stream
    // must give the failure value and not a short success; this call also does without a progress
    // target.
    EXPECT_EQ(readDataAndUngzipToPath(*peer.input, dir.filePath(QStringLiteral("cut")), nullptr), kUngzipFailed);
}
