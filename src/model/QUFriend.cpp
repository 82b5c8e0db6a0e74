/*
 * Keeps a friend's shelf in step with two outside sources: the person's card in the address book
 * and a library published on the network. Changing the card's ID, the library address or the load
 * flag passes through setters that store the value and run the load routine again. A load goes
 * from download to background decompression to merge, and cancelDownload stops the first two
 * stages by destroying the object that would call back. The person found is cached until a refresh
 * or a fault. A refresh may delete the friend, so code that runs one must not go on using a
 * deleted friend.
 */
#include "QUFriend.h"

#include "AddressBook.h"
#include "BKbzip2.h"
#include "EntityDescription.h"
#include "FetchRequest.h"
#include "HttpLoader.h"
#include "HttpRequest.h"
#include "HttpResult.h"
#include "ImageReading.h"
#include "LibraryServices.h"
#include "LocalizedStrings.h"
#include "ManagedObjectModel.h"
#include "ModelLogging.h"
#include "Predicate.h"
#include "PropertyList.h"
#include "QUFriendsShelvesHeaderShelf.h"
#include "QULibraryManagedObjectContext.h"
#include "QULoan.h"
#include "UserInterface.h"
#include "VariantValues.h"

#include <QDebug>
#include <QFile>
#include <QFutureWatcher>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPromise>
#include <QSet>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>

using Type = AttributeDescription::Type;

namespace {

constexpr double SharedLibraryTimeoutSeconds = 10.0;
constexpr int AwakenOutsideOfFetchDelayMilliseconds = 500;
const QString ShowAsWarning = QStringLiteral(" \u26A0\u2301");

// The one copy of the limits for all friends, created on first use. It is handed out by reference
// so that the setter can replace it; a load already under way keeps the limits it started with.
QUFriend::SharedLibraryLimits& limits()
{
    static QUFriend::SharedLibraryLimits value;
    return value;
}

// Empty until setLibraryAddressGuesser installs a function, so it must be tested before it is
// called.
QUFriend::LibraryAddressGuesser& guesser()
{
    static QUFriend::LibraryAddressGuesser value;
    return value;
}

// The cast is to a reference: an object that is not a friend raises std::bad_cast instead of
// giving null. The handlers registered on the friend entity rely on getting friends only.
const QUFriend& friendOf(const ManagedObject& object)
{
    return dynamic_cast<const QUFriend&>(object);
}

QUFriend& mutableFriendOf(ManagedObject& object)
{
    return dynamic_cast<QUFriend&>(object);
}

// The composed name of a person or friend in the address book's order.
QString composedName(const QString& first, const QString& last, const QString& organization, NameOrdering ordering)
{
    // The ordering matters only when both names are there: Ann and Lee give "Lee, Ann" with the
    // last name first, otherwise "Ann Lee". With one name missing the other stands alone, and the
    // organization counts only when both are empty.
    if (!first.isEmpty() && !last.isEmpty()) {
        return ordering == NameOrdering::LastNameFirst ? last + QStringLiteral(", ") + first
                                                       : first + QLatin1Char(' ') + last;
    }
    if (!first.isEmpty())
        return first;
    if (!last.isEmpty())
        return last;
    if (!organization.isEmpty())
        return organization;
    return QULocalizedString("no name");
}

QString hostOf(const QString& address)
{
    return QUrl(address).host();
}

}  // namespace

QUFriend::QUFriend() = default;

QUFriend::~QUFriend() = default;

LibraryModel::EntityClass QUFriend::entityClass()
{
    return {&QUFriend::defineEntity, &QUFriend::registerBehaviour};
}

quint32 QUFriend::appleScriptClassCode() const
{
    // The four letters are packed with the first in the highest byte, which gives 0x46524E44. Each
    // is widened to quint32 before its shift so that the arithmetic stays unsigned.
    return (quint32('F') << 24) | (quint32('R') << 16) | (quint32('N') << 8) | quint32('D');
}

void QUFriend::defineEntity(ManagedObjectModel& model)
{
    // The parent shelf entity must already be in the model; without it the friend entity is left
    // out, and registerBehaviour then finds nothing to do.
    if (!model.entityNamed(QUAbstractFriendShelfEntityName))
        return;
    EntityDescription& entity = defineShelfEntity(model, QUFriendEntityName, QUAbstractFriendShelfEntityName);
    entity.addAttribute(QUFriendFirstNameAttributeKey, Type::String);
    entity.addAttribute(QUFriendLastNameAttributeKey, Type::String);
    entity.addAttribute(QUFriendOrganizationAttributeKey, Type::String);
    // Indexed because friendWithABRecord fetches by this ID every time it is asked for a friend.
    entity.addAttribute(QUFriendAddressBookUniqueIDStringAttributeKey, Type::String).setIndexed(true);
    entity.addAttribute(QUFriendSharedLibraryURLAttributeKey, Type::String);
    entity.addAttribute(QUFriendShouldAttemptToLoadSharedLibraryAttributeKey, Type::Boolean);
}

