/*
 * Multiplexes client sockets with poll() on one reactor thread, while a pool of workers computes
 * the replies. A socket handed to admit() is queued, taken over by the reactor, read until its
 * request is framed, and then passed as a job to a worker, whose finished reply the reactor writes
 * before the connection waits for another request or closes. Workers are never given a socket: the
 * arrival, job and finished queues, guarded by mutex_, carry the exchange, and an eventfd wakes
 * poll(). The connection table is the reactor thread's alone and needs no lock.
 */
#include "ConnectionReactor.h"

#include "RequestFramer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace catalogue {

namespace {

using Clock = std::chrono::steady_clock;

const char* reasonPhrase(int status)
{
    switch (status) {
    case 400:
        return "Bad Request";
    case 408:
        return "Request Timeout";
    case 411:
        return "Length Required";
    case 413:
        return "Payload Too Large";
    case 414:
        return "URI Too Long";
    case 417:
        return "Expectation Failed";
    case 431:
        return "Request Header Fields Too Large";
    case 503:
        return "Service Unavailable";
    default:
        return "Internal Server Error";
    }
}

// A reply of the connection layer's own, after which the connection closes.
std::string closingReply(int status)
{
    // The length counts the newline: 503 gives a body of 20 bytes, 19 for the phrase and 1 for the
    // line end.
    const std::string body = std::string(reasonPhrase(status)) + "\n";
    return "HTTP/1.1 " + std::to_string(status) + " " + reasonPhrase(status)
        + "\r\nContent-Type: text/plain; charset=UTF-8\r\nContent-Length: " + std::to_string(body.size())
        + "\r\nConnection: close\r\n\r\n" + body;
}

// The numeric flags keep getnameinfo() from asking a name server, which would stall the reactor
// thread for every client. On failure both outputs stay as they were.
bool numericAddress(const sockaddr_storage& address, socklen_t length, std::string* host, int* port)
{
    char hostText[NI_MAXHOST] = {};
    char portText[NI_MAXSERV] = {};
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, hostText, sizeof hostText, portText,
                    sizeof portText, NI_NUMERICHOST | NI_NUMERICSERV)
        != 0)
        return false;
    *host = hostText;
    *port = std::atoi(portText);
    return true;
}

ConnectionPeer peerOf(int socket)
{
    ConnectionPeer peer;
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        numericAddress(address, length, &peer.remoteAddress, &peer.remotePort);
    length = sizeof address;
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        numericAddress(address, length, &peer.localAddress, &peer.localPort);
    return peer;
}

bool wouldBlock(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK;
}

}  // namespace

// One client socket and its progress, used on the reactor thread only. The state decides which
// event the socket is polled for and which handler runs. connections_ owns the object, and close()
// both closes the socket and destroys it.
struct ConnectionReactor::Connection {
    enum class State {
        Reading,  // waiting for (the rest of) a request
        Serving,  // a worker has its request
        Writing,  // sending the reply
        Lingering,  // replied and shut for writing; reading what the client still sends until it closes
    };
    Connection(std::uint64_t identifier, int descriptor, const Serve* server, RequestFramer::Limits framing)
        : id(identifier), socket(descriptor), serve(server), framer(framing)
    {
    }
    const std::uint64_t id;
    const int socket;
    const Serve* const serve;
    ConnectionPeer peer;
    State state = State::Reading;
    // When the connection entered its state, which orders who makes room.
    Clock::time_point since;
    // Fixed when a phase begins and not moved by partial progress: with a 1000 ms request timeout,
    // a client sending a byte every 900 ms still runs out at 1000 ms. Ignored while Serving.
    Clock::time_point deadline;
    std::string input;
    RequestFramer framer;
    // A new connection owes its request at once; a kept-alive one only
    // once its next request begins.
    bool requestBegun = true;
    bool continueSent = false;
    // The client will send no more, though it may still be reading, so a request already complete
    // gets its reply.
    bool clientClosed = false;
    int served = 0;
    std::string output;
    std::size_t written = 0;
    bool closeAfterWriting = false;
};

ConnectionReactor::ConnectionReactor(ConnectionLimits limits) : limits_(limits) { }

