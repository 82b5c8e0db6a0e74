/*
 * Mirrors the loans of one document into a calendar and takes outside edits back. The preference
 * switches this on and off; turning on runs a full reconciliation and then listens to the store.
 * Changes in the context push loans out as events, changes in the store pull events into loans,
 * and the full pass does both, using a last-observed stamp in the library's metadata to tell which
 * events are news. The syncing_ flag keeps passes from nesting. Before a pass takes a missing
 * event or calendar at face value, storeCanBeTrusted must agree.
 */
#include "LibraryDocumentLoanHelper.h"

#include "DocumentLogging.h"
#include "EntityDescription.h"
#include "FetchRequest.h"
#include "LibraryDocument.h"
#include "LocalizedStrings.h"
#include "QUFriend.h"
#include "QULibraryManagedObjectContext.h"
#include "QULoan.h"
#include "UserDefaults.h"
#include "UserInterface.h"
#include "VariantValues.h"

#include <QColor>
#include <QDebug>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSet>
#include <QTimer>

namespace {

const QString CalendarNotes = QStringLiteral("Quindle Library Loans - Do not delete!");

// Empty for a loan that has no event on record; callers test for that before they look anything
// up.
QString eventUid(const QULoan* loan)
{
    return loan->valueForKey(QULoanCalendarStoreUniqueIDStringAttributeKey).toString();
}

// The reason of a failure as the alert tells it.
QString reasonOf(const Error& error)
{
    return error.localizedDescription();
}

// Separates an event that is gone from a lookup that failed, which is what decides whether a loan
// may end. Error codes have meaning only within their domain, so both are compared.
bool isNoSuchEvent(const Error& error)
{
    return error.domain() == CalendarStore::ErrorDomain && error.code() == CalendarStore::NoSuchEventError;
}

}  // namespace

LibraryDocumentLoanHelper::LibraryDocumentLoanHelper(CalendarStore* store, QObject* parent)
    : LibraryDocumentHelper(parent), store_(store ? store : &CalendarStore::defaultStore())
{
    // The calendar switch is registered (on) with the loan's defaults.
    QULoan::registerDefaults();
}

LibraryDocumentLoanHelper::~LibraryDocumentLoanHelper()
{
    // Only the connections go here. The last-observed stamp is written by invalidate(); without
    // that call it stays as it was, and later passes compare from the older moment.
    stopListening();
    disconnect(preferenceConnection_);
}

QString LibraryDocumentLoanHelper::localizedCalendarName()
{
    return QULocalizedString("Library Loans");
}

CalendarStore* LibraryDocumentLoanHelper::calendarStore() const
{
    return store_;
}

void LibraryDocumentLoanHelper::setLibraryDocument(LibraryDocument* document)
{
    // The observer for the earlier document goes first, otherwise one change of the preference
    // would run two of them.
    disconnect(preferenceConnection_);
    preferenceConnection_ = {};
    LibraryDocumentHelper::setLibraryDocument(document);
    if (!document)
        return;
    const auto follow = [this] {
        if (UserDefaults::standard().boolForKey(QUSyncWithCalendarStorePreferenceName))
            useCalendarStore();
        else
            stopUsingCalendarStore();
    };
    preferenceConnection_ = UserDefaults::standard().observe(QUSyncWithCalendarStorePreferenceName, this, follow);
    // The observer serves later changes; this call applies the present value. On a fresh helper
    // with the preference off it does nothing, because stopUsingCalendarStore() returns while
    // usingCalendarStore_ is false, so opening a library removes no calendar.
    follow();
}

void LibraryDocumentLoanHelper::invalidate()
{
    disconnect(preferenceConnection_);
    preferenceConnection_ = {};
    if (usingCalendarStore_) {
        LibraryDocument* document = libraryDocument();
        QULibraryManagedObjectContext* context = document ? document->libraryManagedObjectContext() : nullptr;
        // Written now: the document has saved for the last time already.
        if (context && !document->isDamaged())
            context->setObjectForMetadataKey(QDateTime::currentDateTimeUtc(), LoanCalendarLastObservedDateStampKey);
        stopListening();
        usingCalendarStore_ = false;
    }
    // Comes last because the stamp above needs the document, which the base lets go of through
    // setLibraryDocument(nullptr).
    LibraryDocumentHelper::invalidate();
}

