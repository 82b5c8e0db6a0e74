#include "GuardedHttpServer.h"

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace catalogue {

namespace {

// The listening loop gives each accepted socket to its task queue; this
// one hands it over on the spot (to process_and_close_socket below, which
// only queues it for the reactor), so accepting never waits for a worker.
class HandOverAtOnce : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> task) override { task(); }
    void shutdown() override { }
};

// One complete request to read, and the reply collected as written, up
// to a limit.
class ReceivedRequest : public httplib::Stream {
public:
    ReceivedRequest(const std::string& request, const ConnectionPeer& peer, size_t maxReplyBytes)
        : request_(request), peer_(peer), maxReplyBytes_(maxReplyBytes)
    {
    }

    bool is_readable() const override { return position_ < request_.size(); }
    bool is_writable() const override { return true; }
    ssize_t read(char* into, size_t size) override
    {
        // Past the request is its end: the server never reads on into the
        // next request, nor waits for bytes that are not there.
        const size_t count = std::min(size, request_.size() - position_);
        std::memcpy(into, request_.data() + position_, count);
        position_ += count;
        return ssize_t(count);
    }
    ssize_t write(const char* data, size_t size) override
    {
        // A failed write ends the reply where it stands.
        if (size > maxReplyBytes_ - reply_.size())
            return -1;
        reply_.append(data, size);
        return ssize_t(size);
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override
    {
        ip = peer_.remoteAddress;
        port = peer_.remotePort;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override
    {
        ip = peer_.localAddress;
        port = peer_.localPort;
    }
    // The reactor owns the socket; nothing here may touch it.
    socket_t socket() const override { return INVALID_SOCKET; }

    std::string takeReply() { return std::move(reply_); }

private:
    const std::string& request_;
    const ConnectionPeer& peer_;
    const size_t maxReplyBytes_;
    size_t position_ = 0;
    std::string reply_;
};

}  // namespace

GuardedHttpServer::GuardedHttpServer(ConnectionReactor& reactor)
    : reactor_(reactor), serve_([this](const std::string& request, const ConnectionPeer& peer, bool last) {
          return serve(request, peer, last);
      })
{
    new_task_queue = [] { return new HandOverAtOnce; };
    const ConnectionLimits& limits = reactor.limits();
    // What the Keep-Alive header of each reply tells the client.
    const auto keepAliveSeconds = std::chrono::ceil<std::chrono::seconds>(limits.keepAliveTimeout).count();
    set_keep_alive_timeout(std::max<time_t>(1, time_t(keepAliveSeconds)));
    set_keep_alive_max_count(size_t(std::max(1, limits.maxRequestsPerConnection)));
    set_payload_max_length(limits.maxBodyBytes);
}

int GuardedHttpServer::bindTo(const std::string& host, int port)
{
    const int bound = port == 0 ? bind_to_any_port(host) : (bind_to_port(host, port) ? port : 0);
    if (bound <= 0)
        return 0;
    // cpp-httplib listens with a queue of 5: a burst of clients beyond it
    // would wait a second for their connection to be retried. Listening
    // again only lengthens the queue.
    ::listen(svr_sock_, SOMAXCONN);
    return bound;
}

bool GuardedHttpServer::process_and_close_socket(socket_t socket)
{
    reactor_.admit(socket, &serve_);
    return true;
}

ConnectionReactor::Reply GuardedHttpServer::serve(const std::string& request, const ConnectionPeer& peer, bool last)
{
    ReceivedRequest stream(request, peer, reactor_.limits().maxReplyBytes);
    bool clientAskedToClose = false;
    const bool answered = process_request(stream, last, clientAskedToClose, {});
    return {stream.takeReply(), answered && !clientAskedToClose && !last};
}

}  // namespace catalogue
