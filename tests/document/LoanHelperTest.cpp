/*
 * Tests how loans are mirrored as all-day events in a calendar folder, and how changes made there
 * come back to the loans. The fixture opens a document with a loan helper and one borrower;
 * lending an item and saving then writes an .ics file. Tests play the part of another program by
 * editing these files directly. After that, checkForChanges() lets the store notice the edits, and
 * syncWithCalendarStore() reconciles loans and events. User defaults, address book and calendar
 * store are shared by the whole process, so they are reset around each test.
 */
#include "LibraryDocumentTestSupport.h"

#include "AddressBook.h"
#include "CalendarStore.h"
#include "LibraryDocumentLoanHelper.h"
#include "QUFriend.h"
#include "QULibraryManagedObject.h"
#include "QULibraryManagedObjectContext.h"
#include "QULoan.h"
#include "QUMedia.h"
#include "UserDefaults.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <functional>

using namespace documenttest;

namespace {

// Tests flip this default and look at the result in the next line, so the helper has to react
// within setBool() itself: false removes the loans calendar, true brings one back with its events.
const QString SyncKey = QStringLiteral("QUSyncWithCalendarStorePreference");

// A library in a private home, its loans kept in the calendars folder of
// that home by the document's loan helper. Ann (a card of the address
// book) is the friend who borrows.
class LoanHelper : public DocumentFixture {
protected:
    void SetUp() override
    {
        // The shared objects are reset before anything uses them, and the card is written before
        // start(), which looks up the friend by the card's UID, "ann".
        UserDefaults::resetStandard();
        AddressBook::resetShared();
        CalendarStore::resetDefaultStore();
        const QString contacts = AddressBook::defaultFolder();
        QDir().mkpath(contacts);
        ASSERT_TRUE(testsupport::writeFile(
            QDir(contacts).filePath(QStringLiteral("ann.vcf")),
            "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:ann\r\nN:Example;Ann;;;\r\nFN:Ann Example\r\nEND:VCARD\r\n"));
        start();
    }
    void TearDown() override
    {
        // The base class goes first, so that the document and its helper are finished with before
        // the calendar store they use is reset.
        DocumentFixture::TearDown();
        CalendarStore::resetDefaultStore();
        AddressBook::resetShared();
        UserDefaults::resetStandard();
    }

    // Opens the library with its loan helper, as the application does.
    void start()
    {
        openDocument();
        // The tests never delete the helper; restart() just clears this pointer once the document
        // is gone.
        helper = new LibraryDocumentLoanHelper;
        document->addHelper(helper);
        Person person;
        person.uniqueId = QStringLiteral("ann");
        ann = QUFriend::friendWithABRecord(person, false, library());
        ASSERT_NE(ann, nullptr);
    }
    // Quits and starts again on the same files.
    void restart()
    {
        // Pointers to loans, items and friends taken before this call must not be used after it;
        // look them up again, for instance with itemTitled(). The defaults and the calendar store
        // are not reset, so only the document starts afresh.
        document->close();
        document.reset();
        helper = nullptr;
        ann = nullptr;
        start();
    }

    QULibraryManagedObjectContext* context() const { return document->libraryManagedObjectContext(); }
    QULibraryManagedObject* library() const { return dynamic_cast<QULibraryManagedObject*>(document->library()); }
    CalendarStore& store() const { return *helper->calendarStore(); }
    // A failed assertion here marks the test as failed but returns only from this function, so the
    // caller runs on.
    void save() const { ASSERT_TRUE(context()->processPendingChangesAndSave()); }

