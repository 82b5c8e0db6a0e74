#pragma once

#include "NetService.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QTimer>

#include <memory>
#include <optional>

class SharedLibraryRequest;

// The client side of library sharing, one per application: browses for
// nearby shared libraries, keeps each one found as a friend (by service
// name), and fetches its library, single covers and the owner's chat
// address over the sharing protocol, one connection per friend at a time.
// The friend's library is fetched when asked for (the user looks at it)
// and again when the TXT stamp moves on after a fetch; a friend saving
// often is fetched at most once per throttle interval of our own clock,
// the last change being fetched when the interval ends. Results are
// handed over as bytes; decompressing and merging is the caller's.
class SharedLibraryBrowser : public QObject
{
    Q_OBJECT
public:
    explicit SharedLibraryBrowser(QObject* parent = nullptr);
    ~SharedLibraryBrowser() override;

    void setBackend(NetServiceBackend* backend) { m_backend = backend; }
    // This computer's own service, never listed.
    void setOwnServiceName(const QString& name) { m_ignored.insert(name); }
    void setThrottleMs(int ms) { m_throttleMs = ms; }
    // How long after a failed resolution it is tried again, for as long as
    // the friend is listed.
    void setResolveRetryMs(int ms) { m_resolveRetryMs = ms; }
    // How long a request may go without a byte from the friend.
    void setRequestIdleTimeoutMs(int ms) { m_requestIdleTimeoutMs = ms; }

    void start();
    void stop();
    bool isBrowsing() const { return bool(m_browser); }
    QStringList friendNames() const { return m_friends.keys(); }

    // The friend's library: fetched now (or once the connection is free).
    void requestLibrary(const QString& friendName);
    // A cover, asked for once per item; waiting covers go last asked first.
    void requestCover(const QString& friendName, const QString& itemUUID);
    // The owner's chat address, asked for with our full name; goes before
    // waiting covers.
    void requestChatHandle(const QString& friendName, const QString& ourFullName);
    // The caller holds a merged library for the friend: TXT changes now
    // fetch it again.
    void setHasLibrary(const QString& friendName, bool hasLibrary);

signals:
    void friendFound(const QString& friendName);
    void friendRemoved(const QString& friendName);
    // The dump as sent (bzip2-compressed).
    void libraryReceived(const QString& friendName, const QByteArray& dump);
    void coverReceived(const QString& friendName, const QString& itemUUID, const QByteArray& image);
    void chatHandleReceived(const QString& friendName, const std::optional<QString>& handle);

private:
    struct Job
    {
        quint32 code = 0;
        QByteArray payload;
    };
    struct Friend
    {
        NetServiceInstance instance;
        std::optional<ResolvedNetService> resolved;
        std::unique_ptr<NetServiceResolver> resolver;
        std::unique_ptr<NetServiceTxtMonitor> monitor;
        QByteArray txtRecord;
        double stamp = 0;
        std::optional<QDateTime> lastFetch;
        bool hasLibrary = false;
        bool wantsLibrary = false;
        std::optional<QString> wantsChatFrom;
        QStringList coversWaiting;
        QSet<QString> coversAsked;
        std::unique_ptr<SharedLibraryRequest> request;
        QString requestedCover;
        QTimer throttle;
        QTimer resolveAgain;
    };

    NetServiceBackend& backend() const;
    void found(const NetServiceInstance& instance);
    void resolve(const QString& name);
    void removed(const QString& name);
    void txtChanged(const QString& name, const QByteArray& txtRecord);
    void applyUpdateRule(const QString& name);
    void runNext(const QString& name);
    void requestEnded(const QString& name, quint32 code, const std::optional<QByteArray>& answer);

    NetServiceBackend* m_backend = nullptr;
    std::unique_ptr<NetServiceBrowser> m_browser;
    QHash<QString, std::shared_ptr<Friend>> m_friends;
    QSet<QString> m_ignored;
    int m_throttleMs = 60'000;
    int m_resolveRetryMs = 16'000;
    int m_requestIdleTimeoutMs = 0;
};
