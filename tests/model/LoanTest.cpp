/*
 * Lends items to two friends or to the library, takes them back, and checks the loans, the undo
 * steps and the dates that result. Most lending goes through lend, which puts each call into an
 * undo group of its own and processes the pending changes before the test looks. Tests that count
 * on undo clear the stack once their items are in place, so that the next undo reverses the action
 * under test. Objects that were deleted and restored are found again by UUID and not through old
 * pointers.
 */
#include "LoanTestSupport.h"

#include "LocalizedStrings.h"
#include "QUFriend.h"
#include "QULoan.h"
#include "QUMedia.h"
#include "UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

using namespace loantest;

namespace {

class LoanTest : public LoanFixture {
protected:
    void SetUp() override
    {
        LoanFixture::SetUp();
        ann = friendNamed(QStringLiteral("Ann"), QStringLiteral("Example"), QStringLiteral("ann@example.org"));
        bob = friendNamed(QStringLiteral("Bob"), QStringLiteral("Example"), QStringLiteral("bob@example.org"));
        // Nothing left over from making the two friends may be undone in place of a test's own
        // action.
        document.undo->removeAllActions();
    }

    // Lets the case tables name a borrower by a short text. An unknown key gives null, and lending
    // to null is refused.
    ManagedObject* borrowerNamed(const QString& key) const
    {
        if (key == QLatin1String("ann"))
            return ann;
        if (key == QLatin1String("bob"))
            return bob;
        if (key == QLatin1String("library"))
            return library;
        return nullptr;
    }
    // The reverse of borrowerNamed, for comparison with the tables. An item without a loan gives
    // an empty string, which is how the tables write that nobody has it; a borrower outside the
    // three gives a text that matches no row.
    QString borrowerKey(const ManagedObject* item) const
    {
        const QULoan* loan = loanOf(item);
        if (!loan)
            return QString();
        for (const QString& key : {QStringLiteral("ann"), QStringLiteral("bob"), QStringLiteral("library")}) {
            if (loan->borrower() == borrowerNamed(key))
                return key;
        }
        return QStringLiteral("someone else");
    }
    // One user action: one undo step.
    QULoan* lend(QUAbstractManagedObject* medium, const QString& borrower)
    {
        document.undo->beginUndoGrouping();
        // borrowerNamed returns the general base type, so the borrower is cast down to what the
        // call takes. A null borrower stays null.
        QULoan* loan =
            QULoan::loanWithMedium(medium, dynamic_cast<QUAbstractManagedObject*>(borrowerNamed(borrower)), true);
        document.undo->endUndoGrouping();
        context->processPendingChanges();
        return loan;
    }

