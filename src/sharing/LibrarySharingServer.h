#pragma once

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>

#include <memory>

class DualStackTcpListener;
class NetServiceBackend;
class NetServicePublication;
class SharedLibrarySource;

// Publishes the owner's library on the local network and answers the
// sharing protocol (SharingProtocol.h) from a SharedLibrarySource. All on
// the main thread's event loop, nothing blocking: a request is read until
// the client half-closes (at most MaximumRequestBytes), a connection that
// moves no byte for IdleTimeoutMs is dropped, and answers are written as
// the peer takes them. Chat requests reach the owner one at a time, at
// most one per peer address.
class LibrarySharingServer : public QObject
{
    Q_OBJECT
public:
    explicit LibrarySharingServer(SharedLibrarySource& source, QObject* parent = nullptr);
    ~LibrarySharingServer() override;

    // The backend to publish with; the shared one unless set.
    void setBackend(NetServiceBackend* backend) { m_backend = backend; }
    void setIdleTimeoutMs(int ms) { m_idleTimeoutMs = ms; }

    // Listens on a system-chosen port and publishes `serviceName`, stamped
    // now. Does nothing while sharing. false when no port can be had or the
    // TXT record is refused (sharing then stays off).
    bool startSharing(const QString& serviceName);
    void stopSharing();
    bool isSharing() const { return bool(m_publication); }
    quint16 port() const;
    // The name the network knows the service by once registered (another
    // host's service of the same name makes it "Name #2"), else empty.
    QString registeredName() const;
    double lastUpdated() const { return m_lastUpdated; }

    // After every save of the library: a new TXT stamp, so that friends
    // fetch again. Nothing while not sharing.
    void libraryDidSave();

    // Open connections, for tests and the status line.
    int connectionCount() const { return int(m_connections.size()); }

signals:
    void sharingStopped(const QString& reason);

private:
    class Connection;
    void accept();
    void handleRequest(Connection* connection);
    void askNextChat();
    void forget(Connection* connection);

    SharedLibrarySource& m_source;
    NetServiceBackend* m_backend = nullptr;
    std::unique_ptr<DualStackTcpListener> m_listener;
    std::unique_ptr<NetServicePublication> m_publication;
    double m_lastUpdated = 0;
    int m_idleTimeoutMs;
    QList<Connection*> m_connections;
    // Chat requests waiting for the owner, the first being asked.
    QList<QPointer<Connection>> m_chatQueue;
    bool m_askingChat = false;
};