void QUFriend::registerBehaviour(ManagedObjectModel& model)
{
    if (!model.entityNamed(QUFriendEntityName))
        return;
    EntityDescription* entity = registerFactory(model, QUFriendEntityName, [] { return new QUFriend; });
    // The header shelf sorts its friends through this callback, so it gets the same orders as
    // defaultSortDescriptors gives here.
    QUFriendsShelvesHeaderShelf::setFriendSortDescriptors(
        [](NameOrdering ordering) { return defaultSortDescriptors(ordering); });
    // The keys a displayed name is built from. Listing them as dependencies makes a change to one
    // of them count as a change of the derived names too.
    const QStringList nameKeys = {QUFriendFirstNameAttributeKey, QUFriendLastNameAttributeKey,
                                  QUFriendOrganizationAttributeKey};
    entity->addDerivedKey(
        QUFriendNameKey, [](const ManagedObject& object) -> QVariant { return friendOf(object).name(); }, nameKeys);
    // Besides the names this depends on the error code, which decides whether the warning mark is
    // appended.
    entity->addDerivedKey(
        QUFriendNameAndIconAndCountKey,
        [](const ManagedObject& object) -> QVariant { return friendOf(object).nameAndIconAndCount(); },
        nameKeys
            + QStringList{QULibraryLoansRelationshipKey, QUFriendIconKey, QUFriendConnectionLastErrorCodeKey,
                          QUFriendConnectionKey});
    // Every root shelf (the user's library too) knows its person's address.
    if (EntityDescription* library = model.entityNamed(QULibraryEntityName)) {
        library->addDerivedKey(QULibraryPreferredEmailAddressKey, [](const ManagedObject& object) -> QVariant {
            const QString address = preferredEmailAddressOfRootShelf(object);
            return address.isEmpty() ? QVariant() : QVariant(address);
        });
        library->addDerivedKey(QULibraryURLStringToAddressBookRecordKey, [](const ManagedObject& object) -> QVariant {
            const QString url = urlStringToAddressBookRecordOfRootShelf(object);
            return url.isEmpty() ? QVariant() : QVariant(url);
        });
        library->addDerivedKey(QULibraryURLToAddressBookRecordKey, [](const ManagedObject& object) -> QVariant {
            const QString url = urlStringToAddressBookRecordOfRootShelf(object);
            return url.isEmpty() ? QVariant() : QVariant(QUrl(url));
        });
    }
    entity->setKeyPathsForValuesAffecting(QUFriendIconKey, {QUFriendFirstNameAttributeKey});
    entity->addDerivedKey(QUFriendConnectionLastErrorCodeKey, [](const ManagedObject& object) -> QVariant {
        return friendOf(object).friendConnectionLastErrorCode();
    });
    // The custom setters route a write by key into the typed methods, so that it also refreshes
    // the card or reloads the library. Those methods write with setStoredValueForKey, which stores
    // without starting anything else; going through the key again would lead back here.
    entity->setCustomSetter(QUFriendAddressBookUniqueIDStringAttributeKey,
                            [](ManagedObject& object, const QVariant& value) {
                                mutableFriendOf(object).setAddressBookUniqueIDString(
                                    VariantValues::isNil(value) ? QString() : value.toString());
                            });
    entity->setCustomSetter(QUFriendSharedLibraryURLAttributeKey, [](ManagedObject& object, const QVariant& value) {
        mutableFriendOf(object).setSharedLibraryURL(VariantValues::isNil(value) ? QString() : value.toString());
    });
    entity->setCustomSetter(QUFriendShouldAttemptToLoadSharedLibraryAttributeKey,
                            [](ManagedObject& object, const QVariant& value) {
                                mutableFriendOf(object).setShouldAttemptToLoadSharedLibrary(value.toBool());
                            });
}

void QUFriend::setSharedLibraryLimits(const SharedLibraryLimits& value)
{
    limits() = value;
}

QUFriend::SharedLibraryLimits QUFriend::sharedLibraryLimits()
{
    return limits();
}

void QUFriend::setLibraryAddressGuesser(LibraryAddressGuesser value)
{
    guesser() = std::move(value);
}

// ---- Identity and display ------------------------------------------------------

AddressBook* QUFriend::addressBook() const
{
    return LibraryServices::addressBookOf(libraryDocument());
}

QString QUFriend::name() const
{
    AddressBook* book = addressBook();
    // Without an address book the first name comes first.
    return composedName(valueForKey(QUFriendFirstNameAttributeKey).toString(),
                        valueForKey(QUFriendLastNameAttributeKey).toString(),
                        valueForKey(QUFriendOrganizationAttributeKey).toString(),
                        book ? book->defaultNameOrdering() : NameOrdering::FirstNameFirst);
}

QString QUFriend::nameAndIconAndCount() const
{
    // Any code other than zero marks the name; setLastErrorCode(0) after a successful
    // decompression takes the mark away.
    return lastErrorCode_ != 0 ? name() + ShowAsWarning : name();
}

QList<SortDescriptor> QUFriend::defaultSortDescriptors()
{
    return defaultSortDescriptors(AddressBook::shared().defaultNameOrdering());
}

QList<SortDescriptor> QUFriend::defaultSortDescriptors(NameOrdering ordering)
{
    // The UUID comes last to settle ties, so two friends with the same names and organization
    // still have a fixed order.
    static const QList<SortDescriptor> firstNameFirst = {SortDescriptor(QUFriendFirstNameAttributeKey),
                                                         SortDescriptor(QUFriendLastNameAttributeKey),
                                                         SortDescriptor(QUFriendOrganizationAttributeKey),
                                                         SortDescriptor(QUAbstractManagedObjectUUIDStringAttributeKey)};
    static const QList<SortDescriptor> lastNameFirst = {SortDescriptor(QUFriendLastNameAttributeKey),
                                                        SortDescriptor(QUFriendFirstNameAttributeKey),
                                                        SortDescriptor(QUFriendOrganizationAttributeKey),
                                                        SortDescriptor(QUAbstractManagedObjectUUIDStringAttributeKey)};
    return ordering == NameOrdering::FirstNameFirst ? firstNameFirst : lastNameFirst;
}

