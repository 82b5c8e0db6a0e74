/*
 * Drives a document's lookup helper from end to end: a scanned, scripted or dropped number becomes
 * a stored job, a background lookup asks a catalogue service on loopback, and the answer ends as
 * an item or as an error kept on the job. A test starts a job, runs the event loop until the
 * helper's operation list is empty, and then reads the managed object context. The service and its
 * fault plan are shared by the suite, while the home, document and helper are new for each test.
 * Some tests replace the request step through the operation environment, which they set before
 * making jobs.
 */
#include "FetchRequest.h"
#include "ItemMetadataFiles.h"
#include "LibraryDocument.h"
#include "LibraryDocumentAmazonHelper.h"
#include "LibraryScriptCommands.h"
#include "LookupRunner.h"
#include "LoopbackCatalogue.h"
#include "ManagedObjectContext.h"
#include "PersistentStore.h"
#include "PropertyList.h"
#include "QUAmazonPerCountryCacheEntryManagedObject.h"
#include "QULibraryManagedObject.h"
#include "QULibraryManagedObjectContext.h"
#include "QUMedia.h"
#include "QUMediaDataFetcherManagedObject.h"
#include "QUPersistentStoreCoordinator.h"
#include "RecordingUserInterface.h"
#include "TestSupport.h"
#include "UserDefaults.h"
#include "UserInterface.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QSet>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

namespace {

// A library in a private home with the lookup helper, and the catalogue
// service running in this process on loopback addresses.
class LookupHelperTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // One service for the suite; faults are honoured so that tests can
        // spoil replies.
        loopbackCatalogue = std::make_unique<testsupport::LoopbackCatalogue>();
        ASSERT_TRUE(loopbackCatalogue->isRunning()) << loopbackCatalogue->error().toStdString();
    }
    static void TearDownTestSuite() { loopbackCatalogue.reset(); }

    void SetUp() override
    {
        // Asked again for each test because the next line dereferences the pointer, and a failed
        // assertion in the suite set-up only leaves that function.
        ASSERT_TRUE(loopbackCatalogue && loopbackCatalogue->isRunning());
        // A test may end with a plan still set, as the one about unreadable replies does, and it
        // would spoil the replies of the next test.
        loopbackCatalogue->faults().clear();
        // The embedded service's hosts are registered defaults; the test
        // home keeps the user's own settings out.
        UserDefaults::standard().setBool(QUShowActivityPanelPreferenceName, false);
        LookupRunner::setClockAlertWasShown(false);
        open();
    }
    void TearDown() override { close(); }

    // Needs a closed fixture, since it replaces both pointers. A failed assertion in here only
    // leaves this method; a test body that called it goes on, with a null helper.
    void open()
    {
        document = std::make_unique<LibraryDocument>(&ui);
        // mkpath also succeeds when the folder exists, so a test can close and open the same
        // library again.
        ASSERT_TRUE(QDir().mkpath(home.filePath(QStringLiteral("Library"))));
        document->setLibraryFolder(home.filePath(QStringLiteral("Library")));
        ASSERT_TRUE(document->open());
        // The fixture keeps a plain pointer and never deletes the helper; after this the helper
        // belongs with the document it is added to.
        helper = new LibraryDocumentAmazonHelper;
        document->addHelper(helper);
    }
    void close()
    {
        // There may be no document: set-up can fail before making one, and a test may have called
        // close() itself before TearDown calls it again.
        if (document)
            document->close();
        document.reset();
        helper = nullptr;
    }

    // Usable only between open() and close(). Objects obtained through it belong to the current
    // document, so tests fetch them again after reopening.
    QULibraryManagedObjectContext* context() const { return document->libraryManagedObjectContext(); }

    // Runs the event loop until `done` holds (or a generous limit passes,
    // which the caller's expectations then report).
    template <class Condition>
    static bool waitFor(Condition done)
    {
        QDeadlineTimer deadline(60000);
        while (!done() && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            // processEvents returns as soon as nothing is pending, so without this pause the loop
            // would spin while a lookup thread is working.
            QThread::msleep(2);
        }
        // One more pass delivers what was posted as the condition came true. The condition is then
        // asked afresh, so a timeout gives false unless it has been met by now.
        QCoreApplication::processEvents();
        return done();
    }
    // An empty list also counts as finished, so this returns true when no lookup was ever started.
    // Callers therefore check the job or its effects as well.
    bool waitForQueue()
    {
        return waitFor([this] { return helper->operations().isEmpty(); });
    }

    QList<ManagedObject*> all(const QString& entityName)
    {
        Error error;
        QList<ManagedObject*> found = context()->executeFetchRequest(FetchRequest(entityName), &error);
        EXPECT_FALSE(error) << error.toString().toStdString();
        // Objects marked as deleted are left out, so a job counts as gone even while its deletion
        // is still waiting to be saved.
        found.erase(std::remove_if(found.begin(), found.end(), [](ManagedObject* o) { return o->isDeleted(); }),
                    found.end());
        return found;
    }
    QList<QUMedia*> media()
    {
        QList<QUMedia*> result;
        // An object of another class would be added as null rather than skipped, so the size still
        // equals the number of media fetched.
        for (ManagedObject* object : all(QUMediumEntityName))
            result.append(dynamic_cast<QUMedia*>(object));
        return result;
    }

    static inline std::unique_ptr<testsupport::LoopbackCatalogue> loopbackCatalogue;
    // Members are destroyed in reverse order, so the document goes before the user interface it
    // points to and before the home that holds its files.
    testsupport::IsolatedHome home;
    testsupport::RecordingUserInterface ui{1};
    std::unique_ptr<LibraryDocument> document;
    // Null whenever no document is open; close() resets it because the pointer must not outlive
    // the document.
    LibraryDocumentAmazonHelper* helper = nullptr;
};