    QUMedia* item(const QString& title)
    {
        auto* made = dynamic_cast<QUMedia*>(context()->insertNewObject(QUMediumEntityName));
        made->setValueForKey(QStringLiteral("Book"), QStringLiteral("type"));
        // A null title leaves the attribute unset, which is how a test gets an untitled item.
        if (!title.isNull())
            made->setValueForKey(title, QStringLiteral("title"));
        made->setToOne(library(), QStringLiteral("rootShelf"));
        return made;
    }
    // The save comes before the return because it is what gives the loan its event; callers read
    // the event's uid right afterwards. A function with a return value cannot use ASSERT_NE, hence
    // the expectation.
    QULoan* lend(const QString& title)
    {
        QULoan* loan = QULoan::loanWithMedium(item(title), ann, false);
        EXPECT_NE(loan, nullptr);
        save();
        return loan;
    }
    // Each time a new item, "Book 1", "Book 2" and so on, lent to Ann.
    struct Lent {
        QULoan* loan;
        QString title;
        QString uid;  // of its event
    };
    Lent lendNext()
    {
        // The counter rises before use and the titles do not repeat within a test, so itemTitled()
        // finds the item of the current table row even while those of earlier rows are still in
        // the library.
        const QString title = QStringLiteral("Book %1").arg(++lent_);
        QULoan* loan = lend(title);
        // Without a loan the uid is empty. Callers assert that it is not empty before they touch
        // the loan pointer.
        return {loan, title, loan ? eventUid(loan) : QString()};
    }
    // The items of the library by title, and their loans.
    QUMedia* itemTitled(const QString& title) const
    {
        // Gives null when no item has the title. loanOf() accepts that null, so
        // loanOf(itemTitled(title)) is null both for a missing item and for one that is not lent.
        for (QUMedia* medium : document->media()) {
            if (medium->valueForKey(QStringLiteral("title")).toString() == title)
                return medium;
        }
        return nullptr;
    }
    static QULoan* loanOf(const ManagedObject* medium)
    {
        return medium ? dynamic_cast<QULoan*>(medium->toOne(QUMediaLoanRelationshipKey)) : nullptr;
    }
    static QString eventUid(const QULoan* loan)
    {
        // Empty for a loan without an event. The loan itself must not be null.
        return loan->valueForKey(QULoanCalendarStoreUniqueIDStringAttributeKey).toString();
    }