int QUFriend::loanCount() const
{
    return int(toMany(QULibraryLoansRelationshipKey).size());
}

bool QUFriend::hasOverdueLoan() const
{
    for (ManagedObject* object : toMany(QULibraryLoansRelationshipKey)) {
        // A loan that is zero days overdue does not count yet; one late loan is enough to turn the
        // background from yellow to red.
        if (const auto* loan = dynamic_cast<const QULoan*>(object); loan && loan->daysOverdue() > 0)
            return true;
    }
    return false;
}

QColor QUFriend::itemCountForDisplayBackgroundColor()
{
    return hasOverdueLoan() ? QColor(Qt::red) : QColor(Qt::yellow);
}

QColor QUFriend::itemCountForDisplayForegroundColor()
{
    return QColor(Qt::black);
}

bool QUFriend::isDeletableByUser() const
{
    // A friend who still has something on loan must stay, or the record of who has the item would
    // go with the friend. refreshFromAddressBook keeps to the same rule.
    return loanCount() == 0;
}

bool QUFriend::isLeaf() const
{
    // A friend can be opened only when a library is wanted and there is an address to get it from.
    // The cast is needed because finding the address may look the person up, which fills the cache
    // and can store the card's ID.
    return !shouldAttemptToLoadSharedLibrary()
        || const_cast<QUFriend*>(this)->automaticSharedLibraryAddress().isEmpty();
}

qsizetype QUFriend::itemCountForDisplay()
{
    return loanCount();
}

QString QUFriend::iconName() const
{
    return genericIconNameForFirstName(valueForKey(QUFriendFirstNameAttributeKey).toString());
}

bool QUFriend::isCommonFemaleFirstName(const QString& firstName)
{
    // Read once, on the first call, and kept for the rest of the run. If the list cannot be read
    // the set stays empty, and each later name gets the general icon without another attempt.
    static const QSet<QString> names = [] {
        QSet<QString> result;
        QFile file(QStringLiteral(":/shelficons/commonFemaleFirstNames.plist"));
        Error error;
        const std::optional<QVariant> list =
            file.open(QIODevice::ReadOnly) ? PropertyList::read(file.readAll(), &error) : std::nullopt;
        if (!list)
            qCWarning(lcModel).noquote() << "Friends: the list of common female first names cannot be read:"
                                         << error.plainDescription();
        for (const QVariant& name : list.value_or(QVariant()).toList())
            result.insert(name.toString());
        return result;
    }();
    // The name is put in lower case before the search, so the entries match only if the list holds
    // them in lower case.
    return !firstName.isEmpty() && names.contains(firstName.toLower());
}

QString QUFriend::genericIconNameForFirstName(const QString& firstName)
{
    return isCommonFemaleFirstName(firstName) ? QStringLiteral("genericuser_f") : QStringLiteral("genericuser");
}

QImage QUFriend::framedPicture(const QImage& picture, const QSize& size)
{
    QImage framed(size, QImage::Format_ARGB32_Premultiplied);
    framed.fill(Qt::transparent);
    // A painter cannot work on an image without pixels, so an empty size gives the empty image
    // back.
    if (size.isEmpty())
        return framed;
    QPainter painter(&framed);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setPen(Qt::NoPen);
    auto rounded = [](const QRectF& rect) {
        QPainterPath path;
        // The corner radii are a sixth of each side: a 48 by 48 picture gets radii of 8. The
        // smaller rectangles inside get slightly smaller radii by the same rule.
        path.addRoundedRect(rect, rect.width() / 6.0, rect.height() / 6.0);
        return path;
    };
    const QRectF whole(QPointF(0, 0), QSizeF(size));
    // Three layers make the frame: white over the whole area, grey one pixel further in, and the
    // picture 1.4 pixels in. What stays visible is a white edge of one pixel and a grey line of
    // 0.4.
    painter.fillPath(rounded(whole), Qt::white);
    painter.fillPath(rounded(whole.adjusted(1, 1, -1, -1)), QColor::fromRgbF(0.5f, 0.5f, 0.5f));
    const QRectF inside = whole.adjusted(1.4, 1.4, -1.4, -1.4);
    painter.setClipPath(rounded(inside));
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setOpacity(1.0);
    // The picture is stretched to fill the inner rectangle whatever its proportions; at 48 by 48
    // that is 45.2 by 45.2. The clip path set before cuts its corners.
    painter.drawImage(inside, picture);
    return framed;
}

void QUFriend::forgetIcon()
{
    // The cached picture is dropped between the two notifications, so an observer that asks again
    // afterwards gets a newly made icon.
    willChangeValueForKey(QUFriendIconKey);
    cachedIcon_ = QImage();
    didChangeValueForKey(QUFriendIconKey);
}

QImage QUFriend::icon()
{
    const bool small = sourceIconIsSmall();
    auto picture = [small](const QString& name) {
        return small ? smallIconForEntityName(name) : largeIconForEntityName(name);
    };
    // The general icon sets the size for the framed picture, so both kinds line up in the list.
    // The cache is checked against that size, because switching between small and large icons
    // makes the kept picture unusable.
    const QSize size = picture(QStringLiteral("genericuser")).size();
    if (!cachedIcon_.isNull() && cachedIcon_.size() == size)
        return cachedIcon_;
    const std::optional<Person> person = addressBookPerson();
    // An empty size means that the general icon could not provide one, and then there is nothing
    // to frame the photo to.
    if (person && !person->imageData.isEmpty() && !size.isEmpty()) {
        // The card's picture comes from another program: read with limits.
        Error error;
        if (const std::optional<QImage> photo = ImageReading::read(person->imageData, {}, &error)) {
            cachedIcon_ = framedPicture(*photo, size);
            return cachedIcon_;
        }
        qCWarning(lcModel).noquote() << "Friends: the picture of" << name()
                                     << "cannot be read:" << error.plainDescription();
    }
    // Not kept: the first name may change.
    return picture(person ? genericIconNameForFirstName(person->firstName) : iconName());
}

