/*
 * Drives input and output streams over files, memory, pipes, socket pairs and loopback TCP, and
 * checks the status each step leaves behind. A stream starts NotOpen; open() leads to Open or
 * Error, for TCP possibly by way of Opening, after which reading can reach AtEnd and close() gives
 * Closed. The two transfer helpers wait for readiness before each call, because a read or write
 * returns 0 instead of blocking and -1 on failure. Since 0 can also mean the end of the data, the
 * tests pair each such result with a look at the status.
 */
#include "InputStream.h"
#include "OutputStream.h"

#include "TestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Status = Stream::Status;

// A listening socket on 127.0.0.1 with a port of the system's choice.
class LoopbackListener {
public:
    LoopbackListener()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Zeroing leaves the port at 0, which asks bind for any free port.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, 4);
        // getsockname replaces the address with the one really bound, so it has to come after
        // bind. The port in it is in network byte order.
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~LoopbackListener()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    quint16 port() const { return port_; }
    // Blocks until a connection is pending. The caller owns the descriptor it gets.
    int accept() const { return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC); }
    // Gives up the port so that connecting to it is refused.
    void stop()
    {
        ::close(fd_);
        // Keeps the destructor from closing the same number again, which by then could belong to
        // another descriptor.
        fd_ = -1;
    }

private:
    int fd_ = -1;
    quint16 port_ = 0;
};

// Collects bytes until the stream leaves Open, five seconds pass with nothing to read, or a read
// fails. The result does not tell these apart, so callers check the status afterwards.
QByteArray readEverything(InputStream& stream)
{
    QByteArray all;
    char buffer[1000];
    while (stream.status() == Status::Open) {
        if (!stream.waitReadable(5000))
            break;
        const qint64 n = stream.read(buffer, sizeof buffer);
        if (n < 0)
            break;
        // A read of 0 adds nothing here. The loop condition then decides whether that was the end
        // or just a moment without data.
        all.append(buffer, n);
    }
    return all;
}

// Repeats partial writes until all bytes are accepted. A write of 0 simply leads to another wait,
// and empty data succeeds without touching the stream.
bool writeEverything(OutputStream& stream, const QByteArray& data)
{
    qint64 done = 0;
    while (done < data.size()) {
        if (!stream.waitWritable(5000))
            return false;
        const qint64 n = stream.write(data.constData() + done, data.size() - done);
        if (n < 0)
            return false;
        done += n;
    }
    return true;
}

// F_GETFD only queries the descriptor's flags, so asking changes nothing. It fails for a number
// that is not open.
bool descriptorIsOpen(int fd)
{
    return ::fcntl(fd, F_GETFD) != -1;
}

}  // namespace

TEST(StreamFiles, WriteThenReadBackWithStatusesAlongTheWay)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("data.bin"));
    QByteArray data;
    // 31 is odd, so the products run through all 256 byte values, zero and line ends included. The
    // size forces readEverything, with its 1000-byte buffer, through many reads.
    for (int i = 0; i < 70000; ++i)
        data.append(char(i * 31));

    auto out = OutputStream::toFile(path);
    EXPECT_EQ(out->status(), Status::NotOpen);
    EXPECT_EQ(out->write("x", 1), -1) << "a stream that is not open takes nothing";
    out->open();
    ASSERT_EQ(out->status(), Status::Open);
    EXPECT_TRUE(out->hasSpaceAvailable());
    ASSERT_TRUE(writeEverything(*out, data));
    out->close();
    EXPECT_EQ(out->status(), Status::Closed);
    EXPECT_EQ(testsupport::readFile(path), data);

    // Passing true keeps the content already there; the read further down expects the old data
    // followed by the tail.
    auto appending = OutputStream::toFile(path, true);
    appending->open();
    ASSERT_TRUE(writeEverything(*appending, "tail"));
    appending->close();

    auto in = InputStream::fromFile(path);
    EXPECT_FALSE(in->hasBytesAvailable()) << "nothing is available before open";
    in->open();
    ASSERT_EQ(in->status(), Status::Open);
    EXPECT_EQ(readEverything(*in), data + "tail");
    EXPECT_EQ(in->status(), Status::AtEnd);
    // The null buffer is acceptable only because nothing is left to copy into it.
    EXPECT_EQ(in->read(nullptr, 10), 0) << "a stream at its end keeps answering 0";
}