    QString calendarUid() const
    {
        // Read from the library's metadata and not from the store, so the uid is still there after
        // the calendar itself has gone.
        return context()->objectForMetadataKey(LibraryDocumentLoanHelper::LoanCalendarUIDStringKey).toString();
    }
    // A calendar is a folder named by its uid. The path is only computed, so it can also be used
    // to check that the folder no longer exists.
    QString calendarFolder() const { return QDir(CalendarStore::defaultFolder()).filePath(calendarUid()); }
    static QStringList eventFiles()
    {
        // Counts the events of all calendars, not just of the loans calendar. The iterator
        // promises no order, hence the sort.
        QStringList files;
        QDirIterator it(CalendarStore::defaultFolder(), {QStringLiteral("*.ics")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            files.append(it.next());
        files.sort();
        return files;
    }
    // The file holding the event, found by its UID line.
    static QString fileOfEvent(const QString& uid)
    {
        // Searched by content because moveEventOutside() gives the file a new name while the UID
        // inside stays. An empty result means that no file holds the event.
        for (const QString& path : eventFiles()) {
            if (testsupport::readFile(path).contains("UID:" + uid.toUtf8()))
                return path;
        }
        return {};
    }
    // Another program writes an event of its own into `folder`.
    static void writeForeignEvent(const QString& folder, const QString& uid, const QDate& day)
    {
        // VALUE=DATE makes this an all-day event, and without a DTEND it lasts one day. Lines end
        // in CRLF, as the iCalendar format asks.
        const QByteArray text =
            "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Elsewhere//EN\r\nBEGIN:VEVENT\r\nUID:" + uid.toUtf8()
            + "\r\nDTSTAMP:20200101T000000Z\r\nDTSTART;VALUE=DATE:" + day.toString(QStringLiteral("yyyyMMdd")).toUtf8()
            + "\r\nSUMMARY:Dentist\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
        ASSERT_TRUE(testsupport::writeFile(QDir(folder).filePath(uid + QStringLiteral(".ics")), text));
    }
    // Another program moves the event to `day`, writing it anew under
    // another name, as calendar programs and sync tools do.
    static void moveEventOutside(const QString& uid, const QDate& day, const QString& toFolder = {})
    {
        const QString path = fileOfEvent(uid);
        ASSERT_FALSE(path.isEmpty());
        QByteArray text = testsupport::readFile(path);
        // The expression finds the old date in the text, and the byte replacement puts the new one
        // in its place. For a `day` of 20300113, DTSTART becomes 20300113 and DTEND 20300114,
        // because the end date is exclusive.
        text.replace(QRegularExpression(QStringLiteral("DTSTART;VALUE=DATE:\\d{8}"))
                         .match(QString::fromUtf8(text))
                         .captured()
                         .toUtf8(),
                     "DTSTART;VALUE=DATE:" + day.toString(QStringLiteral("yyyyMMdd")).toUtf8());
        text.replace(QRegularExpression(QStringLiteral("DTEND;VALUE=DATE:\\d{8}"))
                         .match(QString::fromUtf8(text))
                         .captured()
                         .toUtf8(),
                     "DTEND;VALUE=DATE:" + day.addDays(1).toString(QStringLiteral("yyyyMMdd")).toUtf8());
        // Without a target folder the event stays in its calendar and only the file name and dates
        // change.
        const QString folder = toFolder.isEmpty() ? QFileInfo(path).path() : toFolder;
        // Written under a .tmp name and then renamed, so a half-written .ics file is never there
        // to be read. The old file is removed last, so at no moment is the event missing from the
        // disk.
        ASSERT_TRUE(testsupport::writeFile(QDir(folder).filePath(QStringLiteral("moved-") + uid + ".ics.tmp"), text));
        ASSERT_TRUE(QFile::rename(QDir(folder).filePath(QStringLiteral("moved-") + uid + ".ics.tmp"),
                                  QDir(folder).filePath(QStringLiteral("moved-") + uid + ".ics")));
        ASSERT_TRUE(QFile::remove(path));
    }

    LibraryDocumentLoanHelper* helper = nullptr;
    QUFriend* ann = nullptr;

private:
    int lent_ = 0;
};

TEST_F(LoanHelper, LoansAreAllDayEventsOfTheLoansCalendar)
{
    QULoan* dune = lend(QStringLiteral("Dune"));
    QULoan* emma = lend(QStringLiteral("Emma"));
    // Asserted before the files are looked up, because an empty uid would match the first file
    // with any UID line.
    ASSERT_FALSE(eventUid(dune).isEmpty());
    ASSERT_FALSE(eventUid(emma).isEmpty());

    // The calendar as other programs see it.
    const QDir folder(calendarFolder());
    ASSERT_FALSE(calendarUid().isEmpty());
    EXPECT_EQ(testsupport::readFile(folder.filePath("displayname")).trimmed(), "Library Loans");
    EXPECT_EQ(testsupport::readFile(folder.filePath("description")).trimmed(),
              "Quindle Library Loans - Do not delete!");
    EXPECT_EQ(testsupport::readFile(folder.filePath("color")).trimmed(), "#402400");

    // Debian's icalendar module judges the events.
    const QStringList files = {fileOfEvent(eventUid(dune)), fileOfEvent(eventUid(emma))};
    // The files are passed in the order of the loans, and the output is read by the same index, so
    // described.at(i) belongs to loans.at(i).
    const testsupport::ProcessResult parsed = testsupport::run(
        testsupport::debianPython(), QStringList{testsupport::dataPath(QStringLiteral("loans/parse_ics.py"))} + files);
    ASSERT_EQ(parsed.exitCode, 0) << parsed.standardError.toStdString();
    const QJsonArray described = QJsonDocument::fromJson(parsed.standardOutput).array();
    ASSERT_EQ(described.size(), 2);
    const QList<QULoan*> loans = {dune, emma};
    for (int i = 0; i < 2; ++i) {
        const QJsonObject event = described.at(i)["events"].toArray().at(0).toObject();
        const QDate due = loans.at(i)->calendarDueDate();
        SCOPED_TRACE(files.at(i).toStdString());
        EXPECT_EQ(event["DTSTART"].toString(), due.toString(Qt::ISODate)) << "a date, not a time: all day";
        EXPECT_EQ(event["DTSTART;VALUE"].toString(), "DATE");
        // The end date is exclusive, so an event of one day ends on the day after the due date.
        EXPECT_EQ(event["DTEND"].toString(), due.addDays(1).toString(Qt::ISODate));
        EXPECT_EQ(event["SUMMARY"].toString(), i == 0 ? "Dune" : "Emma");
        EXPECT_EQ(event["UID"].toString(), eventUid(loans.at(i)));
    }

    // The next start finds the same calendar and the same events.
    const QString uid = calendarUid();
    // The loan pointers above are invalid from here on, so only uids and counts are compared.
    restart();
    EXPECT_EQ(calendarUid(), uid);
    EXPECT_EQ(eventFiles().size(), 2);
    EXPECT_EQ(helper->allLoans().size(), 2);
}

TEST_F(LoanHelper, ACalendarOfThatTitleIsAdoptedOnlyWhenTheRememberedOneIsMissing)
{
    // Switched off, the calendar goes; another program makes one of the
    // same title meanwhile.
    lend(QStringLiteral("Dune"));
    const QString first = calendarUid();
    // Removes the calendar's folder but keeps its uid in the metadata, so the library now
    // remembers a calendar that does not exist.
    UserDefaults::standard().setBool(SyncKey, false);
    EXPECT_FALSE(QFileInfo::exists(QDir(CalendarStore::defaultFolder()).filePath(first)));
    EXPECT_EQ(calendarUid(), first) << "the uid stays in the library";
    Calendar other;
    other.uid = QStringLiteral("elsewhere");
    other.title = QStringLiteral("Library Loans");
    ASSERT_TRUE(store().saveCalendar(other));

    // No calendar has the remembered uid, so the one with the matching title is taken over and its
    // uid replaces the stored one.
    UserDefaults::standard().setBool(SyncKey, true);
    EXPECT_EQ(calendarUid(), QStringLiteral("elsewhere"));
    const QULoan* loan = loanOf(itemTitled(QStringLiteral("Dune")));
    ASSERT_NE(loan, nullptr) << "the loan outlived its calendar";
    // Looked up by the loan's current uid, which may differ from the one it had before the
    // calendar went.
    const std::optional<CalendarEvent> event = store().eventWithUid(eventUid(loan));
    ASSERT_TRUE(event.has_value()) << "its event was made again";
    EXPECT_EQ(event->calendarUid, QStringLiteral("elsewhere"));
}

TEST_F(LoanHelper, WhatOtherProgramsDoToAnEventReachItsLoan)
{
    // A second calendar, needed by the row that moves an event out of the loans calendar.
    QDir().mkpath(QDir(CalendarStore::defaultFolder()).filePath(QStringLiteral("work")));
    ASSERT_TRUE(testsupport::writeFile(QDir(CalendarStore::defaultFolder()).filePath("work/displayname"), "Work\n"));
    struct Case {
        const char* name;
        std::function<void(const QString& uid, const QDate& due)> change;
        bool loanRemains;
        // Days between the old and the new due date; read only when the loan remains.
        int dueShift;
    };
    const QList<Case> cases = {
        {"moved by three days", [](const QString& uid, const QDate& due) { moveEventOutside(uid, due.addDays(3)); },
         true, 3},
        {"deleted", [](const QString& uid, const QDate&) { ASSERT_TRUE(QFile::remove(fileOfEvent(uid))); }, false, 0},
        {"moved into another calendar",
         [](const QString& uid, const QDate& due) {
             // The uid and date stay the same and only the folder differs. For the loan this
             // counts like a deletion, because its event has left the loans calendar.
             moveEventOutside(uid, due, QDir(CalendarStore::defaultFolder()).filePath(QStringLiteral("work")));
         },
         false, 0},
        {"written again unchanged", [](const QString& uid, const QDate& due) { moveEventOutside(uid, due); }, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [loan, title, uid] = lendNext();
        ASSERT_FALSE(uid.isEmpty());
        const QDate due = loan->calendarDueDate();
        c.change(uid, due);
        // The store compares the files with what it knew. Everything checked below has to be
        // settled when this call returns.
        store().checkForChanges();

        // The old loan pointer may belong to a deleted object by now, so the loan is looked up
        // again by the item's title.
        QULoan* after = loanOf(itemTitled(title));
        EXPECT_EQ(after != nullptr, c.loanRemains);
        if (after) {
            EXPECT_EQ(after->calendarDueDate(), due.addDays(c.dueShift));
            EXPECT_EQ(store().eventWithUid(uid)->startDate.date(), due.addDays(c.dueShift));
        }
        EXPECT_FALSE(context()->hasChanges()) << "what the calendar changed is saved";
    }
}

TEST_F(LoanHelper, ReconciliationRemovesOnlyNearbyEventsOfNoLoan)
{
    QULoan* loan = lend(QStringLiteral("Dune"));
    const QDate today = QDate::currentDate();
    // Three months ahead lies within the span that is reconciled, three years either way lies
    // outside it. The exact limits are not tested here.
    writeForeignEvent(calendarFolder(), QStringLiteral("near"), today.addMonths(3));
    writeForeignEvent(calendarFolder(), QStringLiteral("far"), today.addYears(3));
    writeForeignEvent(calendarFolder(), QStringLiteral("past-far"), today.addYears(-3));
    const QString work = QDir(CalendarStore::defaultFolder()).filePath(QStringLiteral("work"));
    QDir().mkpath(work);
    // Dated today, so only its being in another calendar can save it from removal.
    writeForeignEvent(work, QStringLiteral("other-calendar"), today);

    helper->syncWithCalendarStore();

    EXPECT_FALSE(store().eventWithUid(QStringLiteral("near")).has_value());
    EXPECT_TRUE(store().eventWithUid(QStringLiteral("far")).has_value());
    EXPECT_TRUE(store().eventWithUid(QStringLiteral("past-far")).has_value());
    EXPECT_TRUE(store().eventWithUid(QStringLiteral("other-calendar")).has_value());
    EXPECT_TRUE(store().eventWithUid(eventUid(loan)).has_value());
    // A finished reconciliation also leaves its time in the library's metadata.
    EXPECT_TRUE(context()
                    ->objectForMetadataKey(LibraryDocumentLoanHelper::LoanCalendarLastObservedDateStampKey)
                    .toDateTime()
                    .isValid());
}

TEST_F(LoanHelper, ReconciliationKeepsLoansThatHaveNoEvent)
{
    // A loan without a due date and one of an untitled item have no event;
    // neither is a reason to end the loan.
    QUMedia* undated = item(QStringLiteral("Undated"));
    // Put together by hand from the entity and its two relationships, so that no due date is set
    // on the way.
    auto* loan = dynamic_cast<QULoan*>(context()->insertNewObject(QULoanEntityName));
    loan->setToOne(undated, QULoanMediumRelationshipKey);
    loan->setToOne(ann, QULoanBorrowerRelationshipKey);
    QULoan* untitled = QULoan::loanWithMedium(item(QString()), ann, false);
    ASSERT_NE(untitled, nullptr);
    // After the restart the item cannot be found by title, since it has none, so its uuid is kept.
    const QString untitledUuid = untitled->medium()->uuidString();
    save();
    EXPECT_TRUE(eventUid(loan).isEmpty());
    EXPECT_TRUE(eventUid(untitled).isEmpty());
    EXPECT_TRUE(eventFiles().isEmpty());

    // If a loan without an event were treated like one whose event was deleted, this call would
    // end both loans.
    helper->syncWithCalendarStore();
    EXPECT_FALSE(loan->isDeleted());
    EXPECT_FALSE(untitled->isDeleted());
    EXPECT_EQ(helper->allLoans().size(), 2);

    restart();
    auto* medium = context()->managedObjectWithUUIDString<QUMedia>(untitledUuid);
    ASSERT_NE(medium, nullptr);
    EXPECT_NE(loanOf(medium), nullptr) << "the untitled item is still lent after a restart";
    EXPECT_NE(loanOf(itemTitled(QStringLiteral("Undated"))), nullptr);
    EXPECT_EQ(helper->allLoans().size(), 2);
}

TEST_F(LoanHelper, AStoreThatCannotBeReadEndsNoLoanAndRemovesNoEvent)
{
    struct Case {
        // The uid lets a row spoil just that event's file; rows that hit a whole folder ignore it.
        const char* name;
        // Breaks the store for the loan's event; `restore` undoes it.
        std::function<void(const QString& uid)> breakStore;
        std::function<void()> restore;
    };
    const QString root = CalendarStore::defaultFolder();
    // Lies beside the calendars folder and not in it, so what is moved there is out of the store's
    // sight but complete.
    const QString aside = root + QStringLiteral(".aside");
    // Filled by breakStore and read by restore, which capture them by reference; they have to
    // outlive the table.
    QString halfWritten;
    QByteArray whole;
    const QList<Case> cases = {
        {"the event's file is being rewritten",
         [&](const QString& uid) {
             halfWritten = fileOfEvent(uid);
             whole = testsupport::readFile(halfWritten);
             // The file is still there but breaks off before its UID line, so the store cannot
             // tell which event it held. That must not be read as a deletion.
             ASSERT_TRUE(testsupport::writeFile(halfWritten, "BEGIN:VCALENDAR\r\nBEGIN:VEV"));
         },
         [&] { ASSERT_TRUE(testsupport::writeFile(halfWritten, whole)); }},
        {"the calendars folder is a file",
         [&](const QString&) {
             ASSERT_TRUE(QDir().rename(root, aside));
             ASSERT_TRUE(testsupport::writeFile(root, "not a folder"));
         },
         [&] {
             QFile::remove(root);
             QDir().rename(aside, root);
         }},
        {"the calendars folder has gone", [&](const QString&) { ASSERT_TRUE(QDir().rename(root, aside)); },
         [&] { QDir().rename(aside, root); }},
        {"the loans calendar's folder has gone",
         [&](const QString&) { ASSERT_TRUE(QDir().rename(calendarFolder(), aside)); },
         [&] { QDir().rename(aside, calendarFolder()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [loan, title, uid] = lendNext();
        ASSERT_FALSE(uid.isEmpty());
        // An event of no loan, dated today, is one that reconciliation would normally remove. It
        // must survive while the store cannot be read and disappear afterwards, which shows that
        // cleaning up was put off and not given up.
        writeForeignEvent(calendarFolder(), QStringLiteral("stranger"), QDate::currentDate());
        const QString stranger = QDir(calendarFolder()).filePath(QStringLiteral("stranger.ics"));
        // The store has to know both events before the break, so that their absence afterwards is
        // a change it must judge.
        store().checkForChanges();
        const QString calendar = calendarUid();

        c.breakStore(uid);
        store().checkForChanges();
        // Both ways of ending a loan are tried on the broken store: the notice of changes and the
        // full reconciliation.
        helper->syncWithCalendarStore();
        EXPECT_NE(loanOf(itemTitled(title)), nullptr) << "the loan stays";
        EXPECT_EQ(calendarUid(), calendar) << "no calendar is made beside one that may come back";

        c.restore();
        EXPECT_TRUE(QFileInfo::exists(stranger)) << "nothing was removed meanwhile";
        EXPECT_TRUE(QFileInfo::exists(fileOfEvent(uid)));
        // Checked before the reconciliation as well, because the files coming back is itself a
        // change that must not end the loan.
        store().checkForChanges();
        EXPECT_NE(loanOf(itemTitled(title)), nullptr);
        helper->syncWithCalendarStore();
        EXPECT_NE(loanOf(itemTitled(title)), nullptr);
        EXPECT_FALSE(store().eventWithUid(QStringLiteral("stranger")).has_value()) << "reconciled once readable";
        EXPECT_TRUE(store().eventWithUid(uid).has_value()) << "the loan's event is there again";
    }
}

TEST_F(LoanHelper, AVanishedCalendarIsMadeAgainAtTheNextChange)
{
    QULoan* loan = lend(QStringLiteral("Dune"));
    const QString first = calendarUid();
    // The whole folder goes, unlike the row above that deletes a single event file from a calendar
    // that is still there and so ends its loan.
    ASSERT_TRUE(QDir(calendarFolder()).removeRecursively());
    store().checkForChanges();
    ASSERT_FALSE(loan->isDeleted()) << "the events went with their folder: no loan ends";
    EXPECT_EQ(calendarUid(), first);

    // Lending something else is the next change.
    lend(QStringLiteral("Emma"));
    // Saving the new loan finds no calendar under the remembered uid, so a new one is made under
    // another uid and filled for Dune as well as Emma, which gives the two files counted below.
    EXPECT_NE(calendarUid(), first);
    EXPECT_TRUE(store().eventWithUid(eventUid(loan)).has_value()) << "events of every loan are made again";
    EXPECT_EQ(eventFiles().size(), 2);
}

TEST_F(LoanHelper, EndedLoansTakeTheirEventsAlong)
{
    QULoan* loan = lend(QStringLiteral("Dune"));
    QUMedia* medium = itemTitled(QStringLiteral("Dune"));
    const QString uid = eventUid(loan);
    ASSERT_TRUE(store().eventWithUid(uid).has_value());
    // Checked in: the item goes home to the library.
    EXPECT_EQ(QULoan::loanWithMedium(medium, library(), false), nullptr);
    save();
    EXPECT_FALSE(store().eventWithUid(uid).has_value());
    EXPECT_TRUE(eventFiles().isEmpty());
}

TEST_F(LoanHelper, SwitchedOffTheCalendarGoesAndLoansMakeNoEvents)
{
    lend(QStringLiteral("Dune"));
    // The path is taken before syncing is switched off, so that the same folder can be checked
    // afterwards.
    const QString folder = calendarFolder();
    ASSERT_TRUE(QFileInfo(folder).isDir());

    UserDefaults::standard().setBool(SyncKey, false);
    EXPECT_FALSE(helper->isUsingCalendarStore());
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_FALSE(helper->calendar().has_value());
    // The loan itself is made as usual; only its event is left out while syncing is off.
    QULoan* later = lend(QStringLiteral("Emma"));
    EXPECT_TRUE(eventUid(later).isEmpty());
    EXPECT_TRUE(eventFiles().isEmpty());

    // On again: a new calendar with the events of every loan.
    UserDefaults::standard().setBool(SyncKey, true);
    EXPECT_TRUE(helper->isUsingCalendarStore());
    // Two events, because Emma gets one now although it was lent while syncing was off.
    EXPECT_EQ(eventFiles().size(), 2);
}

TEST_F(LoanHelper, TheFailureAlertCanTurnSyncingOff)
{
    lend(QStringLiteral("Dune"));
    const QString folder = calendarFolder();
    struct Case {
        const char* name;
        QString reason;
        bool disable;
        QString shownReason;
    };
    // The order matters: ticking the box switches syncing off and removes the folder, while the
    // row that leaves it off expects the folder to be there. The row without a reason also shows
    // that a stock sentence fills the gap in the alert.
    const Case cases[] = {
        {"a reason, box left off", QStringLiteral("The disk is full."), false, QStringLiteral("The disk is full.")},
        {"no reason, box ticked", QString(), true, QStringLiteral("The error was not explained.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui.alerts.clear();
        // The recording interface answers the alert with this value, in place of a user ticking
        // the box.
        ui.checkBoxAnswer = c.disable;
        helper->presentLocalizedCalendarFailure(QStringLiteral("saving events"), c.reason);
        ASSERT_EQ(ui.alerts.size(), 1);
        const RecordingUserInterface::Alert& alert = ui.alerts.first();
        EXPECT_EQ(alert.messageText, QStringLiteral("Unable to sync loans with Library Loans calendar."));
        EXPECT_EQ(alert.informativeText,
                  QStringLiteral("An error occured while saving events. (") + c.shownReason
                      + QStringLiteral(") This may be a fluke, in which case calendar syncing will occur later. If "
                                       "you are seeing this message a lot, there may be something wrong with your "
                                       "account's calendar database. Try running iCal to make sure everything is "
                                       "OK. You can also permanently disable calendar syncing to supress this "
                                       "warning."));
        EXPECT_EQ(alert.buttons, QStringList{QStringLiteral("OK")});
        EXPECT_EQ(alert.checkBoxTitle, QStringLiteral("Disable iCal syncing"));
        EXPECT_EQ(UserDefaults::standard().boolForKey(SyncKey), !c.disable);
        // The folder has to follow the default at once: kept when the box is left off, gone when
        // it is ticked.
        EXPECT_EQ(QFileInfo::exists(folder), !c.disable);
    }
}

}  // namespace