// ---- Address book ------------------------------------------------------------------

QString QUFriend::addressBookUniqueIDString() const
{
    return valueForKey(QUFriendAddressBookUniqueIDStringAttributeKey).toString();
}

// Looks for the card by its stored ID first and by name only when that ID is missing or not found.
// The answer keeps three cases apart: a person, no person but no proof either, and definitelyGone,
// on which refreshFromAddressBook may delete the friend.
QUFriend::PersonLookup QUFriend::lookUpPerson()
{
    PersonLookup answer;
    AddressBook* book = addressBook();
    if (!book)
        return answer;
    const QString uniqueId = addressBookUniqueIDString();
    if (!uniqueId.isEmpty()) {
        Person person;
        switch (book->lookUp(uniqueId, &person)) {
        case AddressBook::LookupResult::Found:
            answer.person = person;
            return answer;
        // An address book that cannot answer ends the lookup here, before the name search and
        // before anything can be taken as proof that the card is gone.
        case AddressBook::LookupResult::Unavailable:
            return answer;
        case AddressBook::LookupResult::NotFound:
            break;
        }
    }
    const QString first = valueForKey(QUFriendFirstNameAttributeKey).toString();
    const QString last = valueForKey(QUFriendLastNameAttributeKey).toString();
    // Both names are required: a search on a first name alone could link the friend to somebody
    // else.
    if (!first.isEmpty() && !last.isEmpty()) {
        const QString organization = valueForKey(QUFriendOrganizationAttributeKey).toString();
        using Key = PersonSearch::Key;
        const PersonSearch search = PersonSearch::combined(PersonSearch::Conjunction::And,
                                                           {PersonSearch::element(Key::FirstName, first),
                                                            PersonSearch::element(Key::LastName, last),
                                                            PersonSearch::element(Key::Organization, organization)});
        Error error;
        const QList<Person> found = book->search(search, &error);
        // A failed search proves nothing, so it returns without a verdict, just as an unavailable
        // address book does.
        if (!error.isNull())
            return answer;
        // Only a single match is accepted as the person. Two cards with the same first name, last
        // name and organization leave the friend unlinked but not gone.
        if (found.size() == 1) {
            answer.person = found.first();
            // Linked from now on; stored without starting anything else.
            setStoredValueForKey(found.first().uniqueId, QUFriendAddressBookUniqueIDStringAttributeKey);
            return answer;
        }
        // Several people of that name: the friend still has a person,
        // only not one we can tell.
        if (!found.isEmpty())
            return answer;
    }
    // No card answered. That means the person is gone only when the whole
    // address book could be read: a missing folder or an unreadable card
    // says nothing about the person.
    answer.definitelyGone = book->lookUp(uniqueId) == AddressBook::LookupResult::NotFound;
    return answer;
}

std::optional<Person> QUFriend::addressBookPerson()
{
    // The separate flag lets "nobody found" be cached as well; testing the optional alone would
    // repeat the whole lookup on each call for a friend without a card.
    if (!personCached_) {
        cachedPerson_ = lookUpPerson().person;
        personCached_ = true;
    }
    return cachedPerson_;
}

// Looks the person up afresh and copies the names from the card. True means a card was found.
// False covers both an unanswered lookup and a friend deleted by this call, so a caller that goes
// on after false must check isDeleted.
bool QUFriend::refreshFromAddressBook()
{
    // The old entry is cleared before the lookup and the result stored at once, so that code
    // reached through the changes below sees the new person without another lookup.
    personCached_ = false;
    cachedPerson_.reset();
    const PersonLookup lookup = lookUpPerson();
    cachedPerson_ = lookup.person;
    personCached_ = true;
    if (lookup.person) {
        const QList<std::pair<QString, QString>> names = {
            {QUFriendFirstNameAttributeKey, lookup.person->firstName},
            {QUFriendLastNameAttributeKey, lookup.person->lastName},
            {QUFriendOrganizationAttributeKey, lookup.person->organization},
        };
        for (const auto& [key, value] : names) {
            // Only a name that differs is written, so an unchanged card leaves the object
            // unmodified. A missing value and an empty one compare as equal here, because both
            // read as an empty string.
            if (valueForKey(key).toString() != value)
                setStoredValueForKey(value.isEmpty() ? QVariant() : QVariant(value), key);
        }
        // The photo may have changed even when no name did, so the icon is dropped on each
        // successful refresh.
        forgetIcon();
        return true;
    }
    // Only an address book that could be read may tell us the card is gone.
    if (lookup.definitelyGone && loanCount() == 0 && managedObjectContext() && !isDeleted()) {
        forgetSharedLibrary();
        managedObjectContext()->deleteObject(this);
    }
    return false;
}

void QUFriend::forgetSharedLibrary()
{
    // The merged items and shelves point at the friend one way only: they
    // go first, or they would be left pointing at a deleted friend.
    cancelDownload();
    removeEverythingOwned();
}

bool QUFriend::userRequestsDelete()
{
    if (!isDeletableByUser() || isDeleted())
        return false;
    // The checks come first because this step cannot be taken back: a refused deletion must leave
    // the merged library as it was.
    forgetSharedLibrary();
    return QUAbstractFriendShelf::userRequestsDelete();
}

