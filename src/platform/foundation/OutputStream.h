#pragma once

#include "Stream.h"

#include <QString>

#include <memory>

// The writing side: a descriptor, a file, or one half of a TCP pair.
// write() never blocks and never lets a vanished peer end the process
// with SIGPIPE; waitWritable() is the way to wait.
class OutputStream : public Stream {
public:
    static std::unique_ptr<OutputStream> fromFileDescriptor(int fileDescriptor, Ownership ownership);
    // Creates the file (or truncates it, unless `append`) at open().
    static std::unique_ptr<OutputStream> toFile(const QString& path, bool append = false);

    // True when a write would not have to wait (or would report an error).
    bool hasSpaceAvailable() const;

    // Writes what the stream takes now, up to `length` bytes: the count
    // written (0 when there is no room yet), -1 on an error or when the
    // stream is not open.
    qint64 write(const char* buffer, qint64 length);

    // Waits at most `milliseconds` until hasSpaceAvailable(); a stream
    // still Opening first waits for its connection within the same time.
    bool waitWritable(int milliseconds);

private:
    friend class Stream;
    explicit OutputStream(std::shared_ptr<Channel> channel);
    OutputStream(int fileDescriptor, Ownership ownership);
    OutputStream() = default;

    bool openChannel() override;
    void willClose() override;

    QString path_;
    bool append_ = false;
};