// ---- On and off ---------------------------------------------------------------

void LibraryDocumentLoanHelper::useCalendarStore()
{
    LibraryDocument* document = libraryDocument();
    // A library only read here belongs to another copy of the program,
    // which keeps its calendar.
    if (usingCalendarStore_ || !document || !document->libraryManagedObjectContext() || document->isReadOnly()
        || !store_)
        return;
    // Must be set before the pass: sync() and calendar() both return at once while it is false.
    usingCalendarStore_ = true;
    sync(true);
    startListening();
}

void LibraryDocumentLoanHelper::stopUsingCalendarStore()
{
    if (!usingCalendarStore_)
        return;
    // Cleared before the calendar is removed, so whatever the removal sets off finds the helper
    // out of use and ends no loan. The remembered uid stays in the metadata; turning on again
    // passes true to sync(), which lets a new calendar take the place of the missing one.
    usingCalendarStore_ = false;
    stopListening();
    const std::optional<Calendar> existing = existingCalendar();
    if (!existing)
        return;
    Error error;
    if (!store_->removeCalendar(existing->uid, &error)) {
        if (LibraryDocument* document = libraryDocument())
            document->presentError(error);
    }
}

void LibraryDocumentLoanHelper::startListening()
{
    // A second connection would handle the same change twice.
    stopListening();
    if (store_)
        storeConnection_ = connect(store_, &CalendarStore::eventsChangedExternally, this,
                                   &LibraryDocumentLoanHelper::calendarStoreEventsChanged);
}

void LibraryDocumentLoanHelper::stopListening()
{
    disconnect(storeConnection_);
    storeConnection_ = {};
}

// ---- The calendar -------------------------------------------------------------

QString LibraryDocumentLoanHelper::storedCalendarUid() const
{
    LibraryDocument* document = libraryDocument();
    QULibraryManagedObjectContext* context = document ? document->libraryManagedObjectContext() : nullptr;
    return context ? context->objectForMetadataKey(LoanCalendarUIDStringKey).toString() : QString();
}

// Only looks: unlike calendar() it neither adopts nor makes one, so it also serves when syncing is
// being turned off. A remembered uid that the store no longer knows gives nullopt.
std::optional<Calendar> LibraryDocumentLoanHelper::existingCalendar() const
{
    const QString uid = storedCalendarUid();
    if (uid.isEmpty() || !store_)
        return std::nullopt;
    return store_->calendarWithUid(uid);
}

std::optional<Calendar> LibraryDocumentLoanHelper::calendar()
{
    LibraryDocument* document = libraryDocument();
    QULibraryManagedObjectContext* context = document ? document->libraryManagedObjectContext() : nullptr;
    if (!usingCalendarStore_ || !context || !store_)
        return std::nullopt;
    if (std::optional<Calendar> existing = existingCalendar())
        return existing;
    // A store that is there but cannot be read may hold the calendar: a
    // second one beside it would split the loans.
    if (!store_->isAvailable() && QFileInfo::exists(store_->folder()))
        return std::nullopt;
    // The uid found by title is remembered, so later calls find the calendar by uid even if its
    // title changes.
    if (std::optional<Calendar> adopted = store_->calendarWithTitle(localizedCalendarName())) {
        context->setMetadataValue(adopted->uid, LoanCalendarUIDStringKey);
        return adopted;
    }
    Calendar made;
    made.title = localizedCalendarName();
    made.notes = CalendarNotes;
    made.color = QColor::fromRgbF(0.25f, 0.14f, 0.0f, 1.0f);
    Error error;
    // On failure no uid is remembered, so the next call tries again from the start.
    if (!store_->saveCalendar(made, &error)) {
        presentLocalizedCalendarFailure(QULocalizedString("saving a new calendar"), reasonOf(error));
        return std::nullopt;
    }
    // Kept with the library's next save; a calendar of this title is
    // adopted again should the program stop before.
    context->setMetadataValue(made.uid, LoanCalendarUIDStringKey);
    // Every loan gets its event in the new calendar.
    CalendarStore::Batch batch(*store_);
    // The uid has to be in the metadata before this loop. The loans ask for their calendar here
    // again, and that inner call then returns the existing one instead of making another.
    for (QULoan* loan : allLoans()) {
        if (!loan->isDeleted())
            loan->event();
    }
    return made;
}

