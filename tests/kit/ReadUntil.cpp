#include "ReadUntil.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>

namespace testsupport {

QByteArray readUntil(int fd, const QByteArray& terminator, qsizetype maximumSize, int timeoutMs)
{
    QByteArray read;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!read.contains(terminator) && read.size() < maximumSize) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        pollfd readable = {fd, POLLIN, 0};
        if (left <= 0 || ::poll(&readable, 1, static_cast<int>(left)) <= 0)
            break;
        char buffer[2048];
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count <= 0)
            break;
        read.append(buffer, count);
    }
    return read;
}

}  // namespace testsupport
