/*
 * Keeps one friend shelf for each shared library the browser reports, and carries dumps, covers
 * and chat addresses from the browser into an in-memory store. The state is keyed by service name,
 * and removed() clears whatever is held for a name in one go. A dump goes through received() and
 * mergeNext() into the friend's shelf; a successful merge tells the browser that the library is
 * held, and from then on it follows the owner's saves. The constructor builds the store and the
 * header before it connects the browser's signals, and nothing is browsed until start() is called.
 */
#include "NearbyLibraries.h"

#include "DesktopOpener.h"
#include "FetchRequest.h"
#include "FriendLibraryMerge.h"
#include "KeyValueCoding.h"
#include "LibraryModel.h"
#include "LocalizedStrings.h"
#include "ArrayController.h"
#include "Predicate.h"
#include "QUBonjourFriend.h"
#include "QUBonjourShelvesHeaderShelf.h"
#include "QUCoverImageManagedObject.h"
#include "QULibraryManagedObjectContext.h"
#include "QUMedia.h"
#include "QUPersistentStoreCoordinator.h"
#include "UserDefaults.h"
#include "UserInterface.h"

#include <QLoggingCategory>
#include <QUrl>

#include <algorithm>

namespace {

Q_LOGGING_CATEGORY(lcNearby, "ql.sharing.nearby")

constexpr int DefaultRefreshIntervalSeconds = 60;

}  // namespace

void NearbyLibraries::registerDefaults()
{
    UserDefaults::standard().registerDefaults(
        {{BrowsingEnabledPreference, true}, {RefreshIntervalPreference, DefaultRefreshIntervalSeconds}});
}

NearbyLibraries::NearbyLibraries(QObject* parent) : QObject(parent)
{
    registerDefaults();
    // The model is built once and shared by later instances.
    static const std::shared_ptr<const ManagedObjectModel> model =
        LibraryModel::build(QStringLiteral("Nearby Libraries"), LibraryModel::entityClassesOfNearbyLibraries());
    coordinator_ = std::make_unique<QUPersistentStoreCoordinator>(model);
    Error error;
    if (!coordinator_->addPersistentStore(PersistentStore::Type::InMemory, QStringLiteral("bonjourFriendStore"), {},
                                          &error))
        qCWarning(lcNearby).noquote() << "cannot make the store of nearby libraries:" << error.toString();
    context_ = std::make_unique<QULibraryManagedObjectContext>(nullptr, coordinator_.get());
    header_ = QUBonjourShelvesHeaderShelf::makeInManagedObjectContext(context_.get());
    save();

    connect(&browser_, &SharedLibraryBrowser::friendFound, this, &NearbyLibraries::found);
    connect(&browser_, &SharedLibraryBrowser::friendRemoved, this, &NearbyLibraries::removed);
    connect(&browser_, &SharedLibraryBrowser::libraryReceived, this, &NearbyLibraries::received);
    connect(&browser_, &SharedLibraryBrowser::coverReceived, this, &NearbyLibraries::coverReceived);
    connect(&browser_, &SharedLibraryBrowser::chatHandleReceived, this, &NearbyLibraries::chatHandleReceived);

    // Looking at a friend without a library fetches it; a cover shown
    // without an address of its own is asked of its owner.
    const QPointer<NearbyLibraries> self = this;
    // The hook belongs to the class and not to one object, hence the guarded pointer: a call that
    // comes after this object has gone does nothing.
    QUBonjourFriend::setLibraryWanted([self](QUBonjourFriend& friendShelf) {
        if (self)
            self->browser_.requestLibrary(self->serviceNameOfFriend(&friendShelf));
    });
    // A medium leads to its friend through its root shelf. False means that nobody was asked,
    // because the item is under no known friend or has no foreign UUID; true means that the
    // request was passed on and the picture comes later through coverReceived().
    QUCoverImageManagedObject::setNetworkedFriendImageRequester([self](ManagedObject* medium) {
        if (!self || !medium)
            return false;
        const QString name = self->serviceNameOfFriend(medium->toOne(QUShelfRootShelfRelationshipKey));
        const QString foreign = medium->valueForKey(QUMediaForeignUUIDStringAttributeKey).toString();
        if (name.isEmpty() || foreign.isEmpty())
            return false;
        self->browser_.requestCover(name, foreign);
        return true;
    });
}

