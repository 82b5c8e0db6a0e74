#pragma once

#include "CalendarEvent.h"
#include "Error.h"
#include "LibraryModel.h"
#include "QUAbstractManagedObject.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTimeZone>

#include <functional>
#include <optional>

class LibraryServices;

inline const QString QULoanEntityName = QStringLiteral("Loan");

inline const QString QULoanDueDateAttributeKey = QStringLiteral("dueDate");
inline const QString QULoanNotesAttributeKey = QStringLiteral("notes");
inline const QString QULoanRemindBeforeDaysAttributeKey = QStringLiteral("remindBeforeDays");
inline const QString QULoanSentReminderAttributeKey = QStringLiteral("sentReminder");
// Spelled so in stored libraries.
inline const QString QULoanAdditionalCalendarInfoAttributeKey = QStringLiteral("addtionalCalendarInfo");
inline const QString QULoanCalendarStoreUniqueIDStringAttributeKey = QStringLiteral("calendarStoreUniqueIDString");
// When the item went out; stored from "Library 5" on. Loans made before
// that, and loans read from files that never recorded it, have none.
inline const QString QULoanLentDateAttributeKey = QStringLiteral("lentDate");

// The loan's side of its item and borrower, and their sides of the loan.
inline const QString QULoanMediumRelationshipKey = QStringLiteral("medium");
inline const QString QULoanBorrowerRelationshipKey = QStringLiteral("borrower");
inline const QString QUMediaLoanRelationshipKey = QStringLiteral("loan");
inline const QString QULibraryLoansRelationshipKey = QStringLiteral("loans");

// Derived keys.
inline const QString QULoanMediumUUIDStringKey = QStringLiteral("mediumUUIDString");
inline const QString QULoanBorrowerUUIDStringKey = QStringLiteral("borrowerUUIDString");
inline const QString QULoanCalendarDueDateKey = QStringLiteral("calendarDueDate");
inline const QString QULoanDaysOverdueKey = QStringLiteral("daysOverdue");
inline const QString QULoanIsReminderDueKey = QStringLiteral("isReminderDue");
inline const QString QULoanDescriptiveStringKey = QStringLiteral("descriptiveString");

inline const QString QULoanDefaultLoanPeriodDaysPreferenceName =
    QStringLiteral("QULoanDefaultLoanPeriodDaysPreference");
// Whether loans are kept as events of the user's calendar.
inline const QString QUSyncWithCalendarStorePreferenceName = QStringLiteral("QUSyncWithCalendarStorePreference");

// The file name the reminder mail attaches the loan's calendar text as.
inline const QString QULoanReminderAttachmentFileName = QStringLiteral("Library.ics");

// One item out with a borrower until a due date: the user's item lent to a
// friend, or a friend's item the user borrowed (then the borrower is the
// user's own library). The due date can be mirrored as an all-day event of
// the loans calendar, and the borrower can be sent a reminder mail with the
// loan as an iCalendar attachment.
class QULoan : public QUAbstractManagedObject {
public:
    using ReminderCompletion = std::function<void(bool handedOver, const Error& error)>;

    QULoan();
    ~QULoan() override;

    static QString classEntityName() { return QULoanEntityName; }
    static QString pluralApplescriptContainerObjectiveCAttributeKey() { return QStringLiteral("loansForAppleScript"); }
    static LibraryModel::EntityClass entityClass();
    // "Loan" with both sides of its relationships to the item ("loan") and
    // to the library root shelf ("loans"); after both in the model's table.
    static void defineEntity(ManagedObjectModel& model);
    static void registerBehaviour(ManagedObjectModel& model);
    // Adds the lent date to the loan entity (models from "Library 5" on).
    static LibraryModel::EntityClass lentDateEntityClass();
    // Registers the loan period default (7 days) and the calendar switch
    // (on) in the standard user defaults; done on first use of the class.
    static void registerDefaults();

    static QString appleScriptClassName() { return QStringLiteral("loan"); }
    static quint32 appleScriptClassCode();