void QUFriend::setAddressBookUniqueIDString(const QString& uniqueId)
{
    // The ID is stored first, since the refresh reads it back to find the card.
    setStoredValueForKey(uniqueId.isEmpty() ? QVariant() : QVariant(uniqueId),
                         QUFriendAddressBookUniqueIDStringAttributeKey);
    refreshFromAddressBook();
    // The refresh may have deleted the friend. If not, the library of the previous person is
    // removed at once, because it says nothing about the new one.
    if (!isDeleted())
        loadLibraryFromNetworkAfterRemovingOldFile(true);
}

QString QUFriend::yourPrimaryEmailAddress(LibraryServices* document)
{
    AddressBook* book = LibraryServices::addressBookOf(document);
    const std::optional<Person> me = book ? book->me() : std::nullopt;
    return me ? me->primaryEmailAddress() : QString();
}

QString QUFriend::preferredEmailAddressOfRootShelf(const ManagedObject& rootShelf)
{
    auto* shelf = dynamic_cast<const QUAbstractManagedObject*>(&rootShelf);
    if (!shelf)
        return {};
    // A friend's address comes from the friend's card; the other root shelves stand for the user
    // and take it from the user's own card.
    if (auto* friendShelf = dynamic_cast<const QUFriend*>(shelf)) {
        const std::optional<Person> person = const_cast<QUFriend*>(friendShelf)->addressBookPerson();
        return person ? person->primaryEmailAddress() : QString();
    }
    return yourPrimaryEmailAddress(shelf->libraryDocument());
}

QString QUFriend::urlStringToAddressBookRecordOfRootShelf(const ManagedObject& rootShelf)
{
    auto* shelf = dynamic_cast<const QUAbstractManagedObject*>(&rootShelf);
    if (!shelf)
        return {};
    QString uniqueId;
    if (auto* friendShelf = dynamic_cast<const QUFriend*>(shelf)) {
        const std::optional<Person> person = const_cast<QUFriend*>(friendShelf)->addressBookPerson();
        // The ID comes from the card that was found, not from the stored attribute, so a stored ID
        // whose card no longer answers gives no link.
        uniqueId = person ? person->uniqueId : QString();
    } else if (AddressBook* book = LibraryServices::addressBookOf(shelf->libraryDocument())) {
        uniqueId = book->meUniqueId();
    }
    return uniqueId.isEmpty() ? QString() : QStringLiteral("addressbook://") + uniqueId;
}

QUrl QUFriend::urlToAddressBookRecord() const
{
    const QString url = urlStringToAddressBookRecordOfRootShelf(*this);
    return url.isEmpty() ? QUrl() : QUrl(url);
}

// ---- Creating friends ----------------------------------------------------------

QUFriend* QUFriend::friendWithABRecord(const Person& person, bool shouldAttemptToLoadSharedLibrary,
                                       QULibraryManagedObject* library)
{
    ManagedObjectContext* context = library ? library->managedObjectContext() : nullptr;
    // A card without an ID cannot be found again or told from another, so no friend is made for
    // it.
    if (person.uniqueId.isEmpty() || !context)
        return nullptr;
    FetchRequest request(QUFriendEntityName);
    request.setPredicate(Predicate::compare(QUFriendAddressBookUniqueIDStringAttributeKey, Predicate::Operator::EqualTo,
                                            person.uniqueId));
    // One friend per card: an existing friend is returned as it is, with its own load flag, and
    // the flag passed in is ignored. A friend deleted but still turned up by the fetch is skipped.
    for (ManagedObject* object : context->executeFetchRequest(request)) {
        if (auto* existing = dynamic_cast<QUFriend*>(object); existing && !existing->isDeleted())
            return existing;
    }
    auto* made = dynamic_cast<QUFriend*>(context->insertNewObject(QUFriendEntityName));
    if (!made)
        return nullptr;
    // The order counts. The friend is its own root shelf, and the load flag has to be in place
    // before the ID, because setting the ID refreshes the names and starts the load, which reads
    // that flag.
    made->setRootShelf(made);
    made->setStoredValueForKey(shouldAttemptToLoadSharedLibrary, QUFriendShouldAttemptToLoadSharedLibraryAttributeKey);
    made->setAddressBookUniqueIDString(person.uniqueId);
    if (auto* library = qobject_cast<QULibraryManagedObjectContext*>(context))
        library->processPendingChangesAndSave();
    // Setting the ID may have deleted the new friend again when its card turned out to be gone;
    // the caller then gets null instead of a deleted object.
    return made->isDeleted() ? nullptr : made;
}

QUFriend* QUFriend::friendWithAddressBookUniqueIDString(const QString& uniqueId, QULibraryManagedObject* library)
{
    AddressBook* book = library ? LibraryServices::addressBookOf(library->libraryDocument()) : nullptr;
    Person person;
    // Only a card that is really found makes a friend; an unavailable address book gives null, the
    // same as an unknown ID.
    if (!book || book->lookUp(uniqueId, &person) != AddressBook::LookupResult::Found)
        return nullptr;
    return friendWithABRecord(person, true, library);
}

namespace {

// The search attributes that name a field of a person's card.
const QList<std::pair<QString, PersonSearch::Key>>& personSearchKeys()
{
    using Key = PersonSearch::Key;
    static const QList<std::pair<QString, Key>> keys = {
        {QUFriendFirstNameAttributeKey, Key::FirstName},
        {QUFriendLastNameAttributeKey, Key::LastName},
        {QUFriendOrganizationAttributeKey, Key::Organization},
        {QULibraryPreferredEmailAddressKey, Key::EmailAddress},
    };
    return keys;
}

}  // namespace

