/*
 * Helpers for the stream tests: the targets keep one list entry per call for the progress and one
 * for the total, so entries at the same index belong together.
 */
#pragma once

#include "BKStreamExtensions.h"

#include <QList>

// Callback targets that record what a waiting call reports and can cancel
// it after a number of calls, and a guard that restores the stream caps.
class RecordingReadTarget : public BKInputStreamPeriodicCallbackTarget {
public:
    bool shouldContinueReadingFromInputStream(InputStream&, qint64 bytesRead, qint64 byteCount) override
    {
        reads.append(bytesRead);
        counts.append(byteCount);
        // The current call is already counted here: with cancelAfter 2 the first call returns true
        // and the second false. A negative value never cancels.
        return cancelAfter < 0 || reads.size() < cancelAfter;
    }
    QList<qint64> reads;
    QList<qint64> counts;
    int cancelAfter = -1;
};

class RecordingWriteTarget : public BKOutputStreamPeriodicCallbackTarget {
public:
    bool shouldContinueWritingToOutputStream(OutputStream&, qint64 bytesWritten, qint64 byteCount) override
    {
        written.append(bytesWritten);
        counts.append(byteCount);
        return cancelAfter < 0 || written.size() < cancelAfter;
    }
    QList<qint64> written;
    QList<qint64> counts;
    int cancelAfter = -1;
};

class StreamCapGuard {
public:
    // Remembers both caps at construction, so it must be created before a test sets new ones.
    StreamCapGuard()
        : frame_(BKExtensions::maximumFrameLength()), ungzipped_(BKExtensions::maximumUngzippedLength()) { }
    ~StreamCapGuard()
    {
        BKExtensions::setMaximumFrameLength(frame_);
        BKExtensions::setMaximumUngzippedLength(ungzipped_);
    }
    // A copy would write the old caps back a second time, possibly over newer ones.
    StreamCapGuard(const StreamCapGuard&) = delete;
    StreamCapGuard& operator=(const StreamCapGuard&) = delete;

private:
    quint32 frame_;
    qint64 ungzipped_;
};
