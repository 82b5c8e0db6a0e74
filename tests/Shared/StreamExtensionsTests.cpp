/*
 * Exercises the stream helpers: opening, plain reads and writes with a time-out, tagged frames,
 * unpacking gzip transfers to a file and parsing a directory listing. Input comes either from
 * memory through openData or from a SocketPair, where the test holds the far end and decides
 * whether to send, stall or close. Recording targets capture the progress a waiting call reports
 * and can stop it. The length caps stay in force after a test, so those that change them create a
 * StreamCapGuard first.
 */
#include "BKStreamExtensions.h"
#include "StreamTestTargets.h"

#include "TestSupport.h"

#include <FtpListingParser.h>

#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

using namespace BKExtensions;

namespace {

// Two connected local sockets: our streams on one end, the test on the other.
struct SocketPair {
    SocketPair()
    {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
            ours = fds[0];
            theirs = fds[1];
        }
        // The streams take over our descriptor, so nothing here closes it; theirs stays with this
        // struct.
        Stream::makePair(ours, Stream::Ownership::Take, input, output);
        input->open();
        output->open();
    }
    ~SocketPair() { closeTheirs(); }
    // Gives our reader an end of stream. Setting theirs to -1 keeps the destructor from closing
    // the same number twice, when it might already belong to another file.
    void closeTheirs()
    {
        if (theirs >= 0)
            ::close(theirs);
        theirs = -1;
    }
    int ours = -1;
    int theirs = -1;
    std::unique_ptr<InputStream> input;
    std::unique_ptr<OutputStream> output;
};

// Most significant byte first, as in the tag and length fields built below: be32(16) gives 00 00
// 00 10.
QByteArray be32(quint32 value)
{
    QByteArray bytes(4, Qt::Uninitialized);
    qToBigEndian(value, bytes.data());
    return bytes;
}

// Packs the data into one gzip member. A single deflate call with Z_FINISH is enough because the
// buffer is larger than the bound deflateBound reports.
QByteArray gzip(const QByteArray& data)
{
    z_stream z{};
    // 31 is the largest window, 15 bits, plus 16, which makes zlib write a gzip header and
    // trailer.
    deflateInit2(&z, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY);
    QByteArray out(int(deflateBound(&z, uLong(data.size()))) + 64, Qt::Uninitialized);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(qsizetype(z.total_out));
    deflateEnd(&z);
    return out;
}

std::unique_ptr<InputStream> openData(const QByteArray& data)
{
    auto stream = InputStream::fromData(data);
    stream->open();
    return stream;
}

}  // namespace

TEST(StreamExtensionsOpen, OpensOnlyAStreamThatWasNeverOpened)
{
    auto fresh = InputStream::fromData("x");
    EXPECT_TRUE(openWithTimeout(*fresh, 1.0));
    EXPECT_FALSE(openWithTimeout(*fresh, 1.0)) << "already open";

    QTemporaryDir dir;
    auto missing = OutputStream::toFile(dir.filePath(QStringLiteral("no/such/file")));
    EXPECT_FALSE(openWithTimeout(*missing, 1.0));

    // A port nobody listens on: the connection is refused while Opening.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, so bind picks a free one and getsockname reads back which.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe);
    std::unique_ptr<InputStream> in;
    std::unique_ptr<OutputStream> out;
    Stream::makeTcpPair(QStringLiteral("127.0.0.1"), ntohs(address.sin_port), in, out);
    EXPECT_FALSE(openWithTimeout(*out, 5.0));
    EXPECT_EQ(out->status(), Stream::Status::Error);
}

TEST(StreamExtensionsWrite, EmptyDataSucceedsWithoutTheStreamAndAClosedStreamFails)
{
    auto notOpen = OutputStream::toFile(QStringLiteral("/nonexistent/never-opened"));
    EXPECT_TRUE(writeData(*notOpen, {}, 1.0));
    EXPECT_FALSE(writeData(*notOpen, "x", 1.0));
    // A frame with no payload still has a tag and a length to send, so unlike an empty writeData
    // it needs an open stream.
    EXPECT_FALSE(writeCommandTag(*notOpen, 1, {}));
}

