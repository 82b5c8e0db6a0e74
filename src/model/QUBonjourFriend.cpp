/*
 * Presents a friend's library found on the network, calling one shared, replaceable callback when
 * a media controller is made and comes up empty.
 */
#include "QUBonjourFriend.h"

#include "ArrayController.h"
#include "LocalizedStrings.h"

namespace {

QUBonjourFriend::LibraryWanted& libraryWanted()
{
    // Built on first use and shared by every instance, so setting a new callback replaces the
    // previous one for all friends.
    static QUBonjourFriend::LibraryWanted value;
    return value;
}

}  // namespace

void QUBonjourFriend::setLibraryWanted(LibraryWanted wanted)
{
    libraryWanted() = std::move(wanted);
}

QString QUBonjourFriend::ownerNameOfServiceName(const QString& serviceName)
{
    const qsizetype at = serviceName.indexOf(QLatin1Char('@'));
    // Splits at the first '@': "a@b@c" gives "b@c", while "a@" gives an empty string.
    return at < 0 ? serviceName : serviceName.mid(at + 1);
}

QString QUBonjourFriend::name() const
{
    return QULocalizedString("%1's Library").arg(QUAbstractFriendShelf::name());
}

std::unique_ptr<ArrayController> QUBonjourFriend::makeMediaArrayController()
{
    std::unique_ptr<ArrayController> controller = QUAbstractFriendShelf::makeMediaArrayController();
    // Someone looks at the friend's items: fetch them when there are none.
    if (libraryWanted() && controller && controller->arrangedObjects().isEmpty())
        libraryWanted()(*this);
    return controller;
}
