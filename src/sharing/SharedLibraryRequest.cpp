/*
 * Connects, sends and collects through the signals of one SocketStream, which connectNext()
 * replaces when an address fails before connecting. Connecting, written bytes and received bytes
 * each restart m_idle, and what arrives gathers in m_answer until the peer finishes sending.
 * m_done makes the outcome single: the first of finished() and failed() sets it, and later endings
 * return at once.
 */
#include "SharedLibraryRequest.h"

#include "SharingProtocol.h"
#include "SocketStream.h"

SharedLibraryRequest::SharedLibraryRequest(const QList<QHostAddress>& addresses, quint16 port, quint32 code,
                                           const QByteArray& payload, qint64 maximumAnswerBytes, QObject* parent)
    : QObject(parent),
      m_addresses(addresses),
      m_port(port),
      m_code(code),
      m_request(SharingProtocol::requestData(code, payload)),
      m_maximumAnswerBytes(maximumAnswerBytes)
{
    m_idle.setSingleShot(true);
    // 3 * 10,000 ms gives 30 seconds unless setIdleTimeoutMs() replaces it.
    m_idle.setInterval(3 * SharingProtocol::IdleTimeoutMs);
    connect(&m_idle, &QTimer::timeout, this, [this] { fail(QStringLiteral("the peer stopped answering")); });
}

SharedLibraryRequest::~SharedLibraryRequest() = default;

void SharedLibraryRequest::start()
{
    connectNext();
}

void SharedLibraryRequest::connectNext()
{
    if (m_stream)
        m_stream.release()->deleteLater();  // may be inside its own signal
    if (m_addresses.isEmpty() || m_port == 0) {
        fail(QStringLiteral("the peer cannot be reached"));
        return;
    }
    m_connected = false;
    m_stream = SocketStream::connectToHost(m_addresses.takeFirst(), m_port);
    SocketStream* stream = m_stream.get();
    connect(stream, &SocketStream::connected, this, [this] {
        m_connected = true;
        m_idle.start();
    });
    connect(stream, &SocketStream::bytesWritten, this, [this] { m_idle.start(); });
    connect(stream, &SocketStream::received, this, [this](const QByteArray& bytes) {
        m_idle.start();
        // Checked before appending, so m_answer never passes the limit: with 4096 allowed and 4000
        // held, 96 more bytes fit and 97 fail.
        if (m_answer.size() + bytes.size() > m_maximumAnswerBytes) {
            fail(QStringLiteral("the answer is larger than %1 bytes").arg(m_maximumAnswerBytes));
            return;
        }
        m_answer.append(bytes);
    });
    connect(stream, &SocketStream::readFinished, this, [this] {
        if (m_done)
            return;
        m_done = true;
        m_idle.stop();
        m_stream->abort();
        emit finished(m_answer);
    });
    connect(stream, &SocketStream::closed, this, [this] {
        if (m_done)
            return;
        // Another address is tried only while nothing has connected; a break after that ends the
        // request, even with addresses left.
        if (!m_connected && !m_addresses.isEmpty()) {
            connectNext();
            return;
        }
        fail(m_connected ? QStringLiteral("the connection broke") : QStringLiteral("the peer cannot be reached"));
    });
    // Started before the connection exists, so a silent connection attempt runs into the time-out
    // too.
    m_idle.start();
    stream->write(m_request);
    // The end of the request is the end of what we send.
    stream->shutdownWriteAfterWriting();
}

void SharedLibraryRequest::fail(const QString& reason)
{
    if (m_done)
        return;
    // Set before abort(), so a closed signal raised by it cannot report a second failure.
    m_done = true;
    m_idle.stop();
    if (m_stream)
        m_stream->abort();
    emit failed(reason);
}
