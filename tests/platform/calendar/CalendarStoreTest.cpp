/*
 * Checks a calendar store that keeps each calendar as a folder and its events as .ics files,
 * together with the text helpers that write iCalendar by hand. Most tests save through
 * CalendarStore and read the files back with python3-icalendar, or write files from outside and
 * read them through the store, so neither side is checked against itself alone. Outside edits are
 * followed by checkForChanges() or a wait for the folder watch, and a signal spy then shows which
 * event UIDs were announced. The fixture gives each test an isolated home, and the store's folder
 * appears in it with the first saved calendar.
 */
#include "CalendarStore.h"
#include "ICalendarDocument.h"
#include "ICalendarText.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using testsupport::IsolatedHome;

namespace {

// python3-icalendar reads every event of a file and answers them as JSON.
const char* const IcalendarReader = R"PY(
import json, sys, icalendar
cal = icalendar.Calendar.from_ical(open(sys.argv[1], 'rb').read())
out = []
for e in cal.walk('VEVENT'):
    start = e.decoded('DTSTART')
    out.append({
        'uid': str(e['UID']), 'summary': str(e.get('SUMMARY', '')), 'description': str(e.get('DESCRIPTION', '')),
        'start': start.isoformat(), 'allDay': not hasattr(start, 'hour'),
        'end': e.decoded('DTEND').isoformat() if 'DTEND' in e else '',
        'url': str(e.get('URL', '')), 'alarms': len(e.walk('VALARM')), 'x': str(e.get('X-KEPT', ''))})
print(json.dumps(out))
)PY";

// Runs the reader script with the file as sys.argv[1]. The check is an EXPECT because a fatal
// assertion cannot be used in a function that returns a value; output that is not JSON gives an
// empty array, which the callers' size checks then catch.
QJsonArray readWithIcalendar(const QString& path)
{
    const auto result = testsupport::run(testsupport::debianPython(), {"-c", IcalendarReader, path});
    EXPECT_EQ(result.exitCode, 0) << result.standardError.constData();
    return QJsonDocument::fromJson(result.standardOutput).array();
}

// Wraps a script fragment that adds components to cal between a fixed header and the line that
// writes the file. The fragment has to start at column zero, since Python would reject an indented
// one. A failed assertion leaves only this helper, not the calling test.
void writeWithIcalendar(const QString& path, const QString& script)
{
    const QString program = "import sys, icalendar, datetime, pytz\n"
                            "cal = icalendar.Calendar()\n"
                            "cal.add('prodid', '-//Test//Other Program//EN')\n"
                            "cal.add('version', '2.0')\n"
        + script + "\nopen(sys.argv[1], 'wb').write(cal.to_ical())\n";
    const auto result = testsupport::run(testsupport::debianPython(), {"-c", program, path});
    ASSERT_EQ(result.exitCode, 0) << result.standardError.constData();
}

// All-day events hold their dates as midnight in local time, so expected values are built the same
// way.
QDateTime localMidnight(int year, int month, int day)
{
    return QDateTime(QDate(year, month, day), QTime(0, 0), Qt::LocalTime);
}

// Tests build their own stores on folder(), which does not exist at first: saving a calendar
// creates it.
class CalendarStoreTest : public ::testing::Test {
protected:
    QString folder() const { return home.filePath("calendars-test"); }

    // saveCalendar() writes the new UID into its argument, so the returned copy can be used to
    // address the calendar. Failure is reported but does not stop the test, as the function
    // returns a value.
    Calendar makeCalendar(CalendarStore& store, const QString& title)
    {
        Calendar calendar;
        calendar.title = title;
        Error error;
        EXPECT_TRUE(store.saveCalendar(calendar, &error)) << error;
        return calendar;
    }

    // Saves an all-day event of one day. The end is exclusive: an event on 1 March ends at
    // midnight on 2 March. saveEvent() fills in the UID, which fileOf() and later lookups need.
    CalendarEvent makeEvent(CalendarStore& store, const Calendar& calendar, const QString& title, const QDate& day)
    {
        CalendarEvent event;
        event.calendarUid = calendar.uid;
        event.title = title;
        event.isAllDay = true;
        event.startDate = QDateTime(day, QTime(0, 0), Qt::LocalTime);
        event.endDate = event.startDate.addDays(1);
        Error error;
        EXPECT_TRUE(store.saveEvent(event, &error)) << error;
        return event;
    }

    // Holds for events the store created itself, which get one file named by their UID in the
    // calendar's folder. An event read from another program's file stays in that file, whatever
    // its name.
    QString fileOf(const CalendarEvent& event) const
    {
        return folder() + "/" + event.calendarUid + "/" + event.uid + ".ics";
    }

    // googletest builds a new fixture for each test, so each one starts with an empty home.
    IsolatedHome home;
};

TEST_F(CalendarStoreTest, DefaultStoreLivesInTheDataHome)
{
    // The default store is shared by the whole process. It is dropped at both ends, so the test
    // starts without one and leaves none behind that belongs to its own home.
    CalendarStore::resetDefaultStore();
    EXPECT_EQ(CalendarStore::defaultStore().folder(), QDir(home.filePath(".local/share/calendars")).absolutePath());
    EXPECT_EQ(&CalendarStore::defaultStore(), &CalendarStore::defaultStore());
    CalendarStore::resetDefaultStore();
}

TEST_F(CalendarStoreTest, TheDefaultStoreFollowsTheDataHome)
{
    CalendarStore::resetDefaultStore();
    const QString first = CalendarStore::defaultStore().folder();
    {
        // A second home takes over the data home for the length of this block. The store must
        // follow it there and, once the block ends, go back to the first folder without a reset.
        IsolatedHome other;
        EXPECT_EQ(CalendarStore::defaultStore().folder(),
                  QDir(other.filePath(".local/share/calendars")).absolutePath());
    }
    EXPECT_EQ(CalendarStore::defaultStore().folder(), first);
    CalendarStore::resetDefaultStore();
}

