#include "SharedLibraryRequest.h"

#include "SharingProtocol.h"

#include <QTcpSocket>

#include <sys/socket.h>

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
    m_idle.setInterval(3 * SharingProtocol::IdleTimeoutMs);
    connect(&m_idle, &QTimer::timeout, this, [this] { fail(QStringLiteral("the peer stopped answering")); });
}

SharedLibraryRequest::~SharedLibraryRequest()
{
    if (m_socket)
        m_socket->abort();
}

void SharedLibraryRequest::start()
{
    connectNext();
}

void SharedLibraryRequest::connectNext()
{
    if (m_socket) {
        m_socket->abort();
        m_socket->deleteLater();
        m_socket = nullptr;
    }
    if (m_addresses.isEmpty() || m_port == 0) {
        fail(QStringLiteral("the peer cannot be reached"));
        return;
    }
    const QHostAddress address = m_addresses.takeFirst();
    m_socket = new QTcpSocket(this);
    m_socket->setReadBufferSize(0);
    connect(m_socket, &QTcpSocket::connected, this, &SharedLibraryRequest::sendRequest);
    connect(m_socket, &QTcpSocket::readyRead, this, &SharedLibraryRequest::read);
    connect(m_socket, &QTcpSocket::bytesWritten, this, [this] {
        m_idle.start();
        if (!m_sentAll && m_socket->bytesToWrite() == 0) {
            m_sentAll = true;
            // The end of the request is the end of what we send.
            ::shutdown(int(m_socket->socketDescriptor()), SHUT_WR);
        }
    });
    connect(m_socket, &QTcpSocket::disconnected, this, &SharedLibraryRequest::ended);
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (error == QAbstractSocket::RemoteHostClosedError)
            return;  // the answer's end: disconnected() follows
        if (m_socket->state() != QAbstractSocket::ConnectedState && !m_sentAll && !m_addresses.isEmpty()) {
            connectNext();
            return;
        }
        fail(m_socket->errorString());
    });
    m_idle.start();
    m_socket->connectToHost(address, m_port);
}

void SharedLibraryRequest::sendRequest()
{
    m_idle.start();
    m_socket->write(m_request);
}

void SharedLibraryRequest::read()
{
    if (m_done || !m_socket)
        return;
    m_idle.start();
    const QByteArray bytes = m_socket->readAll();
    if (m_answer.size() + bytes.size() > m_maximumAnswerBytes) {
        fail(QStringLiteral("the answer is larger than %1 bytes").arg(m_maximumAnswerBytes));
        return;
    }
    m_answer.append(bytes);
}

void SharedLibraryRequest::ended()
{
    if (m_done)
        return;
    read();
    if (m_done)
        return;
    if (!m_sentAll) {
        fail(QStringLiteral("the peer closed the connection before the request was sent"));
        return;
    }
    m_done = true;
    m_idle.stop();
    emit finished(m_answer);
}

void SharedLibraryRequest::fail(const QString& reason)
{
    if (m_done)
        return;
    m_done = true;
    m_idle.stop();
    if (m_socket)
        m_socket->abort();
    emit failed(reason);
}