TEST_F(LookupHelperTest, AScannedNumberBecomesAnItemThroughTheCatalogue)
{
    // The EAN of a book: it is looked up by its catalogue number.
    QUMediaDataFetcherManagedObject* job =
        helper->loadMediumFromScannedString(QStringLiteral("9780679722762"), QStringLiteral("us"), {}, false);
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->fetchKeyName(), QUAmazonFetchKeyNameASIN);
    // The ten-digit form drops 978 and the last digit and gets a new check digit: 067972276
    // weighted 10 down to 2 sums to 266, and 9 brings that to 275, a multiple of 11.
    EXPECT_EQ(job->fetchKeyValue(), QStringLiteral("0679722769"));
    ASSERT_TRUE(waitForQueue());
    // A lookup that succeeds deletes its job, so `job` must not be used from here on.
    EXPECT_TRUE(all(QUMediaDataFetcherEntityName).isEmpty());
    const QList<QUMedia*> items = media();
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items.first()->valueForKey(QStringLiteral("title")).toString(), QStringLiteral("Ulysses"));
    EXPECT_EQ(items.first()->countryCode(), QStringLiteral("us"));
    EXPECT_FALSE(UserDefaults::standard().boolForKey(QUShowActivityPanelPreferenceName));

    // It was saved: a new document on the same file finds it.
    close();
    // `items` and `job` point into the closed document, so the checks below fetch everything
    // again.
    open();
    ASSERT_EQ(media().size(), 1);
    EXPECT_EQ(media().first()->valueForKey(QStringLiteral("asin")).toString(), QStringLiteral("0679722769"));
}

TEST_F(LookupHelperTest, AScanWritesItsJobOnceAndItsAnswerOnce)
{
    PersistentStore* store = document->persistentStoreCoordinator()->persistentStore();
    ASSERT_NE(store, nullptr);
    // The new item's similar items are refreshed by a lookup of their own.
    QSet<const QUMediaDataFetcherOperation*> lookups;
    // A finished operation leaves the helper's list, so the set gathers them at every change. An
    // operation seen several times still counts once.
    QObject::connect(helper, &LibraryDocumentAmazonHelper::operationsChanged, helper, [this, &lookups] {
        for (const auto& operation : helper->operations())
            lookups.insert(operation.get());
    });
    // Opening the library may have written to the store already, so only the difference from this
    // count is compared.
    const qint64 before = store->commitCount();
    document->scannerSawString(QStringLiteral("9780679722762"));
    // The job is stored before its lookup runs, so a quit loses no scan.
    EXPECT_EQ(store->commitCount(), before + 1);
    ASSERT_TRUE(waitForQueue());
    ASSERT_EQ(media().size(), 1);
    // Each answer (inserting the item, putting it on its shelves, stamping
    // its cache entry, deleting the job) is one write.
    EXPECT_GE(lookups.size(), 1);
    // One write for the job and one for each lookup's answer: with the scan's own lookup and one
    // for similar items, the count ends at `before` + 3.
    EXPECT_EQ(store->commitCount(), before + 1 + lookups.size());
    EXPECT_FALSE(context()->hasChanges());
}

