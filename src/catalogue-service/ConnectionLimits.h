#pragma once

#include <chrono>
#include <cstddef>

namespace catalogue {

// How much of the catalogue service a connection may hold, and for how
// long. The defaults, and why they are what they are, are in the
// service's README ("Connections").
struct ConnectionLimits {
    // A request, from the moment its connection is accepted (or from its
    // first byte on a kept-alive connection) to the end of its body.
    std::chrono::milliseconds requestTimeout{1000};
    // How long a kept-alive connection may wait for its next request.
    std::chrono::milliseconds keepAliveTimeout{2000};
    // How long a client may take to receive one reply.
    std::chrono::milliseconds writeTimeout{5000};
    // The request line and headers together.
    std::size_t maxHeadBytes = 16 * 1024;
    // A request body (only the fault plans of client tests carry one).
    std::size_t maxBodyBytes = 64 * 1024;
    // A reply (the largest cover is some hundreds of kilobytes); a longer
    // one is cut short and its connection closed.
    std::size_t maxReplyBytes = 4 * 1024 * 1024;
    int maxRequestsPerConnection = 100;
    // Open connections of the whole service, and of one client address.
    int maxConnections = 256;
    int maxConnectionsPerAddress = 128;
    // Threads that answer complete requests; 0: one per processor, at
    // least 2 and at most 8.
    int workers = 0;
};

}  // namespace catalogue