TEST(StreamFiles, FilesThatCannotBeOpenedEndInErrorWithTheSystemError)
{
    QTemporaryDir dir;
    // The parent folder is missing too, so even the output stream, which could otherwise create
    // the file, fails with ENOENT.
    const QString missing = dir.filePath(QStringLiteral("no/such/file"));
    std::unique_ptr<Stream> streams[] = {InputStream::fromFile(missing), OutputStream::toFile(missing)};
    for (auto& stream : streams) {
        stream->open();
        EXPECT_EQ(stream->status(), Status::Error);
        EXPECT_EQ(stream->errorCode(), ENOENT);
        EXPECT_FALSE(stream->errorDescription().isEmpty());
    }
}

TEST(StreamMemory, ReadsInPiecesThenReportsTheEnd)
{
    auto in = InputStream::fromData("abcdefg");
    in->open();
    // Seven bytes through a buffer of three come out as 3, 3 and 1, and a further read gives 0.
    char buffer[3];
    EXPECT_TRUE(in->hasBytesAvailable());
    EXPECT_EQ(in->read(buffer, 3), 3);
    EXPECT_EQ(QByteArray(buffer, 3), "abc");
    EXPECT_EQ(in->read(buffer, 3), 3);
    EXPECT_EQ(in->read(buffer, 3), 1);
    // Only the first byte is checked, as the read returned 1 and the rest of the buffer is not
    // part of its result.
    EXPECT_EQ(buffer[0], 'g');
    EXPECT_TRUE(in->waitReadable(0)) << "reading on would report the end without waiting";
    EXPECT_EQ(in->read(buffer, 3), 0);
    EXPECT_EQ(in->status(), Status::AtEnd);
    EXPECT_FALSE(in->hasBytesAvailable());

    // Empty data is a valid source: it opens normally and its first read reports the end.
    auto empty = InputStream::fromData({});
    empty->open();
    EXPECT_EQ(empty->read(buffer, 3), 0);
    EXPECT_EQ(empty->status(), Status::AtEnd);
}

TEST(StreamOpening, OpenTouchesOnlyAStreamThatWasNeverOpened)
{
    auto in = InputStream::fromData("abc");
    in->open();
    char c;
    ASSERT_EQ(in->read(&c, 1), 1);
    in->open();  // no effect on an open stream
    EXPECT_EQ(in->read(&c, 1), 1);
    // Getting 'b' and not 'a' shows that the second open() did not rewind the data.
    EXPECT_EQ(c, 'b');
    in->close();
    in->open();
    EXPECT_EQ(in->status(), Status::Closed) << "a closed stream stays closed";
    EXPECT_EQ(in->read(&c, 1), -1);
}

TEST(StreamDescriptors, BorrowedDescriptorsStayOpenAndTakenOnesAreClosed)
{
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    {
        // The inner scope destroys both streams, so the check after it sees what destruction did
        // to the borrowed descriptor.
        auto in = InputStream::fromFileDescriptor(fds[0], Stream::Ownership::Borrow);
        auto out = OutputStream::fromFileDescriptor(fds[1], Stream::Ownership::Take);
        in->open();
        out->open();
        ASSERT_TRUE(writeEverything(*out, "through a pipe"));
        // This closes the pipe's only write end. Without it the reader would never see an end, and
        // readEverything would give up after its time-out with the stream still Open.
        out->close();
        EXPECT_FALSE(descriptorIsOpen(fds[1]));
        EXPECT_EQ(readEverything(*in), "through a pipe");
        EXPECT_EQ(in->status(), Status::AtEnd);
    }
    EXPECT_TRUE(descriptorIsOpen(fds[0]));
    ::close(fds[0]);

    // A descriptor that is not one gives an error, not a crash.
    auto bogus = InputStream::fromFileDescriptor(-1, Stream::Ownership::Borrow);
    bogus->open();
    EXPECT_EQ(bogus->status(), Status::Error);
}