const QStringList& QUFriend::addressBookSearchAttributeKeys()
{
    static const QStringList names = [] {
        // The link key stands first and outside the table, since it names a whole card rather than
        // one field to compare.
        QStringList result{QULibraryURLStringToAddressBookRecordKey};
        for (const auto& entry : personSearchKeys())
            result.append(entry.first);
        return result;
    }();
    return names;
}

// No value means that the question could not be put: no address book, no usable attribute, or a
// link to a card that is missing or filtered out. An empty list means that a search ran and nobody
// was left.
std::optional<QList<Person>> QUFriend::addressBookRecordsForSearchAttributes(const QVariantMap& attributes,
                                                                             PersonSearch::Conjunction conjunction,
                                                                             AddressBook* book)
{
    if (!book)
        return std::nullopt;
    const QString meId = book->meUniqueId();
    // The user's own card and company cards are left out, on the link path as well as after a
    // search.
    auto keep = [&meId](const Person& person) { return person.uniqueId != meId && !person.isCompany; };
    if (attributes.contains(QULibraryURLStringToAddressBookRecordKey)) {
        const QString url = attributes.value(QULibraryURLStringToAddressBookRecordKey).toString();
        const qsizetype separator = url.indexOf(QLatin1String("://"));
        QString uniqueId = separator < 0 ? url : url.mid(separator + 3);
        while (!uniqueId.isEmpty() && uniqueId.front().isPunct())
            uniqueId.remove(0, 1);
        while (!uniqueId.isEmpty() && uniqueId.back().isPunct())
            uniqueId.chop(1);
        Person person;
        // A link decides alone: the other attributes are not tried when its card is not found.
        if (uniqueId.isEmpty() || book->lookUp(uniqueId, &person) != AddressBook::LookupResult::Found || !keep(person))
            return std::nullopt;
        return QList<Person>{person};
    }
    using Key = PersonSearch::Key;
    QList<PersonSearch> elements;
    for (const auto& [attribute, key] : personSearchKeys()) {
        const QString value = attributes.value(attribute).toString();
        // Empty fields are skipped, or an Or search could match cards on a blank field. E-mail
        // addresses are compared without regard to case, the other fields exactly.
        if (value.isEmpty())
            continue;
        elements.append(PersonSearch::element(key, value,
                                              key == Key::EmailAddress ? PersonSearch::Comparison::EqualCaseInsensitive
                                                                       : PersonSearch::Comparison::Equal));
    }
    if (elements.isEmpty())
        return std::nullopt;
    // A single condition is used as it is; the conjunction matters only from two on.
    const PersonSearch search = elements.size() == 1 ? elements.first() : PersonSearch::combined(conjunction, elements);
    QList<Person> found = book->search(search);
    found.removeIf([&keep](const Person& person) { return !keep(person); });
    return found;
}

std::optional<QList<Person>> QUFriend::defaultFriendAddressBookRecords(AddressBook* book)
{
    const std::optional<Person> me = book ? book->me() : std::nullopt;
    // The default friends are the people who share the user's last name, so without an own card or
    // a last name on it there is nothing to search for.
    if (!me || me->lastName.isEmpty())
        return std::nullopt;
    return addressBookRecordsForSearchAttributes({{QUFriendLastNameAttributeKey, me->lastName}},
                                                 PersonSearch::Conjunction::Or, book);
}

void QUFriend::addDefaultFriendsToLibrary(QULibraryManagedObject* library)
{
    if (!library)
        return;
    const std::optional<QList<Person>> people =
        defaultFriendAddressBookRecords(LibraryServices::addressBookOf(library->libraryDocument()));
    // No answer counts as an empty list. Running this again adds no duplicates, because
    // friendWithABRecord returns a friend who is already there.
    for (const Person& person : people.value_or(QList<Person>()))
        friendWithABRecord(person, true, library);
}

// ---- The published library ----------------------------------------------------------

bool QUFriend::shouldAttemptToLoadSharedLibrary() const
{
    return valueForKey(QUFriendShouldAttemptToLoadSharedLibraryAttributeKey).toBool();
}

QString QUFriend::sharedLibraryURL() const
{
    return valueForKey(QUFriendSharedLibraryURLAttributeKey).toString();
}

void QUFriend::setSharedLibraryURL(const QString& url)
{
    // Without this check, storing the same address again would throw away the merged library and
    // download it anew.
    if (url == sharedLibraryURL())
        return;
    setStoredValueForKey(url.isEmpty() ? QVariant() : QVariant(url), QUFriendSharedLibraryURLAttributeKey);
    loadLibraryFromNetworkAfterRemovingOldFile(true);
}

void QUFriend::setShouldAttemptToLoadSharedLibrary(bool load)
{
    if (load == shouldAttemptToLoadSharedLibrary())
        return;
    setStoredValueForKey(load, QUFriendShouldAttemptToLoadSharedLibraryAttributeKey);
    // The same call serves both directions: switched on it starts a load, switched off it stops
    // one and removes the merged library.
    loadLibraryFromNetworkAfterRemovingOldFile(true);
}

// The address stored with the friend wins; only without one is the installed function asked to
// work it out from the card. An empty result means that there is nowhere to load from.
QString QUFriend::automaticSharedLibraryAddress()
{
    const QString own = sharedLibraryURL();
    if (!own.isEmpty())
        return own;
    if (!guesser())
        return {};
    const std::optional<Person> person = addressBookPerson();
    return person ? guesser()(*person) : QString();
}

