#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class DualStackTcpListener;
class NetServiceBackend;
class NetServicePublication;
class PhonePairings;

// The library's service that paired phones connect to: a phone asks for a
// sync (112, its service name) or says it forgot this library (113, its
// UUID). One message per connection, nothing ever written back. Reading
// is asynchronous on the event loop; a frame longer than a short payload
// is refused at its header, and a peer that has not sent its message
// within the read limit is dropped, so no host on the network can hold
// the window or the memory.
class PhoneSyncServer : public QObject
{
    Q_OBJECT
public:
    enum class Error { None = 0, IPv4BindFailed = 1, IPv6BindFailed = 2, NoSocket = 3, NotPublished = 4 };

    explicit PhoneSyncServer(PhonePairings& pairings, QObject* parent = nullptr);
    ~PhoneSyncServer() override;

    // The backend to publish with; the shared one unless set.
    void setBackend(NetServiceBackend* backend) { m_backend = backend; }
    void setReadTimeoutMs(int ms) { m_readTimeoutMs = ms; }
    // Whether the phone with that UUID still advertises the paired service
    // on the network. A "forgot you" message for such a phone is spoofed
    // (the phone itself would have stopped advertising) and is ignored.
    void setPairedPhoneAdvertised(std::function<bool(const QString& phoneUuid)> advertised)
    {
        m_pairedPhoneAdvertised = std::move(advertised);
    }

    // Listens on `port` (0: any free one) over IPv4 and IPv6 and publishes
    // `serviceName` with the library's TXT record. false, with error() and
    // errorString() set, when a socket cannot be bound or the service
    // cannot be published; nothing is left open then.
    bool start(const QString& serviceName, const QString& libraryUuid, quint16 port = 0);
    void stop();
    bool isRunning() const { return bool(m_listener); }
    quint16 port() const;
    Error error() const { return m_error; }
    QString errorString() const { return m_errorString; }
    int connectionCount() const;

signals:
    // A phone asked for a sync: emitted shortly after the request, with the
    // phone's full service name.
    void syncRequested(const QString& phoneServiceName);
    // A phone's pairing was erased at its own request.
    void pairingForgotten(const QString& phoneUuid);
    // A request was read and not acted on, and why (also logged).
    void requestIgnored(const QString& reason);

private:
    class Connection;
    void accept();
    void handle(quint32 tag, const QByteArray& payload, const QString& peer);
    void ignore(const QString& reason);

    PhonePairings& m_pairings;
    NetServiceBackend* m_backend = nullptr;
    std::unique_ptr<DualStackTcpListener> m_listener;
    std::unique_ptr<NetServicePublication> m_publication;
    std::function<bool(const QString&)> m_pairedPhoneAdvertised;
    int m_readTimeoutMs;
    Error m_error = Error::None;
    QString m_errorString;
};