TEST(StreamDescriptors, ABlockingPipeNeverBlocksAWriteOrARead)
{
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);  // both ends in blocking mode
    auto in = InputStream::fromFileDescriptor(fds[0], Stream::Ownership::Take);
    auto out = OutputStream::fromFileDescriptor(fds[1], Stream::Ownership::Take);
    in->open();
    out->open();

    char buffer[16];
    // The write end is open, so an empty pipe means no data yet, not the end. That is why the read
    // below gives 0 and the status stays Open.
    EXPECT_FALSE(in->waitReadable(20));
    EXPECT_EQ(in->read(buffer, sizeof buffer), 0) << "nothing there yet: no wait";
    EXPECT_EQ(in->status(), Status::Open);

    // Fill the pipe without anyone reading: each call returns, the last ones with 0.
    const QByteArray block(1 << 20, 'x');
    qint64 total = 0;
    // Any value but 0 will do here, so that the loop makes its first call.
    qint64 last = -1;
    // The limit of 200 calls ends the loop even if no write ever returned 0. Blocks of 1 MiB are
    // larger than a pipe's usual capacity, so partial writes are expected.
    for (int i = 0; i < 200 && last != 0; ++i) {
        last = out->write(block.constData(), block.size());
        ASSERT_GE(last, 0);
        total += last;
    }
    EXPECT_EQ(last, 0);
    EXPECT_GT(total, 0);
    EXPECT_FALSE(out->hasSpaceAvailable());
    EXPECT_FALSE(out->waitWritable(20));
}

TEST(StreamDescriptors, WritingToAVanishedReaderIsAnErrorNotASignal)
{
    // With the default SIGPIPE disposition either write would end the test
    // program if the stream let the signal through.
    struct sigaction previous { };
    // Zeroed, so no flags are set. The disposition belongs to the whole process, hence the old one
    // is saved and put back at the end.
    struct sigaction defaults { };
    defaults.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &defaults, &previous);

    // Both kinds are needed: a socket send can suppress the signal with MSG_NOSIGNAL, while a
    // write to a pipe has no such flag.
    const struct {
        const char* kind;
        bool socket;
    } cases[] = {{"socket", true}, {"pipe", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        int fds[2];
        if (c.socket)
            ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        else
            ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        ::close(fds[0]);
        // The other end is closed already, so the very first write meets a missing reader.
        auto out = OutputStream::fromFileDescriptor(fds[1], Stream::Ownership::Take);
        out->open();
        EXPECT_TRUE(out->waitWritable(1000)) << "an error must not look like a full buffer";
        EXPECT_EQ(out->write("abc", 3), -1);
        EXPECT_EQ(out->status(), Status::Error);
        EXPECT_EQ(out->errorCode(), EPIPE);
        // The error is lasting: a later write fails as well.
        EXPECT_EQ(out->write("abc", 3), -1);
    }
    // A signal that was blocked during a write and not consumed would still be pending here, and
    // would be delivered once unblocked.
    sigset_t pending;
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE)) << "no SIGPIPE is left waiting for the thread";
    ::sigaction(SIGPIPE, &previous, nullptr);
}