QList<QULoan*> LibraryDocumentLoanHelper::allLoans() const
{
    QList<QULoan*> loans;
    LibraryDocument* document = libraryDocument();
    QULibraryManagedObjectContext* context = document ? document->libraryManagedObjectContext() : nullptr;
    if (!context || document->isClosed())
        return loans;
    // Keeps a loan that is reached through more than one borrower from being listed twice.
    QSet<const ManagedObject*> seen;
    const auto addLoansOf = [&](const ManagedObject* borrower) {
        // The relationship is looked up in the entity first, so an object whose entity has no
        // loans is skipped rather than asked for them.
        if (!borrower || borrower->isDeleted() || !borrower->entity()
            || !borrower->entity()->relationshipNamed(QULibraryLoansRelationshipKey))
            return;
        for (ManagedObject* object : borrower->toMany(QULibraryLoansRelationshipKey)) {
            auto* loan = dynamic_cast<QULoan*>(object);
            if (loan && !loan->isDeleted() && !seen.contains(loan)) {
                seen.insert(loan);
                loans.append(loan);
            }
        }
    };
    // The items the user borrowed are lent to the user's own library.
    addLoansOf(document->library());
    for (const ManagedObject* person : context->executeFetchRequest(FetchRequest(QUFriendEntityName)))
        addLoansOf(person);
    return loans;
}

QDateTime LibraryDocumentLoanHelper::lastObservedDateStamp() const
{
    LibraryDocument* document = libraryDocument();
    QULibraryManagedObjectContext* context = document ? document->libraryManagedObjectContext() : nullptr;
    const QVariant value = context ? context->objectForMetadataKey(LoanCalendarLastObservedDateStampKey) : QVariant();
    // A library never observed gives an invalid time, which sync() takes to mean that the events
    // in the calendar win over their loans.
    return VariantValues::isNil(value) ? QDateTime() : value.toDateTime();
}

void LibraryDocumentLoanHelper::saveWithLastObservedDateStampNow()
{
    LibraryDocument* document = libraryDocument();
    QULibraryManagedObjectContext* context = document ? document->libraryManagedObjectContext() : nullptr;
    if (!context)
        return;
    // The stamp goes with the library's next save: a look at the calendar
    // that changed no loan writes nothing (the library may be found damaged
    // moments after it opened, and a damaged file is kept as it was).
    context->setMetadataValue(QDateTime::currentDateTimeUtc(), LoanCalendarLastObservedDateStampKey);
    // Pending edits are processed before hasChanges() is asked, so that loans altered by the pass
    // just finished count. This also announces them to the change hook below.
    context->processPendingChanges();
    if (context->hasChanges())
        context->processPendingChangesAndSave();
}

bool LibraryDocumentLoanHelper::storeCanBeTrusted(const char* what, bool mayReplaceCalendar)
{
    if (!store_)
        return false;
    Error error;
    const bool readable = store_->isAvailable(&error);
    // A folder that does not exist passes this test: a library with no remembered calendar may
    // still go on and have one made. A folder that exists but cannot be read stops the caller,
    // even when mayReplaceCalendar is true.
    if (!readable && QFileInfo::exists(store_->folder())) {
        qCWarning(lcDocument).noquote() << QStringLiteral("Loans calendar: %1 waits, the calendar store cannot be "
                                                          "read: %2")
                                               .arg(QLatin1String(what), error.plainDescription());
        return false;
    }
    const QString uid = storedCalendarUid();
    // With a uid remembered, the folder gone and mayReplaceCalendar false, all three conditions
    // fail and the caller waits. With no uid remembered there is no earlier calendar to lose, so
    // the answer is true.
    if (uid.isEmpty() || mayReplaceCalendar || (readable && store_->calendarWithUid(uid)))
        return true;
    // The calendar's folder went away, perhaps only for a moment (a sync
    // program replacing it): its events are not taken as deleted, nor is
    // another calendar put in its place. A loan that wants its event makes
    // the calendar again if it stays away.
    qCWarning(lcDocument).noquote()
        << QStringLiteral("Loans calendar: %1 waits, the calendar %2 has gone from %3; every loan is kept")
               .arg(QLatin1String(what), uid, store_->folder());
    return false;
}

