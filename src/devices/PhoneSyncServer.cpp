/*
 * Listens for phones, advertises the port through a published service and acts on the single
 * message each connection may bring. accept() wraps every valid descriptor in a Connection, which
 * collects bytes until one frame is whole and passes it to handle(). From there a sync request
 * becomes a delayed syncRequested signal, and a notice that the phone forgot this library may
 * remove the pairing. No reply is written to the phone. Start and stop hinge on m_listener, which
 * is set only once both listening and publishing have worked.
 */
#include "PhoneSyncServer.h"

#include "DualStackTcpListener.h"
#include "NetService.h"
#include "NetServiceExtras.h"
#include "PhonePairings.h"
#include "PhoneSyncProtocol.h"
#include "SocketStream.h"

#include <QLoggingCategory>
#include <QTimer>

namespace {

Q_LOGGING_CATEGORY(lcPhoneServer, "ql.devices.server")

// How long a phone has to send its one message: the protocol's read limit.
constexpr int PhoneRequestTimeoutMs = 10'000;
// A sync request is acted on from the event loop a moment later, as the
// phone has closed its side by then.
constexpr int SyncRequestDelayMs = 10;

}  // namespace

// One accepted connection: reads one frame, then is done.
class PhoneSyncServer::Connection : public QObject
{
public:
    // The server is the parent, so stop() can find and delete connections that are still open. The
    // reader's short cap applies to every tag, even LibraryDatabase, which the protocol otherwise
    // allows to be far larger.
    Connection(int descriptor, int timeoutMs, PhoneSyncServer& server)
        : QObject(&server), m_stream(new SocketStream(descriptor, this)), m_reader(PhoneSyncProtocol::MaximumShortPayload),
          m_server(server)
    {
        m_peer = m_stream->peerAddress().toString();
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, [this] { drop(QStringLiteral("sent no whole message in time")); });
        connect(m_stream, &SocketStream::received, this, &Connection::read);
        connect(m_stream, &SocketStream::readFinished, this,
                [this] { drop(QStringLiteral("closed before a whole message")); });
        connect(m_stream, &SocketStream::closed, this, [this] { finish(); });
        // Started once and not restarted by read(), so the limit covers the whole message and a
        // phone sending a byte now and then is still dropped.
        m_timer.start(timeoutMs);
    }

private:
    void read(const QByteArray& bytes)
    {
        // Only the first frame counts; whatever arrives after it is ignored.
        if (m_done)
            return;
        if (!m_reader.append(bytes)) {
            drop(m_reader.failure());
            return;
        }
        if (std::optional<PhoneSyncProtocol::Frame> frame = m_reader.takeFrame()) {
            // Set before the stream is closed, so that a readFinished caused by closing finds
            // drop() with nothing to do.
            m_done = true;
            m_timer.stop();
            m_stream->closeAfterWriting();
            m_server.handle(frame->tag, frame->payload, m_peer);
            finish();
        }
    }

    void drop(const QString& why)
    {
        if (m_done)
            return;
        // Set before abort() for the same reason: the signals it may raise must not log a second
        // drop.
        m_done = true;
        m_timer.stop();
        qCInfo(lcPhoneServer).noquote() << "dropping a connection from" << m_peer << ":" << why;
        m_stream->abort();
        finish();
    }

    // May run more than once, for instance from read() and again when the stream closes; repeated
    // deleteLater() calls still delete the object once.
    void finish()
    {
        m_done = true;
        m_timer.stop();
        deleteLater();
    }

    SocketStream* m_stream;
    PhoneSyncProtocol::FrameReader m_reader;
    PhoneSyncServer& m_server;
    QTimer m_timer;
    QString m_peer;
    bool m_done = false;
};

PhoneSyncServer::PhoneSyncServer(PhonePairings& pairings, QObject* parent)
    : QObject(parent), m_pairings(pairings), m_readTimeoutMs(PhoneRequestTimeoutMs)
{
}

PhoneSyncServer::~PhoneSyncServer()
{
    // Stopping here removes the connections while the server's members still exist, instead of
    // leaving them to the QObject destructor, which runs after those members are gone.
    stop();
}

