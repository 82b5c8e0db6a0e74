#pragma once

#include <QByteArray>

namespace testsupport {

// Reads from the descriptor `fd` until what was read holds `terminator`,
// `maximumSize` bytes have come, the peer closes, or `timeoutMs` have passed
// in all; answers what was read. For the kit's own small protocols (a
// daemon's first line, a request's head), never for test data.
QByteArray readUntil(int fd, const QByteArray& terminator, qsizetype maximumSize, int timeoutMs);

}  // namespace testsupport