NearbyLibraries::~NearbyLibraries()
{
    // Sent while the header and the context still exist, so that listeners can let go of them in
    // an orderly way.
    emit goingAway();
    QUBonjourFriend::setLibraryWanted({});
    QUCoverImageManagedObject::setNetworkedFriendImageRequester({});
    QObject::disconnect(observation_);
    QObject::disconnect(intervalObservation_);
    // Stopping reports every friend as removed, and removed() runs at once for each, so the header
    // and the context must still be there at this point.
    browser_.stop();
    // The merges change objects of the context: they go first.
    for (const QPointer<FriendLibraryMerge>& merge : std::as_const(merging_))
        delete merge.data();
    merging_.clear();
    header_ = nullptr;
    friends_.clear();
    // The context was made on the coordinator, so it is destroyed before it.
    context_.reset();
    coordinator_.reset();
}

void NearbyLibraries::setBackend(NetServiceBackend* backend)
{
    browser_.setBackend(backend);
}

void NearbyLibraries::setOwnServiceName(const QString& name)
{
    browser_.setOwnServiceName(name);
    // Our own library may have been found before its name was known here; its shelf is then taken
    // away again.
    if (friends_.contains(name))
        removed(name);
}

void NearbyLibraries::start()
{
    // The connection doubles as the mark that start() has already run.
    if (observation_)
        return;
    observation_ = UserDefaults::standard().observe(BrowsingEnabledPreference, this, [this] { followPreference(); });
    const auto interval = [this] {
        const qint64 seconds = UserDefaults::standard().integerForKey(RefreshIntervalPreference);
        // Clamped to 0 through 86400 seconds before the multiplication, so the result fits an int:
        // 60 gives 60000 ms, -5 gives 0, and a year gives 86400000.
        browser_.setThrottleMs(int(std::clamp<qint64>(seconds, 0, 24 * 3600) * 1000));
    };
    intervalObservation_ = UserDefaults::standard().observe(RefreshIntervalPreference, this, interval);
    // The present values are applied by hand, the interval first, so that the throttle is set
    // before browsing can begin.
    interval();
    followPreference();
}

void NearbyLibraries::followPreference()
{
    if (UserDefaults::standard().boolForKey(BrowsingEnabledPreference))
        browser_.start();
    else
        browser_.stop();  // every friend goes at once
}

QUBonjourFriend* NearbyLibraries::friendForServiceName(const QString& serviceName) const
{
    return friends_.value(serviceName);
}

QString NearbyLibraries::serviceNameOfFriend(const ManagedObject* friendShelf) const
{
    if (!friendShelf)
        return QString();
    // Searches by address, from shelf back to name; a shelf that is not a friend's own gives an
    // empty name.
    for (auto it = friends_.cbegin(); it != friends_.cend(); ++it) {
        if (it.value() == friendShelf)
            return it.key();
    }
    return QString();
}

void NearbyLibraries::found(const QString& name)
{
    if (!context_ || !header_ || friends_.contains(name))
        return;
    auto* friendShelf = dynamic_cast<QUBonjourFriend*>(context_->insertNewObject(QUBonjourFriendEntityName));
    if (!friendShelf)
        return;
    // A friend is its own root shelf. The cover hook and coverReceived() rely on this to tell
    // whose item a medium is.
    friendShelf->setRootShelf(friendShelf);
    friendShelf->setStoredValueForKey(QUBonjourFriend::ownerNameOfServiceName(name), QUShelfNameAttributeKey);
    // Entered before the shelf appears under the header, so that code set off by that change can
    // already look up its service name.
    friends_.insert(name, friendShelf);
    save();
    if (ArrayController* children = header_->childrenShelvesArrayController())
        children->addObject(friendShelf);
    emit friendsChanged();
}

void NearbyLibraries::removed(const QString& name)
{
    // What is held under the name goes first, so that a call coming back during the removal finds
    // no such friend, and one that returns under the same name starts afresh, chat answer
    // included.
    QUBonjourFriend* friendShelf = friends_.take(name);
    waitingDumps_.remove(name);
    chatHandles_.remove(name);
    wantsChat_.remove(name);
    if (FriendLibraryMerge* merge = merging_.take(name))
        merge->deleteLater();
    if (!friendShelf)
        return;
    if (header_) {
        if (ArrayController* children = header_->childrenShelvesArrayController())
            children->removeObject(friendShelf);
    }
    // By now the shelf is out of the header; its contents go next and the shelf itself last.
    friendShelf->removeEverythingOwned();
    context_->deleteObject(friendShelf);
    save();
    emit friendsChanged();
}

void NearbyLibraries::received(const QString& name, const QByteArray& dump)
{
    if (!friends_.contains(name))
        return;
    // One merge per friend at a time; of the dumps that come meanwhile
    // only the newest matters.
    waitingDumps_.insert(name, dump);
    // A running merge takes up the waiting dump when it ends. If A is merging while B and then C
    // arrive, C replaces B, and only C is merged after A.
    if (!merging_.value(name))
        mergeNext(name);
}

