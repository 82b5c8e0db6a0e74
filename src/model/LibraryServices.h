#pragma once

#include "Calendar.h"

#include <QList>
#include <QString>

#include <optional>

class AddressBook;
class Error;
class ArrayController;
class CalendarStore;
class MailComposer;
class ManagedObject;
class Progress;
class QULibraryManagedObjectContext;
class QUMedia;
class QUMediaDataFetcherHost;
class UndoManager;
class UserInterface;

// Everything the library's model needs of the document that owns it, in
// one place: the undo manager every user change registers with, the way to
// ask or tell the user something, the window's current items, the loans'
// calendar, address book and mail program, the lookup queue and what the
// answers of lookups end in. The document sets its services on the library
// context it owns (QULibraryManagedObjectContext::setServices); model
// objects reach them through their context. Tests pass a recording fake.
//
// Main thread only, except waitUntilCatalogueIsReady().
class LibraryServices {
public:
    virtual ~LibraryServices() = default;

    // ---- The document --------------------------------------------------------
    virtual UndoManager* undoManager() const = 0;
    virtual QULibraryManagedObjectContext* libraryManagedObjectContext() const = 0;
    virtual UserInterface* userInterface() const = 0;
    // A save of the library failed (`error` says why). The document may
    // take the failure over, as it does for a damaged library file, which
    // it offers to repair; true when it did. Saves of the library then stay
    // paused until the document is done with it. False by default: the
    // context shows the failed-save alert.
    virtual bool libraryDidFailToSave(const Error& error)
    {
        (void)error;
        return false;
    }
    // The root shelf of the user's own library; null where there is none.
    virtual ManagedObject* library() const { return nullptr; }
    // The controller of the items the window's current shelf shows; null
    // where no window shows any.
    virtual ArrayController* shelfMediaArrayController() const { return nullptr; }

    // ---- Loans and friends -----------------------------------------------------
    // The store holding the loans calendar; null without one (loans then
    // make no calendar events).
    virtual CalendarStore* loanCalendarStore() { return nullptr; }
    // The loans calendar; nullopt while loans are not kept in the calendar
    // (switched off, or the calendar cannot be had).
    virtual std::optional<Calendar> loanCalendar() { return std::nullopt; }
    // Tells the user that keeping loans in the calendar failed while doing
    // `action` ("saving events"), for `reason`.
    virtual void presentLocalizedCalendarFailure(const QString& action, const QString& reason);
    // The source list shows loan counts and overdue colours.
    virtual void reloadShelfOutline() { }
    // The user's address book and mail program by default.
    virtual AddressBook* addressBook();
    virtual const MailComposer& mailComposer();

    // ---- Lookups -----------------------------------------------------------------
    // The queue the library's lookup jobs run on; null where lookups are
    // not run (the job is then deleted when scheduled).
    virtual QUMediaDataFetcherHost* mediaDataFetcherHost() { return nullptr; }
    // Called on a lookup's worker thread before its first request: returns
    // once the catalogue the lookups ask is reachable (an embedded service
    // may still be starting), or early when `progress` is cancelled.
    // Thread-safe. Returns at once by default.
    virtual void waitUntilCatalogueIsReady(const Progress* progress) { (void)progress; }
    // Puts a new item onto the shelves it was scanned for (lending it when
    // a shelf is a friend's).
    virtual void scanMediumOntoSelectedShelves(QUMedia* medium, const QList<ManagedObject*>& shelves)
    {
        (void)medium;
        (void)shelves;
    }
    // Selects the item in the window and, when asked, reads its title aloud.
    virtual void selectMediumAndReadTitle(QUMedia* medium, bool readTitle)
    {
        (void)medium;
        (void)readTitle;
    }
    // Speaks a short text with a named voice after a delay in seconds.
    virtual void speakString(const QString& text, const QString& voiceName, double delaySeconds)
    {
        (void)text;
        (void)voiceName;
        (void)delaySeconds;
    }
    // Opens the add-by-search sheet with `keywords` typed in.
    virtual void startManualItemCreation(const QString& keywords) { (void)keywords; }
    // Opens the system's date and time settings.
    virtual void openDateAndTimeSettings() { }

    // The address book and mail program of `services`, or the user's
    // standard ones when there are no services.
    static AddressBook* addressBookOf(LibraryServices* services);
    static const MailComposer& mailComposerOf(LibraryServices* services);
};