    bool isDeletableByUser() const override { return true; }

    // Lends `medium` to `borrower` (the new loan is lent now), lends it on
    // to another borrower, or, when `borrower` is the item's own root
    // shelf, checks it in. Answers
    // the item's loan afterwards (nil after a check-in or without an item
    // or borrower). With undo, one undo step brings back the state before,
    // a loan the item had before a re-lend included. Not saved.
    static QULoan* loanWithMedium(QUAbstractManagedObject* medium, QUAbstractManagedObject* borrower, bool withUndo);

    // Scripting of the library root shelf's loans: sorted the default
    // way; removal asks the loan at `index` to delete itself (nothing when
    // out of range) and saves; look-up by object-ID string.
    static QList<QULoan*> loansForAppleScript(const ManagedObject& library);
    static bool removeFromLoansForAppleScriptAtIndex(const ManagedObject& library, qsizetype index);
    static QULoan* valueInLoansForAppleScriptWithUniqueID(const ManagedObject& library, const QString& uniqueID);

    // The base re-insertion, then a save.
    static QULoan* insertManagedObjectWithAttributeDictionary(const QVariantMap& record, LibraryServices* document);

    static QList<SortDescriptor> defaultSortDescriptors();

    QUAbstractManagedObject* medium() const;
    QUAbstractManagedObject* borrower() const;
    QString mediumUUIDString() const;
    QString borrowerUUIDString() const;
    void setMediumUUIDString(const QString& uuidString);
    void setBorrowerUUIDString(const QString& uuidString);

    QDateTime dueDate() const;
    // When the item went out; invalid when not known (see the key above).
    QDateTime lentDate() const;
    // Stores `date` (invalid clears it); nothing where the model has no
    // lent date.
    void setLentDate(const QDateTime& date);
    // Stores midnight of the date's day in the loan time zone (nothing
    // happens within 10 seconds of the stored date), clears sentReminder
    // and moves the calendar event along.
    void setDueDate(const QDateTime& date);
    QString notes() const;
    // Stores the notes and copies them into the calendar event.
    void setNotes(const QString& notes);
    bool sentReminder() const;
    qint64 remindBeforeDays() const;

    // The process's local time zone, taken once.
    static const QTimeZone& loanTimeZone();
    // The due day in the loan time zone; null without a due date.
    QDate calendarDueDate() const;
    // Days past the due day (negative before it, 0 on it).
    qint64 daysOverdue() const;
    bool isReminderDue() const;
    // "This Book is currently checked out by Ann.\nIt is due back on May 2nd."
    QString descriptiveString() const;
    // Day of month with its English ordinal suffix ("st", "nd", "rd", "th").
    static QString ordinalSuffix(int dayOfMonth);

    // The loan's event in the loans calendar, made when it has none and
    // the loan has a due date and its item a title; nullopt while loans
    // are not kept in the calendar.
    std::optional<CalendarEvent> event();

    // The loan as an iCalendar document (CRLF lines folded at 75 octets).
    // `withOrganizer` adds the user as organizer, as a sent reminder does.
    QByteArray iCalendarText(bool withOrganizer) const;
    QByteArray iCalendarText() const { return iCalendarText(sentReminder()); }

    // Hands the borrower a reminder mail with the loan attached as
    // "Library.ics" to the mail program. sentReminder is set (and saved)
    // only once the mail program took the message; a failure is logged
    // and leaves the reminder due, so it is tried again. `completion`, when
    // given, hears the outcome on the main thread.
    void sendReminder(const ReminderCompletion& completion = {});

    // Undoable edits name their step "Loan <attribute> Change".
    bool setValueForKeyWithUndo(const QVariant& value, const QString& key, bool withUndo) override;
    QVariantMap attributeDictionary() const override;

    // The user's full name as the system knows it, or the login name.
    static QString fullUserName();

private:
    LibraryServices* services() const;
    void reportCalendarFailure(const QString& action, const Error& error) const;
    QString borrowerName() const;
    QString borrowerEmailAddress() const;
};
