/*
 * Lends items, changes the loans and reads back what comes out: the event files in the calendar
 * folder, the iCalendar text of a loan and the reminder mail. Values are compared after
 * parsedCalendarFiles has parsed them, so escaping, quoting and line folding are tested along with
 * the content. LoanReminderTest builds on LoanCalendarTest, adding a recording mail program, a
 * temporary folder of its own and a card for the user. Its TearDown takes these down before the
 * base fixture ends.
 */
#include "LoanTestSupport.h"

#include "QUFriend.h"
#include "QULoan.h"
#include "QUMedia.h"
#include "RecordingMailProgram.h"
#include "UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryDir>

using namespace loantest;

namespace {

class LoanCalendarTest : public LoanFixture {
protected:
    void SetUp() override
    {
        LoanFixture::SetUp();
        ann = friendNamed(QStringLiteral("Ann"), QStringLiteral("Example"), QStringLiteral("ann@example.org"));
    }

    // Google Test's ASSERT macros need a function that returns void, so a null loan is only
    // recorded here and then handed on. Callers stop themselves with ASSERT_NE before they use the
    // result.
    QULoan* lend(const QString& title)
    {
        QULoan* loan = QULoan::loanWithMedium(item(title), ann, false);
        EXPECT_NE(loan, nullptr);
        return loan;
    }

    // The parsed event files, by summary.
    QHash<QString, QJsonObject> eventsBySummary() const
    {
        // Keyed by title: a later event with the same summary replaces an earlier one, so the size
        // of the hash is the number of distinct titles.
        QHash<QString, QJsonObject> events;
        for (const QJsonValue& file : parsedCalendarFiles(eventFiles())) {
            // toArray returns an array of its own, which the loop keeps alive after the objects it
            // came from are gone. A file without events yields an empty array and adds nothing.
            for (const QJsonValue& event : file.toObject().value(QStringLiteral("events")).toArray())
                events.insert(event.toObject().value(QStringLiteral("SUMMARY")).toString(), event.toObject());
        }
        return events;
    }