// ---- Reconciliation -------------------------------------------------------------

void LibraryDocumentLoanHelper::syncWithCalendarStore()
{
    sync(false);
}

void LibraryDocumentLoanHelper::sync(bool turningOn)
{
    LibraryDocument* document = libraryDocument();
    QULibraryManagedObjectContext* context = document ? document->libraryManagedObjectContext() : nullptr;
    if (!usingCalendarStore_ || syncing_ || !context || !store_ || document->isClosed())
        return;
    syncing_ = true;
    // Lets a new pass show one alert again, whatever the pass before it did.
    failureShownWhileSyncing_ = false;
    const auto reset = qScopeGuard([this] { syncing_ = false; });
    // Declared after the guard and therefore destroyed before it: the batch ends while syncing_ is
    // still true.
    CalendarStore::Batch batch(*store_);
    if (!storeCanBeTrusted("reconciliation", turningOn))
        return;
    const std::optional<Calendar> loansCalendar = calendar();
    if (!loansCalendar)
        return;

    const QDateTime now = QDateTime::currentDateTime();
    Error error;
    const QList<CalendarEvent> inWindow =
        store_->events(now.addYears(-ReconciliationWindowYears), now.addYears(ReconciliationWindowYears),
                       {loansCalendar->uid}, &error);
    // Without a full list nothing is compared. Like the other early returns, this one leaves the
    // stamp alone, so the next pass meets the same changes again.
    if (error)
        return;
    // Starts with the uids of all events found in the window, and the loop strikes out those that
    // a loan holds. With events a, b, c and loans holding a and b, c is left and is removed. An
    // event three years ahead was not fetched, so it is not touched.
    QSet<QString> unclaimed;
    for (const CalendarEvent& event : inWindow)
        unclaimed.insert(event.uid);

    const QDateTime lastObserved = lastObservedDateStamp();
    for (QULoan* loan : allLoans()) {
        // The user may turn syncing off from a failure alert on the way.
        if (!usingCalendarStore_)
            return;
        if (loan->isDeleted())
            continue;
        std::optional<CalendarEvent> event;
        // Looked up by uid in the store, not in the list above, so an event outside the window or
        // moved to another calendar is still found.
        if (const QString uid = eventUid(loan); !uid.isEmpty()) {
            Error lookup;
            event = store_->eventWithUid(uid, &lookup);
            if (!event && !isNoSuchEvent(lookup)) {
                // The event may be in a file that cannot be read: nothing
                // is ended or removed on a guess.
                qCWarning(lcDocument).noquote()
                    << QStringLiteral("Loans calendar: reconciliation stops, the event %1 cannot be looked up: %2")
                           .arg(uid, lookup.plainDescription());
                return;
            }
        }
        // Made when missing, where the loan has what an event needs.
        if (!event)
            event = loan->event();
        // Without an event (no due date, an untitled item, a save that
        // failed) the loan stays as it is.
        if (!event)
            continue;
        // The event was moved to another calendar, which ends the loan. Its uid needs no striking
        // out, as only events of the loans calendar were listed.
        if (event->calendarUid != loansCalendar->uid) {
            removeLoan(loan);
            continue;
        }
        // Only an event stamped after the last look overwrites its loan. With a last look at
        // 10:00, an event stamped 10:15 is taken over, while one stamped 9:30 leaves the loan's
        // own values in place.
        if (!lastObserved.isValid() || event->dateStamp > lastObserved)
            updateLoan(loan, event);
        unclaimed.remove(event->uid);
    }
    // Events of the loans calendar that belong to no loan.
    for (const QString& uid : std::as_const(unclaimed)) {
        // A failed removal raises no alert; the event is still without a loan at the next full
        // pass, which tries again.
        Error ignored;
        store_->removeEvent(uid, &ignored);
    }
    saveWithLastObservedDateStampNow();
}