    QUFriend* ann = nullptr;
    QUFriend* bob = nullptr;
};

// Runs the steps of each case, then undoes, redoes and undoes again. The second undo shows that
// redoing leaves a step that can itself be undone.
TEST_F(LoanTest, LendingRelendingAndCheckingInUndoAndRedoAsOneStepEach)
{
    struct Case {
        const char* name;
        QString owner;  // whose item it is
        QStringList steps;
        QString after;
        QString undoName;
        QString afterUndo;
    };
    // Giving an item to its owner ends the loan, so the check-in and give-back rows end with no
    // borrower. One undo reverses only the last step: after ann then bob, Ann has the item again.
    // Lending to Ann twice adds no second step, so there a single undo already leaves the item
    // unlent.
    const QList<Case> cases = {
        {"lend", "library", {"ann"}, "ann", "Loan Item to Ann Example", ""},
        {"lend on to another friend", "library", {"ann", "bob"}, "bob", "Loan Item to Bob Example", "ann"},
        {"check in", "library", {"ann", "library"}, "", "Check-in Book Dune", "ann"},
        {"lend to the friend who has it", "library", {"ann", "ann"}, "ann", "Loan Item to Ann Example", ""},
        {"borrow from a friend", "ann", {"library"}, "library", "Loan Item to LIBRARY", ""},
        {"give back to the friend", "ann", {"library", "ann"}, "", "Return Item to Ann Example", "library"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QUAbstractManagedObject* medium = item(QStringLiteral("Dune"), QUBookMediumType, borrowerNamed(c.owner));
        save();
        // The item exists and is saved before the stack is emptied, so undoing can take back the
        // lending but not the item.
        document.undo->removeAllActions();
        QString firstLoanUUID;
        for (const QString& step : c.steps) {
            QULoan* loan = lend(medium, step);
            // Only the first loan gets notes and has its UUID kept. That tells the restored loan
            // from a new one made for the same borrower.
            if (firstLoanUUID.isEmpty() && loan) {
                firstLoanUUID = loan->uuidString();
                loan->setNotes(QStringLiteral("Handle with care"));
            }
        }
        // Saving before the undo makes sure that the steps outlive a save.
        save();
        EXPECT_EQ(borrowerKey(medium), c.after);
        EXPECT_EQ(document.undo->undoActionName(), c.undoName);
        EXPECT_LE(fetchAll(QULoanEntityName).size(), 1) << "an item has at most one loan";

        document.undo->undo();
        context->processPendingChanges();
        EXPECT_EQ(borrowerKey(medium), c.afterUndo) << "after undo";
        // True for the rows with two steps that fall back to the first loan. Lending to Ann twice
        // is left out, as no loan remains there after the undo.
        if (!c.afterUndo.isEmpty() && c.steps.size() > 1) {
            // The earlier loan itself comes back, notes and all.
            ASSERT_NE(loanOf(medium), nullptr);
            EXPECT_EQ(loanOf(medium)->uuidString(), firstLoanUUID);
            EXPECT_EQ(loanOf(medium)->notes(), QStringLiteral("Handle with care"));
        }
        document.undo->redo();
        context->processPendingChanges();
        EXPECT_EQ(borrowerKey(medium), c.after) << "after redo";
        document.undo->undo();
        context->processPendingChanges();
        EXPECT_EQ(borrowerKey(medium), c.afterUndo) << "after undoing the redo";
        save();

        // Clean slate for the next case.
        for (ManagedObject* loan : fetchAll(QULoanEntityName))
            context->deleteObject(loan);
        // The item goes after its loans. The undo steps this leaves behind are cleared at the
        // start of the next case.
        context->deleteObject(medium);
        save();
    }
}

// Deletes a lent item the way a user would, and expects one undo to restore the item together with
// its loan, borrower and notes.
TEST_F(LoanTest, DeletingALentItemTakesItsLoanAndUndoBringsBothBack)
{
    auto* medium = dynamic_cast<QUMedia*>(item(QStringLiteral("Dune")));
    ASSERT_NE(medium, nullptr);
    QULoan* loan = lend(medium, QStringLiteral("ann"));
    ASSERT_NE(loan, nullptr);
    loan->setNotes(QStringLiteral("Handle with care"));
    save();
    document.undo->removeAllActions();
    // The identifiers are copied while both objects exist, since the pointers must not be used
    // once the objects are deleted.
    const QString itemUUID = medium->uuidString();
    const QString loanUUID = loan->uuidString();

    // The group joins the removal of the item and of its loan into one step.
    document.undo->beginUndoGrouping();
    ASSERT_TRUE(medium->userRequestsDelete());
    document.undo->endUndoGrouping();
    save();
    EXPECT_TRUE(fetchAll(QUMediumEntityName).isEmpty());
    EXPECT_TRUE(fetchAll(QULoanEntityName).isEmpty());

    // The first round undoes, checks and redoes the deletion. The second undoes it again and stops
    // after the same checks, leaving the item restored.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "undo" : "undo after redo");
        document.undo->undo();
        context->processPendingChanges();
        auto* back = context->managedObjectWithUUIDString<QUMedia>(itemUUID);
        ASSERT_NE(back, nullptr);
        const QULoan* backLoan = loanOf(back);
        ASSERT_NE(backLoan, nullptr);
        EXPECT_EQ(backLoan->uuidString(), loanUUID);
        // Comparing pointers works for the borrower because Ann was never deleted.
        EXPECT_EQ(backLoan->borrower(), ann);
        EXPECT_EQ(backLoan->notes(), QStringLiteral("Handle with care"));
        if (round == 1)
            break;
        document.undo->redo();
        context->processPendingChanges();
        EXPECT_EQ(context->managedObjectWithUUIDString<QUMedia>(itemUUID), nullptr);
        EXPECT_TRUE(fetchAll(QULoanEntityName).isEmpty());
    }
}

// Each refused call returns null and must leave neither a loan nor an undo step behind.
TEST_F(LoanTest, WithoutItemOrBorrowerNothingIsLent)
{
    QUAbstractManagedObject* medium = item(QStringLiteral("Dune"));
    EXPECT_EQ(QULoan::loanWithMedium(nullptr, ann, true), nullptr);
    EXPECT_EQ(QULoan::loanWithMedium(medium, nullptr, true), nullptr);
    // Checking in an item that is not lent.
    EXPECT_EQ(QULoan::loanWithMedium(medium, library, true), nullptr);
    EXPECT_FALSE(document.undo->canUndo());
    EXPECT_TRUE(fetchAll(QULoanEntityName).isEmpty());
}

TEST_F(LoanTest, NewLoansFollowTheLoanPeriodAndReminderRules)
{
    // Set before lending, because the due date is worked out when the loan is made.
    UserDefaults::standard().setInteger(QULoanDefaultLoanPeriodDaysPreferenceName, 7);
    const QDateTime before = QDateTime::currentDateTime();
    QULoan* loan = lend(item(QStringLiteral("Dune")), QStringLiteral("ann"));
    ASSERT_NE(loan, nullptr);
    // Lent now, to the moment.
    EXPECT_GE(loan->lentDate(), before);
    EXPECT_LE(loan->lentDate(), QDateTime::currentDateTime());
    // The day is taken in the time zone of the loans. Near midnight the local date can be a
    // different one, and the due date would then seem a day off.
    const QDate today = QDateTime::currentDateTime().toTimeZone(QULoan::loanTimeZone()).date();
    EXPECT_EQ(loan->calendarDueDate(), today.addDays(7));
    EXPECT_EQ(loan->dueDate(), today.addDays(7).startOfDay(QULoan::loanTimeZone()));
    EXPECT_EQ(loan->remindBeforeDays(), 2);
    // Negative while there is time left: a loan due in seven days is minus seven days overdue.
    EXPECT_EQ(loan->daysOverdue(), -7);

    struct Case {
        int dueInDays;
        bool sent;
        bool reminderDue;
    };
    // With a reminder period of two days, three days ahead is too early, while two days ahead,
    // today and four days late all want a reminder. The last row is within the period too, but its
    // reminder has been sent.
    const QList<Case> cases = {
        {3, false, false}, {2, false, true}, {0, false, true}, {-4, false, true}, {2, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dueInDays);
        loan->setDueDate(today.addDays(c.dueInDays).startOfDay(QULoan::loanTimeZone()));
        // Must follow the due date, since a changed date clears this mark.
        loan->setStoredValueForKey(c.sent, QULoanSentReminderAttributeKey);
        EXPECT_EQ(loan->isReminderDue(), c.reminderDue);
        EXPECT_EQ(loan->daysOverdue(), -c.dueInDays);
        EXPECT_EQ(loan->valueForKey(QULoanIsReminderDueKey).toBool(), c.reminderDue);
    }
}

// A due date is a day, held as its midnight in the loans' time zone. A new value on the same day
// is therefore no change and must have no side effects.
TEST_F(LoanTest, DueDatesAreMidnightAndSmallChangesAreIgnored)
{
    QULoan* loan = lend(item(QStringLiteral("Dune")), QStringLiteral("ann"));
    ASSERT_NE(loan, nullptr);
    const QTimeZone& zone = QULoan::loanTimeZone();
    const QDateTime afternoon(QDate(2031, 5, 22), QTime(14, 30), zone);
    loan->setDueDate(afternoon);
    EXPECT_EQ(loan->dueDate(), QDateTime(QDate(2031, 5, 22), QTime(0, 0), zone));

    struct Case {
        const char* name;
        QDateTime date;
        bool changes;
    };
    const QDateTime midnight = loan->dueDate();
    // The cases run in order on one loan. The first two stay on 22 May, the third moves to 23 May,
    // the fourth removes the date, and the fifth finds it already removed.
    const QList<Case> cases = {
        {"five seconds later", midnight.addSecs(5), false},
        {"the same day in the afternoon", afternoon, false},
        {"the next day", midnight.addDays(1), true},
        {"cleared", QDateTime(), true},
        {"cleared again", QDateTime(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QDateTime before = loan->dueDate();
        // Set before each change, so that the mark is gone afterwards only if the change cleared
        // it.
        loan->setStoredValueForKey(true, QULoanSentReminderAttributeKey);
        const int reloads = document.outlineReloads;
        // Goes through the key instead of setDueDate, so this path has to cut the time off and
        // compare days as well.
        loan->setValueForKey(c.date, QULoanDueDateAttributeKey);
        // Two invalid dates compare equal, so clearing a date twice counts as no change.
        EXPECT_EQ(loan->dueDate() != before, c.changes);
        // A new due date wants a new reminder and new counts.
        EXPECT_EQ(loan->sentReminder(), !c.changes);
        EXPECT_EQ(document.outlineReloads > reloads, c.changes);
    }
}

TEST_F(LoanTest, TheDescriptiveSentenceCarriesAnEnglishOrdinalOnlyInEnglish)
{
    QULoan* loan = lend(item(QStringLiteral("Dune")), QStringLiteral("ann"));
    ASSERT_NE(loan, nullptr);
    struct Case {
        int day;
        const char* suffix;
    };
    // The last digit decides, except that 11, 12 and 13 take th: 11 gives 11th but 21 gives 21st.
    // January has 31 days, so each day listed is a real date.
    const QList<Case> cases = {{1, "st"},  {2, "nd"},  {3, "rd"},  {4, "th"},  {11, "th"}, {12, "th"},
                               {13, "th"}, {20, "th"}, {21, "st"}, {22, "nd"}, {23, "rd"}, {31, "st"}};
    LocalizedStrings::setPreferredLanguages({QStringLiteral("en")});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.day);
        EXPECT_EQ(QULoan::ordinalSuffix(c.day), QString::fromLatin1(c.suffix));
        loan->setDueDate(QDate(2031, 1, c.day).startOfDay(QULoan::loanTimeZone()));
        // The leading space makes the whole number count. Without it, an expected 1st would also
        // be met by a sentence ending in 21st.
        EXPECT_TRUE(loan->descriptiveString().endsWith(QStringLiteral(" %1%2.").arg(c.day).arg(c.suffix)))
            << loan->descriptiveString().toStdString();
    }
    EXPECT_TRUE(loan->descriptiveString().startsWith(
        QStringLiteral("This Book is currently checked out by Ann Example.\nIt is due back on ")));
    LocalizedStrings::setPreferredLanguages({QStringLiteral("de")});
    loan->setDueDate(QDate(2031, 1, 22).startOfDay(QULoan::loanTimeZone()));
    // In German the sentence ends in the bare number and its full stop, where English would have
    // 22nd.
    EXPECT_TRUE(loan->descriptiveString().endsWith(QStringLiteral(" 22."))) << loan->descriptiveString().toStdString();
    // The languages are set for the whole process, so the choice is taken back for the tests that
    // run later.
    LocalizedStrings::setPreferredLanguages({});
}

// Only the start and the end of the action name are checked; the attribute's own name in between
// is left open.
TEST_F(LoanTest, UndoableEditsAreNamedAfterTheLoanAttribute)
{
    QULoan* loan = lend(item(QStringLiteral("Dune")), QStringLiteral("ann"));
    ASSERT_NE(loan, nullptr);
    save();
    document.undo->beginUndoGrouping();
    EXPECT_TRUE(loan->setValueForKeyWithUndo(QStringLiteral("Back by Friday"), QULoanNotesAttributeKey, true));
    document.undo->endUndoGrouping();
    EXPECT_TRUE(document.undo->undoActionName().startsWith(QStringLiteral("Loan ")));
    EXPECT_TRUE(document.undo->undoActionName().endsWith(QStringLiteral(" Change")));
    // Takes back the notes alone. The lending was a group of its own, so the loan is still there
    // to be asked.
    document.undo->undo();
    context->processPendingChanges();
    EXPECT_TRUE(loan->notes().isEmpty());
}

// Saves a loan as a plain dictionary, deletes it and builds it again from that dictionary alone.
TEST_F(LoanTest, TheRecordRecreatesADeletedLoan)
{
    QUAbstractManagedObject* medium = item(QStringLiteral("Dune"));
    QULoan* loan = lend(medium, QStringLiteral("ann"));
    ASSERT_NE(loan, nullptr);
    loan->setNotes(QStringLiteral("Second shelf"));
    // A fixed day in the past, so a recreated loan stamped with the present moment would be
    // noticed.
    const QDateTime lent(QDate(2030, 1, 2), QTime(9, 30), QTimeZone::utc());
    loan->setLentDate(lent);
    save();
    // Taken before the deletion. Borrower and item are recorded by UUID, which is how the new loan
    // finds them again.
    const QVariantMap record = loan->attributeDictionary();
    for (const char* key : {"addtionalCalendarInfo", "dueDate", "notes", "remindBeforeDays", "sentReminder",
                            "borrowerUUIDString", "mediumUUIDString", "uuidString", "lentDate"})
        EXPECT_TRUE(record.contains(QString::fromLatin1(key))) << key;
    EXPECT_EQ(record.value(QULoanBorrowerUUIDStringKey).toString(), ann->uuidString());
    context->deleteObject(loan);
    save();
    ASSERT_EQ(loanOf(medium), nullptr);
    QULoan* again = QULoan::insertManagedObjectWithAttributeDictionary(record, &document);
    ASSERT_NE(again, nullptr);
    EXPECT_FALSE(context->hasChanges()) << "re-insertion saves";
    EXPECT_EQ(loanOf(medium), again);
    EXPECT_EQ(again->borrower(), ann);
    EXPECT_EQ(again->notes(), QStringLiteral("Second shelf"));
    EXPECT_EQ(again->dueDate(), record.value(QULoanDueDateAttributeKey).toDateTime());
    EXPECT_EQ(again->lentDate(), lent) << "a check-in undone keeps the day the item went out";
    // The deleted loan must have left Ann's count before the new one joined it, otherwise there
    // would be two.
    EXPECT_EQ(ann->loanCount(), 1);
}

// The first two loans share a due date, so the borrower's name decides and Ann comes before Bob.
// The third is due three days earlier and leads although it is Bob's.
TEST_F(LoanTest, LoansSortByDueDateThenBorrowerName)
{
    QUAbstractManagedObject* first = item(QStringLiteral("A"));
    QUAbstractManagedObject* second = item(QStringLiteral("B"));
    QUAbstractManagedObject* third = item(QStringLiteral("C"));
    QULoan* toBob = lend(first, QStringLiteral("bob"));
    QULoan* toAnn = lend(second, QStringLiteral("ann"));
    QULoan* early = lend(third, QStringLiteral("bob"));
    early->setDueDate(toBob->dueDate().addDays(-3));
    // The list starts in exactly the reverse of the expected order, so leaving it untouched would
    // fail.
    QList<QULoan*> loans = {toBob, toAnn, early};
    SortDescriptor::sort(loans, QULoan::defaultSortDescriptors());
    EXPECT_EQ(loans, (QList<QULoan*>{early, toAnn, toBob}));
}

TEST_F(LoanTest, ScriptingListsFindsAndRemovesABorrowersLoans)
{
    const QDateTime today = QDateTime::currentDateTime();
    QList<QULoan*> loans;
    // Lent out of order on purpose: positions 0, 1 and 2 are due in 5, 1 and 3 days, so by due
    // date they run 1, 2, 0.
    for (const int days : {5, 1, 3}) {
        QULoan* loan = lend(item(QStringLiteral("Due in %1").arg(days)), QStringLiteral("ann"));
        ASSERT_NE(loan, nullptr);
        loan->setDueDate(today.addDays(days));
        loans.append(loan);
    }
    // A loan of another borrower, which must not turn up in Ann's list or be found through her.
    QULoan* bobs = lend(item(QStringLiteral("Bob's")), QStringLiteral("bob"));
    save();
    const QList<QULoan*> byDueDate = {loans[1], loans[2], loans[0]};
    EXPECT_EQ(QULoan::loansForAppleScript(*ann), byDueDate);
    EXPECT_EQ(QULoan::loansForAppleScript(*bob), QList<QULoan*>{bobs});

    struct Find {
        QString uniqueID;
        QULoan* found;
    };
    // Bob's loan does exist, but asking Ann for it gives null, just as an unknown or empty
    // identifier does.
    for (const Find& f : QList<Find>{{loans[2]->objectIDString(), loans[2]},
                                     {bobs->objectIDString(), nullptr},
                                     {QStringLiteral("x-quindle://nothing"), nullptr},
                                     {QString(), nullptr}}) {
        SCOPED_TRACE(f.uniqueID.toStdString());
        EXPECT_EQ(QULoan::valueInLoansForAppleScriptWithUniqueID(*ann, f.uniqueID), f.found);
    }

    // Ann has three loans, so valid positions run from 0 to 2 and these two lie just outside. A
    // refused removal leaves the list as it was.
    for (const qsizetype outOfRange : {qsizetype(-1), qsizetype(3)}) {
        SCOPED_TRACE(outOfRange);
        EXPECT_FALSE(QULoan::removeFromLoansForAppleScriptAtIndex(*ann, outOfRange));
        EXPECT_EQ(QULoan::loansForAppleScript(*ann).size(), 3);
    }
    document.undo->removeAllActions();
    // The position counts in due date order, not in the order of lending. Position 1 is the loan
    // due in 3 days, which leaves those due in 1 and 5 days.
    EXPECT_TRUE(QULoan::removeFromLoansForAppleScriptAtIndex(*ann, 1));
    EXPECT_FALSE(context->hasChanges()) << "saved";
    EXPECT_EQ(QULoan::loansForAppleScript(*ann), (QList<QULoan*>{loans[1], loans[0]}));
    // The removal is saved at once, yet it can still be undone.
    EXPECT_TRUE(document.undo->canUndo());
}

}  // namespace