bool PhoneSyncServer::start(const QString& serviceName, const QString& libraryUuid, quint16 port)
{
    // Already running counts as success, and the arguments are then ignored; a new name or port
    // needs stop() first.
    if (m_listener)
        return true;
    m_error = Error::None;
    m_errorString.clear();
    // Held locally until everything has worked, so each failing return also destroys the listener
    // and m_listener stays null for a later attempt.
    auto listener = std::make_unique<DualStackTcpListener>();
    if (!listener->listen(port)) {
        switch (listener->error()) {
        case DualStackTcpListener::Error::IPv6BindFailed:
            m_error = Error::IPv6BindFailed;
            break;
        case DualStackTcpListener::Error::IPv4BindFailed:
            m_error = Error::IPv4BindFailed;
            break;
        // listen() failed without naming a bind error, which is reported as having no socket.
        case DualStackTcpListener::Error::None:
            m_error = Error::NoSocket;
            break;
        }
        m_errorString = listener->errorString();
        qCWarning(lcPhoneServer).noquote() << "phones cannot reach this library:" << m_errorString;
        return false;
    }
    NetServiceBackend& backend = m_backend ? *m_backend : NetServiceBackend::shared();
    // Advertises the port the listener reports, not the one passed in.
    m_publication = backend.publish(serviceName, PhoneSyncProtocol::LibraryServiceType, listener->port(),
                                    PhoneSyncProtocol::libraryTxtRecord(libraryUuid));
    if (!m_publication) {
        m_error = Error::NotPublished;
        m_errorString = QStringLiteral("The library's phone service cannot be published.");
        qCWarning(lcPhoneServer).noquote() << m_errorString;
        return false;
    }
    connect(m_publication.get(), &NetServicePublication::failed, this, [](const QString& reason) {
        qCWarning(lcPhoneServer).noquote() << "the library's phone service stopped:" << reason;
    });
    m_listener = std::move(listener);
    connect(m_listener.get(), &DualStackTcpListener::newConnection, this, &PhoneSyncServer::accept);
    return true;
}

void PhoneSyncServer::stop()
{
    // The advertisement goes first, so phones are not pointed at a port that has already closed.
    m_publication.reset();
    m_listener.reset();
    const QList<Connection*> open = findChildren<Connection*>(Qt::FindDirectChildrenOnly);
    qDeleteAll(open);
}

quint16 PhoneSyncServer::port() const
{
    return m_listener ? m_listener->port() : 0;
}

int PhoneSyncServer::connectionCount() const
{
    return int(findChildren<Connection*>(Qt::FindDirectChildrenOnly).size());
}

void PhoneSyncServer::accept()
{
    // One signal may stand for several waiting connections, so the queue is emptied each time.
    while (m_listener && m_listener->hasPendingConnections()) {
        const int descriptor = m_listener->nextPendingDescriptor();
        if (descriptor >= 0)
            new Connection(descriptor, m_readTimeoutMs, *this);
    }
}

void PhoneSyncServer::ignore(const QString& reason)
{
    qCInfo(lcPhoneServer).noquote() << "ignoring a phone request:" << reason;
    emit requestIgnored(reason);
}

// Payloads are decoded strictly up front, so invalid UTF-8 is handled like missing text in both
// cases below.
void PhoneSyncServer::handle(quint32 tag, const QByteArray& payload, const QString& peer)
{
    const std::optional<QString> text = PhoneSyncProtocol::textPayload(payload);
    switch (tag) {
    case PhoneSyncProtocol::SyncRequest: {
        if (!text || text->isEmpty()) {
            ignore(QStringLiteral("a sync request from %1 without a service name").arg(peer));
            return;
        }
        // The name is copied into the lambda because the connection and its payload may be gone
        // when the timer fires. With the server as context, nothing is emitted once it has been
        // destroyed.
        QTimer::singleShot(SyncRequestDelayMs, this, [this, name = *text] { emit syncRequested(name); });
        return;
    }
    case PhoneSyncProtocol::PhoneForgotLibrary: {
        if (!text || !m_pairings.isPaired(*text)) {
            ignore(QStringLiteral("%1 says an unpaired phone forgot this library").arg(peer));
            return;
        }
        // A phone that really forgot this library no longer advertises the
        // paired service; while it does, anyone on the network could be
        // sending this to break the pairing.
        if (m_pairedPhoneAdvertised && m_pairedPhoneAdvertised(*text)) {
            qCWarning(lcPhoneServer).noquote()
                << peer << "says phone" << *text << "forgot this library while that phone still advertises its pairing";
            ignore(QStringLiteral("phone %1 still advertises its pairing").arg(*text));
            return;
        }
        m_pairings.removePasscode(*text);
        emit pairingForgotten(*text);
        return;
    }
    // Tags that belong to other directions, such as Passcode, also end here, after their frame has
    // been read whole.
    default:
        ignore(QStringLiteral("tag %1 from %2").arg(tag).arg(peer));
        return;
    }
}