// Puts the pass off until control returns to the event loop, since the context is still announcing
// its changes when this is called. The flag merges requests: three loans deleted together lead to
// one pass.
void LibraryDocumentLoanHelper::scheduleSync()
{
    if (syncScheduled_)
        return;
    syncScheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the pass, so that a request made during it can schedule another.
        syncScheduled_ = false;
        syncWithCalendarStore();
    });
}

void LibraryDocumentLoanHelper::calendarStoreEventsChanged(const CalendarChanges& changes)
{
    LibraryDocument* document = libraryDocument();
    QULibraryManagedObjectContext* context = document ? document->libraryManagedObjectContext() : nullptr;
    if (!usingCalendarStore_ || syncing_ || !context || !store_ || document->isClosed())
        return;
    CalendarStore::Batch batch(*store_);
    if (!storeCanBeTrusted("taking outside changes", false))
        return;
    // storeCanBeTrusted has just agreed with replacing not allowed, so a calendar missing here was
    // most likely never remembered. In that case, or when the change gives no details, only a full
    // pass can tell what to do.
    if (!existingCalendar() || (!changes.inserted && !changes.updated && !changes.deleted)) {
        syncWithCalendarStore();
        return;
    }
    // An absent list counts as an empty one. Inserted events are not followed here; one that
    // belongs to no loan waits for a full pass.
    const QStringList deletedList = changes.deleted.value_or(QStringList());
    const QStringList updatedList = changes.updated.value_or(QStringList());
    const QSet<QString> deleted(deletedList.cbegin(), deletedList.cend());
    const QSet<QString> updated(updatedList.cbegin(), updatedList.cend());
    for (QULoan* loan : allLoans()) {
        if (!usingCalendarStore_)
            return;
        const QString uid = eventUid(loan);
        if (uid.isEmpty() || loan->isDeleted() || (!deleted.contains(uid) && !updated.contains(uid)))
            continue;
        Error lookup;
        // The store is asked for the event as it is now. One listed as deleted but present again
        // is treated as an update, and the loan ends only if the list and the lookup both say the
        // event is gone. Stamps are not compared here, because the change itself names the event
        // as news.
        const std::optional<CalendarEvent> event = store_->eventWithUid(uid, &lookup);
        if (event)
            updateLoan(loan, event);
        else if (isNoSuchEvent(lookup) && deleted.contains(uid))
            removeLoan(loan);
        // Anything else cannot be told now: the loan stays.
    }
    saveWithLastObservedDateStampNow();
}

void LibraryDocumentLoanHelper::updateLoan(QULoan* loan, const std::optional<CalendarEvent>& event)
{
    if (!event)
        return;
    // Checked here too, because the path for outside changes calls this without comparing
    // calendars first.
    if (event->calendarUid != storedCalendarUid()) {
        removeLoan(loan);
        return;
    }
    // An event without a valid start clears the loan's due date; when neither side has a date
    // there is nothing to set.
    if (event->startDate.isValid() || loan->dueDate().isValid())
        loan->setDueDate(event->startDate);
    const QString notes = loan->notes();
    // Written only when the texts differ, so equal notes leave the loan untouched.
    if ((!notes.isEmpty() || !event->notes.isEmpty()) && notes != event->notes)
        loan->setNotes(event->notes);
}

void LibraryDocumentLoanHelper::removeLoan(QULoan* loan)
{
    LibraryDocument* document = libraryDocument();
    QULibraryManagedObjectContext* context = document ? document->libraryManagedObjectContext() : nullptr;
    // Makes a second call for the same loan harmless.
    if (!context || loan->isDeleted())
        return;
    qCDebug(lcDocument).noquote()
        << QStringLiteral("Loans calendar: the event of loan %1 is gone, the loan ends").arg(loan->uuidString());
    // Without its uid the change hook does not look for the event again.
    loan->setValueForKey(QVariant(), QULoanCalendarStoreUniqueIDStringAttributeKey);
    // The deletion is written out by the save that closes a pass, not here.
    context->deleteObject(loan);
}

