#pragma once

#include "AddressBook.h"
#include "LibraryDocumentHelper.h"

#include <QList>
#include <QMetaObject>
#include <QPointer>

class QUFriend;

// Keeps the friends (the shelves under FRIENDS, each tied to a card of the
// user's address book) in step with what other programs change in the
// address book: changed or removed cards refresh their friends, and a new
// card of the user's family becomes a friend once the whole family is
// known.
class LibraryDocumentFriendHelper : public LibraryDocumentHelper {
    Q_OBJECT

public:
    explicit LibraryDocumentFriendHelper(QObject* parent = nullptr);
    ~LibraryDocumentFriendHelper() override;

    // Starts hearing the address book the document's friends read.
    void setLibraryDocument(LibraryDocument* document) override;

    // Another program changed the address book.
    void addressBookDatabaseChangedExternally(const AddressBookChanges& changes);
    // Every friend reads its card again.
    void updateFriendsFromAddressBook();

    // The document's friends, as they are now.
    QList<QUFriend*> friends() const;

private:
    void stopObserving();

    QPointer<AddressBook> addressBook_;
    QMetaObject::Connection connection_;
};
