#pragma once

#include <QtGlobal>

class OutputStream;

// Asked again and again while a blocking write waits for room in the
// stream: it shows progress and may cancel the write by answering false.
class BKOutputStreamPeriodicCallbackTarget {
public:
    virtual ~BKOutputStreamPeriodicCallbackTarget() = default;

    // `byteCount` is the whole length being written, or 0 when the caller
    // chose not to send it.
    virtual bool shouldContinueWritingToOutputStream(OutputStream& stream, qint64 bytesWritten, qint64 byteCount) = 0;
};