ConnectionReactor::~ConnectionReactor()
{
    stop();
}

bool ConnectionReactor::start()
{
    std::lock_guard lock(mutex_);
    if (running_)
        return true;
    wakeDescriptor_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeDescriptor_ < 0)
        return false;
    running_ = true;
    stopping_ = false;
    // hardware_concurrency() may return 0 when it cannot tell; the clamp then gives 2 workers, as
    // it gives 6 for 6 processors and 8 for 32.
    const int processors = int(std::thread::hardware_concurrency());
    const int workers = limits_.workers > 0 ? limits_.workers : std::clamp(processors, 2, 8);
    for (int i = 0; i < workers; ++i)
        workers_.emplace_back([this] { work(); });
    reactor_ = std::thread([this] { run(); });
    return true;
}

// Requests being answered run to their end, queued ones are dropped. The threads are joined before
// the wake descriptor is closed, because a worker still calls wake() after its last reply. A call
// made while another is stopping returns at once without waiting for it.
void ConnectionReactor::stop()
{
    {
        std::lock_guard lock(mutex_);
        if (!running_ || stopping_)
            return;
        stopping_ = true;
    }
    workAvailable_.notify_all();
    wake();
    for (std::thread& worker : workers_)
        worker.join();
    workers_.clear();
    reactor_.join();
    std::lock_guard lock(mutex_);
    for (const auto& [socket, serve] : arrived_)
        ::close(socket);
    arrived_.clear();
    jobs_.clear();
    finished_.clear();
    ::close(wakeDescriptor_);
    wakeDescriptor_ = -1;
    running_ = false;
    stopping_ = false;
}

// Takes the socket over in either outcome: it is queued for the reactor, or closed when the
// reactor is not running or is stopping.
void ConnectionReactor::admit(int socket, const Serve* serve)
{
    {
        // Woken under the lock: stop() closes the wake descriptor under it.
        std::lock_guard lock(mutex_);
        if (running_ && !stopping_) {
            arrived_.emplace_back(socket, serve);
            wake();
            return;
        }
    }
    ::close(socket);
}

void ConnectionReactor::wake()
{
    const std::uint64_t one = 1;
    // A full counter already wakes the reactor; nothing is lost.
    [[maybe_unused]] const ssize_t written = ::write(wakeDescriptor_, &one, sizeof one);
}

void ConnectionReactor::work()
{
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            workAvailable_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (stopping_)
                return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        Finished finished{job.connection, {}};
        // Nothing thrown may leave the worker.
        try {
            finished.reply = (*job.serve)(job.request, job.peer, job.last);
        } catch (...) {
            finished.reply = {closingReply(500), false};
        }
        {
            std::lock_guard lock(mutex_);
            finished_.push_back(std::move(finished));
        }
        wake();
    }
}

