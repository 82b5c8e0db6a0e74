#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>

#include <memory>

class QSocketNotifier;

// A connected TCP socket read and written without blocking on the event
// loop, which, unlike QTcpSocket, keeps writing after the peer has
// half-closed: the request-then-answer protocols whose clients shut down
// their sending side to end a request need that. Owns the descriptor.
class SocketStream : public QObject
{
    Q_OBJECT
public:
    explicit SocketStream(int descriptor, QObject* parent = nullptr);
    ~SocketStream() override;

    // Starts connecting to address:port without waiting: connected() once
    // done, closed() when it fails. Bytes written meanwhile wait.
    static std::unique_ptr<SocketStream> connectToHost(const QHostAddress& address, quint16 port);

    QHostAddress peerAddress() const { return m_peer; }
    bool isOpen() const { return m_descriptor >= 0; }

    // Queues bytes; they go as the peer takes them.
    void write(const QByteArray& bytes);
    qint64 bytesToWrite() const { return m_outgoing.size() - m_written; }
    // Closes once everything queued is written.
    void closeAfterWriting();
    // Ends our sending side (the peer reads the end) once everything queued
    // is written; reading goes on.
    void shutdownWriteAfterWriting();
    // Closes now, dropping what was not written; the peer sees a reset, not
    // an end, so it can tell a dropped connection from a finished answer.
    void abort();

signals:
    void connected();
    void received(const QByteArray& bytes);
    // The peer will send no more (it half-closed or closed).
    void readFinished();
    void bytesWritten(qint64 count);
    // Closed, by either side or after an error; emitted once.
    void closed();

private:
    void readAvailable();
    void writePending();
    void finishIfDone();
    void close(bool reset);

    int m_descriptor;
    QHostAddress m_peer;
    QSocketNotifier* m_reader = nullptr;
    QSocketNotifier* m_writer = nullptr;
    QByteArray m_outgoing;
    qsizetype m_written = 0;
    bool m_readFinished = false;
    bool m_closeAfterWriting = false;
    bool m_shutdownAfterWriting = false;
    bool m_connecting = false;
};