// With weights 1 and 3 in turn, the first twelve digits sum to 93, so 7 completes them to 100 and
// 8 does not. The refusal comes before any job is made, and it is told to the user.
TEST_F(LookupHelperTest, AWrongCheckDigitIsRefusedWithItsReasonInsteadOfLookedUp)
{
    // 9780306406157 is the right ISBN-13; the last digit is mistyped.
    document->scannerSawString(QStringLiteral("9780306406158"));
    EXPECT_TRUE(all(QUMediaDataFetcherEntityName).isEmpty());
    EXPECT_TRUE(helper->operations().isEmpty());
    // The whole list is compared, so a second message would fail the test too.
    EXPECT_EQ(ui.messages(), QStringList{QStringLiteral("The check digit of 9780306406158 is wrong.")});
    // The scan log keeps it all the same.
    EXPECT_TRUE(testsupport::readFile(document->scannerLogPath()).contains("9780306406158"));
}

TEST_F(LookupHelperTest, ClosingDuringARetryReturnsAtOnceAndKeepsTheJob)
{
    // The catalogue is busy for ever: the lookup waits between retries,
    // for up to half a minute a time, unless it is cancelled.
    QString problem;
    // setPlan returns false for a plan it does not accept and explains why in `problem`. Without
    // the plan the lookup would simply succeed and there would be no retry to interrupt.
    ASSERT_TRUE(loopbackCatalogue->faults().setPlan(QStringLiteral("503"), &problem)) << problem.toStdString();
    document->scannerSawString(QStringLiteral("9780679722762"));
    ASSERT_EQ(all(QUMediaDataFetcherEntityName).size(), 1);
    // A stored job alone does not show that its lookup has begun; a country code being tried does.
    // Closing earlier would test a lookup that is still waiting for its turn.
    ASSERT_TRUE(waitFor([this] {
        const QList<ManagedObject*> jobs = all(QUMediaDataFetcherEntityName);
        auto* job = jobs.isEmpty() ? nullptr : dynamic_cast<QUMediaDataFetcherManagedObject*>(jobs.first());
        return job && !job->tryingCountryCode().isEmpty();
    }));
    QThread::msleep(300);  // into the first wait before a retry
    // Without cancellation this would wait out the back-off (minutes) and
    // the test would time out.
    close();
    loopbackCatalogue->faults().clear();

    // The job is still stored, for the next run to handle.
    auto reopened = std::make_unique<LibraryDocument>(&ui);
    // This document gets no helper on purpose. Reopening through open() would add one, and jobs of
    // an earlier run are then removed, as a later test checks, so there would be nothing left to
    // count.
    reopened->setLibraryFolder(home.filePath(QStringLiteral("Library")));
    ASSERT_TRUE(reopened->open());
    Error error;
    EXPECT_EQ(reopened->libraryManagedObjectContext()
                  ->executeFetchRequest(FetchRequest(QUMediaDataFetcherEntityName), &error)
                  .size(),
              1);
    // The fixture's own document is already gone, so TearDown has nothing to close and this one
    // must be closed here.
    reopened->close();
}

TEST_F(LookupHelperTest, AnItemIsRefreshedByItsEAN)
{
    auto* item = dynamic_cast<QUMedia*>(context()->insertNewObject(QUMediumEntityName));
    item->setEan(QStringLiteral("9780679722762"));
    item->setCountryCode(QStringLiteral("us"));
    ASSERT_TRUE(context()->processPendingChangesAndSave());
    // Only the EAN and the country are set on the item, so the key named here is the one number
    // the lookup has to go by.
    ASSERT_NE(helper->mediaDataFetcherForMedium(item, QUAmazonFetchKeyNameEAN, QUAmazonFetchTypeOverwriteSpecificMedium,
                                                false),
              nullptr);
    ASSERT_TRUE(waitForQueue());
    // Read through the same pointer: the answer fills the existing item instead of replacing it
    // with a new object.
    EXPECT_EQ(item->valueForKey(QStringLiteral("title")).toString(), QStringLiteral("Ulysses"));
    EXPECT_TRUE(all(QUMediaDataFetcherEntityName).isEmpty());
}

