/*
 * Answers which address book and mail program loans use: a document that also derives from
 * QULoanDocumentServices decides through its virtual methods, while a null document or one without
 * that base gets the shared address book and one process-wide composer.
 */
#include "QULoanDocumentServices.h"

#include "AddressBook.h"
#include "LibraryDocumentInterface.h"
#include "MailComposer.h"

namespace {

const MailComposer& standardMailComposer()
{
    static const MailComposer composer;
    return composer;
}

}  // namespace

AddressBook* QULoanDocumentServices::addressBook()
{
    return &AddressBook::shared();
}

const MailComposer& QULoanDocumentServices::mailComposer()
{
    return standardMailComposer();
}

QULoanDocumentServices* QULoanDocumentServices::of(LibraryDocumentInterface* document)
{
    // A cross-cast between two bases of the document's class; a null document gives null.
    return dynamic_cast<QULoanDocumentServices*>(document);
}

AddressBook* QULoanDocumentServices::addressBookOf(LibraryDocumentInterface* document)
{
    QULoanDocumentServices* services = of(document);
    return services ? services->addressBook() : &AddressBook::shared();
}

const MailComposer& QULoanDocumentServices::mailComposerOf(LibraryDocumentInterface* document)
{
    QULoanDocumentServices* services = of(document);
    return services ? services->mailComposer() : standardMailComposer();
}