void ConnectionReactor::run()
{
    std::vector<pollfd> polled;
    std::vector<std::uint64_t> polledConnections;
    for (;;) {
        std::vector<std::pair<int, const Serve*>> arrived;
        std::vector<Finished> finished;
        // The wakes are taken before what woke: a socket that arrives
        // between the two is taken now and wakes the next poll for nothing,
        // where the other order would lose its wake and leave it waiting
        // for the poll's time-out.
        std::uint64_t count = 0;
        // One read resets the eventfd however many wakes have added up; the next finds it empty
        // and ends the loop, since the descriptor does not block.
        while (::read(wakeDescriptor_, &count, sizeof count) > 0) { }
        {
            std::lock_guard lock(mutex_);
            if (stopping_)
                break;
            arrived.swap(arrived_);
            finished.swap(finished_);
        }
        for (const auto& [socket, serve] : arrived)
            admitNow(socket, serve);
        for (Finished& one : finished)
            replyReady(one);
        expire();

        // Slot 0 is the wake descriptor in both vectors, with 0 as a filler id, which keeps index
        // i meaning the same connection in each.
        polled.assign(1, pollfd{wakeDescriptor_, POLLIN, 0});
        polledConnections.assign(1, 0);
        const Clock::time_point now = Clock::now();
        Clock::time_point next = now + std::chrono::minutes(1);
        for (const auto& [id, connection] : connections_) {
            // Left out until its reply is ready: pipelined bytes or a hang-up would make every
            // poll() return at once with nothing to do.
            if (connection->state == Connection::State::Serving)
                continue;
            const short events = connection->state == Connection::State::Writing ? POLLOUT : POLLIN;
            polled.push_back(pollfd{connection->socket, events, 0});
            polledConnections.push_back(id);
            next = std::min(next, connection->deadline);
        }
        // Rounded up: with 0.4 ms left, rounding down would poll with a time-out of 0 and spin
        // until the deadline, where 1 ms sleeps past it.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(std::max(next - now, Clock::duration::zero()));
        if (::poll(polled.data(), nfds_t(polled.size()), int(wait.count())) <= 0)
            continue;
        for (std::size_t i = 1; i < polled.size(); ++i) {
            if (polled[i].revents == 0)
                continue;
            // Handling one connection never closes another.
            const auto found = connections_.find(polledConnections[i]);
            if (found == connections_.end())
                continue;
            Connection& connection = *found->second;
            switch (connection.state) {
            case Connection::State::Reading:
                readFrom(connection);
                break;
            case Connection::State::Writing:
                writeTo(connection);
                break;
            case Connection::State::Lingering:
                drain(connection);
                break;
            case Connection::State::Serving:
                break;
            }
        }
    }
    // Closed directly, since close() would erase from the map being walked. A connection still
    // Serving goes too, as its worker knows it only by id.
    for (const auto& [id, connection] : connections_)
        ::close(connection->socket);
    connections_.clear();
    connectionsByAddress_.clear();
}

void ConnectionReactor::admitNow(int socket, const Serve* serve)
{
    // Counted first: whatever follows, the reactor thread has the socket.
    ++socketsTaken_;
    const int flags = fcntl(socket, F_GETFL, 0);
    fcntl(socket, F_SETFL, flags | O_NONBLOCK);
    fcntl(socket, F_SETFD, FD_CLOEXEC);
    ConnectionPeer peer = peerOf(socket);
    // The lookup creates a count of 0 for a new address, which is why the refusal below erases it
    // again.
    const bool addressFull = connectionsByAddress_[peer.remoteAddress] >= limits_.maxConnectionsPerAddress;
    const bool serviceFull = int(connections_.size()) >= limits_.maxConnections;
    if (addressFull || serviceFull) {
        // A full address gives up one of its own connections, never another client's: with a limit
        // of 128, its 129th replaces one of its own waiting ones. Only when the service alone is
        // full may any address lose one.
        Connection* room = oldestWaiting(addressFull ? &peer.remoteAddress : nullptr);
        if (!room) {
            // Reached when every candidate is Serving. The refusal is tried once, without waiting,
            // as no connection exists to carry the rest.
            const std::string refusal = closingReply(503);
            [[maybe_unused]] const ssize_t sent = ::send(socket, refusal.data(), refusal.size(), MSG_NOSIGNAL);
            ::close(socket);
            if (connectionsByAddress_[peer.remoteAddress] == 0)
                connectionsByAddress_.erase(peer.remoteAddress);
            return;
        }
        close(*room);
    }
    const std::uint64_t id = nextConnection_++;
    auto owned = std::make_unique<Connection>(id, socket, serve,
                                              RequestFramer::Limits{limits_.maxHeadBytes, limits_.maxBodyBytes});
    Connection& connection = *owned;
    connection.peer = std::move(peer);
    connection.since = Clock::now();
    connection.deadline = connection.since + limits_.requestTimeout;
    ++connectionsByAddress_[connection.peer.remoteAddress];
    connections_.emplace(id, std::move(owned));
    // Most clients have sent their request by now; taking it at once keeps
    // their connection from being the next to make room.
    readFrom(connection);
}

