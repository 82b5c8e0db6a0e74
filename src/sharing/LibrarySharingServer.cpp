/*
 * Publishes a network service, accepts connections to it and answers one request on each. A
 * connection gathers bytes until its peer finishes sending, then passes itself to handleRequest(),
 * which answers at once or, for a dump or a chat question, from a later callback. Chat questions
 * queue up and reach the source one at a time. Connections have no parent: the server keeps them
 * in a list and deletes them in forget() when their stream closes, or together in stopSharing().
 */
#include "LibrarySharingServer.h"

#include "DualStackTcpListener.h"
#include "NetService.h"
#include "SafeText.h"
#include "SharedLibrarySource.h"
#include "SharingProtocol.h"
#include "SocketStream.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <QTimer>

namespace {

Q_LOGGING_CATEGORY(lcSharing, "ql.sharing")

}  // namespace

// One accepted connection: its request as read so far, and its idle clock.
class LibrarySharingServer::Connection : public QObject
{
public:
    // The idle clock is only set up here; accept() starts it once the connection is in the
    // server's list.
    Connection(int descriptor, int idleTimeoutMs, LibrarySharingServer& server)
        : m_stream(new SocketStream(descriptor, this)), m_server(server)
    {
        peer = m_stream->peerAddress();
        m_idle.setSingleShot(true);
        m_idle.setInterval(idleTimeoutMs);
        connect(&m_idle, &QTimer::timeout, this, [this] {
            qCInfo(lcSharing).noquote() << "dropping an idle connection from" << peer.toString();
            m_stream->abort();
        });
        connect(m_stream, &SocketStream::received, this, &Connection::read);
        connect(m_stream, &SocketStream::readFinished, this, &Connection::requestEnded);
        // Each piece written restarts the clock, so a slow peer that keeps reading a long dump is
        // not dropped as idle.
        connect(m_stream, &SocketStream::bytesWritten, this, [this] { m_idle.start(); });
        connect(m_stream, &SocketStream::closed, this, [this] { m_server.forget(this); });
    }

    void start() { m_idle.start(); }

    QHostAddress peer;
    QByteArray request;
    QString requester;
    bool forgotten = false;

    // Writes `bytes` (possibly none) and closes once the peer has them.
    void answer(const QByteArray& bytes)
    {
        // The first answer wins, and close() counts as one, so a late callback cannot write a
        // second reply.
        if (m_answered)
            return;
        m_answered = true;
        // waitForAnswer() may have stopped the clock; it runs again so that a peer that does not
        // read its answer is dropped.
        m_idle.start();
        m_stream->write(bytes);
        m_stream->closeAfterWriting();
    }

    void close() { answer({}); }
    // The answer is being made (a dump on a worker, the owner's choice):
    // the peer is not idle meanwhile.
    void waitForAnswer() { m_idle.stop(); }
    void drop() { m_stream->abort(); }

private:
    void read(const QByteArray& bytes)
    {
        // Late bytes must neither alter a request already handed over nor restart the clock that
        // waitForAnswer() stopped.
        if (m_requestEnded)
            return;
        m_idle.start();
        // Checked before appending, so the buffer never grows past the limit. A request of exactly
        // MaximumRequestBytes passes; one byte more aborts the connection.
        if (request.size() + bytes.size() > SharingProtocol::MaximumRequestBytes) {
            qCInfo(lcSharing).noquote() << "dropping an oversized request from" << peer.toString();
            m_requestEnded = true;
            m_stream->abort();
            return;
        }
        request.append(bytes);
    }

    void requestEnded()
    {
        // Also true after an oversized request, whose partial bytes must not be handled.
        if (m_requestEnded)
            return;
        m_requestEnded = true;
        m_server.handleRequest(this);
    }

    SocketStream* m_stream;
    LibrarySharingServer& m_server;
    QTimer m_idle;
    bool m_requestEnded = false;
    bool m_answered = false;
};

LibrarySharingServer::LibrarySharingServer(SharedLibrarySource& source, QObject* parent)
    : QObject(parent), m_source(source), m_idleTimeoutMs(SharingProtocol::IdleTimeoutMs)
{
}

LibrarySharingServer::~LibrarySharingServer()
{
    stopSharing();
}

bool LibrarySharingServer::startSharing(const QString& serviceName)
{
    // Already published: the call succeeds and the new name is not applied.
    if (m_publication)
        return true;
    m_listener = std::make_unique<DualStackTcpListener>();
    // Port 0 lets the system pick a free port; the publication below then announces the one
    // actually bound.
    if (!m_listener->listen(0)) {
        qCWarning(lcSharing).noquote() << "cannot share the library:" << m_listener->errorString();
        m_listener.reset();
        return false;
    }
    connect(m_listener.get(), &DualStackTcpListener::newConnection, this, &LibrarySharingServer::accept);
    m_lastUpdated = SharingProtocol::timeIntervalSinceReferenceDate(QDateTime::currentDateTimeUtc());
    NetServiceBackend& backend = m_backend ? *m_backend : NetServiceBackend::shared();
    m_publication = backend.publish(serviceName, SharingProtocol::ServiceType, m_listener->port(),
                                    SharingProtocol::txtRecordData(m_lastUpdated));
    connect(m_publication.get(), &NetServicePublication::failed, this, [this](const QString& reason) {
        qCWarning(lcSharing).noquote() << "sharing stopped:" << reason;
        stopSharing();
        emit sharingStopped(reason);
    });
    return true;
}