TEST_F(LookupHelperTest, AnItemAsksTheDocumentsHelperToRefreshIt)
{
    // The library object has to exist before the item can be attached to it through
    // document->library() below.
    ASSERT_NE(QULibraryManagedObject::loadOrMakeInManagedObjectContext(context()), nullptr);
    ASSERT_TRUE(context()->processPendingChangesAndSave());
    auto* item = dynamic_cast<QUMedia*>(context()->insertNewObject(QUMediumEntityName));
    item->setToOne(document->library(), QStringLiteral("rootShelf"));
    item->setAsin(QStringLiteral("0679722769"));
    item->setCountryCode(QStringLiteral("us"));
    ASSERT_TRUE(context()->processPendingChangesAndSave());
    // No helper is passed to this call or to the overwriting one below, so the item has to find
    // the document's helper by itself.
    ASSERT_TRUE(item->refreshDetailsUsingBestMethod());
    ASSERT_TRUE(waitForQueue());
    EXPECT_EQ(item->valueForKey(QStringLiteral("title")).toString(), QStringLiteral("Ulysses"));

    // The catalogue's data replaces what the user typed.
    item->setValueForKey(QStringLiteral("My own title"), QStringLiteral("title"));
    ASSERT_TRUE(item->overwriteDetailsUsingASIN());
    ASSERT_TRUE(waitForQueue());
    EXPECT_EQ(item->valueForKey(QStringLiteral("title")).toString(), QStringLiteral("Ulysses"));
    EXPECT_TRUE(all(QUMediaDataFetcherEntityName).isEmpty());
}

TEST_F(LookupHelperTest, AFailedScanKeepsItsJobWithTheError)
{
    // A well-formed ISBN that no store carries.
    QUMediaDataFetcherManagedObject* job =
        helper->loadMediumFromScannedString(QStringLiteral("9781234567897"), QString(), {}, true);
    ASSERT_NE(job, nullptr);
    ASSERT_TRUE(waitForQueue());
    const QList<ManagedObject*> jobs = all(QUMediaDataFetcherEntityName);
    ASSERT_EQ(jobs.size(), 1);
    // A failed job stays the same object, so the pointer may still be used, unlike after a
    // success, where the job is deleted.
    EXPECT_EQ(jobs.first(), job);
    EXPECT_TRUE(job->fetchingError());
    EXPECT_FALSE(job->isRunning());
    EXPECT_TRUE(job->fetchingErrorLocalizedDescription().startsWith(QStringLiteral("Error, ")));
    // SetUp turned this preference off, so it was the failed scan that turned it on.
    EXPECT_TRUE(UserDefaults::standard().boolForKey(QUShowActivityPanelPreferenceName));
    EXPECT_TRUE(media().isEmpty());

    // Clearing the failed jobs removes it.
    helper->clearAllOperationsWithErrors();
    // Gives work posted by the clearing a turn before the jobs are counted.
    QCoreApplication::processEvents();
    EXPECT_TRUE(all(QUMediaDataFetcherEntityName).isEmpty());
}

