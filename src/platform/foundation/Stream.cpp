/*
 * Moves bytes over a descriptor that an input and an output stream may share, and makes TCP
 * connections step by step. The shared Channel holds the descriptor, its ownership and the
 * progress of the connection, while each Stream keeps its own status and error. open() starts a
 * connection, and it advances only inside calls such as status() and waitOpened(), as no thread or
 * event loop drives it. After that receive() and send() transfer what is possible at once and
 * return 0 when they would have to wait.
 */
#include "Stream.h"

#include "InputStream.h"
#include "OutputStream.h"

#include <QDeadlineTimer>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <vector>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Turns the rest of a deadline into a poll() timeout. An expired deadline gives 0, so poll() looks
// once and returns; a longer rest than an int holds is cut to INT_MAX.
int remainingMs(const QDeadlineTimer& deadline)
{
    const qint64 left = deadline.remainingTime();
    if (left < 0)
        return -1;  // never expires: poll() waits without limit
    return left > INT_MAX ? INT_MAX : int(left);
}

}  // namespace

// The descriptor shared by the streams made on it, and the state of a TCP
// connection that is still being made.
class Stream::Channel {
public:
    // A channel made on a descriptor is Ready from the start. One made for a host begins as
    // NotStarted and ends as Ready or Failed, which are final.
    enum class Connection { Ready, NotStarted, InProgress, Failed };

    Channel(int fd, bool owned) : fd_(fd), owned_(owned)
    {
        // receive() and send() choose their system calls by these kinds. The zeroed struct makes a
        // failed fstat() leave both flags false, so the descriptor is then handled like a pipe.
        struct stat st { };
        isSocket_ = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
        isRegularFile_ = fd >= 0 && S_ISREG(st.st_mode);
    }

    Channel(QString host, quint16 port)
        : host_(std::move(host)), port_(port), owned_(true), isSocket_(true), connection_(Connection::NotStarted)
    {
    }

    ~Channel() { closeDescriptor(); }

    int fd() const { return fd_; }
    bool owned() const { return owned_; }
    bool isSocket() const { return isSocket_; }
    bool isRegularFile() const { return isRegularFile_; }
    int connectError() const { return connectError_; }
    const QString& connectErrorText() const { return connectErrorText_; }

    Connection connection() const { return connection_; }

    void startConnecting()
    {
        if (connection_ != Connection::NotStarted)
            return;
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        const QByteArray service = QByteArray::number(port_);
        // The lookup blocks the caller; only the connecting after it goes on between calls.
        const int rc = ::getaddrinfo(host_.toUtf8().constData(), service.constData(), &hints, &found);
        if (rc != 0 || found == nullptr) {
            connection_ = Connection::Failed;
            // Only EAI_SYSTEM leaves the cause in errno. The other resolver codes are not errno
            // values, so they share EHOSTUNREACH and the text tells them apart.
            connectError_ = rc == EAI_SYSTEM ? errno : EHOSTUNREACH;
            connectErrorText_ = QString::fromLocal8Bit(::gai_strerror(rc));
            return;
        }
        // The addresses are copied because the list is freed below, while later attempts still
        // need them.
        for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
            sockaddr_storage address{};
            std::memcpy(&address, a->ai_addr, a->ai_addrlen);
            addresses_.push_back({address, a->ai_addrlen});
        }
        ::freeaddrinfo(found);
        connection_ = Connection::InProgress;
        tryNextAddress();
    }

    // Looks at a connection in progress, waiting at most `milliseconds`.
    void advance(int milliseconds)
    {
        if (connection_ != Connection::InProgress)
            return;
        pollfd p{fd_, POLLOUT, 0};
        int rc;
        do {
            rc = ::poll(&p, 1, milliseconds);
        } while (rc < 0 && errno == EINTR);
        // A timeout leaves the connection InProgress, and the caller decides whether to look
        // again.
        if (rc <= 0)
            return;
        int error = 0;
        socklen_t length = sizeof error;
        // A socket becomes writable both when the connection is made and when it has failed;
        // SO_ERROR tells which.
        if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            error = errno;
        if (error == 0) {
            connected();
            return;
        }
        connectError_ = error;
        tryNextAddress();
    }

    void shutdownWriting()
    {
        // shutdown() acts on the connection itself, not just on this descriptor, so a borrowed
        // socket is left alone.
        if (fd_ >= 0 && isSocket_ && owned_ && connection_ == Connection::Ready)
            ::shutdown(fd_, SHUT_WR);
    }