void LibrarySharingServer::stopSharing()
{
    m_publication.reset();
    m_listener.reset();
    m_chatQueue.clear();
    // Dropping a connection can lead back into forget(), which edits m_connections, so the loop
    // runs over a copy. Setting forgotten before the drop keeps forget() from scheduling a second
    // deletion.
    const QList<Connection*> open = m_connections;
    m_connections.clear();
    for (Connection* connection : open) {
        connection->forgotten = true;
        connection->drop();
        connection->deleteLater();
    }
}

quint16 LibrarySharingServer::port() const
{
    return m_listener ? m_listener->port() : 0;
}

QString LibrarySharingServer::registeredName() const
{
    return m_publication ? m_publication->registeredName() : QString();
}

void LibrarySharingServer::libraryDidSave()
{
    if (!m_publication)
        return;
    m_lastUpdated = SharingProtocol::timeIntervalSinceReferenceDate(QDateTime::currentDateTimeUtc());
    // Without a fresh stamp peers could not see that the library changed, so a failure here ends
    // sharing altogether.
    if (!m_publication->setTxtRecord(SharingProtocol::txtRecordData(m_lastUpdated))) {
        const QString reason = QStringLiteral("the service's TXT record cannot be set");
        qCWarning(lcSharing).noquote() << "sharing stopped:" << reason;
        stopSharing();
        emit sharingStopped(reason);
    }
}

void LibrarySharingServer::accept()
{
    // One signal may stand for several pending connections, so all of them are taken.
    while (m_listener && m_listener->hasPendingConnections()) {
        auto* connection = new Connection(m_listener->nextPendingDescriptor(), m_idleTimeoutMs, *this);
        m_connections.append(connection);
        connection->start();
    }
}

void LibrarySharingServer::forget(Connection* connection)
{
    m_connections.removeAll(connection);
    m_chatQueue.removeAll(connection);
    // Deletion is deferred because this runs inside a signal of the connection's own stream.
    if (!connection->forgotten) {
        connection->forgotten = true;
        connection->deleteLater();
    }
}

void LibrarySharingServer::handleRequest(Connection* connection)
{
    const std::optional<SharingProtocol::Request> request = SharingProtocol::parseRequest(connection->request);
    if (!request) {
        connection->close();
        return;
    }
    switch (request->code) {
    case SharingProtocol::LibraryRequest: {
        connection->waitForAnswer();
        // The peer may leave while the dump is being made; the guard is then null and the dump is
        // discarded. A failed dump is answered with no bytes.
        QPointer<Connection> guard = connection;
        m_source.dump([guard](std::optional<QByteArray> dump) {
            if (guard)
                guard->answer(dump.value_or(QByteArray()));
        });
        return;
    }
    case SharingProtocol::CoverImageRequest: {
        const std::optional<QString> uuid = SafeText::strictUtf8(request->payload);
        // Answered at once; an unreadable identifier and a missing cover both give an empty
        // answer.
        connection->answer(uuid ? m_source.coverImageData(*uuid).value_or(QByteArray()) : QByteArray());
        return;
    }
    case SharingProtocol::ChatHandleRequest: {
        const std::optional<QString> requester = SafeText::strictUtf8(request->payload);
        bool peerWaiting = false;
        // This connection is not queued yet, so it cannot match itself. The one being asked about
        // stays queued until its answer, so it counts as waiting too.
        for (const QPointer<Connection>& waiting : std::as_const(m_chatQueue))
            peerWaiting = peerWaiting
                          || (waiting && waiting->peer.isEqual(connection->peer, QHostAddress::StrictConversion));
        // One question per peer at a time: a peer cannot pile sheets up.
        if (!requester || peerWaiting) {
            connection->close();
            return;
        }
        connection->waitForAnswer();
        connection->requester = *requester;
        m_chatQueue.append(connection);
        askNextChat();
        return;
    }
    default:
        connection->close();
        return;
    }
}

void LibrarySharingServer::askNextChat()
{
    // Set while a question is open; its callback moves the queue on. With A and B queued, B's call
    // returns here, and A's answer removes A and asks for B.
    if (m_askingChat)
        return;
    // Connections deleted in the meantime have left null pointers behind.
    m_chatQueue.removeAll(nullptr);
    if (m_chatQueue.isEmpty())
        return;
    QPointer<Connection> asked = m_chatQueue.first();
    m_askingChat = true;
    // The answer may come after the server is gone, so the callback checks this pointer before
    // touching any member.
    QPointer<LibrarySharingServer> self = this;
    m_source.askToChat(asked->requester, asked->peer,
                       [self, asked](std::optional<QString> handle) {
                           if (!self)
                               return;
                           self->m_askingChat = false;
                           self->m_chatQueue.removeAll(asked);
                           // No handle gives an empty answer, the same bytes a refused request
                           // gets.
                           if (asked)
                               asked->answer(handle ? handle->toUtf8() : QByteArray());
                           // Called after the flag is cleared and the entry removed; otherwise it
                           // would return at once or ask the same question again.
                           self->askNextChat();
                       });
}
