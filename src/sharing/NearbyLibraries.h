#pragma once

#include "DesktopOpener.h"
#include "SharedLibraryBrowser.h"

#include <QHash>
#include <QSet>
#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>

class FriendLibraryMerge;
class ManagedObject;
class NetServiceBackend;
class QUBonjourFriend;
class QUBonjourShelvesHeaderShelf;
class QULibraryManagedObjectContext;
class QUPersistentStoreCoordinator;
class UserInterface;

// The libraries shared nearby, for the whole application: while browsing
// is on (the default), each library found on the local network is a friend
// under the SHARED header, kept in an in-memory store of its own that
// vanishes with the application. A friend's library is fetched when the
// user looks at it, merged on the way described by FriendLibraryMerge, and
// fetched again when its owner saves (at most once per refresh interval of
// our own clock). Covers come one by one when shown; "Chat" asks the owner
// for a chat address and opens it.
class NearbyLibraries : public QObject {
    Q_OBJECT
public:
    static inline const QString BrowsingEnabledPreference = QStringLiteral("bonjourBrowsingEnabled");
    // Seconds between two fetches of a friend who keeps saving.
    static inline const QString RefreshIntervalPreference = QStringLiteral("bonjourFriendRefreshIntervalSeconds");
    static void registerDefaults();

    explicit NearbyLibraries(QObject* parent = nullptr);
    ~NearbyLibraries() override;

    void setBackend(NetServiceBackend* backend);
    // This computer's own shared library, never listed.
    void setOwnServiceName(const QString& name);
    // Where chat questions are asked, and what opens a chat address.
    void setUserInterface(UserInterface* ui) { ui_ = ui; }
    void setDesktopOpener(DesktopOpener* opener) { opener_ = opener; }
    // The name our chat requests carry.
    void setOurFullName(const QString& name) { ourFullName_ = name; }

    // Follows the browsing preference from now on.
    void start();

    QULibraryManagedObjectContext* context() const { return context_.get(); }
    QUBonjourShelvesHeaderShelf* header() const { return header_; }
    SharedLibraryBrowser& browser() { return browser_; }
    QUBonjourFriend* friendForServiceName(const QString& serviceName) const;
    QString serviceNameOfFriend(const ManagedObject* friendShelf) const;

    // "Chat": the owner's chat address opened, once the owner allows it;
    // "No chat address" when there is none.
    void requestChat(const ManagedObject* friendShelf);

signals:
    // Sent first thing on destruction: whoever shows the header lets go.
    void goingAway();
    // A friend came or went, or its library changed.
    void friendsChanged();
    void libraryMerged(const QString& serviceName);

private:
    void followPreference();
    void found(const QString& name);
    void removed(const QString& name);
    void received(const QString& name, const QByteArray& dump);
    void mergeNext(const QString& name);
    void coverReceived(const QString& name, const QString& itemUUID, const QByteArray& image);
    void chatHandleReceived(const QString& name, const std::optional<QString>& handle);
    void openChat(const QString& handle);
    void save();

    SharedLibraryBrowser browser_;
    std::unique_ptr<QUPersistentStoreCoordinator> coordinator_;
    std::unique_ptr<QULibraryManagedObjectContext> context_;
    QUBonjourShelvesHeaderShelf* header_ = nullptr;
    QHash<QString, QUBonjourFriend*> friends_;
    // A merge running per friend, and the newest dump waiting for it.
    QHash<QString, QPointer<FriendLibraryMerge>> merging_;
    QHash<QString, QByteArray> waitingDumps_;
    QHash<QString, std::optional<QString>> chatHandles_;
    QSet<QString> wantsChat_;
    UserInterface* ui_ = nullptr;
    QPointer<DesktopOpener> opener_;
    QString ourFullName_;
    QMetaObject::Connection observation_;
    QMetaObject::Connection intervalObservation_;
};