void NearbyLibraries::mergeNext(const QString& name)
{
    QUBonjourFriend* friendShelf = friends_.value(name);
    if (!friendShelf || !waitingDumps_.contains(name))
        return;
    auto* merge = new FriendLibraryMerge(*friendShelf, waitingDumps_.take(name),
                                         FriendLibraryMerge::Form::Compressed, this);
    merging_.insert(name, merge);
    connect(merge, &FriendLibraryMerge::finished, this, [this, name, merge] {
        merge->deleteLater();
        // removed() may have let go of this merge, and a friend back under the same name may have
        // a new one; the old outcome is then ignored.
        if (merging_.value(name) != merge)
            return;
        merging_.remove(name);
        // The reference stays good here, since deleteLater() acts only once control is back in the
        // event loop.
        const FriendLibraryMerge::Outcome& outcome = merge->outcome();
        if (!outcome.error.isNull())
            qCInfo(lcNearby).noquote() << "the library of" << name << "was not merged:" << outcome.error.toString();
        if (outcome.merged) {
            // Set only after a successful merge, because the browser refetches on a save only for
            // friends marked this way.
            browser_.setHasLibrary(name, true);
            emit libraryMerged(name);
        }
        // Runs after a failed merge too, so a bad dump does not hold up the newer one behind it.
        mergeNext(name);
    });
    // Started last: the merge is already entered and connected, so one that finishes inside
    // start() is handled as well.
    merge->start();
}

void NearbyLibraries::coverReceived(const QString& name, const QString& itemUUID, const QByteArray& image)
{
    QUBonjourFriend* friendShelf = friends_.value(name);
    if (!friendShelf || !context_)
        return;
    FetchRequest request(QUMediumEntityName);
    // Two friends may hold items with the same UUID, so the root shelf is part of the match and
    // the picture reaches only the friend who sent it.
    request.setPredicate(Predicate::andPredicate(
        {Predicate::comparison(Expression::keyPath(QUShelfRootShelfRelationshipKey),
                               Expression::constant(KeyValueCoding::variantForObject(friendShelf)),
                               Predicate::Operator::EqualTo),
         Predicate::compare(QUMediaForeignUUIDStringAttributeKey, Predicate::Operator::EqualTo, itemUUID)}));
    for (ManagedObject* item : context_->executeFetchRequest(request)) {
        if (auto* cover = dynamic_cast<QUCoverImageManagedObject*>(
                item->toOne(QUAbstractAmazonAttributesHolderCoverImageRelationshipKey)))
            cover->setPlainCoverImageData(image);
    }
    save();
}

void NearbyLibraries::requestChat(const ManagedObject* friendShelf)
{
    const QString name = serviceNameOfFriend(friendShelf);
    if (name.isEmpty())
        return;
    // There are three cases: no entry means the owner has not answered yet, an entry with a value
    // is an address to open, and an entry without one means that none was given. The last is kept
    // until the friend is removed, so asking again shows the alert without troubling the owner.
    const auto cached = chatHandles_.constFind(name);
    if (cached == chatHandles_.cend()) {
        wantsChat_.insert(name);
        browser_.requestChatHandle(name, ourFullName_);
        return;
    }
    if (cached->has_value()) {
        openChat(**cached);
        return;
    }
    if (ui_)
        ui_->alert(UserInterface::AlertStyle::Informational, QULocalizedString("No chat address"),
                   QULocalizedString("%1 has not given a chat address.")
                       .arg(QUBonjourFriend::ownerNameOfServiceName(name)),
                   {QULocalizedString("OK")});
}

void NearbyLibraries::chatHandleReceived(const QString& name, const std::optional<QString>& handle)
{
    if (!friends_.contains(name))
        return;
    // Stored before requestChat() is called again, which then finds the entry and opens the chat
    // or shows the alert instead of sending another request.
    chatHandles_.insert(name, handle);
    if (wantsChat_.remove(name))
        requestChat(friends_.value(name));
}

void NearbyLibraries::openChat(const QString& handle)
{
    // The owner's card holds an address to chat at; one without a scheme
    // is taken as an XMPP address, the common one.
    QUrl address(handle, QUrl::StrictMode);
    // A handle such as user@host has no scheme and becomes xmpp:user@host. A scheme of a single
    // letter is treated as none.
    if (!address.isValid() || address.scheme().isEmpty() || address.scheme().size() == 1)
        address = QUrl(QStringLiteral("xmpp:") + handle, QUrl::StrictMode);
    if (!address.isValid())
        return;
    if (opener_)
        opener_->openURL(address);
    else
        DesktopOpener().openURL(address);
}

void NearbyLibraries::save()
{
    if (context_ && !context_->processPendingChangesAndSave())
        qCWarning(lcNearby) << "the nearby libraries' in-memory store was not saved";
}