TEST(StreamExtensionsWrite, AStalledPeerEndsTheWriteByTimeOutOrByTheTarget)
{
    // Has to be more than the socket buffers hold, or the write would finish without ever waiting.
    const QByteArray big(8 * 1024 * 1024, 'w');
    const struct {
        const char* name;
        bool sendByteCount;
        // -1 never cancels; 3 makes the third call the one that answers no. That row's time-out of
        // 10 seconds keeps the clock from ending the write first.
        int cancelAfter;
        double timeout;
    } cases[] = {
        {"time-out, no byte count", false, -1, 0.1},
        {"time-out, byte count", true, -1, 0.1},
        {"cancelled by the target", true, 3, 10.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SocketPair pair;  // nobody reads the other end
        RecordingWriteTarget target;
        target.cancelAfter = c.cancelAfter;
        EXPECT_FALSE(writeData(*pair.output, big, c.timeout, &target, c.sendByteCount));
        ASSERT_FALSE(target.written.isEmpty()) << "the target is asked while the write waits";
        if (c.cancelAfter > 0) {
            EXPECT_EQ(target.written.size(), c.cancelAfter) << "nothing more after it said no";
        }
        // The socket buffer takes some bytes before the stall, but not the whole payload.
        EXPECT_GT(target.written.first(), 0);
        EXPECT_LT(target.written.last(), big.size());
        for (qint64 count : target.counts)
            EXPECT_EQ(count, c.sendByteCount ? big.size() : 0);
    }
}

TEST(StreamExtensionsWrite, ASlowTransferThatKeepsMovingNeverTimesOut)
{
    SocketPair pair;
    const QByteArray data(2 * 1024 * 1024, 's');
    std::atomic<qint64> received{0};
    // Takes at most 64 KiB every 40 ms, so 2 MiB need at least 32 rounds or 1.28 s, more than the
    // time-out of 1 s.
    std::thread reader([&] {
        char buffer[64 * 1024];
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
            const ssize_t n = ::read(pair.theirs, buffer, sizeof buffer);
            if (n <= 0)
                break;
            received += n;
        }
    });
    // Each wait for room is far shorter than the time-out, the whole transfer is not.
    EXPECT_TRUE(writeData(*pair.output, data, 1.0));
    // The reader stops only when read returns 0 or fails. With our end still open it would block
    // there and join would never return.
    pair.output->close();
    pair.input->close();
    reader.join();
    EXPECT_EQ(received.load(), data.size());
}