TEST_F(CalendarStoreTest, ABatchReadsTheFolderOnceAndSeesItsOwnWrites)
{
    CalendarStore store(folder());
    const Calendar calendar = makeCalendar(store, "Loans");
    const Calendar other = makeCalendar(store, "Other");
    CalendarEvent kept = makeEvent(store, calendar, "kept", QDate(2026, 3, 1));
    CalendarEvent removed = makeEvent(store, calendar, "removed", QDate(2026, 3, 2));
    const QString outside = folder() + "/" + calendar.uid + "/outside.ics";
    {
        // The batch lasts until the end of this block. The lookup after it comes before
        // outside.ics is written, so the folder has been read by then.
        CalendarStore::Batch batch(store);
        ASSERT_TRUE(store.eventWithUid(kept.uid).has_value());
        // Another program's file is not seen inside the batch...
        writeWithIcalendar(outside,
                           "e = icalendar.Event()\ne.add('uid', 'outside')\n"
                           "e.add('dtstart', datetime.date(2026, 3, 3))\ncal.add_component(e)");
        // The file is already on disk, but the batch answers from what it read earlier.
        EXPECT_FALSE(store.eventWithUid("outside").has_value());
        // ...but what the store writes itself is, at once.
        CalendarEvent made = makeEvent(store, calendar, "made", QDate(2026, 3, 4));
        EXPECT_EQ(store.eventWithUid(made.uid)->title, "made");
        kept.title = "kept and renamed";
        ASSERT_TRUE(store.saveEvent(kept));
        EXPECT_EQ(store.eventWithUid(kept.uid)->title, "kept and renamed");
        // A changed calendarUid moves the event. The lookup below must already give the new
        // calendar while the batch is still open.
        kept.calendarUid = other.uid;
        ASSERT_TRUE(store.saveEvent(kept));
        EXPECT_EQ(store.eventWithUid(kept.uid)->calendarUid, other.uid);
        ASSERT_TRUE(store.removeEvent(removed.uid));
        Error error;
        EXPECT_FALSE(store.eventWithUid(removed.uid, &error).has_value());
        EXPECT_EQ(error.code(), CalendarStore::NoSuchEventError);
        // Only the event titled made is left for this calendar: kept has moved to the other one,
        // removed is gone, and outside is not seen yet. The range from 1 to 9 March covers all
        // their dates.
        EXPECT_EQ(store.events(localMidnight(2026, 3, 1), localMidnight(2026, 3, 9), {calendar.uid}).size(), 1);
    }
    EXPECT_TRUE(store.eventWithUid("outside").has_value()) << "read again once the batch is over";

    // What the batch wrote is no change of another program's; the file
    // another program wrote meanwhile is.
    QSignalSpy changes(&store, &CalendarStore::eventsChangedExternally);
    store.checkForChanges();
    ASSERT_EQ(changes.size(), 1);
    const auto announced = changes.first().first().value<CalendarChanges>();
    // The three lists are optional, and an optional without a value is not equal to an empty list.
    // Comparing with QStringList() therefore also demands that the list is present.
    EXPECT_EQ(announced.inserted, QStringList{"outside"});
    EXPECT_EQ(announced.updated, QStringList());
    EXPECT_EQ(announced.deleted, QStringList());
}

TEST_F(CalendarStoreTest, OurOwnSavesDoNotHideWhatAnotherProgramChangedJustBefore)
{
    CalendarStore store(folder());
    const Calendar calendar = makeCalendar(store, "Loans");
    CalendarEvent ours = makeEvent(store, calendar, "ours", QDate(2026, 4, 1));
    const CalendarEvent theirs = makeEvent(store, calendar, "theirs", QDate(2026, 4, 2));
    QSignalSpy spy(&store, &CalendarStore::eventsChangedExternally);

    // Another program moves one event and adds one; before the folder's
    // notice arrives, we save and remove events of our own.
    QByteArray moved = testsupport::readFile(fileOf(theirs));
    // Start and end move together by ten days. DTEND is 3 April for an event on 2 April because
    // the end is exclusive. The replaced text has to match what the store writes, or replace()
    // would change nothing.
    moved.replace("DTSTART;VALUE=DATE:20260402", "DTSTART;VALUE=DATE:20260412");
    moved.replace("DTEND;VALUE=DATE:20260403", "DTEND;VALUE=DATE:20260413");
    ASSERT_TRUE(testsupport::writeFile(fileOf(theirs), moved));
    writeWithIcalendar(folder() + "/" + calendar.uid + "/added.ics",
                       "e = icalendar.Event()\ne.add('uid', 'added')\n"
                       "e.add('dtstart', datetime.date(2026, 4, 5))\ncal.add_component(e)");
    ours.notes = "changed by us";
    ASSERT_TRUE(store.saveEvent(ours));
    const CalendarEvent made = makeEvent(store, calendar, "made", QDate(2026, 4, 6));
    // An event made and removed between two checks must not turn up in any of the lists below.
    ASSERT_TRUE(store.removeEvent(made.uid));

    store.checkForChanges();
    ASSERT_EQ(spy.size(), 1);
    const auto announced = spy.first().first().value<CalendarChanges>();
    EXPECT_EQ(announced.inserted, QStringList{"added"});
    EXPECT_EQ(announced.updated, QStringList{theirs.uid});
    EXPECT_EQ(announced.deleted, QStringList());
}

TEST_F(CalendarStoreTest, CalendarsAreFoldersWithTitleColourAndNotes)
{
    CalendarStore store(folder());
    // Nothing has been saved yet, so the folder does not exist and the store is not available. The
    // first saveCalendar() creates it.
    EXPECT_FALSE(store.isAvailable());
    Calendar loans;
    loans.title = "Library Loans";
    loans.notes = "Quindle Library Loans - Do not delete!";
    // The file holds eight bits for each part: 0.25 of 255 rounds to 64, hex 40, and 0.14 of 255
    // rounds to 36, hex 24, which gives #402400.
    loans.color = QColor::fromRgbF(0.25f, 0.14f, 0.0f);
    Error error;
    ASSERT_TRUE(store.saveCalendar(loans, &error)) << error;
    EXPECT_FALSE(loans.uid.isEmpty());
    EXPECT_EQ(testsupport::readFile(folder() + "/" + loans.uid + "/displayname").trimmed(), "Library Loans");
    EXPECT_EQ(testsupport::readFile(folder() + "/" + loans.uid + "/color").trimmed(), "#402400");

    // A second store on the same folder can know the title, notes and colour only from the files.
    CalendarStore reopened(folder());
    const std::optional<Calendar> found = reopened.calendarWithTitle("Library Loans");
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->uid, loans.uid);
    EXPECT_EQ(found->notes, loans.notes);
    EXPECT_EQ(found->color.name(), "#402400");
    EXPECT_EQ(reopened.calendarWithUid(loans.uid)->title, "Library Loans");
    EXPECT_FALSE(reopened.calendarWithTitle("Other").has_value());

    // A folder another program made without a display name is named by itself.
    QDir().mkpath(folder() + "/personal");
    // The folder was made after this store was opened, so the lookup must notice it without a new
    // store.
    EXPECT_EQ(reopened.calendarWithUid("personal")->title, "personal");

    // The calendar gets an event before it is removed, to show that its events go with it.
    // Removing it a second time is an error and not a silent success.
    const CalendarEvent event = makeEvent(reopened, *found, "Due", QDate(2026, 5, 1));
    ASSERT_TRUE(reopened.removeCalendar(loans.uid, &error)) << error;
    EXPECT_FALSE(QFileInfo::exists(folder() + "/" + loans.uid));
    EXPECT_FALSE(reopened.eventWithUid(event.uid).has_value());
    EXPECT_FALSE(reopened.removeCalendar(loans.uid, &error));
    EXPECT_EQ(error.code(), CalendarStore::NoSuchCalendarError);
}