TEST(StreamTcp, APairOpensThroughOpeningAndTalksToThePeer)
{
    LoopbackListener listener;
    std::unique_ptr<InputStream> in;
    std::unique_ptr<OutputStream> out;
    Stream::makeTcpPair(QStringLiteral("127.0.0.1"), listener.port(), in, out);
    EXPECT_EQ(in->status(), Status::NotOpen);
    EXPECT_EQ(in->fileDescriptor(), -1) << "nothing happens on the network before open()";

    in->open();
    // Read once so that both comparisons judge the same value. A loopback connection may be
    // complete at once or still in progress.
    const Status first = in->status();
    EXPECT_TRUE(first == Status::Opening || first == Status::Open);
    EXPECT_EQ(out->status(), Status::NotOpen) << "each half is opened by its own open()";
    out->open();
    // This succeeds before accept() is called, because the kernel completes connections into the
    // listen queue.
    EXPECT_TRUE(in->waitOpened(5000));
    EXPECT_TRUE(out->waitOpened(5000));
    EXPECT_EQ(in->fileDescriptor(), out->fileDescriptor()) << "one connection for both halves";

    const int peer = listener.accept();
    ASSERT_GE(peer, 0);
    std::unique_ptr<InputStream> peerIn;
    std::unique_ptr<OutputStream> peerOut;
    // Take hands the accepted descriptor to the pair, so the test does not close it.
    Stream::makePair(peer, Stream::Ownership::Take, peerIn, peerOut);
    peerIn->open();
    peerOut->open();

    ASSERT_TRUE(writeEverything(*out, "question"));
    // The input half still needs the shared connection, so only the sending direction may end
    // here.
    out->close();  // the peer sees the end of the question
    EXPECT_EQ(readEverything(*peerIn), "question");
    EXPECT_EQ(peerIn->status(), Status::AtEnd);

    ASSERT_TRUE(writeEverything(*peerOut, "answer"));
    peerOut->close();
    EXPECT_EQ(in->status(), Status::Open) << "closing the output half leaves the input half working";
    EXPECT_EQ(readEverything(*in), "answer");
    EXPECT_EQ(in->status(), Status::AtEnd);
}

TEST(StreamTcp, ARefusedConnectionEndsOpeningInError)
{
    // Declared outside the block because it must outlive the listener.
    quint16 port;
    {
        // Binding a port and then giving it up yields one where most likely nobody listens, so the
        // connection is refused quickly.
        LoopbackListener listener;
        port = listener.port();
        listener.stop();
    }
    std::unique_ptr<InputStream> in;
    std::unique_ptr<OutputStream> out;
    Stream::makeTcpPair(QStringLiteral("127.0.0.1"), port, in, out);
    in->open();
    EXPECT_FALSE(in->waitOpened(5000));
    EXPECT_EQ(in->status(), Status::Error);
    EXPECT_EQ(in->errorCode(), ECONNREFUSED);
    out->open();
    EXPECT_EQ(out->status(), Status::Error) << "the other half shares the failed connection";
    char c;
    EXPECT_EQ(in->read(&c, 1), -1);
    EXPECT_TRUE(in->waitReadable(5000)) << "a failed stream does not make its caller wait";
}

TEST(StreamTcp, WaitingForASilentPeerEndsAtTheTimeOut)
{
    LoopbackListener listener;
    std::unique_ptr<InputStream> in;
    std::unique_ptr<OutputStream> out;
    // A name in place of a numeric address brings name lookup into opening. The listener has an
    // IPv4 address only, so an IPv6 result for the name must not settle the matter.
    Stream::makeTcpPair(QStringLiteral("localhost"), listener.port(), in, out);
    in->open();
    ASSERT_TRUE(in->waitOpened(5000));
    const int peer = listener.accept();
    ASSERT_GE(peer, 0);
    EXPECT_FALSE(in->hasBytesAvailable());
    EXPECT_FALSE(in->waitReadable(50));
    char c;
    EXPECT_EQ(in->read(&c, 1), 0);
    EXPECT_EQ(in->status(), Status::Open);
    ::close(peer);
    EXPECT_TRUE(in->waitReadable(5000)) << "the peer's close is something to read";
    // The same 0 as before the peer closed, but now with AtEnd: the status tells the two apart.
    EXPECT_EQ(in->read(&c, 1), 0);
    EXPECT_EQ(in->status(), Status::AtEnd);
}
