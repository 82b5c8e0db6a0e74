#pragma once

#include "Calendar.h"
#include "CalendarEvent.h"
#include "CalendarStore.h"
#include "LibraryDocumentHelper.h"

#include <QDateTime>
#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QString>

#include <optional>

class QULoan;

// Keeps every loan of the library as an all-day event of the "Library
// Loans" calendar, and takes back what the user does to those events in
// another calendar program: a moved event moves the due date, edited notes
// become the loan's notes, a deleted event (or one moved to another
// calendar) ends its loan. The events themselves are made by the loans
// (QULoan::event), which get the calendar from here through the document.
// Switched by the user default "QUSyncWithCalendarStorePreference" (on by
// default): switching it off removes the calendar from the store.
//
// A loan that has no event (no due date, an untitled item, a failed save)
// is kept; and a store that cannot be read, or a calendar whose folder has
// gone, ends no loan and loses no event. Main thread only.
class LibraryDocumentLoanHelper : public LibraryDocumentHelper {
    Q_OBJECT

public:
    // Store metadata of the library.
    static inline const QString LoanCalendarUIDStringKey = QStringLiteral("loanCalendarUIDString");
    static inline const QString LoanCalendarLastObservedDateStampKey =
        QStringLiteral("loanCalendarLastObservedDateStamp");
    // Events this far from today, either way, are looked at by a full
    // reconciliation; events of no loan among them are removed.
    static constexpr int ReconciliationWindowYears = 2;

    // `store` is the calendar store to keep the loans in (not owned); the
    // user's standard one when null.
    explicit LibraryDocumentLoanHelper(CalendarStore* store = nullptr, QObject* parent = nullptr);
    ~LibraryDocumentLoanHelper() override;

    // "Library Loans", translated.
    static QString localizedCalendarName();

    // Starts watching the preference; with it on, the calendar is used at once.
    void setLibraryDocument(LibraryDocument* document) override;
    // While in use: the last-observed stamp is written and the store no
    // longer heard. The calendar stays.
    void invalidate() override;

    bool isUsingCalendarStore() const { return usingCalendarStore_; }
    CalendarStore* calendarStore() const;

    // The loans calendar, found by the uid the library remembers, else
    // adopted by its title, else made (and every loan then asked for its
    // event); nullopt while not in use or when it cannot be had (the user
    // is told why).
    std::optional<Calendar> calendar();

    // The loans of the library: those of the items the user borrowed and
    // those the user made to friends.
    QList<QULoan*> allLoans() const;

    // Compares every loan with the events of the calendar and the events
    // with the loans (see the class comment for what is kept).
    void syncWithCalendarStore();
    // Another program changed events of the store.
    void calendarStoreEventsChanged(const CalendarChanges& changes);

    // Tells the user that keeping loans in the calendar failed while doing
    // `action` (for instance "saving events") for `reason`; the alert's box
    // turns calendar syncing off.
    void presentLocalizedCalendarFailure(const QString& action, const QString& reason);

    // Deleted loans take their events along; new loans get theirs.
    void libraryManagedObjectContextObjectsDidChange(const ObjectChanges& changes) override;

private:
    void useCalendarStore();
    void stopUsingCalendarStore();
    void startListening();
    void stopListening();
    // The calendar the library remembers, when the store has it.
    std::optional<Calendar> existingCalendar() const;
    QString storedCalendarUid() const;
    QDateTime lastObservedDateStamp() const;
    // The moment becomes the last-observed stamp; the library saves when
    // loans changed.
    void saveWithLastObservedDateStampNow();
    // A full reconciliation; turning on may put a new calendar in the
    // place of one that has gone.
    void sync(bool turningOn);
    // False, after logging why, when the store cannot be relied on now: it
    // cannot be read, or the calendar the library remembers has gone (and
    // may come back).
    bool storeCanBeTrusted(const char* what, bool mayReplaceCalendar);
    // The loan follows its event: due date and notes, or its end when the
    // event is in another calendar.
    void updateLoan(QULoan* loan, const std::optional<CalendarEvent>& event);
    void removeLoan(QULoan* loan);
    void removeEventForLoan(QULoan* loan);
    // A full reconciliation once the change being announced is handled.
    void scheduleSync();

    QPointer<CalendarStore> store_;
    bool usingCalendarStore_ = false;
    bool syncing_ = false;
    bool syncScheduled_ = false;
    bool failureShownWhileSyncing_ = false;
    QMetaObject::Connection storeConnection_;
    QMetaObject::Connection preferenceConnection_;
};
