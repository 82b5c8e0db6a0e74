#pragma once

#include <QtGlobal>

class InputStream;

// Asked again and again while a blocking read waits for bytes (and after
// each chunk of a gzip transfer): it shows progress and may cancel the read
// by answering false.
class BKInputStreamPeriodicCallbackTarget {
public:
    virtual ~BKInputStreamPeriodicCallbackTarget() = default;

    // `byteCount` is the whole length being read, or 0 when the caller
    // chose not to send it.
    virtual bool shouldContinueReadingFromInputStream(InputStream& stream, qint64 bytesRead, qint64 byteCount) = 0;
};