TEST_F(LookupHelperTest, ARefreshWhoseReplyCannotBeReadLeavesTheItems)
{
    auto* item = dynamic_cast<QUMedia*>(context()->insertNewObject(QUMediumEntityName));
    item->setAsin(QStringLiteral("0679722769"));
    item->setCountryCode(QStringLiteral("us"));
    item->setValueForKey(QStringLiteral("My own title"), QStringLiteral("title"));
    ASSERT_TRUE(context()->processPendingChangesAndSave());

    // One way to spoil the reply, paired with the kind of refresh that receives it.
    struct Case {
        const char* fault;
        QString fetchType;
    };
    const QList<Case> cases = {
        {"malformed", QUAmazonFetchTypeRefreshExistingMedia},
        {"empty", QUAmazonFetchTypeRefreshExistingMedia},
        {"chunked-truncated", QUAmazonFetchTypeOverwriteSpecificMedium},
        // Items of the first page, then a second page that cannot be read.
        {"malformed page=2", QUAmazonFetchTypeRefreshExistingMedia},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        QString problem;
        ASSERT_TRUE(loopbackCatalogue->faults().setPlan(QString::fromLatin1(c.fault), &problem))
            << problem.toStdString();
        QUMediaDataFetcherManagedObject* job =
            helper->mediaDataFetcherForMedium(item, QUAmazonFetchKeyNameASIN, c.fetchType, false);
        ASSERT_NE(job, nullptr);
        ASSERT_TRUE(waitForQueue());
        EXPECT_FALSE(item->isDeleted());
        // Holds for the last case too, although its answer is applied: this kind of refresh leaves
        // the typed title alone.
        EXPECT_EQ(item->valueForKey(QStringLiteral("title")).toString(), QStringLiteral("My own title"));
        // The lookup of this case succeeds and so its job is deleted. The pointer is dropped and
        // the checks on a failed job are skipped.
        if (QString::fromLatin1(c.fault).contains(QLatin1String("page=2"))) {
            // A one-page answer never asks for page 2: applied as usual.
            job = nullptr;
            continue;
        }
        EXPECT_FALSE(job->isDeleted());
        EXPECT_TRUE(job->fetchingError());
        // Removes the failed job, so that the next case starts without one for the same item.
        job->safelyDelete();
    }
    EXPECT_EQ(media().size(), 1);
}

TEST_F(LookupHelperTest, AtMostTwoLookupsRunAtOnce)
{
    // Shared by the lookup threads and the test thread, so the counters and the flag are changed
    // only under this mutex. The lambda below captures them by reference, which is why the queue
    // must be empty before the test returns.
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0;
    int mostAtOnce = 0;
    int started = 0;
    bool released = false;
    QUMediaDataFetcherOperation::Environment environment;
    // Runs on a lookup thread in place of the real request. It reports its arrival and then
    // blocks, which makes the number of lookups running together visible.
    environment.runRequest = [&](QUAmazonMediaServerFetchOperation&) {
        std::unique_lock lock(mutex);
        ++running;
        ++started;
        mostAtOnce = std::max(mostAtOnce, running);
        changed.notify_all();
        // Waiting gives up the mutex, so a second lookup can enter and count itself while the
        // first one is blocked here.
        changed.wait(lock, [&] { return released; });
        --running;
    };
    helper->setOperationEnvironment(environment);

    const int jobs = 5;
    // `i` is padded to two digits, which gives the keys B000000000 to B000000004: five different
    // strings of ten characters.
    for (int i = 0; i < jobs; ++i) {
        // Each keeps to one country, so each lookup is one request.
        ASSERT_NE(helper->loadMediumFromScannedString(QStringLiteral("B0000000%1").arg(i, 2, 10, QLatin1Char('0')),
                                                      QStringLiteral("us"), {}, false),
                  nullptr);
    }
    // The list holds waiting operations as well as running ones, so all five are in it.
    EXPECT_EQ(helper->operations().size(), jobs);
    {
        // The lock must end with this block: the lookups need the mutex to wake up, and
        // waitForQueue() below would otherwise run into its time limit.
        std::unique_lock lock(mutex);
        // The predicate is tested before waiting, so it does not matter if both lookups arrived
        // before this line.
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return running == 2; }));
        // Two are blocked inside their request; the pool has no third thread.
        EXPECT_EQ(started, 2);
        // Stays true, so the three remaining lookups pass through the wait without blocking.
        released = true;
        changed.notify_all();
    }
    ASSERT_TRUE(waitForQueue());
    EXPECT_EQ(started, jobs);
    // Taken over the whole run, so it also covers the lookups that started after the release.
    EXPECT_EQ(mostAtOnce, LibraryDocumentAmazonHelper::MaximumConcurrentOperations);
    // Every one of them came back without items: kept as failed scans.
    EXPECT_EQ(all(QUMediaDataFetcherEntityName).size(), jobs);
}