private:
    struct Address {
        sockaddr_storage storage;
        socklen_t length;
    };

    // Tries the addresses in the resolver's order; next_ keeps the place between calls, so none is
    // tried twice. With two addresses and the first refused during advance(), next_ is 1 and the
    // second gets its turn; if that fails too, next_ is 2 and the connection is Failed with the
    // last error.
    void tryNextAddress()
    {
        closeDescriptor();
        while (next_ < addresses_.size()) {
            const Address& a = addresses_[next_++];
            // Each attempt takes a new socket, as the next address may be of another family.
            fd_ = ::socket(a.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (fd_ < 0) {
                connectError_ = errno;
                continue;
            }
            if (::connect(fd_, reinterpret_cast<const sockaddr*>(&a.storage), a.length) == 0) {
                connected();
                return;
            }
            if (errno == EINPROGRESS) {
                connection_ = Connection::InProgress;
                return;
            }
            connectError_ = errno;
            closeDescriptor();
        }
        connection_ = Connection::Failed;
        if (connectError_ == 0)
            connectError_ = EHOSTUNREACH;
    }

    void connected()
    {
        connection_ = Connection::Ready;
        // Small writes go out at once instead of waiting to be gathered with later ones.
        const int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }

    void closeDescriptor()
    {
        if (fd_ >= 0 && owned_)
            ::close(fd_);
        fd_ = -1;
    }

    QString host_;
    quint16 port_ = 0;
    int fd_ = -1;
    bool owned_ = false;
    bool isSocket_ = false;
    bool isRegularFile_ = false;
    Connection connection_ = Connection::Ready;
    std::vector<Address> addresses_;
    size_t next_ = 0;
    int connectError_ = 0;
    QString connectErrorText_;
};

Stream::Stream() = default;

Stream::Stream(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) { }

Stream::Stream(int fileDescriptor, Ownership ownership)
    : channel_(std::make_shared<Channel>(fileDescriptor, ownership == Ownership::Take))
{
}

Stream::~Stream() = default;

// Leaves the status as it is. An owned descriptor of the previous channel is closed here unless
// another stream shares that channel.
void Stream::adoptDescriptor(int fileDescriptor, Ownership ownership)
{
    channel_ = std::make_shared<Channel>(fileDescriptor, ownership == Ownership::Take);
}

void Stream::open()
{
    // A repeated call changes nothing, whether the stream is open, failed or closed.
    if (status_ != Status::NotOpen)
        return;
    if (!channel_) {
        if (openChannel())
            status_ = Status::Open;
        return;
    }
    // The first stream of a pair to open starts the connection; the second finds it under way or
    // settled and only follows it.
    if (channel_->connection() == Channel::Connection::NotStarted)
        channel_->startConnecting();
    else if (channel_->connection() == Channel::Connection::Ready && channel_->fd() < 0) {
        fail(EBADF);
        return;
    }
    status_ = Status::Opening;
    // A descriptor that is ready turns the stream Open before open() returns; a connection may
    // stay Opening.
    settleOpening(0);
}

bool Stream::openChannel()
{
    // A stream without a descriptor of its own (in memory) is simply open.
    return true;
}

void Stream::willClose() { }

void Stream::close()
{
    if (status_ == Status::Closed)
        return;
    // Comes while the channel still stands. The reset after it closes an owned descriptor only
    // when no other stream shares it.
    willClose();
    channel_.reset();
    status_ = Status::Closed;
}

void Stream::settleOpening(int milliseconds)
{
    if (status_ != Status::Opening || !channel_)
        return;
    // One deadline covers all the addresses: with 1000 ms and a first address refused after 300,
    // the next one gets the remaining 700. With 0 the loop looks once.
    const QDeadlineTimer deadline(milliseconds);
    for (;;) {
        channel_->advance(remainingMs(deadline));
        switch (channel_->connection()) {
        case Channel::Connection::Ready:
            status_ = Status::Open;
            return;
        case Channel::Connection::Failed:
            fail(channel_->connectError(), channel_->connectErrorText());
            return;
        case Channel::Connection::NotStarted:
        case Channel::Connection::InProgress:
            break;
        }
        if (deadline.hasExpired())
            return;
    }
}

Stream::Status Stream::status() const
{
    // Asking for the status is what moves a connection on, hence the cast in a const method.
    if (status_ == Status::Opening)
        const_cast<Stream*>(this)->settleOpening(0);
    return status_;
}

int Stream::errorCode() const
{
    return status_ == Status::Error ? error_ : 0;
}

QString Stream::errorDescription() const
{
    if (status_ != Status::Error)
        return {};
    if (!errorText_.isEmpty())
        return errorText_;
    return QString::fromLocal8Bit(std::strerror(error_));
}

bool Stream::waitOpened(int milliseconds)
{
    settleOpening(milliseconds);
    return status_ == Status::Open;
}

int Stream::fileDescriptor() const
{
    return channel_ ? channel_->fd() : -1;
}

void Stream::fail(int error, const QString& description) const
{
    status_ = Status::Error;
    error_ = error;
    errorText_ = description;
}

