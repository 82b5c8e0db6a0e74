#pragma once

#include "QUAbstractFriendShelf.h"
#include "QUBonjourShelvesHeaderShelf.h"

#include <functional>

// A library another computer nearby shares on the local network. Its items
// and shelves are copies merged from the owner's dump; it lives in the
// in-memory context of the nearby libraries, under the SHARED header, and
// goes when the owner stops sharing or leaves. Nothing in it is the user's
// to change. Its stored name is the owner's name.
class QUBonjourFriend : public QUAbstractFriendShelf {
public:
    // Told when someone looks at a friend whose library is not here yet;
    // the sharing layer installs it and fetches the library.
    using LibraryWanted = std::function<void(QUBonjourFriend& friendShelf)>;

    static QString classEntityName() { return QUBonjourFriendEntityName; }
    static QString superentityName() { return QUAbstractFriendShelfEntityName; }
    static LibraryModel::EntityClass entityClass() { return subentityClass<QUBonjourFriend>(); }
    static void setLibraryWanted(LibraryWanted wanted);

    // The owner's name in a service's name: what follows its first "@",
    // the whole name when it has none.
    static QString ownerNameOfServiceName(const QString& serviceName);

    // "<owner>'s Library".
    QString name() const override;
    bool isEditable() const override { return false; }
    bool isDeletableByUser() const override { return false; }
    bool canInsertNewMedia() const override { return false; }
    bool isLeaf() const override { return false; }

protected:
    std::unique_ptr<ArrayController> makeMediaArrayController() override;
};
