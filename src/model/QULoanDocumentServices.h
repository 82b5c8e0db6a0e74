#pragma once

#include "Calendar.h"

#include <QString>

#include <optional>

class AddressBook;
class LibraryDocumentInterface;
class CalendarStore;
class MailComposer;

// What loans and friends need of the document beyond LibraryDocumentInterface:
// the calendar that mirrors due dates, the address book, the mail program,
// and the source list that shows counts and overdue colours. A document
// provides it by deriving from this class as well; the model finds it with
// a cross-cast. Without it loans make no calendar events and the address
// book and mail program are the user's standard ones.
class QULoanDocumentServices {
public:
    virtual ~QULoanDocumentServices() = default;

    // The store holding the loans calendar.
    virtual CalendarStore* loanCalendarStore() = 0;
    // The loans calendar; nullopt while loans are not kept in the calendar
    // (switched off, or the calendar cannot be had).
    virtual std::optional<Calendar> loanCalendar() = 0;
    // Tells the user that keeping loans in the calendar failed while doing
    // `action` ("saving events"), for `reason`.
    virtual void presentLocalizedCalendarFailure(const QString& action, const QString& reason) = 0;

    // The source list shows loan counts and overdue colours.
    virtual void reloadShelfOutline() {}

    virtual AddressBook* addressBook();
    virtual const MailComposer& mailComposer();

    // The services of `document`, or null when it provides none.
    static QULoanDocumentServices* of(LibraryDocumentInterface* document);
    // Those of `document`, or the user's standard ones.
    static AddressBook* addressBookOf(LibraryDocumentInterface* document);
    static const MailComposer& mailComposerOf(LibraryDocumentInterface* document);
};
