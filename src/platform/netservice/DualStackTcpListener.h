#pragma once

#include <QObject>
#include <QString>

#include <QList>

class QTcpServer;
class QTcpSocket;

// Listens on one TCP port over IPv4 and IPv6: two sockets, the IPv6 one
// with IPV6_V6ONLY set, so the two never fight over the port whatever the
// system's bindv6only default, and IPv4 peers are seen with their own
// addresses. Without IPv6 on the host it listens on IPv4 alone.
class DualStackTcpListener : public QObject
{
    Q_OBJECT
public:
    enum class Error { None, IPv4BindFailed, IPv6BindFailed };

    explicit DualStackTcpListener(QObject* parent = nullptr);
    ~DualStackTcpListener() override;

    // Port 0 lets the system choose one free on both families. false with
    // error() and errorString() set when a socket cannot be bound.
    bool listen(quint16 port = 0);
    void close();
    bool isListening() const;
    quint16 port() const { return m_port; }
    bool listensOnIPv6() const;

    bool hasPendingConnections() const;
    // The next accepted connection, owned by the caller (parented to
    // nothing), or nullptr.
    QTcpSocket* nextPendingConnection();
    // The same as a bare socket descriptor the caller closes, or -1: for a
    // protocol whose peer half-closes, which QTcpSocket takes for the end
    // of the connection (SocketStream reads it).
    int nextPendingDescriptor();

    Error error() const { return m_error; }
    QString errorString() const { return m_errorString; }

signals:
    void newConnection();

private:
    bool listenOnce(quint16 port);

    class Server;
    Server* m_ipv4 = nullptr;
    Server* m_ipv6 = nullptr;
    QList<int> m_pending;
    quint16 m_port = 0;
    Error m_error = Error::None;
    QString m_errorString;
};
