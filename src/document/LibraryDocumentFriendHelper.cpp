/*
 * Follows outside changes of the address book for one document. Setting a document connects to the
 * address book of its services. A change is then handled in two passes: new cards that may become
 * friends, then changed or removed cards whose friends read them again. The friends are fetched
 * anew for the second pass, because the first may have made some and saved. A change that carries
 * no lists at all refreshes all friends instead.
 */
#include "LibraryDocumentFriendHelper.h"
#include "DocumentLogging.h"
#include "LibraryDocumentServices.h"

#include "FetchRequest.h"
#include "LibraryDocument.h"
#include "QUFriend.h"
#include "QULibraryManagedObject.h"
#include "QULibraryManagedObjectContext.h"

#include <QDebug>
#include <QSet>

namespace {

// A list that was not given prints as (null) and an empty one as (), so the log keeps the two
// cases apart; "a" and "b" print as (a, b).
QString listText(const std::optional<QStringList>& list)
{
    return list ? QStringLiteral("(%1)").arg(list->join(QStringLiteral(", "))) : QStringLiteral("(null)");
}

}  // namespace

LibraryDocumentFriendHelper::LibraryDocumentFriendHelper(QObject* parent) : LibraryDocumentHelper(parent) { }

LibraryDocumentFriendHelper::~LibraryDocumentFriendHelper()
{
    stopObserving();
}

void LibraryDocumentFriendHelper::setLibraryDocument(LibraryDocument* document)
{
    // Goes first so that a change of document leaves one connection at most. The base invalidate()
    // also arrives here, with null, and so ends the observing.
    stopObserving();
    LibraryDocumentHelper::setLibraryDocument(document);
    if (!document)
        return;
    // The same address book the friends read their cards from.
    addressBook_ = LibraryServices::addressBookOf(document ? document->services() : nullptr);
    if (addressBook_)
        connection_ = connect(addressBook_, &AddressBook::databaseChangedExternally, this,
                              &LibraryDocumentFriendHelper::addressBookDatabaseChangedExternally);
}

void LibraryDocumentFriendHelper::stopObserving()
{
    if (connection_)
        disconnect(connection_);
    connection_ = {};
    addressBook_ = nullptr;
}

QList<QUFriend*> LibraryDocumentFriendHelper::friends() const
{
    QList<QUFriend*> result;
    LibraryDocument* document = libraryDocument();
    QULibraryManagedObjectContext* context = document ? document->libraryManagedObjectContext() : nullptr;
    // A closed document yields an empty list, so callers can loop without a check of their own.
    if (!context || document->isClosed())
        return result;
    for (ManagedObject* object : context->executeFetchRequest(FetchRequest(QUFriendEntityName))) {
        if (auto* found = dynamic_cast<QUFriend*>(object); found && !found->isDeleted())
            result.append(found);
    }
    return result;
}

void LibraryDocumentFriendHelper::updateFriendsFromAddressBook()
{
    // Over a copy: a friend whose card is gone may delete itself.
    for (QUFriend* person : friends()) {
        // Asked again at each turn, since the list was taken before the first refresh.
        if (!person->isDeleted())
            person->refreshFromAddressBook();
    }
}

void LibraryDocumentFriendHelper::addressBookDatabaseChangedExternally(const AddressBookChanges& changes)
{
    qCDebug(lcDocument).noquote() << QStringLiteral("The address book changed: cards added %1, changed %2, removed %3")
                                         .arg(listText(changes.inserted), listText(changes.updated),
                                              listText(changes.deleted));
    LibraryDocument* document = libraryDocument();
    if (!document || !document->isOpen() || document->isClosed())
        return;
    // Tests for lists that are absent, not empty: a list that is present but empty takes the
    // detailed way below.
    if (!changes.inserted && !changes.updated && !changes.deleted) {
        updateFriendsFromAddressBook();
        return;
    }

    const QList<QUFriend*> before = friends();
    const QStringList inserted = changes.inserted.value_or(QStringList());
    QSet<QString> known(inserted.cbegin(), inserted.cend());
    for (QUFriend* person : before)
        known.insert(person->addressBookUniqueIDString());

    // A new card of the user's family joins the friends only while every
    // card of the family is already a friend (or new with it): a family
    // member the user removed from the friends is not brought back.
    QSet<QString> defaults;
    const std::optional<QList<Person>> family = QUFriend::defaultFriendAddressBookRecords(addressBook_);
    for (const Person& person : family.value_or(QList<Person>()))
        defaults.insert(person.uniqueId);
    // A subset test. With family A, B, C, friend A and new card C, known is {A, C}; B is missing,
    // so C is not added. Were B a friend too, C would join. An unreadable family (nullopt) adds
    // nobody.
    if (family && known.contains(defaults)) {
        auto* library = dynamic_cast<QULibraryManagedObject*>(document->library());
        for (const QString& uniqueId : inserted) {
            if (defaults.contains(uniqueId))
                QUFriend::friendWithAddressBookUniqueIDString(uniqueId, library);
        }
        document->libraryManagedObjectContext()->processPendingChangesAndSave();
    }

    QSet<QString> changed;
    // Both lists go into one set, so a card named in both refreshes its friend once.
    for (const std::optional<QStringList>* list : {&changes.updated, &changes.deleted}) {
        for (const QString& uniqueId : list->value_or(QStringList()))
            changed.insert(uniqueId);
    }
    if (changed.isEmpty())
        return;
    for (QUFriend* person : friends()) {
        if (!person->isDeleted() && changed.contains(person->addressBookUniqueIDString()))
            person->refreshFromAddressBook();
    }
}