// Each case is saved once and then read twice, by python3-icalendar and by a new store, so a
// mistake that our writer and reader share would still be noticed.
TEST_F(CalendarStoreTest, SavedEventsAreReadByIcalendarAndByUs)
{
    CalendarStore store(folder());
    const Calendar calendar = makeCalendar(store, "Library Loans");
    struct Case {
        const char* name;
        QString title;
        QString notes;
        bool allDay;
        QDateTime start;
        QDateTime end;
        QString url;
    };
    // Comma, semicolon, backslash and line break all need escaping in iCalendar text. The 80
    // characters at the end take two octets each, 160 in all, so the line has to be folded among
    // them, where a careless cut would split a character.
    const QString awkward =
        QString::fromUtf8("Ünïcödé, \"quoted\"; back\\slash\nsecond line ") + QString(80, QChar(0x00E9));
    // Ends are exclusive: 30 December to 2 January covers three days and crosses the year. The
    // event without an end starts on 28 February 2026, so its assumed end is 1 March, as 2026 is
    // no leap year.
    const QList<Case> cases = {
        {"all-day", "The Hobbit", "", true, localMidnight(2026, 3, 10), localMidnight(2026, 3, 11), ""},
        {"all-day over several days", "Box set", "Two weeks", true, localMidnight(2026, 12, 30),
         localMidnight(2027, 1, 2), ""},
        {"all-day without an end", "No end", "", true, localMidnight(2026, 2, 28), QDateTime(), ""},
        {"escaping and folding", awkward, awkward, true, localMidnight(2026, 7, 1), localMidnight(2026, 7, 2),
         "https://example.org/item?id=1&x=%C3%A9"},
        {"timed", "Meeting", "", false, QDateTime(QDate(2026, 4, 5), QTime(13, 30), Qt::UTC),
         QDateTime(QDate(2026, 4, 5), QTime(14, 0), Qt::UTC), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CalendarEvent event;
        event.calendarUid = calendar.uid;
        event.title = c.title;
        event.notes = c.notes;
        event.isAllDay = c.allDay;
        event.startDate = c.start;
        event.endDate = c.end;
        event.url = QUrl(c.url, QUrl::StrictMode);
        Error error;
        ASSERT_TRUE(store.saveEvent(event, &error)) << error;
        ASSERT_FALSE(event.uid.isEmpty());

        const QByteArray text = testsupport::readFile(fileOf(event));
        // Splitting at the line feed leaves the carriage return on each piece, hence the minus one
        // when the 75 octets allowed for a line are checked. Decoding and encoding again changes a
        // line that begins or ends in the middle of a character.
        for (const QByteArray& line : text.split('\n')) {
            if (line.isEmpty())
                continue;
            EXPECT_TRUE(line.endsWith('\r'));
            EXPECT_LE(line.size() - 1, 75);
            EXPECT_EQ(QString::fromUtf8(line).toUtf8(), line) << "a line holds a cut character";
        }

        const QJsonArray theirs = readWithIcalendar(fileOf(event));
        ASSERT_EQ(theirs.size(), 1);
        const QJsonObject e = theirs.at(0).toObject();
        EXPECT_EQ(e["uid"].toString(), event.uid);
        EXPECT_EQ(e["summary"].toString(), c.title);
        EXPECT_EQ(e["description"].toString(), c.notes);
        EXPECT_EQ(e["allDay"].toBool(), c.allDay);
        // Compared in encoded form, because the default toString() would show %C3%A9 as a decoded
        // letter.
        EXPECT_EQ(e["url"].toString(), event.url.toString(QUrl::FullyEncoded));
        if (c.allDay) {
            EXPECT_EQ(e["start"].toString(), c.start.date().toString(Qt::ISODate));
            // An all-day event saved without an end is written with one, the day after its start.
            const QDate end = c.end.isValid() ? c.end.date() : c.start.date().addDays(1);
            EXPECT_EQ(e["end"].toString(), end.toString(Qt::ISODate));
        } else {
            // The text carries an offset, so this compares points in time and does not depend on
            // the zone of the machine.
            EXPECT_EQ(QDateTime::fromString(e["start"].toString(), Qt::ISODate), c.start);
        }

        // A new store is used so that the event comes from the file and not from something the
        // saving store still holds.
        const std::optional<CalendarEvent> ours = CalendarStore(folder()).eventWithUid(event.uid);
        ASSERT_TRUE(ours.has_value());
        EXPECT_EQ(ours->title, c.title);
        EXPECT_EQ(ours->notes, c.notes);
        EXPECT_EQ(ours->isAllDay, c.allDay);
        EXPECT_EQ(ours->startDate, c.start);
        EXPECT_EQ(ours->endDate, c.end.isValid() ? c.end : c.start.addDays(1));
        EXPECT_EQ(ours->url, event.url);
        EXPECT_EQ(ours->calendarUid, calendar.uid);
        // The test sets no stamp, so a valid one shows that the store supplied it.
        EXPECT_TRUE(ours->dateStamp.isValid());
    }
}

TEST_F(CalendarStoreTest, EventsWrittenByOtherProgramsAreRead)
{
    CalendarStore store(folder());
    const Calendar calendar = makeCalendar(store, "Shared");
    const QString dir = folder() + "/" + calendar.uid;
    // Two events share one file whose name matches neither UID, so the store has to find events by
    // what is inside the files. The first is in a named time zone, the second has no DTEND.
    writeWithIcalendar(dir + "/berlin.ics", R"PY(
e = icalendar.Event()
e.add('uid', 'berlin-1')
e.add('summary', 'Lesung, Berlin; "Abend"')
e.add('description', 'Zeile eins\nZeile zwei')
e.add('dtstart', pytz.timezone('Europe/Berlin').localize(datetime.datetime(2026, 6, 1, 19, 0)))
e.add('dtend', pytz.timezone('Europe/Berlin').localize(datetime.datetime(2026, 6, 1, 21, 0)))
e.add('dtstamp', datetime.datetime(2026, 1, 2, 3, 4, 5, tzinfo=datetime.timezone.utc))
cal.add_component(e)
d = icalendar.Event()
d.add('uid', 'day-1')
d.add('summary', 'Whole day')
d.add('dtstart', datetime.date(2026, 6, 2))
cal.add_component(d)
)PY");
    const std::optional<CalendarEvent> berlin = store.eventWithUid("berlin-1");
    ASSERT_TRUE(berlin.has_value());
    EXPECT_EQ(berlin->title, "Lesung, Berlin; \"Abend\"");
    EXPECT_EQ(berlin->notes, "Zeile eins\nZeile zwei");
    EXPECT_FALSE(berlin->isAllDay);
    // Berlin is two hours ahead of UTC on 1 June, so 19:00 there is 17:00 UTC and 21:00 is 19:00
    // UTC.
    EXPECT_EQ(berlin->startDate.toUTC(), QDateTime(QDate(2026, 6, 1), QTime(17, 0), Qt::UTC));
    EXPECT_EQ(berlin->endDate.toUTC(), QDateTime(QDate(2026, 6, 1), QTime(19, 0), Qt::UTC));
    EXPECT_EQ(berlin->calendarUid, calendar.uid);

    const std::optional<CalendarEvent> day = store.eventWithUid("day-1");
    ASSERT_TRUE(day.has_value());
    EXPECT_TRUE(day->isAllDay);
    EXPECT_EQ(day->startDate, localMidnight(2026, 6, 2));
    // A date without DTEND lasts one day, so the end is the next midnight, 3 June.
    EXPECT_EQ(day->endDate, localMidnight(2026, 6, 3));

    // Saving one event of a shared file changes it alone.
    CalendarEvent moved = *day;
    moved.startDate = localMidnight(2026, 6, 9);
    moved.endDate = localMidnight(2026, 6, 10);
    ASSERT_TRUE(store.saveEvent(moved));
    // The save has to go back into berlin.ics. Both events must still be there in the old order,
    // the first one untouched.
    const QJsonArray both = readWithIcalendar(dir + "/berlin.ics");
    ASSERT_EQ(both.size(), 2);
    EXPECT_EQ(both.at(0).toObject()["summary"].toString(), "Lesung, Berlin; \"Abend\"");
    EXPECT_EQ(both.at(1).toObject()["start"].toString(), "2026-06-09");
}

// Older writers end lines with a bare carriage return: those are lines too.
// Control characters are no part of any value. Saving one event keeps its
// UID and its neighbour's.
TEST_F(CalendarStoreTest, BareCarriageReturnsEndLinesAndControlsAreNoText)
{
    CalendarStore store(folder());
    const Calendar calendar = makeCalendar(store, "Old");
    const QString path = folder() + "/" + calendar.uid + "/old.ics";
    // Bare carriage returns and CRLF are mixed on purpose. X-KEPT stands behind a bare one, so it
    // is a property of its own only if that counts as a line end. A hex escape takes in every hex
    // digit after it: \x01 may be followed by the o of ond, but not by a letter from a to f.
    ASSERT_TRUE(testsupport::writeFile(
        path,
        "BEGIN:VCALENDAR\rVERSION:2.0\rPRODID:-//Old//Writer//EN\r"
        "BEGIN:VEVENT\rUID:old-1\rSUMMARY:First\rDTSTART;VALUE=DATE:20260105\rEND:VEVENT\r\n"
        "BEGIN:VEVENT\r\nUID:old-2\x08\rX-KEPT:x\r\nSUMMARY:Sec\x01ond\r\nDTSTART;VALUE=DATE:20260106\r\n"
        "END:VEVENT\r\n"
        "END:VCALENDAR\r"));
    std::optional<CalendarEvent> first = store.eventWithUid("old-1");
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->title, "First");
    const std::optional<CalendarEvent> second = store.eventWithUid("old-2");
    ASSERT_TRUE(second.has_value());
    // The control character inside Sec\x01ond is dropped and the rest joins up as Second.
    EXPECT_EQ(second->title, "Second");

    first->title = "First, renamed";
    ASSERT_TRUE(store.saveEvent(*first));
    // python3-icalendar must be able to read the whole file after the save, including the event
    // that was not touched: its UID has to come back without the backspace that stood after it.
    const QJsonArray saved = readWithIcalendar(path);
    ASSERT_EQ(saved.size(), 2);
    EXPECT_EQ(saved.at(0).toObject()["uid"].toString(), "old-1");
    EXPECT_EQ(saved.at(0).toObject()["summary"].toString(), "First, renamed");
    EXPECT_EQ(saved.at(1).toObject()["uid"].toString(), "old-2");
    EXPECT_EQ(saved.at(1).toObject()["summary"].toString(), "Second");
    EXPECT_EQ(saved.at(1).toObject()["x"].toString(), "x");
}

