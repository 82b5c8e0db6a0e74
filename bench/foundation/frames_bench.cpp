// Framed-message throughput over a loopback TCP connection: a writer and a
// reader on two threads exchange 50 MiB as frames of 64 KiB payloads.
// Prints the median of three runs in MB/s (10^6 bytes per second).

#include "BenchSmoke.h"
#include "BKStreamExtensions.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Payload size of each frame; 800 of them make 52,428,800 bytes. The rate counts payload bytes
// alone, not what the framing adds.
constexpr int kPayloadBytes = 64 * 1024;
const int kFrames = benchlibrary::sized(800, 16);  // 50 MiB

// Binds to port 0, so the kernel picks a free port and runs cannot collide on a fixed one;
// getsockname then reads back which it was. The caller owns the returned descriptor. A backlog of
// 1 is enough for the single connection of a run.
int listenOnLoopback(quint16* port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 1) != 0)
        return -1;
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    *port = ntohs(address.sin_port);
    return fd;
}

// One transfer; the seconds it took, or a negative number on failure.
double runOnce()
{
    quint16 port = 0;
    const int listener = listenOnLoopback(&port);
    if (listener < 0)
        return -1;

    bool readerOk = false;
    // Accepts one connection and expects frames tagged 0, 1, 2 and so on, each with a full
    // payload. Any mismatch returns early and leaves readerOk false, which fails the run.
    std::thread reader([&] {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        std::unique_ptr<InputStream> in;
        std::unique_ptr<OutputStream> out;
        // Ownership of the accepted descriptor passes to the streams, so the thread does not close
        // it itself.
        Stream::makePair(fd, Stream::Ownership::Take, in, out);
        in->open();
        for (int i = 0; i < kFrames; ++i) {
            quint32 tag = BKExtensions::kNotFound;
            const std::optional<QByteArray> payload = BKExtensions::readDataAndCommandTag(*in, &tag);
            if (!payload || payload->size() != kPayloadBytes || tag != quint32(i))
                return;
        }
        readerOk = true;
    });

    std::unique_ptr<InputStream> in;
    std::unique_ptr<OutputStream> out;
    Stream::makeTcpPair(QStringLiteral("127.0.0.1"), port, in, out);
    // The connection is opened before the timer starts, so connecting is not part of the transfer
    // time.
    bool writerOk = BKExtensions::openWithTimeout(*out, 10.0);
    const QByteArray payload(kPayloadBytes, 'f');
    QElapsedTimer timer;
    timer.start();
    // The first failed write ends the loop and the run counts as failed.
    for (int i = 0; writerOk && i < kFrames; ++i)
        writerOk = BKExtensions::writeCommandTag(*out, quint32(i), payload);
    if (!writerOk)
        ::shutdown(listener, SHUT_RDWR);  // wakes a reader still waiting in accept()
    // The time is read after the join, so it lasts until the reader has taken the last frame, not
    // merely until the writer has handed it to the socket. The join also makes it valid to read
    // readerOk without a lock or an atomic.
    reader.join();
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    out->close();
    ::close(listener);
    return writerOk && readerOk ? seconds : -1;
}

}  // namespace

int main()
{
    std::vector<double> seconds;
    // One failed transfer ends the benchmark, so after the loop there are exactly three times and
    // index 1 of the sorted list is the median.
    for (int run = 0; run < 3; ++run) {
        const double s = runOnce();
        if (s <= 0) {
            std::fprintf(stderr, "frames_bench: the loopback transfer failed\n");
            return 1;
        }
        seconds.push_back(s);
    }
    std::sort(seconds.begin(), seconds.end());
    const double bytes = double(kPayloadBytes) * kFrames;
    std::printf("metric frames.loopback_mb_s %.1f MB/s\n", bytes / 1e6 / seconds[1]);
    return 0;
}
