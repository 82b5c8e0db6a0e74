#pragma once

#include <QString>

#include <memory>

class InputStream;
class OutputStream;

// A byte stream on a file descriptor (or, for input, on bytes in memory)
// that is driven step by step instead of by events: the caller opens it,
// asks whether bytes or space are there, reads or writes without ever
// blocking for long, and waits on poll() with a time-out of its own choice.
//
// A TCP pair made by makeTcpPair() shares one non-blocking socket: opening
// either stream starts the connection, both stay in Opening until it is
// made or has failed, closing the output stream sends the end of the data
// to the peer, and the socket is released when both streams are closed.
class Stream {
public:
    enum class Status { NotOpen, Opening, Open, Reading, Writing, AtEnd, Closed, Error };
    enum class Ownership { Borrow, Take };

    virtual ~Stream();
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // Opens a stream that is NotOpen; a stream in any other state is left
    // as it is. A TCP stream goes to Opening, everything else to Open or,
    // when the file cannot be opened, to Error.
    void open();
    void close();

    // The current status; a stream in Opening looks at its connection
    // without waiting.
    Status status() const;

    // The system error (an errno value) of a stream in Error, else 0, and
    // a readable description of it.
    int errorCode() const;
    QString errorDescription() const;

    // Waits at most `milliseconds` while the stream is Opening; answers
    // whether it is Open afterwards.
    bool waitOpened(int milliseconds);

    // The descriptor, or -1 for a stream in memory or without one.
    int fileDescriptor() const;

    // Two streams on one TCP connection to host:port (a name or a numeric
    // address). Nothing happens on the network before open().
    static void makeTcpPair(const QString& host, quint16 port, std::unique_ptr<InputStream>& input,
                            std::unique_ptr<OutputStream>& output);

    // Two streams on one descriptor that is both read and written (an
    // accepted socket); with Take the descriptor is closed when both are.
    static void makePair(int fileDescriptor, Ownership ownership, std::unique_ptr<InputStream>& input,
                         std::unique_ptr<OutputStream>& output);

protected:
    class Channel;

    Stream();
    explicit Stream(std::shared_ptr<Channel> channel);
    // A stream on a descriptor of the caller's.
    Stream(int fileDescriptor, Ownership ownership);

    // Runs at open() for a stream that has no descriptor yet (a file
    // path); answers whether it could be opened, having called fail() if not.
    virtual bool openChannel();
    // Runs at close() before the descriptor is let go.
    virtual void willClose();

    void fail(int error, const QString& description = {}) const;
    void setStatus(Status status) { status_ = status; }
    Status rawStatus() const { return status_; }
    bool hasChannel() const { return channel_ != nullptr; }
    void adoptDescriptor(int fileDescriptor, Ownership ownership);

    // Waits until the descriptor is ready for `events` (POLLIN or POLLOUT)
    // or reports an error or hang-up, at most `milliseconds`; true when the
    // next call will not block.
    bool pollFor(short events, int milliseconds) const;
    // Waits on an Opening stream until it leaves Opening or the deadline.
    void settleOpening(int milliseconds);

    // One non-blocking step on the descriptor: the number of bytes moved,
    // 0 when nothing could be moved yet (or, reading, at the end, which
    // sets AtEnd), -1 after an error (which sets Error).
    qint64 receive(char* buffer, qint64 maxLength);
    qint64 send(const char* buffer, qint64 length);
    // Tells the peer of a socket that no more data comes.
    void shutdownWriting();

private:
    std::shared_ptr<Channel> channel_;
    mutable Status status_ = Status::NotOpen;
    mutable int error_ = 0;
    mutable QString errorText_;
};