// A calendar as khal keeps it: a folder with a display name and one file
// per event, times in a zone the file defines.
TEST_F(CalendarStoreTest, ReadsAndUpdatesACalendarWrittenByKhal)
{
    const QString dir = folder() + "/loans";
    QDir().mkpath(dir);
    const QDir fixtures(testsupport::dataPath("calendar/khal/loans"));
    // The fixtures are copied into the test's home because the test changes one of them below.
    for (const QString& name : fixtures.entryList(QDir::Files))
        ASSERT_TRUE(QFile::copy(fixtures.filePath(name), dir + "/" + name));
    CalendarStore store(folder());
    // The UID of a calendar is the name of its folder, while the title comes from the display name
    // file inside it.
    ASSERT_EQ(store.calendarWithTitle("Library Loans")->uid, "loans");

    const std::optional<CalendarEvent> dune = store.eventWithUid("TVOZAE7AL7NFGIDQWF9ZD4BI6TJBX6F1KNA7");
    ASSERT_TRUE(dune.has_value());
    EXPECT_EQ(dune->title, "Dune, part 1; \"deluxe\" edition");
    EXPECT_EQ(dune->notes, "Lent to Ann; due back soon, please");
    EXPECT_TRUE(dune->isAllDay);
    EXPECT_EQ(dune->startDate, localMidnight(2026, 3, 10));
    EXPECT_EQ(dune->endDate, localMidnight(2026, 3, 11));
    EXPECT_EQ(dune->calendarUid, "loans");

    const std::optional<CalendarEvent> group = store.eventWithUid("510D1PAWK93OKN81GAQCZ97LQJM41XOLBRP4");
    ASSERT_TRUE(group.has_value());
    EXPECT_EQ(group->title, QString::fromUtf8("Reading group – Zürich"));
    EXPECT_FALSE(group->isAllDay);
    // Compared in UTC, so the zone defined in the file has to be applied and the zone of the test
    // machine has no influence.
    EXPECT_EQ(group->startDate.toUTC(), QDateTime(QDate(2026, 3, 12), QTime(17, 30), Qt::UTC));
    EXPECT_EQ(group->endDate.toUTC(), QDateTime(QDate(2026, 3, 12), QTime(19, 0), Qt::UTC));

    CalendarEvent moved = *dune;
    moved.startDate = localMidnight(2026, 3, 17);
    moved.endDate = localMidnight(2026, 3, 18);
    ASSERT_TRUE(store.saveEvent(moved));
    // The event is still in the file khal made, and there is still just one of it: the save
    // rewrote that file and added no second event to it.
    const QJsonArray theirs = readWithIcalendar(dir + "/TVOZAE7AL7NFGIDQWF9ZD4BI6TJBX6F1KNA7.ics");
    ASSERT_EQ(theirs.size(), 1);
    EXPECT_EQ(theirs.at(0).toObject()["start"].toString(), "2026-03-17");
    EXPECT_EQ(theirs.at(0).toObject()["summary"].toString(), dune->title);
    // Looked up in the raw text, as the reader script does not report this property.
    EXPECT_TRUE(testsupport::readFile(dir + "/TVOZAE7AL7NFGIDQWF9ZD4BI6TJBX6F1KNA7.ics").contains("LAST-MODIFIED:"));
}