TEST(StreamExtensionsRead, ReadsExactlyTheLengthAskedFor)
{
    // Asking for nothing succeeds with an empty array, while nullopt marks a failure: the data
    // ends too soon, as with 3 bytes for a length of 4, or the length is negative.
    const struct {
        const char* name;
        QByteArray data;
        qint64 length;
        std::optional<QByteArray> expected;
    } cases[] = {
        {"nothing asked", "abc", 0, QByteArray()},
        {"part", "abcdef", 4, QByteArray("abcd")},
        {"all", "abcdef", 6, QByteArray("abcdef")},
        {"more than there is", "abc", 4, std::nullopt},
        {"longer than one buffer", QByteArray(100000, 'q'), 100000, QByteArray(100000, 'q')},
        {"a negative length", "abc", -1, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto stream = openData(c.data);
        EXPECT_EQ(readDataOfLength(*stream, c.length, 1.0), c.expected);
    }
}

TEST(StreamExtensionsRead, TheTargetSeesProgressAndCanCancel)
{
    const struct {
        bool sendByteCount;
    } cases[] = {{false}, {true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sendByteCount);
        SocketPair pair;
        // Three of the ten bytes arrive and the far end stays open, so the read has to wait and
        // ask the target.
        ASSERT_EQ(::write(pair.theirs, "abc", 3), 3);
        RecordingReadTarget target;
        target.cancelAfter = 2;
        EXPECT_EQ(readDataOfLength(*pair.input, 10, 10.0, &target, c.sendByteCount), std::nullopt);
        ASSERT_EQ(target.reads.size(), 2);
        EXPECT_EQ(target.reads.last(), 3);
        EXPECT_EQ(target.counts.last(), c.sendByteCount ? 10 : 0);
    }
}

TEST(StreamExtensionsRead, ReadAllEndsAtTheEndAndFailsOnSilenceOrAClosedStream)
{
    EXPECT_EQ(readAllDataWithTimeout(*openData("everything"), 1.0), QByteArray("everything"));
    EXPECT_EQ(readAllDataWithTimeout(*openData({}), 1.0), QByteArray());

    SocketPair finished;
    ASSERT_EQ(::write(finished.theirs, "bye", 3), 3);
    // Bytes already sent can still be read after the close, and the end of the stream then
    // completes the read.
    finished.closeTheirs();
    EXPECT_EQ(readAllDataWithTimeout(*finished.input, 5.0), QByteArray("bye"));

    // The far end stays open but sends nothing more, so the time-out fails the call and the five
    // bytes received are not returned.
    SocketPair silent;
    ASSERT_EQ(::write(silent.theirs, "hello", 5), 5);
    EXPECT_EQ(readAllDataWithTimeout(*silent.input, 0.1), std::nullopt);

    auto closed = InputStream::fromData("never read");
    EXPECT_EQ(readAllDataWithTimeout(*closed, 1.0), std::nullopt) << "not open";
}

TEST(StreamExtensionsFrames, TheFrameLengthCapRefusesBeforeReadingThePayload)
{
    StreamCapGuard guard;
    setMaximumFrameLength(16);
    const QByteArray atCap = QByteArray(16, 'a');
    const QByteArray overCap = QByteArray(17, 'b');
    auto stream = openData(be32(1) + be32(16) + atCap + be32(2) + be32(17) + overCap);
    quint32 tag = 0;
    EXPECT_EQ(readDataAndCommandTag(*stream, &tag, 1.0), atCap);
    EXPECT_EQ(tag, 1u);
    EXPECT_EQ(readDataAndCommandTag(*stream, &tag, 1.0), std::nullopt);
    // The tag is set even for a refused frame. Only the eight header bytes are used up, and
    // readDataOfLength, which the frame cap does not bind, can fetch the 17 that follow.
    EXPECT_EQ(tag, 2u);
    EXPECT_EQ(readDataOfLength(*stream, 17, 1.0), overCap) << "the refused payload is still in the stream";

    // With the default cap a huge announced length is refused at once,
    // without ever waiting for its payload.
    setMaximumFrameLength(64u * 1024 * 1024);
    SocketPair pair;
    const QByteArray header = be32(3) + be32(0xFFFFFFFFu);
    ASSERT_EQ(::write(pair.theirs, header.constData(), 8), 8);
    RecordingReadTarget target;
    EXPECT_EQ(readDataAndCommandTag(*pair.input, &tag, 10.0, &target), std::nullopt);
    EXPECT_FALSE(target.counts.contains(qint64(0xFFFFFFFFu)));
}

TEST(StreamExtensionsFrames, WritesAndReadsFramesOverALocalSocket)
{
    SocketPair pair;
    std::unique_ptr<InputStream> theirIn;
    std::unique_ptr<OutputStream> theirOut;
    // Borrow leaves the descriptor to SocketPair, whose destructor closes it.
    Stream::makePair(pair.theirs, Stream::Ownership::Borrow, theirIn, theirOut);
    theirIn->open();
    const struct {
        quint32 tag;
        QByteArray payload;
    } frames[] = {{0, {}}, {100, "abc"}, {0xFFFFFFFEu, QByteArray(70000, 'f')}};
    // The writer needs its own thread: 70000 bytes may not fit into the socket buffers, and a
    // write on this thread would then wait for reads that come after it.
    std::thread writer([&] {
        for (const auto& f : frames)
            writeCommandTag(*pair.output, f.tag, f.payload);
    });
    // Each tag must be read before its data. The checks are EXPECT because an ASSERT would return
    // before join, and destroying a running std::thread ends the program.
    for (const auto& f : frames) {
        EXPECT_EQ(readCommandTag(*theirIn), f.tag);
        EXPECT_EQ(readCommandData(*theirIn), f.payload);
    }
    writer.join();
}

TEST(StreamExtensionsUngzip, ReceivesIntoAFileOrSaysWhyNot)
{
    StreamCapGuard guard;
    QTemporaryDir dir;
    const QByteArray text = QByteArray("a line of text that repeats\n").repeated(2000);
    const QByteArray member = gzip(text);
    QByteArray corrupt = member;
    // Flips four bits in the middle, leaving the gzip header and the announced length intact.
    corrupt[member.size() / 2] = char(corrupt[member.size() / 2] ^ 0x55);
    // The announced length separates the two errors. If the stream ends before that length, the
    // result is kUngzipFailed; if all announced bytes arrive but are no whole gzip member, as when
    // the 8 byte trailer is left off, it is kUngzipDataError.
    const struct {
        const char* name;
        QByteArray stream;
        // On success this counts the packed bytes received, not the unpacked ones, so three stray
        // bytes after the member add 3.
        qint64 result;
        std::optional<QByteArray> file;  // nothing: no file is made
    } cases[] = {
        {"complete", be32(quint32(member.size())) + member, member.size(), text},
        {"empty transfer", be32(0), 0, std::nullopt},
        {"no length", "\x00\x00", kUngzipFailed, std::nullopt},
        {"cut short", be32(quint32(member.size())) + member.left(member.size() - 10), kUngzipFailed, {}},
        {"corrupt", be32(quint32(member.size())) + corrupt, kUngzipDataError, {}},
        {"not gzip", be32(100) + QByteArray(100, 'x'), kUngzipDataError, {}},
        {"member ends early", be32(quint32(member.size() - 8)) + member.left(member.size() - 8), kUngzipDataError, {}},
        {"bytes after the member", be32(quint32(member.size() + 3)) + member + "xyz", member.size() + 3, text},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        auto stream = openData(c.stream);
        EXPECT_EQ(readDataAndUngzipToPath(*stream, path, nullptr), c.result);
        // Contents are compared where the row gives a file and a result of 0 or more; absence is
        // checked only for a result of 0.
        if (c.file.has_value() && c.result >= 0) {
            EXPECT_EQ(testsupport::readFile(path), *c.file);
        }
        if (!c.file.has_value() && c.result == 0) {
            EXPECT_FALSE(QFileInfo::exists(path));
        }
    }

    auto unwritable = openData(be32(quint32(member.size())) + member);
    EXPECT_EQ(readDataAndUngzipToPath(*unwritable, dir.filePath(QStringLiteral("no/such/folder/file")), nullptr),
              kUngzipFailed);
}

TEST(StreamExtensionsUngzip, ALengthOfTwoGibibytesOrMoreIsALength)
{
    // The transfer announces 2^31 bytes; the target stops it after the
    // member has been unpacked, which a signed length would never reach.
    const QByteArray text = QByteArray("big ").repeated(1000);
    QByteArray body = gzip(text);
    // Pads the small member with zeros to 8192 bytes, enough for two reads of 4096, so the target
    // gets its second call, the one that cancels.
    body.append(QByteArray(8192 - body.size(), '\0'));
    auto stream = openData(be32(0x80000000u) + body);
    RecordingReadTarget target;
    target.cancelAfter = 2;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big"));
    EXPECT_EQ(readDataAndUngzipToPath(*stream, path, &target), kUngzipFailed);
    ASSERT_EQ(target.counts.size(), 2);
    EXPECT_EQ(target.counts.first(), qint64(0x80000000u));
    EXPECT_EQ(target.reads.first(), 4096);
    // Cancelling fails the call, yet what was unpacked by then stays in the file.
    EXPECT_EQ(testsupport::readFile(path), text);
}

TEST(StreamExtensionsUngzip, TheOutputCapStopsAGzipBomb)
{
    StreamCapGuard guard;
    setMaximumUngzippedLength(1000);
    const QByteArray zeros(1024 * 1024, '\0');
    // Zeros pack into a tiny part of their size, so the announced length says little about the
    // output; the cap has to count unpacked bytes.
    const QByteArray member = gzip(zeros);
    auto stream = openData(be32(quint32(member.size())) + member);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bomb"));
    EXPECT_EQ(readDataAndUngzipToPath(*stream, path, nullptr), kUngzipOutputTooLarge);
    EXPECT_LE(QFileInfo(path).size(), 1000);

    setMaximumUngzippedLength(zeros.size());
    // Uses the same path again, so the size check also shows that the new output replaces what the
    // refused transfer left there.
    auto exact = openData(be32(quint32(member.size())) + member);
    EXPECT_EQ(readDataAndUngzipToPath(*exact, path, nullptr), member.size()) << "exactly the cap is allowed";
    EXPECT_EQ(QFileInfo(path).size(), zeros.size());
}

TEST(StreamExtensionsListing, NamesEntriesAndLeavesOutTheDotFolders)
{
    const QByteArray listing = "total 4\r\n"
                               "drwxr-xr-x   2 o g 4096 Jan 05  2019 .\r\n"
                               "drwxr-xr-x   9 o g 4096 Jan 05  2019 ..\r\n"
                               "drwxr-xr-x   2 o g 4096 Jan 05  2019 folder\r\n"
                               "-rw-r--r--   1 o g   10 Jan 05  2019 file\r\n"
                               "this line is no entry\r\n"
                               "-rw-r--r--   1 o g   20 Jan 06  2019 file\r\n"
                               "lrwxrwxrwx   1 o g    4 Jan 05  2019 link -> file\r\n";
    const QMap<QString, QVariantMap> entries = directoryListingFromData(listing);
    // QMap returns its keys sorted. A folder's key ends in a slash while its stored name does not,
    // and lines that are no entry are skipped without failing the rest.
    EXPECT_EQ(entries.keys(), (QStringList{"file", "folder/", "link"}));
    EXPECT_EQ(entries.value("file").value(FtpListingParser::SizeKey).toLongLong(), 20) << "the later entry wins";
    EXPECT_EQ(entries.value("folder/").value(FtpListingParser::NameKey).toString(), "folder");
    EXPECT_EQ(entries.value("link").value(FtpListingParser::LinkKey).toString(), "file");
    EXPECT_TRUE(directoryListingFromData({}).isEmpty());
}