TEST_F(LookupHelperTest, WhatALookupThreadThrowsBecomesTheJobsError)
{
    QUMediaDataFetcherOperation::Environment environment;
    // An exception that leaves a thread's function ends the whole process, so the operation has to
    // catch this on its own thread and carry it over to the job.
    environment.runRequest = [](QUAmazonMediaServerFetchOperation&) { throw std::runtime_error("out of cheese"); };
    helper->setOperationEnvironment(environment);
    QUMediaDataFetcherManagedObject* job =
        helper->loadMediumFromScannedString(QStringLiteral("0679722769"), QStringLiteral("us"), {}, false);
    ASSERT_NE(job, nullptr);
    ASSERT_TRUE(waitForQueue());
    // Fatal, because the lines below read the job and a deleted one would have nothing to tell.
    ASSERT_FALSE(job->isDeleted());
    EXPECT_TRUE(job->fetchingError());
    EXPECT_FALSE(job->isRunning());
}

TEST_F(LookupHelperTest, NumbersWithoutAnyCatalogueFormMakeNoJob)
{
    for (const char* string : {"hello world", "no digits here"})
        EXPECT_EQ(helper->loadMediumFromScannedString(QString::fromLatin1(string), {}, {}, true), nullptr) << string;
    // Lets anything the calls may have posted take effect, so that a job made late would be seen.
    QCoreApplication::processEvents();
    EXPECT_TRUE(all(QUMediaDataFetcherEntityName).isEmpty());
    EXPECT_TRUE(helper->operations().isEmpty());
}

TEST_F(LookupHelperTest, ThePanelListsFailedJobsFirstByErrorCodeThenOldestFirst)
{
    const QList<SortDescriptor> descriptors = LibraryDocumentAmazonHelper::mediaDataFetcherSortDescriptors();
    ASSERT_EQ(descriptors.size(), 2);
    EXPECT_EQ(descriptors[0].keyPath(), QStringLiteral("fetchingError.code"));
    EXPECT_EQ(descriptors[1].keyPath(), QStringLiteral("scheduledDate"));

    // The key only serves as a label here: it is stored as the job's fetch key value and read back
    // to compare the order.
    struct Case {
        const char* key;
        qint64 errorCode;  // 0: no error
        qint64 minutesAgo;
    };
    // Listed in an order that differs from the expected one. The two failures with code 7 tie, so
    // the date decides between them: five minutes ago comes before one minute ago.
    const Case cases[] = {{"late failure", 7, 1},
                          {"waiting", 0, 3},
                          {"early failure", 7, 5},
                          {"low code", 2, 2},
                          {"older waiting", 0, 9}};
    // Taken once, so the dates differ by exactly the minutes in the table however long the loop
    // takes.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const Case& c : cases) {
        QUMediaDataFetcherManagedObject* job = QUMediaDataFetcherManagedObject::insertNewMediaDataFetcher(context());
        job->setFetchType(QUAmazonFetchTypeFetchScannedMedium);
        job->setFetchKeyName(QUAmazonFetchKeyNameKeywords);
        job->setFetchKeyValue(QString::fromLatin1(c.key));
        job->setScheduledDate(now.addSecs(-60 * c.minutesAgo));
        if (c.errorCode)
            job->setFetchingError(Error::make(QStringLiteral("Local"), c.errorCode, QStringLiteral("failed")));
    }
    QStringList order;
    QStringList failed;
    const Predicate errorsOnly = LibraryDocumentAmazonHelper::errorsOnlyArrayControllerFilterPredicate();
    for (QUMediaDataFetcherManagedObject* job : helper->mediaDataFetchers()) {
        order.append(job->fetchKeyValue());
        // Filtering happens while walking the sorted list, so `failed` has to keep the same
        // relative order as `order`.
        if (errorsOnly.evaluate(job))
            failed.append(job->fetchKeyValue());
    }
    // Jobs without an error have no code and come first.
    EXPECT_EQ(order,
              (QStringList{QStringLiteral("older waiting"), QStringLiteral("waiting"), QStringLiteral("low code"),
                           QStringLiteral("early failure"), QStringLiteral("late failure")}));
    EXPECT_EQ(
        failed,
        (QStringList{QStringLiteral("low code"), QStringLiteral("early failure"), QStringLiteral("late failure")}));
}