    QUFriend* ann = nullptr;
};

// Follows one loan through several edits and expects its event to be changed in place, never
// replaced.
TEST_F(LoanCalendarTest, EventsFollowDueDatesAndNotes)
{
    QULoan* loan = lend(QStringLiteral("Dune"));
    ASSERT_NE(loan, nullptr);
    // The loan stores the identifier of its event. It is kept here because each later step must
    // still find the same one.
    const QString uid = loan->valueForKey(QULoanCalendarStoreUniqueIDStringAttributeKey).toString();
    ASSERT_FALSE(uid.isEmpty()) << "lending makes the event";
    QHash<QString, QJsonObject> events = eventsBySummary();
    ASSERT_TRUE(events.contains(QStringLiteral("Dune")));
    const QDate due = loan->calendarDueDate();
    EXPECT_EQ(events.value("Dune").value("DTSTART").toString(), due.toString(Qt::ISODate));
    // The end date of an all-day event is exclusive in iCalendar: a loan due on 22 May starts on
    // the 22nd and ends on the 23rd.
    EXPECT_EQ(events.value("Dune").value("DTEND").toString(), due.addDays(1).toString(Qt::ISODate));
    EXPECT_EQ(events.value("Dune").value("UID").toString(), uid);

    struct Case {
        const char* name;
        std::function<void()> change;
        QDate start;
        QString description;
    };
    const QDate later = due.addDays(9);
    // The cases build on each other, so each row holds the whole expected state and not just what
    // its own step changes. The notes row still expects the later date, and the last row still
    // expects the notes.
    const QList<Case> cases = {
        {"a later due date moves the event", [&] { loan->setDueDate(later.startOfDay(QULoan::loanTimeZone())); }, later,
         QString()},
        {"notes go into the event", [&] { loan->setNotes(QStringLiteral("Back by Friday, please; \"soon\"")); }, later,
         QStringLiteral("Back by Friday, please; \"soon\"")},
        {"an earlier due date moves it back", [&] { loan->setDueDate(due.startOfDay(QULoan::loanTimeZone())); }, due,
         QStringLiteral("Back by Friday, please; \"soon\"")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The files are read right after the change, without waiting, so the setter must have
        // written the event by the time it returns.
        c.change();
        events = eventsBySummary();
        ASSERT_EQ(events.size(), 1) << "one event per loan";
        EXPECT_EQ(events.value("Dune").value("DTSTART").toString(), c.start.toString(Qt::ISODate));
        EXPECT_EQ(events.value("Dune").value("DTEND").toString(), c.start.addDays(1).toString(Qt::ISODate));
        EXPECT_EQ(events.value("Dune").value("DESCRIPTION").toString(), c.description);
        EXPECT_EQ(loan->valueForKey(QULoanCalendarStoreUniqueIDStringAttributeKey).toString(), uid);
    }
    EXPECT_TRUE(document.calendarFailures.isEmpty()) << document.calendarFailures.join("\n").toStdString();
}

// Each case takes away one thing an event needs and leaves the other two in place. Lending must
// still succeed, just without an event.
TEST_F(LoanCalendarTest, NoEventWhenSwitchedOffOrWithoutTitle)
{
    struct Case {
        const char* name;
        bool preference;
        bool calendarOn;
        QString title;
    };
    const QList<Case> cases = {
        {"preference off", false, true, "Dune"},
        {"no loans calendar", true, false, "Dune"},
        {"item without title", true, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both switches are set in each case, so no case inherits a setting from the one before.
        UserDefaults::standard().setBool(QUSyncWithCalendarStorePreferenceName, c.preference);
        document.calendarOn = c.calendarOn;
        QULoan* loan = lend(c.title);
        ASSERT_NE(loan, nullptr);
        EXPECT_FALSE(loan->event().has_value());
        // These are the edits that update an existing event. Here they must not create one late.
        loan->setDueDate(loan->dueDate().addDays(3));
        loan->setNotes(QStringLiteral("Nothing to mirror"));
        // Loans from earlier cases are still there, so the last case also expects that turning
        // both switches back on makes no events for them.
        EXPECT_TRUE(eventFiles().isEmpty());
        EXPECT_TRUE(loan->valueForKey(QULoanCalendarStoreUniqueIDStringAttributeKey).toString().isEmpty());
    }
}

TEST_F(LoanCalendarTest, AnUnreadableStoreMakesNoSecondEvent)
{
    QULoan* loan = lend(QStringLiteral("Dune"));
    ASSERT_NE(loan, nullptr);
    ASSERT_EQ(eventFiles().size(), 1);
    const QString uid = loan->valueForKey(QULoanCalendarStoreUniqueIDStringAttributeKey).toString();
    // Another program leaves a broken file in the calendar's folder.
    const QString broken = QFileInfo(eventFiles().first()).path() + "/broken.ics";
    // The calendar and the event are opened but never closed, and the last line has no colon to
    // part a name from a value.
    ASSERT_TRUE(testsupport::writeFile(broken, "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nthis is no calendar"));
    // The store has to notice the broken file before the loan looks for its event, otherwise the
    // lookup would run against a readable calendar.
    document.calendarStore->checkForChanges();
    // The result does not matter. The lookup is made because failing to find the event could be
    // taken for its absence and lead to a second one.
    loan->event();
    // The broken file goes before the count, so the one file expected below can only be the loan's
    // own event.
    QFile::remove(broken);
    document.calendarStore->checkForChanges();
    EXPECT_EQ(eventFiles().size(), 1);
    EXPECT_EQ(loan->valueForKey(QULoanCalendarStoreUniqueIDStringAttributeKey).toString(), uid);
}

TEST_F(LoanCalendarTest, TheICalendarTextStaysValidWhateverTheValuesHold)
{
    struct Case {
        const char* name;
        QString title;
        QString notes;
        bool sent;
    };
    // The 40 accented letters take 80 bytes in UTF-8 and the 30 Chinese characters take 90. Each
    // run alone exceeds the 75 bytes iCalendar allows in a line, so folding has to happen inside
    // them without splitting a character.
    const QString longTitle = QString::fromUtf8("Ärger über Übergrößen – ") + QString(40, QChar(0x00E9))
        + QString::fromUtf8(" 漢字の本 ") + QString(30, QChar(0x6F22));
    // Commas, semicolons, backslashes and line breaks have a meaning of their own in iCalendar
    // text and must come back from the parser unchanged.
    const QList<Case> cases = {
        {"plain", "Dune", "", false},
        {"separators and quotes", "Dune, \"Part 1\"; The Spice \\ Saga", "Line one\nLine two; with, commas", true},
        {"long text in several scripts", longTitle, longTitle + "\n" + longTitle, false},
    };
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QStringList paths;
    QList<QULoan*> loans;
    for (const Case& c : cases) {
        QULoan* loan = lend(c.title);
        ASSERT_NE(loan, nullptr);
        loan->setNotes(c.notes);
        // The mark is set directly, without sending a mail, because the text names an organizer
        // only when it is set.
        loan->setStoredValueForKey(c.sent, QULoanSentReminderAttributeKey);
        // The files are named 0.ics, 1.ics and 2.ics in the order of the cases, so one index later
        // serves the parsed files, the cases and the loans.
        const QString path = folder.filePath(QStringLiteral("%1.ics").arg(paths.size()));
        ASSERT_TRUE(testsupport::writeFile(path, loan->iCalendarText()));
        paths.append(path);
        loans.append(loan);
    }
    // A borrower whose name holds what a parameter cannot.
    const QJsonArray parsed = parsedCalendarFiles(paths);
    ASSERT_EQ(parsed.size(), cases.size());
    for (qsizetype i = 0; i < cases.size(); ++i) {
        const Case& c = cases.at(i);
        SCOPED_TRACE(c.name);
        const QJsonObject file = parsed.at(i).toObject();
        EXPECT_LE(file.value("longestLine").toInt(), 75);
        // Lines end in a carriage return and a line feed. A line break within the notes must be
        // written as an escape and not as a raw line feed.
        EXPECT_EQ(file.value("bareLineFeeds").toInt(), 0);
        const QJsonObject properties = file.value("properties").toObject();
        EXPECT_EQ(properties.value("VERSION").toString(), "2.0");
        EXPECT_EQ(properties.value("METHOD").toString(), "PUBLISH");
        EXPECT_EQ(properties.value("PRODID").toString(), "-//Brightkettle//Quindle Library 1.0//EN");
        EXPECT_EQ(properties.value("X-WR-CALNAME").toString(), QULoan::fullUserName() + "'s Library");
        const QJsonArray events = file.value("events").toArray();
        ASSERT_EQ(events.size(), 1);
        const QJsonObject event = events.first().toObject();
        EXPECT_EQ(event.value("SUMMARY").toString(), c.title);
        // In this text the identifier is the UUID of the lent item.
        EXPECT_EQ(event.value("UID").toString(), loans.at(i)->mediumUUIDString());
        EXPECT_EQ(event.value("DTSTART").toString(), loans.at(i)->calendarDueDate().toString(Qt::ISODate));
        // Empty notes leave the property out altogether. The next check still holds then, as a
        // missing value reads as an empty string.
        EXPECT_EQ(event.contains("DESCRIPTION"), !c.notes.isEmpty());
        EXPECT_EQ(event.value("DESCRIPTION").toString(), c.notes);
        EXPECT_EQ(event.value("ATTENDEE").toString(), "mailto:ann@example.org");
        EXPECT_EQ(event.value("ATTENDEE;CN").toString(), "Ann Example");
        EXPECT_EQ(event.contains("ORGANIZER"), c.sent);
        EXPECT_EQ(event.value("SEQUENCE").toString(), "1");
    }
}

TEST_F(LoanCalendarTest, ABorrowerNameCannotBreakTheAttendeeLine)
{
    // Only the last name is replaced, so the full name begins with Ann twice. Outside quotes, the
    // semicolon would begin another parameter and the colon would end the parameters and begin the
    // address.
    ann->setStoredValueForKey(QStringLiteral("Ann \"The Reader\"; Jr:"), QUFriendLastNameAttributeKey);
    QULoan* loan = lend(QStringLiteral("Dune"));
    ASSERT_NE(loan, nullptr);
    QTemporaryDir folder;
    const QString path = folder.filePath("loan.ics");
    ASSERT_TRUE(testsupport::writeFile(path, loan->iCalendarText()));
    const QJsonArray parsed = parsedCalendarFiles({path});
    ASSERT_EQ(parsed.size(), 1);
    const QJsonObject event = parsed.first().toObject().value("events").toArray().first().toObject();
    EXPECT_EQ(event.value("ATTENDEE").toString(), "mailto:ann@example.org");
    // A parameter value cannot hold a double quote: it becomes an apostrophe.
    EXPECT_EQ(event.value("ATTENDEE;CN").toString(), "Ann Ann 'The Reader'; Jr:");
    EXPECT_EQ(event.value("SUMMARY").toString(), "Dune");
}

// ---- Reminder mail ---------------------------------------------------------

class LoanReminderTest : public LoanCalendarTest {
protected:
    // The folders are made before the mail program is set up in one and TMPDIR is pointed at the
    // other. The card is written before the address book is told that it is the user's.
    void SetUp() override
    {
        LoanCalendarTest::SetUp();
        bin = home.filePath("bin");
        temp = home.filePath("tmp");
        QDir().mkpath(bin);
        QDir().mkpath(temp);
        // xdg-email's stand-in, first on PATH, records into bin.
        mail = std::make_unique<testsupport::RecordingMailProgram>(bin);
        // qgetenv gives a null array for an unset variable and an empty one for a variable set to
        // nothing. TearDown relies on that difference to restore the exact former state.
        savedTemp = qgetenv("TMPDIR");
        // Qt takes its temporary folder from TMPDIR on Unix, so what the reminder leaves behind
        // would show up in a folder the test can list.
        qputenv("TMPDIR", temp.toLocal8Bit());
        writeCard("me", "Mia", "Owner", "mia@example.org");
        document.book->setMeUniqueId("me");
    }
    void TearDown() override
    {
        mail.reset();
        if (savedTemp.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", savedTemp);
        LoanCalendarTest::TearDown();
    }

    QStringList recordedArguments() const { return mail->arguments(); }

    // Sends and waits for the outcome.
    bool send(QULoan* loan)
    {
        // Stays empty until the callback runs, which tells no answer yet from an answer of false.
        // If the wait runs out, the failure is recorded and the result is false.
        std::optional<bool> outcome;
        loan->sendReminder([&outcome](bool handedOver, const Error&) { outcome = handedOver; });
        EXPECT_TRUE(waitFor([&] { return outcome.has_value(); }));
        return outcome.value_or(false);
    }

    QString bin;
    QString temp;
    std::unique_ptr<testsupport::RecordingMailProgram> mail;
    QByteArray savedTemp;
};

// The refusal has to come first: once a mail is accepted the reminder is no longer due, and the
// check at the start of a further round would stop the test.
TEST_F(LoanReminderTest, TheMailCarriesTheLoanAndMarksTheReminderOnlyOnceHandedOver)
{
    QULoan* loan = lend(QStringLiteral("Dune"));
    ASSERT_NE(loan, nullptr);
    // Due tomorrow lies within the reminder period of a new loan, which is two days.
    loan->setDueDate(QDate::currentDate().addDays(1).startOfDay(QULoan::loanTimeZone()));
    // Saved here so that a pending change found in the loop can only come from sending.
    save();

    struct Case {
        const char* name;
        int exitCode;
        bool sent;
    };
    const QList<Case> cases = {
        {"the mail program refuses", 3, false},
        {"the mail program takes it", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The file sets the exit code of the mail program, and without it the program succeeds.
        // For the first case it holds 3; for the second it is gone.
        QFile::remove(bin + "/exit-code");
        if (c.exitCode) {
            ASSERT_TRUE(testsupport::writeFile(bin + "/exit-code", QByteArray::number(c.exitCode)));
        }
        ASSERT_TRUE(loan->isReminderDue());
        EXPECT_EQ(send(loan), c.sent);
        EXPECT_EQ(loan->sentReminder(), c.sent);
        EXPECT_EQ(loan->isReminderDue(), !c.sent) << "a failed reminder is tried again";
        EXPECT_FALSE(context->hasChanges()) << "the mark is saved";
    }

    const QStringList arguments = recordedArguments();
    ASSERT_FALSE(arguments.isEmpty());
    EXPECT_EQ(arguments.last(), "ann@example.org");
    // Options are looked up by name and their value is taken from the next position, so their
    // order is free. Only the address has a fixed place, at the end.
    const qsizetype subject = arguments.indexOf("--subject");
    ASSERT_GE(subject, 0);
    EXPECT_EQ(arguments.at(subject + 1), "Quindle Library Reminder: Dune");
    const qsizetype body = arguments.indexOf("--body");
    ASSERT_GE(body, 0);
    EXPECT_TRUE(arguments.at(body + 1).contains("You have borrowed the Book \"Dune\", which is due to be returned on"))
        << arguments.at(body + 1).toStdString();
    const qsizetype attach = arguments.indexOf("--attach");
    ASSERT_GE(attach, 0);
    EXPECT_EQ(QFileInfo(arguments.at(attach + 1)).fileName(), "Library.ics");

    // The calendar the borrower gets names the user as organizer.
    const QJsonArray parsed = parsedCalendarFiles({bin + "/attached/Library.ics"});
    ASSERT_EQ(parsed.size(), 1);
    const QJsonObject event = parsed.first().toObject().value("events").toArray().first().toObject();
    EXPECT_EQ(event.value("SUMMARY").toString(), "Dune");
    // This is the address from the card that SetUp marks as the user's own.
    EXPECT_EQ(event.value("ORGANIZER").toString(), "mailto:mia@example.org");

    // Nothing is left under a fixed name in the shared temporary folder.
    EXPECT_FALSE(QFileInfo::exists(temp + "/Library.ics"));
    // AllEntries makes the pattern match folders as well as files.
    EXPECT_TRUE(QDir(temp).entryList({"ql-reminder-*"}, QDir::AllEntries).isEmpty());
}

// The mail under way still tells the borrower the old date, so its success must not count as a
// reminder for the new one.
TEST_F(LoanReminderTest, ANewDueDateWhileTheMailIsHandedOverWantsAnotherReminder)
{
    QULoan* loan = lend(QStringLiteral("Dune"));
    ASSERT_NE(loan, nullptr);
    std::optional<bool> outcome;
    loan->sendReminder([&outcome](bool handedOver, const Error&) { outcome = handedOver; });
    // Comes between the start of sending and the wait for its outcome. A new due date clears the
    // mark, and the callback that follows must not set it again.
    loan->setDueDate(loan->dueDate().addDays(14));
    ASSERT_TRUE(waitFor([&] { return outcome.has_value(); }));
    EXPECT_TRUE(*outcome);
    EXPECT_FALSE(loan->sentReminder());
}

}  // namespace
