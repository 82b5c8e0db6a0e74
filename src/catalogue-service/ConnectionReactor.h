#pragma once

#include "ConnectionLimits.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace catalogue {

// Who is at either end of a connection (numeric addresses).
struct ConnectionPeer {
    std::string remoteAddress;
    int remotePort = -1;
    std::string localAddress;
    int localPort = -1;
};

// Holds the accepted connections of a server and does all their socket
// work on one thread: it reads each request whole (head and body) within
// the limits, hands the complete request to a worker, and writes the reply
// the worker made back to the client. A worker therefore never waits on a
// client: a connection that sends its request slowly, or not at all, or
// reads its reply slowly, costs a socket and a little memory, and only
// until its deadline.
//
// A client address beyond its share of connections, or any client when
// the service is full, makes room by closing the connection that has
// waited longest without a request being served (one closing after its
// reply first, then one still sending its request, then one slow to read
// its reply); only when every connection has a request with a worker is
// the newcomer refused (503). A flood of idle sockets so costs its sender
// its own oldest sockets, not the next client's request.
class ConnectionReactor {
public:
    // The reply to one request, and whether the connection may carry
    // another request after it.
    struct Reply {
        std::string bytes;
        bool keepOpen = false;
    };
    // Answers one complete request (request line to end of body) on a
    // worker thread; `last`: the connection takes no more after it.
    using Serve = std::function<Reply(const std::string& request, const ConnectionPeer& peer, bool last)>;

    explicit ConnectionReactor(ConnectionLimits limits = {});
    ~ConnectionReactor();
    ConnectionReactor(const ConnectionReactor&) = delete;
    ConnectionReactor& operator=(const ConnectionReactor&) = delete;

    // Starts the reactor and its workers; false when the system has no
    // descriptor left to wake the reactor with.
    bool start();
    // Takes over an accepted socket, whose requests `serve` answers; it
    // must live until stop() has returned. Called from any thread; after
    // stop() the socket is closed at once.
    void admit(int socket, const Serve* serve);
    // Waits for the requests the workers hold and closes every connection.
    void stop();

    const ConnectionLimits& limits() const { return limits_; }
    // How many sockets the reactor has taken over so far, as connections
    // or refused. The kernel may hand sockets over in another order than
    // their clients connected in; a client that needs the order known
    // waits for this to count its socket.
    std::uint64_t socketsTaken() const { return socketsTaken_.load(); }

private:
    struct Connection;
    struct Job {
        std::uint64_t connection = 0;
        const Serve* serve = nullptr;
        std::string request;
        ConnectionPeer peer;
        bool last = false;
    };
    struct Finished {
        std::uint64_t connection = 0;
        Reply reply;
    };

    void run();
    void work();
    void wake();
    void admitNow(int socket, const Serve* serve);
    void readFrom(Connection& connection);
    void frameAndDispatch(Connection& connection);
    void replyReady(Finished& finished);
    void writeTo(Connection& connection);
    // Sends `reply`, then waits for the next request or closes.
    void send(Connection& connection, std::string reply, bool closeAfterwards);
    void closeAfterReply(Connection& connection);
    void drain(Connection& connection);
    void expire();
    Connection* oldestWaiting(const std::string* address) const;
    void close(Connection& connection);

    const ConnectionLimits limits_;
    int wakeDescriptor_ = -1;
    std::thread reactor_;
    std::vector<std::thread> workers_;

    // Shared with the accepting threads and the workers.
    std::atomic<std::uint64_t> socketsTaken_ = 0;
    std::mutex mutex_;
    std::condition_variable workAvailable_;
    bool running_ = false;
    bool stopping_ = false;
    std::vector<std::pair<int, const Serve*>> arrived_;
    std::deque<Job> jobs_;
    std::vector<Finished> finished_;

    // The reactor thread's own.
    std::unordered_map<std::uint64_t, std::unique_ptr<Connection>> connections_;
    std::unordered_map<std::string, int> connectionsByAddress_;
    std::uint64_t nextConnection_ = 1;
};

}  // namespace catalogue