void LibraryDocumentLoanHelper::removeEventForLoan(QULoan* loan)
{
    const QString uid = eventUid(loan);
    if (uid.isEmpty() || !store_)
        return;
    Error error;
    // If the event is already gone, a full pass is scheduled to bring both sides in line. After
    // any other lookup error the event is left where it is, without an alert.
    if (!store_->eventWithUid(uid, &error)) {
        if (isNoSuchEvent(error))
            scheduleSync();
        return;
    }
    if (!store_->removeEvent(uid, &error))
        presentLocalizedCalendarFailure(QULocalizedString("removing events"), reasonOf(error));
}

void LibraryDocumentLoanHelper::libraryManagedObjectContextObjectsDidChange(const ObjectChanges& changes)
{
    if (!usingCalendarStore_ || !store_)
        return;
    CalendarStore::Batch batch(*store_);
    bool endedWithoutEvent = false;
    // Deleted loans are handled before new ones, so old events are dealt with before others are
    // made.
    for (ManagedObject* object : changes.deleted) {
        auto* loan = dynamic_cast<QULoan*>(object);
        if (!loan)
            continue;
        if (eventUid(loan).isEmpty())
            endedWithoutEvent = true;
        else
            removeEventForLoan(loan);
    }
    // A loan that ended without a uid does not say which event was its own, so a full pass looks
    // for leftovers. While a pass is running none is asked for, as that pass makes the same
    // comparison.
    if (endedWithoutEvent && !syncing_)
        scheduleSync();
    for (ManagedObject* object : changes.inserted) {
        // Called for its effect: asking a loan for its event makes the event when it is missing.
        if (auto* loan = dynamic_cast<QULoan*>(object); loan && !loan->isDeleted())
            loan->event();
    }
}

// ---- Failures -------------------------------------------------------------------

void LibraryDocumentLoanHelper::presentLocalizedCalendarFailure(const QString& action, const QString& reason)
{
    const QString because = reason.isEmpty() ? QULocalizedString("The error was not explained.") : reason;
    qCWarning(lcDocument).noquote() << QStringLiteral("Loans calendar: failed %1: %2").arg(action, because);
    LibraryDocument* document = libraryDocument();
    UserInterface* userInterface = document ? document->userInterface() : nullptr;
    // One pass over every loan meets the same failure for each: the user
    // hears of it once.
    if (!userInterface || (syncing_ && failureShownWhileSyncing_))
        return;
    // Set before the alert opens. Within a pass the first failure turns it true and later ones are
    // only logged; outside a pass syncing_ is false, so it stays false and each failure is shown.
    failureShownWhileSyncing_ = syncing_;
    const QString message = LocalizedStrings::stringWithFormat(
        QULocalizedString("Unable to sync loans with %@ calendar."), {localizedCalendarName()});
    // The numbered placeholders let a translation put the action and the reason in another order.
    const QString information = LocalizedStrings::stringWithFormat(
        QULocalizedString("An error occured while %1$@. (%2$@) This may be a fluke, in which case calendar syncing "
                          "will occur later. If you are seeing this message a lot, there may be something wrong "
                          "with your account's calendar database. Try running iCal to make sure everything is OK. "
                          "You can also permanently disable calendar syncing to supress this warning."),
        {action, because});
    bool disable = false;
    userInterface->alertWithCheckBox(UserInterface::AlertStyle::Warning, message, information,
                                     {QULocalizedString("OK")}, QULocalizedString("Disable iCal syncing"), &disable);
    // Goes through the preference rather than calling stopUsingCalendarStore() directly, so the
    // observer set in setLibraryDocument() does the switching off. Loops over the loans therefore
    // check usingCalendarStore_ at each turn.
    if (disable)
        UserDefaults::standard().setBool(QUSyncWithCalendarStorePreferenceName, false);
}