// Picks by state first, then by age: a connection Lingering for 0.1 s goes before one Reading for
// 0.9 s, as its reply is already sent. Serving ones are skipped, so null means nobody can make
// room.
ConnectionReactor::Connection* ConnectionReactor::oldestWaiting(const std::string* address) const
{
    const auto rank = [](Connection::State state) {
        switch (state) {
        case Connection::State::Lingering:
            return 0;
        case Connection::State::Reading:
            return 1;
        case Connection::State::Writing:
            return 2;
        case Connection::State::Serving:
            break;
        }
        return 3;
    };
    Connection* oldest = nullptr;
    for (const auto& [id, connection] : connections_) {
        if (connection->state == Connection::State::Serving)
            continue;
        if (address && connection->peer.remoteAddress != *address)
            continue;
        if (!oldest || rank(connection->state) < rank(oldest->state)
            || (rank(connection->state) == rank(oldest->state) && connection->since < oldest->since))
            oldest = connection.get();
    }
    return oldest;
}

// May destroy the connection, directly or through frameAndDispatch(), so callers must not use it
// afterwards.
void ConnectionReactor::readFrom(Connection& connection)
{
    // A complete request never needs more than this; what follows it (the
    // next request of a pipelining client) waits in the socket.
    const std::size_t room = limits_.maxHeadBytes + limits_.maxBodyBytes;
    char buffer[16 * 1024];
    while (connection.input.size() < room) {
        const ssize_t got =
            ::recv(connection.socket, buffer, std::min(sizeof buffer, room - connection.input.size()), 0);
        if (got > 0) {
            // The first byte ends the keep-alive wait: at 1500 ms of an allowed 2000 ms it sets a
            // new deadline, 1000 ms from then.
            if (!connection.requestBegun) {
                connection.requestBegun = true;
                connection.deadline = Clock::now() + limits_.requestTimeout;
            }
            connection.input.append(buffer, std::size_t(got));
            continue;
        }
        if (got == 0) {
            connection.clientClosed = true;
            break;
        }
        if (errno == EINTR)
            continue;
        if (wouldBlock(errno))
            break;
        close(connection);
        return;
    }
    frameAndDispatch(connection);
}

void ConnectionReactor::frameAndDispatch(Connection& connection)
{
    if (connection.input.empty()) {
        if (connection.clientClosed)
            close(connection);
        return;
    }
    const RequestFramer::Frame frame = connection.framer.scan(connection.input);
    switch (frame.outcome) {
    case RequestFramer::Outcome::Refused:
        send(connection, closingReply(frame.refusal), true);
        return;
    case RequestFramer::Outcome::NeedMore:
        // A request cut short by its client is not answered.
        if (connection.clientClosed) {
            close(connection);
            return;
        }
        if (frame.expectsContinue && !connection.continueSent) {
            // The connection has nothing else to send now, and the line is
            // far smaller than any socket buffer.
            static const char interim[] = "HTTP/1.1 100 Continue\r\n\r\n";
            [[maybe_unused]] const ssize_t sent = ::send(connection.socket, interim, sizeof interim - 1, MSG_NOSIGNAL);
            connection.continueSent = true;
        }
        return;
    case RequestFramer::Outcome::Complete:
        break;
    }
    Job job;
    job.connection = connection.id;
    job.serve = connection.serve;
    job.request = connection.framer.request(connection.input);
    job.peer = connection.peer;
    // Takes off this request alone: of 500 bytes with an end at 300, the last 200 stay for the
    // next round. The request has to be extracted first, and the framer reset for a new start.
    connection.input.erase(0, frame.end());
    connection.framer.reset();
    connection.continueSent = false;
    // Incremented before `last` is set, so with a limit of 100 the 100th request is the one told
    // that the connection closes.
    ++connection.served;
    job.last = connection.clientClosed || connection.served >= limits_.maxRequestsPerConnection;
    connection.state = Connection::State::Serving;
    connection.since = Clock::now();
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    workAvailable_.notify_one();
}

// Ids are not reused, unlike socket numbers, so a reply cannot reach a different client.
void ConnectionReactor::replyReady(Finished& finished)
{
    const auto found = connections_.find(finished.connection);
    if (found == connections_.end())
        return;
    Connection& connection = *found->second;
    const bool last =
        !finished.reply.keepOpen || connection.clientClosed || connection.served >= limits_.maxRequestsPerConnection;
    send(connection, std::move(finished.reply.bytes), last);
}

