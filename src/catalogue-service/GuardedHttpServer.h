#pragma once

#include "ConnectionReactor.h"

#include <httplib.h>

#include <string>

namespace catalogue {

// A cpp-httplib server whose connections a ConnectionReactor holds: the
// listening thread only accepts and hands each socket over, and the
// server's routing and replies run on the reactor's workers over a
// request already received whole. cpp-httplib's own workers would read
// from the socket themselves, each waiting as long as its client pleases.
class GuardedHttpServer : public httplib::Server {
public:
    // `reactor` must outlive the server's listening loop.
    explicit GuardedHttpServer(ConnectionReactor& reactor);

    // Binds `host` on `port` (0: a free port), with a listening queue long
    // enough for a burst of clients. The port bound, 0 when none was.
    int bindTo(const std::string& host, int port);

private:
    bool process_and_close_socket(socket_t socket) override;
    ConnectionReactor::Reply serve(const std::string& request, const ConnectionPeer& peer, bool last);

    ConnectionReactor& reactor_;
    const ConnectionReactor::Serve serve_;
};

}  // namespace catalogue