TEST_F(LookupHelperTest, JobsOfAnEarlierRunAreGoneWhenTheLibraryOpensAgain)
{
    // Inserted directly into the context rather than through the helper, so this test starts no
    // lookup for it.
    QUMediaDataFetcherManagedObject* job = QUMediaDataFetcherManagedObject::insertNewMediaDataFetcher(context());
    job->setFetchType(QUAmazonFetchTypeFetchScannedMedium);
    job->setFetchKeyName(QUAmazonFetchKeyNameASIN);
    job->setFetchKeyValue(QStringLiteral("0679722769"));
    // Without this save the job would never reach the store, and the check after reopening would
    // pass without showing anything.
    ASSERT_TRUE(context()->processPendingChangesAndSave());
    close();
    open();
    EXPECT_TRUE(all(QUMediaDataFetcherEntityName).isEmpty());
}

TEST_F(LookupHelperTest, RefreshesOfCachedDataAreThrottled)
{
    auto* item = dynamic_cast<QUMedia*>(context()->insertNewObject(QUMediumEntityName));
    item->setAsin(QStringLiteral("0679722769"));
    item->setCountryCode(QStringLiteral("us"));
    ASSERT_TRUE(context()->processPendingChangesAndSave());
    // Keep the lookups from running: only the decisions matter here.
    QUMediaDataFetcherOperation::Environment idle;
    // The request returns at once with no reply, so no catalogue data changes the dates that the
    // cases below set.
    idle.runRequest = [](QUAmazonMediaServerFetchOperation&) {};
    helper->setOperationEnvironment(idle);

    // A second refresh of the same kind within two minutes makes no job.
    EXPECT_NE(helper->refreshAbstractAmazonAttributesHolder(item, QUAmazonFetchTypeFetchReviews), nullptr);
    EXPECT_EQ(helper->refreshAbstractAmazonAttributesHolder(item, QUAmazonFetchTypeFetchReviews), nullptr);
    auto* entry = QUAmazonPerCountryCacheEntryManagedObject::amazonPerCountryCacheForASIN(
        QStringLiteral("0679722769"), QStringLiteral("us"), context(), false);
    ASSERT_NE(entry, nullptr);
    // The refresh has linked the item to the same cache entry that a search by number and country
    // finds. The cases below steer the throttling by changing this entry.
    EXPECT_EQ(item->toOne(QUMediaAmazonPerCountryCacheEntryRelationshipKey), entry);

    // `startKey` names the date a lookup was begun and `doneKey` the date one was completed;
    // `secondsAgo` is the age given to the latter.
    struct Case {
        QString fetchType;
        QString startKey;
        QString doneKey;
        qint64 secondsAgo;
        bool runs;
    };
    // A day is 86400 seconds. Prices at 86401 are looked up again and at 86000 they are not;
    // reviews still hold after four days but not at 432001 seconds, one second past five days.
    // Synopses hold at three days, and recommendations are due at six.
    const QList<Case> cases = {
        {QUAmazonFetchTypeFetchBasicAttributes, QUAmazonPerCountryCacheEntryLastPricesStartLookupDateKey,
         QUAmazonPerCountryCacheEntryLastPricesLookupDateAttributeKey, 86401, true},
        {QUAmazonFetchTypeFetchBasicAttributes, QUAmazonPerCountryCacheEntryLastPricesStartLookupDateKey,
         QUAmazonPerCountryCacheEntryLastPricesLookupDateAttributeKey, 86000, false},
        {QUAmazonFetchTypeFetchReviews, QUAmazonPerCountryCacheEntryLastReviewsStartLookupDateKey,
         QUAmazonPerCountryCacheEntryLastReviewsLookupDateAttributeKey, 4 * 86400, false},
        {QUAmazonFetchTypeFetchReviews, QUAmazonPerCountryCacheEntryLastReviewsStartLookupDateKey,
         QUAmazonPerCountryCacheEntryLastReviewsLookupDateAttributeKey, 5 * 86400 + 1, true},
        {QUAmazonFetchTypeFetchSynopses, QUAmazonPerCountryCacheEntryLastSynopsesStartLookupDateKey,
         QUAmazonPerCountryCacheEntryLastSynopsesLookupDateAttributeKey, 3 * 86400, false},
        {QUAmazonFetchTypeFetchRecommendations, QUAmazonPerCountryCacheEntryLastRecommendationsStartLookupDateKey,
         QUAmazonPerCountryCacheEntryLastRecommendationsLookupDateAttributeKey, 6 * 86400, true},
    };
    // The loop's own running time can only make the data look older, which is why the case just
    // under a day keeps 400 seconds in hand.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fetchType.toStdString() + " " + std::to_string(c.secondsAgo));
        // An invalid date clears the start stamp. Left in place, the stamp of the previous case of
        // the same kind would refuse this one within two minutes, whatever the completion date
        // says.
        entry->setStartLookupDate(c.startKey, QDateTime());
        entry->setValueForKey(now.addSecs(-c.secondsAgo), c.doneKey);
        QUMediaDataFetcherManagedObject* job = helper->refreshAbstractAmazonAttributesHolder(item, c.fetchType);
        EXPECT_EQ(job != nullptr, c.runs);
        if (job) {
            EXPECT_EQ(job->fetchKeyName(), QUAmazonFetchKeyNameASIN);
            EXPECT_EQ(job->fetchKeyValue(), QStringLiteral("0679722769"));
            EXPECT_EQ(job->countryCode(), QStringLiteral("us"));
            // Making the job stamps the start date at once, which is what blocks a second refresh
            // while the first is under way.
            EXPECT_TRUE(entry->startLookupDate(c.startKey).isValid());
        }
    }
    // Lets the lookups that were allowed finish before the document closes; their results do not
    // matter here.
    waitForQueue();
}

}  // namespace