// The alarm, the X-KEPT property and the sequence number are set by the other program and not
// touched through CalendarEvent here. A save that rebuilt the event from its fields alone would
// lose them.
TEST_F(CalendarStoreTest, SavingKeepsWhatWeDoNotModel)
{
    CalendarStore store(folder());
    const Calendar calendar = makeCalendar(store, "Loans");
    const QString path = folder() + "/" + calendar.uid + "/kept.ics";
    writeWithIcalendar(path, R"PY(
e = icalendar.Event()
e.add('uid', 'kept-1')
e.add('summary', 'Old title')
e.add('dtstart', datetime.date(2026, 1, 5))
e.add('dtend', datetime.date(2026, 1, 6))
e.add('x-kept', 'keep me')
e.add('sequence', 3)
a = icalendar.Alarm()
a.add('action', 'DISPLAY')
a.add('description', 'Reminder')
a.add('trigger', datetime.timedelta(days=-1))
e.add_component(a)
cal.add_component(e)
)PY");
    CalendarEvent event = *store.eventWithUid("kept-1");
    event.title = "New title";
    event.notes = "Some notes";
    ASSERT_TRUE(store.saveEvent(event));
    const QJsonArray theirs = readWithIcalendar(path);
    ASSERT_EQ(theirs.size(), 1);
    EXPECT_EQ(theirs.at(0).toObject()["summary"].toString(), "New title");
    EXPECT_EQ(theirs.at(0).toObject()["description"].toString(), "Some notes");
    EXPECT_EQ(theirs.at(0).toObject()["alarms"].toInt(), 1);
    EXPECT_EQ(theirs.at(0).toObject()["x"].toString(), "keep me");
    // The file was written with sequence 3, and one save raises it by one.
    EXPECT_TRUE(testsupport::readFile(path).contains("SEQUENCE:4"));

    // Clearing the notes removes the property.
    event.notes.clear();
    ASSERT_TRUE(store.saveEvent(event));
    EXPECT_EQ(readWithIcalendar(path).at(0).toObject()["description"].toString(), "");
}

