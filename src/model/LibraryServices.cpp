/*
 * Supplies the fallback address book and mail composer. Both static lookups accept null services
 * and then use the same two objects as the defaults.
 */
#include "LibraryServices.h"

#include "AddressBook.h"
#include "MailComposer.h"

namespace {

const MailComposer& standardMailComposer()
{
    // Built on first use and kept until exit, so returned references stay valid.
    static const MailComposer composer;
    return composer;
}

}  // namespace

void LibraryServices::presentLocalizedCalendarFailure(const QString& action, const QString& reason)
{
    (void)action;
    (void)reason;
}

AddressBook* LibraryServices::addressBook()
{
    return &AddressBook::shared();
}

const MailComposer& LibraryServices::mailComposer()
{
    return standardMailComposer();
}

AddressBook* LibraryServices::addressBookOf(LibraryServices* services)
{
    return services ? services->addressBook() : &AddressBook::shared();
}

const MailComposer& LibraryServices::mailComposerOf(LibraryServices* services)
{
    return services ? services->mailComposer() : standardMailComposer();
}