QString QUFriend::mergeDatabaseStatusMessage() const
{
    const QString address = const_cast<QUFriend*>(this)->automaticSharedLibraryAddress();
    if (address.isEmpty())
        return {};
    return LocalizedStrings::stringWithFormat(QULocalizedString("From %@"), {hostOf(address)});
}

void QUFriend::abortMergeDatabase()
{
    // The merge is stopped in any case; the question about unsubscribing follows only when there
    // is an address to name and a window to ask in.
    QUAbstractFriendShelf::abortMergeDatabase();
    const QString address = automaticSharedLibraryAddress();
    LibraryServices* document = libraryDocument();
    UserInterface* ui = document ? document->userInterface() : nullptr;
    if (address.isEmpty() || !ui)
        return;
    const QString name = this->name();
    const int answer =
        ui->alert(UserInterface::AlertStyle::Informational,
                  LocalizedStrings::stringWithFormat(QULocalizedString("Unsubscribe from %@'s Library"), {name}),
                  LocalizedStrings::stringWithFormat(
                      QULocalizedString("You are currently loading your friend %@’s library from the internet site "
                                        "“%@”.\n\nIf this is slowing you down, you can unsubscribe from your "
                                        "friend’s library."),
                      {name, hostOf(address)}),
                  {QULocalizedString("Unsubscribe"), QULocalizedString("Stay Subscribed")});
    // The answer is the index of the button, so 0 is "Unsubscribe". Clearing the flag also removes
    // what was merged so far, and the save makes both last.
    if (answer == 0) {
        setShouldAttemptToLoadSharedLibrary(false);
        if (auto* context = libraryManagedObjectContext())
            context->processPendingChangesAndSave();
    }
}

bool QUFriend::isLoadingSharedLibrary() const
{
    // A waiting decompression counts as loading too, so the state does not drop to idle between
    // the end of the transfer and the merge.
    return (loader_ && loader_->isLoading()) || decompression_;
}

void QUFriend::cancelDownload()
{
    if (!loader_ && !decompression_)
        return;
    // The state is read before the objects go, since afterwards it would be false. Destroying them
    // also ends their connections, so neither handler runs later for a load that was given up.
    const bool wasLoading = isLoadingSharedLibrary();
    loader_.reset();
    decompression_.reset();
    if (wasLoading) {
        willChangeValueForKey(QUFriendConnectionKey);
        didChangeValueForKey(QUFriendConnectionKey);
    }
}

void QUFriend::setLastErrorCode(qint64 code)
{
    // An unchanged code sends no notification, so repeated failures of the same kind do not redraw
    // the name each time.
    if (code == lastErrorCode_)
        return;
    willChangeValueForKey(QUFriendConnectionLastErrorCodeKey);
    lastErrorCode_ = code;
    didChangeValueForKey(QUFriendConnectionLastErrorCodeKey);
}

// Stops what is running, then starts a new download if the friend is subscribed and has an
// address. With removeOldFile false the library already merged stays on show while a newer copy is
// fetched.
void QUFriend::loadLibraryFromNetworkAfterRemovingOldFile(bool removeOldFile)
{
    // The user's own card never downloads: that library is the user's.
    const QString uniqueId = addressBookUniqueIDString();
    AddressBook* book = addressBook();
    if (!uniqueId.isEmpty() && book && uniqueId == book->meUniqueId())
        return;
    cancelDownload();
    const bool load = shouldAttemptToLoadSharedLibrary();
    // A friend who is no longer subscribed loses the merged library even when the caller asked to
    // keep it.
    if (removeOldFile || !load)
        removeSharedLibrary();
    if (!load)
        return;
    QString address = automaticSharedLibraryAddress();
    if (address.isEmpty())
        return;
    // Trailing slashes are cut so that exactly one stands before the file name: an address ending
    // in "lib//" becomes "lib", then "lib/" and the name.
    while (address.endsWith(QLatin1Char('/')))
        address.chop(1);
    HttpRequest request(QUrl(address + QLatin1Char('/') + QUReadOnlySharedLibraryFilename),
                        SharedLibraryTimeoutSeconds);
    request.ignoreCaches = true;
    // Bounds the compressed body; the size after decompression has a limit of its own, applied in
    // decompressInBackground.
    request.maximumBodySize = limits().downloadBytes;
    loader_ = std::make_unique<HttpLoader>();
    // The loader is the friend's: it goes (and says nothing more) when the
    // friend goes or turns into a fault.
    QObject::connect(loader_.get(), &HttpLoader::finished, loader_.get(),
                     [this](const HttpResult& result) { downloadFinished(result); });
    // The start lies between the two notifications because it is what turns isLoadingSharedLibrary
    // to true.
    willChangeValueForKey(QUFriendConnectionKey);
    loader_->start(request);
    didChangeValueForKey(QUFriendConnectionKey);
}

void QUFriend::downloadFinished(const HttpResult& result)
{
    // Forget the transfer first; the loader itself goes once its signal is
    // over.
    if (loader_)
        loader_.release()->deleteLater();
    // Decompression starts before the notifications, so observers that ask after them still find
    // the friend loading when a body arrived.
    if (result.ok() && result.response.statusCode == 200)
        decompressInBackground(result.response.body);
    willChangeValueForKey(QUFriendConnectionKey);
    didChangeValueForKey(QUFriendConnectionKey);
    // Only a failed transfer sets the error code that marks the name. An answer other than 200 is
    // logged and leaves the earlier code as it was.
    if (!result.ok()) {
        setLastErrorCode(result.error.code());
        return;
    }
    if (result.response.statusCode != 200) {
        qCWarning(lcModel).noquote() << QStringLiteral("Friend's library: %1 answered %2 (%3); nothing was read")
                                            .arg(result.response.url.toString(),
                                                 HttpResponse::localizedStringForStatusCode(result.response.statusCode))
                                            .arg(result.response.statusCode);
    }
}