TEST_F(CalendarStoreTest, EventsInARange)
{
    CalendarStore store(folder());
    const Calendar first = makeCalendar(store, "First");
    const Calendar second = makeCalendar(store, "Second");
    makeEvent(store, first, "march", QDate(2026, 3, 1));
    makeEvent(store, first, "april", QDate(2026, 4, 1));
    makeEvent(store, second, "april-other", QDate(2026, 4, 1));
    makeEvent(store, first, "may", QDate(2026, 5, 1));
    // Keeps the order of the result, so the comparisons below check the order of the events as
    // well as the choice of them.
    const auto titles = [](const QList<CalendarEvent>& events) {
        QStringList result;
        for (const CalendarEvent& e : events)
            result.append(e.title);
        return result;
    };
    struct Case {
        const char* name;
        QDateTime start;
        QDateTime end;
        QStringList calendars;
        QStringList expected;
    };
    // An empty calendar list means every calendar, while an unknown UID matches nothing. The range
    // from 15 March to 1 April is empty: march ended on 2 March, and the April events start
    // exactly at the excluded end. An event already running when the range begins counts, as may
    // does at one minute past midnight.
    const QList<Case> cases = {
        {"everything",
         localMidnight(2024, 1, 1),
         localMidnight(2028, 1, 1),
         {},
         {"march", "april", "april-other", "may"}},
        {"one calendar", localMidnight(2024, 1, 1), localMidnight(2028, 1, 1), {first.uid}, {"march", "april", "may"}},
        {"end is exclusive", localMidnight(2026, 3, 15), localMidnight(2026, 4, 1), {}, {}},
        {"partial overlap of the day",
         localMidnight(2026, 4, 1).addSecs(3600),
         localMidnight(2026, 4, 1).addSecs(7200),
         {second.uid},
         {"april-other"}},
        {"start is inclusive of a running event",
         localMidnight(2026, 5, 1).addSecs(60),
         localMidnight(2026, 6, 1),
         {},
         {"may"}},
        {"unknown calendar", localMidnight(2024, 1, 1), localMidnight(2028, 1, 1), {"nope"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(titles(store.events(c.start, c.end, c.calendars)), c.expected);
    }
}

TEST_F(CalendarStoreTest, MovingAndRemovingEvents)
{
    CalendarStore store(folder());
    const Calendar first = makeCalendar(store, "First");
    const Calendar second = makeCalendar(store, "Second");
    CalendarEvent event = makeEvent(store, first, "wandering", QDate(2026, 8, 8));
    // Taken before the calendar changes, because fileOf() builds the path from calendarUid and
    // would name the new place afterwards.
    const QString oldFile = fileOf(event);
    event.calendarUid = second.uid;
    ASSERT_TRUE(store.saveEvent(event));
    // The file in the old calendar has to go, or the same UID would be left in two calendars.
    EXPECT_FALSE(QFileInfo::exists(oldFile));
    EXPECT_EQ(store.eventWithUid(event.uid)->calendarUid, second.uid);

    Error error;
    ASSERT_TRUE(store.removeEvent(event.uid, &error)) << error;
    EXPECT_FALSE(store.eventWithUid(event.uid, &error).has_value());
    EXPECT_EQ(error.code(), CalendarStore::NoSuchEventError);
    // Removing an event that is gone fails with the same code as looking it up, so a caller can
    // tell this from a store that could not be read.
    EXPECT_FALSE(store.removeEvent(event.uid, &error));
    EXPECT_EQ(error.code(), CalendarStore::NoSuchEventError);
    EXPECT_FALSE(error.localizedDescription().isEmpty());
}

TEST_F(CalendarStoreTest, RefusedSaves)
{
    CalendarStore store(folder());
    const Calendar calendar = makeCalendar(store, "Cal");
    struct Case {
        const char* name;
        QString calendarUid;
        QDateTime start;
        CalendarStore::ErrorCode code;
    };
    // Each case breaks one rule and leaves the rest valid, so the error code can only come from
    // that rule. An empty calendar UID is refused like an unknown one, and no calendar is chosen
    // in its place.
    const QList<Case> cases = {
        {"no such calendar", "missing", localMidnight(2026, 1, 1), CalendarStore::NoSuchCalendarError},
        {"no calendar", "", localMidnight(2026, 1, 1), CalendarStore::NoSuchCalendarError},
        {"no start date", calendar.uid, QDateTime(), CalendarStore::InvalidEventError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CalendarEvent event;
        event.calendarUid = c.calendarUid;
        event.title = "x";
        event.isAllDay = true;
        event.startDate = c.start;
        Error error;
        EXPECT_FALSE(store.saveEvent(event, &error));
        EXPECT_EQ(error.domain(), CalendarStore::ErrorDomain);
        EXPECT_EQ(error.code(), c.code);
    }
    // The folder was never made. An empty list alone would look like a store without calendars;
    // the error code is what tells the two apart.
    CalendarStore missing(home.filePath("no-store-here"));
    Error error;
    EXPECT_FALSE(missing.eventWithUid("x", &error).has_value());
    EXPECT_EQ(error.code(), CalendarStore::UnavailableError);
    EXPECT_TRUE(missing.calendars(&error).isEmpty());
    EXPECT_EQ(error.code(), CalendarStore::UnavailableError);
}

TEST_F(CalendarStoreTest, ChangesByOtherProgramsAreAnnounced)
{
    CalendarStore store(folder());
    const Calendar calendar = makeCalendar(store, "Loans");
    const CalendarEvent keep = makeEvent(store, calendar, "keep", QDate(2026, 1, 1));
    const CalendarEvent edit = makeEvent(store, calendar, "edit", QDate(2026, 1, 2));
    const CalendarEvent drop = makeEvent(store, calendar, "drop", QDate(2026, 1, 3));
    QSignalSpy spy(&store, &CalendarStore::eventsChangedExternally);

    // Our own saves are not outside changes.
    CalendarEvent mine = makeEvent(store, calendar, "mine", QDate(2026, 1, 4));
    mine.notes = "changed by us";
    ASSERT_TRUE(store.saveEvent(mine));
    store.checkForChanges();
    // Creating an event and changing it through the store must leave nothing to announce, so
    // whatever the spy holds later comes from the outside edits.
    EXPECT_EQ(spy.count(), 0);

    const QString dir = folder() + "/" + calendar.uid;
    writeWithIcalendar(dir + "/outside.ics", R"PY(
e = icalendar.Event()
e.add('uid', 'outside-1')
e.add('summary', 'From elsewhere')
e.add('dtstart', datetime.date(2026, 2, 1))
cal.add_component(e)
)PY");
    // The edit goes straight to the file, past the store. Together with the new file above and the
    // removal below, it gives one change of each kind, and keep stays as the event that must not
    // be named.
    QByteArray edited = testsupport::readFile(fileOf(edit));
    edited.replace("DTSTART;VALUE=DATE:20260102", "DTSTART;VALUE=DATE:20260112");
    edited.replace("DTEND;VALUE=DATE:20260103", "DTEND;VALUE=DATE:20260113");
    ASSERT_TRUE(testsupport::writeFile(fileOf(edit), edited));
    ASSERT_TRUE(QFile::remove(fileOf(drop)));

    ASSERT_TRUE(spy.wait(10000)) << "the folder watch did not notice";
    QStringList inserted, updated, deleted;
    // The watch may report the three changes in one signal or in several, so the lists are added
    // up. A missing list counts as empty, and clearing the spy keeps a second call from adding the
    // same signals again.
    const auto gather = [&] {
        for (const QList<QVariant>& signal : spy) {
            const auto changes = signal.at(0).value<CalendarChanges>();
            inserted += changes.inserted.value_or(QStringList());
            updated += changes.updated.value_or(QStringList());
            deleted += changes.deleted.value_or(QStringList());
        }
        spy.clear();
    };
    gather();
    store.checkForChanges();  // whatever the watch has not delivered yet
    gather();
    // Each UID must appear exactly once over all signals: a change announced by the watch and
    // again by the later check would make a list too long.
    EXPECT_EQ(inserted, QStringList{"outside-1"});
    EXPECT_EQ(updated, QStringList{edit.uid});
    EXPECT_EQ(deleted, QStringList{drop.uid});
    // The announcement alone is not enough; a lookup must give the new date too.
    EXPECT_EQ(store.eventWithUid(edit.uid)->startDate, localMidnight(2026, 1, 12));
    EXPECT_TRUE(store.eventWithUid(keep.uid).has_value());
}

// The files differ in the title alone and share the UID, so the title found tells which file the
// store read.
TEST_F(CalendarStoreTest, AnEventLeftInTwoFilesIsReadFromTheFirstUntilThatOneGoes)
{
    CalendarStore store(folder());
    const Calendar calendar = makeCalendar(store, "Loans");
    const CalendarEvent event = makeEvent(store, calendar, "original", QDate(2026, 3, 1));
    const QString dir = folder() + "/" + calendar.uid;
    const QByteArray text = testsupport::readFile(fileOf(event));
    ASSERT_TRUE(text.contains("SUMMARY:original"));
    // A copy another program left behind, its name after ours (upper-case
    // suffixes are event files too), and a hidden one, which is not read.
    ASSERT_TRUE(testsupport::writeFile(dir + "/zz-copy.ICS", QByteArray(text).replace("original", "copy")));
    ASSERT_TRUE(testsupport::writeFile(dir + "/.hidden.ics", QByteArray(text).replace("original", "hidden")));
    QSignalSpy spy(&store, &CalendarStore::eventsChangedExternally);

    // The steps build on one another and have to run in this order. A null title means that no
    // event may be found any more.
    const struct {
        const char* name;
        QString removed;
        const char* title;
    } steps[] = {{"both there: the first file's", {}, "original"},
                 {"the first removed: the copy's", fileOf(event), "copy"},
                 {"both removed: none", dir + "/zz-copy.ICS", nullptr}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        if (!step.removed.isEmpty()) {
            ASSERT_TRUE(QFile::remove(step.removed));
        }
        store.checkForChanges();
        const std::optional<CalendarEvent> found = store.eventWithUid(event.uid);
        if (step.title) {
            ASSERT_TRUE(found.has_value());
            EXPECT_EQ(found->title, step.title);
        } else {
            EXPECT_FALSE(found.has_value());
        }
    }
    QStringList updated, deleted;
    for (const QList<QVariant>& signal : std::as_const(spy)) {
        const auto changes = signal.at(0).value<CalendarChanges>();
        updated += changes.updated.value_or(QStringList());
        deleted += changes.deleted.value_or(QStringList());
    }
    // Over the three steps there is one update, when the title changes from original to copy, and
    // one deletion, when the copy goes as well. The loss of the first file alone is no deletion,
    // because the UID is still in the store.
    EXPECT_EQ(updated, QStringList{event.uid});
    EXPECT_EQ(deleted, QStringList{event.uid});
}

// A check of named files looks at those alone; names it cannot trust
// with that (a calendar's own files) make it look at everything.
TEST_F(CalendarStoreTest, ACheckOfNamedFilesLooksAtThoseAlone)
{
    CalendarStore store(folder());
    const Calendar calendar = makeCalendar(store, "Loans");
    const CalendarEvent first = makeEvent(store, calendar, "first", QDate(2026, 1, 1));
    const CalendarEvent second = makeEvent(store, calendar, "second", QDate(2026, 1, 2));
    const CalendarEvent third = makeEvent(store, calendar, "third", QDate(2026, 1, 3));
    const QString dir = folder() + "/" + calendar.uid;
    // Both files are changed here, but the first step names only one of them. The change to second
    // stays unannounced until a step that looks at everything.
    for (const CalendarEvent& event : {first, second}) {
        QByteArray text = testsupport::readFile(fileOf(event));
        text.replace("SUMMARY:" + event.title.toUtf8(), "SUMMARY:" + event.title.toUtf8() + " moved");
        ASSERT_TRUE(testsupport::writeFile(fileOf(event), text));
    }
    ASSERT_TRUE(QFile::remove(fileOf(third)));
    QSignalSpy spy(&store, &CalendarStore::eventsChangedExternally);

    // The order matters: the second step names the first file again to show that its change was
    // taken in, and the last step can announce second only because no earlier one has looked at
    // it.
    const struct {
        const char* name;
        QStringList paths;
        QStringList updated;
        QStringList deleted;
    } steps[] = {
        {"one named file: its event alone", {fileOf(first)}, {first.uid}, {}},
        {"again, and files no look reads: nothing new",
         {fileOf(first), dir + "/.hidden.ics", dir + "/first.ics.tmp", folder() + "/stray.ics"},
         {},
         {}},
        {"a removed file: its event deleted", {fileOf(third)}, {}, {third.uid}},
        {"the calendar's title file: everything", {dir + "/displayname"}, {second.uid}, {}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        // Cleared for each step, so the lists hold what that one check announced.
        spy.clear();
        store.checkForChanges(step.paths);
        QStringList updated, deleted;
        for (const QList<QVariant>& signal : std::as_const(spy)) {
            const auto changes = signal.at(0).value<CalendarChanges>();
            updated += changes.updated.value_or(QStringList());
            deleted += changes.deleted.value_or(QStringList());
        }
        EXPECT_EQ(updated, step.updated);
        EXPECT_EQ(deleted, step.deleted);
    }
    // The named check must refresh what lookups return as well as send the signal.
    EXPECT_EQ(store.eventWithUid(first.uid)->title, "first moved");
}

// Another program moves an event as such programs do (written anew under
// another name, the old file removed): the folder's watch names both
// files and the move is announced from them.
TEST_F(CalendarStoreTest, AnEventMovedOutsideIsAnnouncedThroughTheWatch)
{
    CalendarStore store(folder());
    const Calendar calendar = makeCalendar(store, "Loans");
    const CalendarEvent event = makeEvent(store, calendar, "lent", QDate(2026, 1, 1));
    const CalendarEvent other = makeEvent(store, calendar, "other", QDate(2026, 1, 5));
    QSignalSpy spy(&store, &CalendarStore::eventsChangedExternally);
    QByteArray text = testsupport::readFile(fileOf(event));
    text.replace("DTSTART;VALUE=DATE:20260101", "DTSTART;VALUE=DATE:20260104");
    text.replace("DTEND;VALUE=DATE:20260102", "DTEND;VALUE=DATE:20260105");
    const QString dir = folder() + "/" + calendar.uid;
    // The new file is written before the old one is removed, so for a moment the UID is in both.
    // It stays the same throughout, which makes the move an update and not an insertion with a
    // deletion.
    ASSERT_TRUE(testsupport::writeFile(dir + "/moved.ics", text));
    ASSERT_TRUE(QFile::remove(fileOf(event)));

    // The wait runs the event loop, which the folder watch needs to deliver its notice.
    // checkForChanges() is not called here, so the signal can come only through the watch.
    QTRY_VERIFY_WITH_TIMEOUT(!spy.isEmpty(), 10000);
    // The first signal alone is examined: the move has to be announced in one piece.
    const auto changes = spy.at(0).at(0).value<CalendarChanges>();
    EXPECT_EQ(changes.updated, QStringList{event.uid});
    EXPECT_EQ(changes.inserted, QStringList{});
    EXPECT_EQ(changes.deleted, QStringList{});
    EXPECT_EQ(store.eventWithUid(event.uid)->startDate, localMidnight(2026, 1, 4));
    EXPECT_EQ(store.eventWithUid(other.uid)->title, "other");
}

TEST_F(CalendarStoreTest, AFileBeingRewrittenIsNotReadAsItsEventsDeleted)
{
    CalendarStore store(folder());
    const Calendar calendar = makeCalendar(store, "Loans");
    const QString path = folder() + "/" + calendar.uid + "/two.ics";
    writeWithIcalendar(path, R"PY(
for uid in ('first', 'second'):
    e = icalendar.Event()
    e.add('uid', uid)
    e.add('summary', 'Event ' + uid)
    e.add('dtstart', datetime.date(2026, 1, 1))
    cal.add_component(e)
)PY");
    // Takes in the new file before the spy exists, so that its two events are known and not
    // announced later as inserted.
    store.checkForChanges();
    QSignalSpy spy(&store, &CalendarStore::eventsChangedExternally);
    const QByteArray whole = testsupport::readFile(path);
    // The cuts fall just after the first line, inside the UID of the second event after UID:se,
    // and inside the closing END:VCALENDAR. In the last case both events are complete and only the
    // end of the calendar shows that the file is not.
    const QList<qsizetype> cuts = {20, whole.indexOf("UID:second") + 6, whole.size() - 8};
    for (const qsizetype cut : cuts) {
        SCOPED_TRACE(cut);
        ASSERT_TRUE(testsupport::writeFile(path, whole.left(cut)));
        // A cut file must not be compared with what was known before, or the events missing from
        // it would be announced as deleted.
        store.checkForChanges();
        EXPECT_EQ(spy.count(), 0);
        Error error;
        EXPECT_FALSE(store.eventWithUid("second", &error).has_value());
        // Unavailable and not NoSuchEventError: the event may well be in the part that cannot be
        // read, so the store must not say it does not exist.
        EXPECT_EQ(error.code(), CalendarStore::UnavailableError);
        // Reuses the UID that is in the cut file. If the save went through, the event would be
        // there twice once the other program had finished writing.
        CalendarEvent copy;
        copy.uid = "second";
        copy.calendarUid = calendar.uid;
        copy.title = "would be a second copy";
        copy.isAllDay = true;
        copy.startDate = localMidnight(2026, 1, 1);
        EXPECT_FALSE(store.saveEvent(copy, &error));
        EXPECT_EQ(error.code(), CalendarStore::UnavailableError);

        // With the old content back nothing has changed since the last complete reading, so there
        // is again nothing to announce, and the event can be found again.
        ASSERT_TRUE(testsupport::writeFile(path, whole));
        store.checkForChanges();
        EXPECT_EQ(spy.count(), 0);
        EXPECT_TRUE(store.eventWithUid("second").has_value());
    }

    // The whole store vanishing is announced without per-event lists.
    ASSERT_TRUE(QDir().rename(folder(), folder() + "-gone"));
    store.checkForChanges();
    ASSERT_EQ(spy.count(), 1);
    // No list means that the store cannot say which events went; an empty list would say that none
    // did.
    EXPECT_FALSE(spy.at(0).at(0).value<CalendarChanges>().deleted.has_value());
}

}  // namespace

namespace {

// Text built line by line, as an export does, read by python3-icalendar.
TEST(ICalendarTextTest, HandBuiltTextIsReadBackExactly)
{
    struct Case {
        const char* name;
        QString summary;
        QString attendeeName;
        QString expectedName;
    };
    // Seventy of these characters make 210 octets, so a title or name takes several lines, and
    // most places to cut lie inside a character.
    const QString longTitle = QString::fromUtf8("Ünïcödé ") + QString(70, QChar(0x4E66));  // three octets each
    // A name goes into a parameter, which has fewer ways to write special characters than a text
    // value: double quotes become single ones and a line break becomes a space. That is why the
    // name has an expected form of its own.
    const QList<Case> cases = {
        {"plain", "The Hobbit", "Ann Borrower", "Ann Borrower"},
        {"separators", "Dune, part 1; \"special\" \\ edition\nsecond line", "O'Hara; Jr, Esq: PhD",
         "O'Hara; Jr, Esq: PhD"},
        {"double quote in a parameter", "x", "The \"Boss\"", "The 'Boss'"},
        {"control characters", QString("tab\there") + QChar(7), QString("line\nbreak"), "line break"},
        {"long lines of wide characters", longTitle, longTitle, longTitle},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Lines are passed unfolded and without line ends, which contentLines() adds. The name
        // sits between CN= and the colon before mailto, so a colon or semicolon in it would end
        // the parameter early if parameterValue() did not protect it.
        const QByteArray text = ICalendarText::contentLines(
            {"BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:-//Test//Test//EN", "BEGIN:VEVENT", "UID:1",
             "DTSTAMP:20260101T000000Z", "DTSTART;VALUE=DATE:20260110",
             "SUMMARY:" + ICalendarText::escapedText(c.summary),
             "ATTENDEE;CN=" + ICalendarText::parameterValue(c.attendeeName) + ":mailto:ann@example.org", "END:VEVENT",
             "END:VCALENDAR"});
        for (const QByteArray& line : text.split('\n')) {
            if (line.isEmpty())
                continue;
            // The carriage return is not counted, and a line that is cut inside a character would
            // differ after decoding and encoding.
            EXPECT_LE(line.size() - 1, 75);
            EXPECT_EQ(QString::fromUtf8(line).toUtf8(), line);
        }
        IsolatedHome home;
        const QString path = home.filePath("Library.ics");
        ASSERT_TRUE(testsupport::writeFile(path, text));
        const char* reader = R"PY(
import json, sys, icalendar
e = icalendar.Calendar.from_ical(open(sys.argv[1], 'rb').read()).walk('VEVENT')[0]
print(json.dumps({'summary': str(e['SUMMARY']), 'cn': str(e['ATTENDEE'].params['CN']), 'to': str(e['ATTENDEE'])}))
)PY";
        const auto result = testsupport::run(testsupport::debianPython(), {"-c", reader, path});
        ASSERT_EQ(result.exitCode, 0) << result.standardError.constData();
        const QJsonObject parsed = QJsonDocument::fromJson(result.standardOutput).object();
        // The summary comes back as it went in, tab and line break included, apart from the
        // control character 7, which is dropped.
        QString expectedSummary = c.summary;
        expectedSummary.remove(QChar(7));
        EXPECT_EQ(parsed["summary"].toString(), expectedSummary);
        EXPECT_EQ(parsed["cn"].toString(), c.expectedName);
        // The address comes out whole only if the name before it was closed properly.
        EXPECT_EQ(parsed["to"].toString(), "mailto:ann@example.org");
        // libical reads it as well.
        const std::optional<ICalendarDocument> document = ICalendarDocument::parse(text);
        ASSERT_TRUE(document.has_value());
        // value(0) gives an empty event if none was parsed, so the comparison fails without
        // reading past the end of the list.
        EXPECT_EQ(document->events().value(0).event.title, expectedSummary);
    }
}

}  // namespace