// Writes at once rather than waiting for poll(), so a reply that fits the socket buffer leaves in
// this pass. The connection may be gone on return.
void ConnectionReactor::send(Connection& connection, std::string reply, bool closeAfterwards)
{
    connection.output = std::move(reply);
    connection.written = 0;
    connection.closeAfterWriting = closeAfterwards;
    connection.state = Connection::State::Writing;
    connection.since = Clock::now();
    connection.deadline = connection.since + limits_.writeTimeout;
    writeTo(connection);
}

void ConnectionReactor::writeTo(Connection& connection)
{
    while (connection.written < connection.output.size()) {
        const ssize_t sent = ::send(connection.socket, connection.output.data() + connection.written,
                                    connection.output.size() - connection.written, MSG_NOSIGNAL);
        if (sent > 0) {
            connection.written += std::size_t(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        // The socket buffer is full: `written` keeps the place, and POLLOUT resumes there. With
        // 60000 of 100000 bytes sent, the next call starts at offset 60000.
        if (sent < 0 && wouldBlock(errno))
            return;
        close(connection);
        return;
    }
    // Swapping releases the memory, which clear() may keep, so an idle connection does not hold
    // the size of its last reply.
    std::string().swap(connection.output);
    connection.written = 0;
    if (connection.closeAfterWriting) {
        closeAfterReply(connection);
        return;
    }
    connection.state = Connection::State::Reading;
    connection.since = Clock::now();
    // Pipelined bytes left over mean the next request has begun, so it gets the request timeout,
    // not the keep-alive one.
    connection.requestBegun = !connection.input.empty();
    connection.deadline =
        connection.since + (connection.requestBegun ? limits_.requestTimeout : limits_.keepAliveTimeout);
    // These bytes have left the socket, so poll() would not report them; without this call a
    // complete request would wait until it timed out.
    if (connection.requestBegun)
        frameAndDispatch(connection);
}

void ConnectionReactor::closeAfterReply(Connection& connection)
{
    // Closing with unread input would reset the connection and could
    // destroy the reply before the client has read it: shut the sending
    // side, and read what the client still sends until it closes too.
    ::shutdown(connection.socket, SHUT_WR);
    std::string().swap(connection.input);
    connection.state = Connection::State::Lingering;
    connection.since = Clock::now();
    // Lets expire() end the wait for a client that falls silent without closing.
    connection.deadline = connection.since + limits_.requestTimeout;
    drain(connection);
}

// Discards what arrives. Only an empty socket leaves the connection open for the next poll; end of
// input or an error closes it.
void ConnectionReactor::drain(Connection& connection)
{
    char buffer[16 * 1024];
    for (;;) {
        const ssize_t got = ::recv(connection.socket, buffer, sizeof buffer, 0);
        if (got > 0)
            continue;
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && wouldBlock(errno))
            return;
        close(connection);
        return;
    }
}

void ConnectionReactor::expire()
{
    const Clock::time_point now = Clock::now();
    // Gathered first, since close() and send() can erase from the map, which must not happen while
    // it is walked.
    std::vector<std::uint64_t> late;
    for (const auto& [id, connection] : connections_) {
        if (connection->state != Connection::State::Serving && connection->deadline <= now)
            late.push_back(id);
    }
    for (const std::uint64_t id : late) {
        Connection& connection = *connections_.at(id);
        // A request begun and not finished in time is told so; a
        // connection that never began one is simply closed.
        if (connection.state == Connection::State::Reading && !connection.input.empty())
            send(connection, closingReply(408), true);
        else
            close(connection);
    }
}

// The one way out for a connection while the reactor runs. It destroys the object behind the
// reference, so callers must not touch it again.
void ConnectionReactor::close(Connection& connection)
{
    ::close(connection.socket);
    const auto count = connectionsByAddress_.find(connection.peer.remoteAddress);
    if (count != connectionsByAddress_.end() && --count->second <= 0)
        connectionsByAddress_.erase(count);
    connections_.erase(connection.id);
}

}  // namespace catalogue
