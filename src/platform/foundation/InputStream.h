#pragma once

#include "Stream.h"

#include <QByteArray>
#include <QString>

#include <memory>

// The reading side: a descriptor, a file, one half of a TCP pair, or bytes
// held in memory. read() never blocks; waitReadable() is the way to wait.
class InputStream : public Stream {
public:
    static std::unique_ptr<InputStream> fromFileDescriptor(int fileDescriptor, Ownership ownership);
    static std::unique_ptr<InputStream> fromFile(const QString& path);
    static std::unique_ptr<InputStream> fromData(const QByteArray& data);

    // True when a read would not have to wait: bytes are there, or the
    // stream has come to its end or failed and read() reports that.
    bool hasBytesAvailable() const;

    // Reads what is there, up to maxLength bytes: the count read, 0 when
    // nothing is there yet or the end was reached (status() is AtEnd then),
    // -1 on an error or when the stream is not open.
    qint64 read(char* buffer, qint64 maxLength);

    // Waits at most `milliseconds` until hasBytesAvailable(); a stream
    // still Opening first waits for its connection within the same time.
    bool waitReadable(int milliseconds);

private:
    friend class Stream;
    explicit InputStream(std::shared_ptr<Channel> channel);
    InputStream(int fileDescriptor, Ownership ownership);
    InputStream() = default;

    bool openChannel() override;

    QString path_;
    bool inMemory_ = false;
    QByteArray data_;
    qint64 position_ = 0;
};