TEST_F(LookupHelperTest, AScriptedLookUpOfTenToThirteenCharactersStoresItsJob)
{
    struct Case {
        const char* string;
        bool looksUp;
    };
    // The lengths 9 and 14 lie just outside the accepted range, while 10 and 13 are its two ends.
    const Case cases[] = {
        {"030640615", false},  // 9 characters
        {"0306406152", true},  // an ISBN
        {"036000291452", true},  // a UPC
        {"9780306406157", true},  // an EAN
        {"97803064061570", false},  // 14 characters
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.string);
        // Counted anew for each case, because jobs of earlier cases may still be in the store.
        const qsizetype before = all(QUMediaDataFetcherEntityName).size();
        LibraryScriptCommands::Arguments arguments;
        arguments.directString = QString::fromLatin1(c.string);
        arguments.subject = document.get();
        // The command reports success for the refused lengths too, so only the number of jobs
        // tells the cases apart.
        EXPECT_TRUE(LibraryScriptCommands::performDefaultImplementation(QStringLiteral("look up"), arguments));
        const QList<ManagedObject*> jobs = all(QUMediaDataFetcherEntityName);
        EXPECT_EQ(jobs.size(), before + (c.looksUp ? 1 : 0));
        // The job is in the store, not only in memory.
        EXPECT_FALSE(context()->hasChanges());
        // A saved object no longer counts as inserted, so this checks each job by itself, where
        // the line above asks the context as a whole.
        for (ManagedObject* job : jobs)
            EXPECT_FALSE(job->isInserted());
    }
    EXPECT_TRUE(waitForQueue());
}

TEST_F(LookupHelperTest, ADroppedItemFileOfAnUnknownItemLooksUpItsISBNFirst)
{
    const QString path = home.filePath(QStringLiteral("0A1B.quindle2book"));
    // The file carries both an ASIN and an ISBN, and the new library has no items, so neither
    // number can match one.
    ASSERT_TRUE(PropertyList::writeFile(path,
                                        QVariantMap{{QUQuickLookAmazonASINStringKey, QStringLiteral("B000TESTED")},
                                                    {QUQuickLookISBNStringKey, QStringLiteral("0306406152")}},
                                        PropertyList::Format::Binary));
    document->dropFiles({path});
    const QList<ManagedObject*> jobs = all(QUMediaDataFetcherEntityName);
    // The ASIN gets no job of its own beside the ISBN's. Fatal, because the next check takes the
    // first element.
    ASSERT_EQ(jobs.size(), 1);
    EXPECT_EQ(dynamic_cast<QUMediaDataFetcherManagedObject*>(jobs.first())->fetchKeyValue(),
              QStringLiteral("0306406152"));
    EXPECT_FALSE(context()->hasChanges());
    EXPECT_TRUE(waitForQueue());
}