void QUFriend::decompressInBackground(const QByteArray& body)
{
    // A library of many megabytes takes seconds to decompress: a worker
    // does it, and the window goes on meanwhile. The friend still counts as
    // loading until the result is back.
    struct Decompressed {
        std::optional<QByteArray> dump;
        Error error;
    };
    // QPromise can only be moved; the shared pointer lets the job's lambda hold it and still be
    // copied.
    auto promise = std::make_shared<QPromise<Decompressed>>();
    auto* watcher = new QFutureWatcher<Decompressed>;
    decompression_.reset(watcher);
    // The watcher is also the context of the connection, so destroying it through cancelDownload
    // keeps this lambda, and the pointer to the friend in it, from running.
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [this, watcher] {
        // Copied out first, as the watcher is given up two steps later. The merge comes last, when
        // the friend no longer counts as loading.
        const Decompressed outcome = watcher->result();
        willChangeValueForKey(QUFriendConnectionKey);
        // Goes once its signal is over.
        decompression_.release()->deleteLater();
        didChangeValueForKey(QUFriendConnectionKey);
        decompressed(outcome.dump, outcome.error);
    });
    // Connected before the future is set, so that a result that comes quickly cannot be missed.
    watcher->setFuture(promise->future());
    QThreadPool::globalInstance()->start(
        [promise, body, bound = limits().decompressedBytes] {
            promise->start();
            Decompressed outcome;
            outcome.dump = BKbzip2::dataDecompressedWithBzip2Error(body, &outcome.error, bound);
            promise->addResult(std::move(outcome));
            promise->finish();
        });
}

void QUFriend::decompressed(const std::optional<QByteArray>& dump, const Error& error)
{
    // Data that could not be decompressed is reported to the user and nothing is merged; the
    // stored error code keeps its value.
    if (!dump) {
        LibraryServices* document = libraryDocument();
        if (UserInterface* ui = document ? document->userInterface() : nullptr)
            ui->alert(UserInterface::AlertStyle::Warning, error.localizedDescription(),
                      error.localizedRecoverySuggestion(), {QULocalizedString("OK")});
        return;
    }
    // The transfer and the decompression both worked, so an earlier warning is taken back, even
    // when the dump turns out to be empty and there is nothing to merge.
    setLastErrorCode(0);
    if (!dump->isEmpty())
        mergeDatabaseWithReadOnlySharedLibraryData(*dump);
}

// ---- Records and lifecycle -----------------------------------------------------------

QVariantMap QUFriend::attributeDictionary() const
{
    QVariantMap record = QUAbstractFriendShelf::attributeDictionary();
    addToAttributeDictionary(record,
                             {QUFriendAddressBookUniqueIDStringAttributeKey,
                              QUFriendShouldAttemptToLoadSharedLibraryAttributeKey,
                              QUFriendSharedLibraryURLAttributeKey},
                             {});
    return record;
}

void QUFriend::awakeFromFetch()
{
    QUAbstractFriendShelf::awakeFromFetch();
    // Nothing may change while the fetch that read us is gathering its
    // objects: the rest waits for the event loop.
    QPointer<ManagedObjectContext> context = managedObjectContext();
    // The timers carry the UUID rather than the object, which may be deleted or turned into a
    // fault before they fire; each one looks the friend up again. With the context as receiver, a
    // timer dies with it.
    const QString uuid = uuidString();
    const EntityDescription* entity = this->entity();
    QTimer::singleShot(0, context.data(), [context, uuid, entity] {
        auto* library = qobject_cast<QULibraryManagedObjectContext*>(context.data());
        auto* friendShelf =
            library ? dynamic_cast<QUFriend*>(library->managedObjectWithUUIDString(uuid, entity)) : nullptr;
        if (friendShelf && !friendShelf->isDeleted() && friendShelf->shouldAttemptToLoadSharedLibrary())
            friendShelf->loadLibraryFromNetworkAfterRemovingOldFile(false);
    });
    // The first timer loads from what is already stored; this later one checks the address book,
    // which may change names, link a card or delete the friend.
    QTimer::singleShot(AwakenOutsideOfFetchDelayMilliseconds, context.data(), [context, uuid, entity] {
        auto* library = qobject_cast<QULibraryManagedObjectContext*>(context.data());
        auto* friendShelf =
            library ? dynamic_cast<QUFriend*>(library->managedObjectWithUUIDString(uuid, entity)) : nullptr;
        if (friendShelf && !friendShelf->isDeleted())
            friendShelf->awakenOutsideOfFetch();
    });
}

void QUFriend::awakenOutsideOfFetch()
{
    // The order of the two conditions matters: a refresh that deleted the friend returns false,
    // and nothing more is read from it. A load still running from the first timer is cancelled and
    // started again, now with the refreshed card.
    if (refreshFromAddressBook() && shouldAttemptToLoadSharedLibrary())
        loadLibraryFromNetworkAfterRemovingOldFile(false);
}

void QUFriend::willTurnIntoFault()
{
    // The transfer goes first, because its handlers hold a plain pointer to this friend. The
    // caches go too, so that a friend fetched again looks up its person and icon afresh.
    cancelDownload();
    personCached_ = false;
    cachedPerson_.reset();
    cachedIcon_ = QImage();
    QUAbstractFriendShelf::willTurnIntoFault();
}