bool Stream::pollFor(short events, int milliseconds) const
{
    // Nothing to wait for, so the caller goes straight on to its read or write, which gives the
    // answer.
    if (!channel_ || channel_->fd() < 0)
        return true;
    pollfd p{channel_->fd(), events, 0};
    const QDeadlineTimer deadline(milliseconds);
    for (;;) {
        const int rc = ::poll(&p, 1, remainingMs(deadline));
        if (rc > 0)
            return true;  // ready, or POLLERR/POLLHUP/POLLNVAL: the next call answers at once
        if (rc == 0)
            return false;
        if (errno != EINTR)
            return true;  // let the read or write report the error
        if (deadline.hasExpired())
            return false;
    }
}

qint64 Stream::receive(char* buffer, qint64 maxLength)
{
    if (!channel_ || channel_->fd() < 0) {
        fail(EBADF);
        return -1;
    }
    if (maxLength <= 0)
        return 0;
    const int fd = channel_->fd();
    for (;;) {
        ssize_t n;
        if (channel_->isSocket()) {
            // MSG_DONTWAIT keeps this call from blocking whatever mode the socket is in, so no
            // poll() is needed first.
            n = ::recv(fd, buffer, size_t(maxLength), MSG_DONTWAIT);
        } else {
            // A borrowed pipe may be in blocking mode: read only what poll()
            // promises is there.
            if (!channel_->isRegularFile() && !pollFor(POLLIN, 0))
                return 0;
            n = ::read(fd, buffer, size_t(maxLength));
        }
        if (n > 0)
            return n;
        // An empty descriptor gives 0 as well; only the status AtEnd tells the end apart from it.
        if (n == 0) {
            status_ = Status::AtEnd;
            return 0;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        fail(errno);
        return -1;
    }
}

namespace {

// Writes to a pipe without letting a vanished reader end the process: the
// signal is blocked in this thread for the call and a SIGPIPE raised by it
// is taken off the pending set before the old mask comes back.
ssize_t writeWithoutSigpipe(int fd, const char* buffer, size_t length)
{
    sigset_t pipeOnly, old, pendingBefore;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    sigpending(&pendingBefore);
    // A SIGPIPE that was pending before the write is not ours to take, so it is left for whoever
    // it was meant for.
    const bool alreadyPending = sigismember(&pendingBefore, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipeOnly, &old);
    ssize_t n;
    do {
        n = ::write(fd, buffer, length);
    } while (n < 0 && errno == EINTR);
    // The calls below may change errno, and send() decides by it what to do next.
    const int savedErrno = errno;
    if (n < 0 && savedErrno == EPIPE && !alreadyPending) {
        const timespec zero{0, 0};
        while (sigtimedwait(&pipeOnly, nullptr, &zero) < 0 && errno == EINTR) { }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = savedErrno;
    return n;
}

}  // namespace

qint64 Stream::send(const char* buffer, qint64 length)
{
    if (!channel_ || channel_->fd() < 0) {
        fail(EBADF);
        return -1;
    }
    if (length <= 0)
        return 0;
    const int fd = channel_->fd();
    for (;;) {
        ssize_t n;
        if (channel_->isSocket()) {
            // MSG_NOSIGNAL makes a broken connection give EPIPE without a signal, so sockets need
            // no change of the signal mask.
            n = ::send(fd, buffer, size_t(length), MSG_DONTWAIT | MSG_NOSIGNAL);
        } else {
            size_t chunk = size_t(length);
            if (!channel_->isRegularFile()) {
                if (!pollFor(POLLOUT, 0))
                    return 0;
                // A write larger than PIPE_BUF to a pipe in blocking mode
                // waits until all of it fits; poll() promises room for
                // PIPE_BUF bytes, so never ask for more.
                const int flags = ::fcntl(fd, F_GETFL);
                // On Linux, where PIPE_BUF is 4096, a send of 10000 bytes to a blocking pipe
                // writes at most 4096; the caller offers the rest again.
                if (flags >= 0 && !(flags & O_NONBLOCK) && chunk > PIPE_BUF)
                    chunk = PIPE_BUF;
            }
            n = writeWithoutSigpipe(fd, buffer, chunk);
        }
        // This may be less than `length`, and the caller must keep what was not taken.
        if (n >= 0)
            return n;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        fail(errno);
        return -1;
    }
}

void Stream::shutdownWriting()
{
    if (channel_)
        channel_->shutdownWriting();
}

void Stream::makeTcpPair(const QString& host, quint16 port, std::unique_ptr<InputStream>& input,
                         std::unique_ptr<OutputStream>& output)
{
    // Nothing is looked up or connected yet; that waits for the first open() of either stream.
    auto channel = std::make_shared<Channel>(host, port);
    input.reset(new InputStream(channel));
    output.reset(new OutputStream(channel));
}

void Stream::makePair(int fileDescriptor, Ownership ownership, std::unique_ptr<InputStream>& input,
                      std::unique_ptr<OutputStream>& output)
{
    // With one channel for both, a descriptor taken over is closed once, after the second stream
    // has let go of it.
    auto channel = std::make_shared<Channel>(fileDescriptor, ownership == Ownership::Take);
    input.reset(new InputStream(channel));
    output.reset(new OutputStream(channel));
}
