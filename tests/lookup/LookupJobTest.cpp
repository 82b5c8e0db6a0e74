/*
 * Follows stored lookup jobs from creation through scheduling to their outcome, with no network
 * involved. The base fixture gives jobs a recording host, so a test sees what was started or
 * stopped and plays the answer itself by calling LookupRunner::fetchIsComplete. The derived
 * fixture runs a real LookupRunner whose request is replaced by a wait on a flag, which lets a
 * test delete or cancel a job while its worker is busy. Deleted objects stay readable until
 * endEvent(), and reopen() comes before checks on what the store really holds.
 */
#include "LibraryModel.h"
#include "LookupRunner.h"
#include "ModelTestSupport.h"
#include "QUDisambiguationManagedObject.h"
#include "QUMedia.h"
#include "QUMediaDataFetcherHost.h"
#include "QUMediaDataFetcherManagedObject.h"
#include "RecordingLookupHost.h"
#include "ShelfTestSupport.h"
#include "UserDefaults.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>

#include <gtest/gtest.h>

using namespace modeltest;

namespace {

// Each test gets its own recording host, installed as the document's lookup host for as long as
// the test runs.
class LookupJobTest : public LibraryFixture {
protected:
    LookupJobTest()
    {
        // A new fixture object is made for each test, so the model is kept in a static and built
        // only the first time.
        static const std::shared_ptr<ManagedObjectModel> library =
            LibraryModel::build(QStringLiteral("Lookup Job Test 1"), LibraryModel::entityClasses());
        model = library;
    }
    void SetUp() override
    {
        LibraryFixture::SetUp();
        document.lookupHost = &host;
        // Whether the clock alert was shown is remembered for the whole process. Without this
        // reset an earlier test could use up the one alert that a later test expects.
        LookupRunner::setClockAlertWasShown(false);
        // The preference is shared between tests too, so it starts as false and a later true can
        // only come from the test itself.
        UserDefaults::standard().setBool(QUShowActivityPanelPreferenceName, false);
    }
    void TearDown() override
    {
        // The host is a member of this fixture, so the document lets go of it before the base
        // class takes the library down.
        document.lookupHost = nullptr;
        LibraryFixture::TearDown();
    }

    // The job is neither saved nor scheduled yet, which leaves a test free to set more values
    // first. Empty strings are allowed, for the tests of incomplete jobs.
    QUMediaDataFetcherManagedObject* job(const QString& fetchType, const QString& keyName, const QString& keyValue)
    {
        QUMediaDataFetcherManagedObject* made =
            QUMediaDataFetcherManagedObject::insertNewMediaDataFetcher(context.get());
        EXPECT_NE(made, nullptr);
        made->setFetchType(fetchType);
        made->setFetchKeyName(keyName);
        made->setFetchKeyValue(keyValue);
        return made;
    }
    // Returns a saved job that counts as running. Its lookup never finishes by itself, because the
    // recording host does no work, so the test supplies the outcome.
    QUMediaDataFetcherManagedObject* scheduled(const QString& fetchType,
                                               const QString& keyName = QUAmazonFetchKeyNameASIN,
                                               const QString& keyValue = QStringLiteral("B000TEST01"))
    {
        QUMediaDataFetcherManagedObject* made = job(fetchType, keyName, keyValue);
        // Getting the same job back means it was accepted. A job that cannot be looked up is
        // deleted and gives nullptr instead.
        EXPECT_EQ(made->scheduleOnAmazonHelper(&host), made);
        save();
        return made;
    }
    QUMedia* medium(const QString& title)
    {
        auto* item = dynamic_cast<QUMedia*>(context->insertNewObject(QUMediumEntityName));
        item->setValueForKey(title, QStringLiteral("title"));
        return item;
    }
    qsizetype jobCount() { return fetchAll(QUMediaDataFetcherEntityName).size(); }

    RecordingLookupHost host;
};

// The fetch type chooses the action and the key name chooses how the value is shown: an ASIN
// follows "Amazon Item #", an EAN follows "EAN", and keywords are put in quotes. The same ASIN can
// therefore read "Refresh Amazon Item #B1" or "Refresh Reviews for Amazon Item #B1".
TEST_F(LookupJobTest, TitleNamesWhatTheAnswerIsForAndTheKey)
{
    struct Case {
        QString fetchType;
        QString keyName;
        QString keyValue;
        QString title;
    };
    const QList<Case> cases = {
        {QUAmazonFetchTypeFetchScannedMedium, QUAmazonFetchKeyNameEAN, "4006381333931", "Add EAN 4006381333931"},
        {QUAmazonFetchTypeRefreshExistingMedia, QUAmazonFetchKeyNameASIN, "B000AAAA01",
         "Refresh Amazon Item #B000AAAA01"},
        {QUAmazonFetchTypeOverwriteSpecificMedium, QUAmazonFetchKeyNameASIN, "0131103628",
         "Revert Amazon Item #0131103628"},
        {QUAmazonFetchTypeFetchDisambiguatingMedia, QUAmazonFetchKeyNameKeywords, "dune herbert",
         "Match by Keywords \"dune herbert\""},
        {QUAmazonFetchTypeFetchBasicAttributes, QUAmazonFetchKeyNameASIN, "B1", "Refresh Amazon Item #B1"},
        {QUAmazonFetchTypeFetchRecommendations, QUAmazonFetchKeyNameASIN, "B1",
         "Refresh Recommendations for Amazon Item #B1"},
        {QUAmazonFetchTypeFetchReviews, QUAmazonFetchKeyNameASIN, "B1", "Refresh Reviews for Amazon Item #B1"},
        {QUAmazonFetchTypeFetchSynopses, QUAmazonFetchKeyNameASIN, "B1", "Refresh Synopses for Amazon Item #B1"},
        // A key that holds the placeholder itself is shown as typed.
        {QUAmazonFetchTypeFetchDisambiguatingMedia, QUAmazonFetchKeyNameKeywords, "100%@",
         "Match by Keywords \"100%@\""},
        // Anything missing gives no title.
        {"", QUAmazonFetchKeyNameASIN, "B1", ""},
        {QUAmazonFetchTypeFetchReviews, "", "B1", ""},
        {QUAmazonFetchTypeFetchReviews, QUAmazonFetchKeyNameASIN, "", ""},
    };
    for (const Case& c : cases) {
        QUMediaDataFetcherManagedObject* made = job(c.fetchType, c.keyName, c.keyValue);
        EXPECT_EQ(made->title(), c.title) << c.fetchType.toStdString() << " " << c.keyValue.toStdString();
        // The title is derived, so it has to be the same through key-value access as through the
        // method.
        EXPECT_EQ(made->valueForKey(QUMediaDataFetcherTitleKey).toString(), c.title);
        // Of the fetch types listed, only the scanned medium creates a new item; the others
        // concern something that already exists.
        EXPECT_EQ(made->fetchCreatesNewItem(), c.fetchType == QUAmazonFetchTypeFetchScannedMedium);
    }
}

TEST_F(LookupJobTest, TitleAndErrorLineTellTheirObserversWhenTheyChange)
{
    QUMediaDataFetcherManagedObject* made = job(QUAmazonFetchTypeFetchReviews, QUAmazonFetchKeyNameASIN, "B1");
    QStringList heard;
    // The title is never set directly. Its observers must hear of it when a value it is built from
    // changes, here the key value going from B1 to B2.
    made->addObserver(QUMediaDataFetcherTitleKey, [&](ManagedObject*, const QString& key) { heard.append(key); });
    made->addObserver(QUMediaDataFetcherFetchingErrorLocalizedDescriptionKey,
                      [&](ManagedObject*, const QString& key) { heard.append(key); });
    made->setFetchKeyValue(QStringLiteral("B2"));
    // Only the presence of the key is checked, so repeated notices for one change are acceptable.
    EXPECT_TRUE(heard.contains(QUMediaDataFetcherTitleKey));
    // Without an error the description is an invalid value and not an empty string.
    EXPECT_FALSE(made->valueForKey(QUMediaDataFetcherFetchingErrorLocalizedDescriptionKey).isValid());

    // Emptied so that notices from the first change cannot satisfy the check on the second.
    heard.clear();
    made->setFetchingError(Error::make(QStringLiteral("Local"), 1, QStringLiteral("No results found.")));
    EXPECT_TRUE(heard.contains(QUMediaDataFetcherFetchingErrorLocalizedDescriptionKey));
    // One stored error feeds three derived values: the description with "Error, " in front of the
    // message, the code, and the flag that says there is an error.
    EXPECT_EQ(made->valueForKey(QUMediaDataFetcherFetchingErrorLocalizedDescriptionKey).toString(),
              QStringLiteral("Error, No results found."));
    EXPECT_EQ(made->valueForKey(QUMediaDataFetcherFetchingErrorCodeKey).toLongLong(), 1);
    EXPECT_TRUE(made->valueForKey(QUMediaDataFetcherHasFetchingErrorKey).toBool());
}

TEST_F(LookupJobTest, StoredValuesSurviveReopening)
{
    QUMediaDataFetcherManagedObject* made =
        job(QUAmazonFetchTypeOverwriteSpecificMedium, QUAmazonFetchKeyNameEAN, QStringLiteral("4006381333931"));
    made->setCountryCode(QStringLiteral("de"));
    made->setMediaType(QStringLiteral("Book"));
    made->setInitiatingMediumUUIDString(QStringLiteral("AAAA-BBBB"));
    made->setShowMedium(true);
    // The date was not set by this test, so a valid one here shows that a new job gets its
    // scheduled date by itself. It is copied before reopening because the job is read afresh
    // afterwards.
    const QDateTime when = made->scheduledDate();
    ASSERT_TRUE(when.isValid());
    save();
    reopen();
    const QList<ManagedObject*> jobs = fetchAll(QUMediaDataFetcherEntityName);
    ASSERT_EQ(jobs.size(), 1);
    auto* read = dynamic_cast<QUMediaDataFetcherManagedObject*>(jobs.first());
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->fetchType(), QUAmazonFetchTypeOverwriteSpecificMedium);
    EXPECT_EQ(read->fetchKeyName(), QUAmazonFetchKeyNameEAN);
    EXPECT_EQ(read->fetchKeyValue(), QStringLiteral("4006381333931"));
    EXPECT_EQ(read->countryCode(), QStringLiteral("de"));
    EXPECT_EQ(read->mediaType(), QStringLiteral("Book"));
    EXPECT_EQ(read->initiatingMediumUUIDString(), QStringLiteral("AAAA-BBBB"));
    EXPECT_TRUE(read->showMedium());
    // Whole seconds are compared, so milliseconds cut off in storage do not matter.
    EXPECT_EQ(read->scheduledDate().toMSecsSinceEpoch() / 1000, when.toMSecsSinceEpoch() / 1000);
}

TEST_F(LookupJobTest, SchedulingStartsTheJobOnceOnTheQueue)
{
    QUMediaDataFetcherManagedObject* made =
        job(QUAmazonFetchTypeRefreshExistingMedia, QUAmazonFetchKeyNameASIN, QStringLiteral("B000TEST01"));
    // An error left from an earlier attempt, which scheduling has to clear.
    made->setFetchingError(Error::make(QStringLiteral("Local"), 1, QStringLiteral("old")));
    EXPECT_EQ(made->scheduleOnAmazonHelper(&host), made);
    ASSERT_EQ(host.started.size(), 1);
    EXPECT_EQ(host.started.first(), made);
    EXPECT_TRUE(made->isRunning());
    EXPECT_FALSE(made->fetchingError());

    // Scheduling or retrying a running job changes nothing.
    EXPECT_EQ(made->scheduleOnAmazonHelper(&host), made);
    made->retry();
    // Neither call may reach the host, or one job would have two lookups running at once.
    EXPECT_EQ(host.started.size(), 1);
}

// The runner, over a job that waits in its lookup until the test lets it go.
class LookupRunnerTest : public LookupJobTest {
protected:
    // Passes start and stop on to the runner under test. The two calls that would create further
    // jobs return nullptr, as these tests make their jobs themselves.
    struct RunnerHost : QUMediaDataFetcherHost {
        explicit RunnerHost(LookupRunner& runner) : runner(runner) { }
        void startMediaDataFetcher(QUMediaDataFetcherManagedObject* job) override { runner.start(job); }
        void stopMediaDataFetcher(QUMediaDataFetcherManagedObject* job) override { runner.stop(job); }
        QUMediaDataFetcherManagedObject* mediaDataFetcherForMedium(QUMedia*, const QString&, const QString&) override
        {
            return nullptr;
        }
        QUMediaDataFetcherManagedObject*
        refreshAbstractAmazonAttributesHolder(QUAbstractAmazonAttributesHolderManagedObject*, const QString&) override
        {
            return nullptr;
        }
        LookupRunner& runner;
    };

    void SetUp() override
    {
        LookupJobTest::SetUp();
        QUMediaDataFetcherOperation::Environment environment;
        // This runs on a worker thread, hence the atomic counter and flag. The request is left
        // without an answer, so a job that gets this far ends with "No results found."
        environment.runRequest = [this](QUAmazonMediaServerFetchOperation& request) {
            requests.fetch_add(1);
            while (!released.load())
                QThread::msleep(1);
            (void)request;
        };
        runner.setOperationEnvironment(environment);
        // Replaces the recording host installed by the base SetUp(), so it has to come after that
        // call.
        document.lookupHost = &runnerHost;
    }
    void TearDown() override
    {
        // The flag must be set before waiting. A worker still held in its request would otherwise
        // loop forever and waitForDone() could not succeed, for example after a test that failed
        // early.
        released = true;
        runner.cancelAll();
        runner.waitForDone();
        LookupJobTest::TearDown();
    }
    // Lets the workers finish and delivers their news.
    void finishLookups()
    {
        released = true;
        ASSERT_TRUE(runner.waitForDone(30000));
        // Workers report back through the main thread's event loop, which does not run by itself
        // in a test. The second pass picks up events posted while the first was being handled.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    // The counter and the flag are destroyed before the runner, being declared after it.
    // TearDown() therefore has to wait for the workers, which still use both.
    LookupRunner runner;
    RunnerHost runnerHost{runner};
    std::atomic<int> requests = 0;
    std::atomic<bool> released = false;
};

TEST_F(LookupRunnerTest, AnAnswerForAJobThatIsGoneIsIgnored)
{
    QUMediaDataFetcherManagedObject* made =
        job(QUAmazonFetchTypeFetchScannedMedium, QUAmazonFetchKeyNameASIN, QStringLiteral("B000TEST01"));
    save();
    EXPECT_EQ(made->scheduleOnAmazonHelper(&runnerHost), made);
    EXPECT_TRUE(made->isRunning());
    ASSERT_EQ(runner.operations().size(), 1);
    // Holding a shared pointer keeps the operation alive for the checks below, even once the
    // runner has let go of it.
    const std::shared_ptr<QUMediaDataFetcherOperation> operation = runner.operations().first();
    made->deleteJob();
    // The worker is still waiting at this point, so both checks show that deletion cancels and
    // detaches the operation at once instead of when the answer arrives.
    EXPECT_TRUE(operation->isCancelled());
    EXPECT_EQ(operation->mediaDataFetcherManagedObject(), nullptr);
    finishLookups();
    endEvent();
    reopen();
    EXPECT_EQ(jobCount(), 0);
    // A failed lookup that keeps its job turns this preference on, so false confirms that the late
    // answer was not treated as a failure.
    EXPECT_FALSE(UserDefaults::standard().boolForKey(QUShowActivityPanelPreferenceName));
}

TEST_F(LookupRunnerTest, ALookupThatFindsNothingEndsWithTheJobShowingWhy)
{
    QUMediaDataFetcherManagedObject* made =
        job(QUAmazonFetchTypeFetchScannedMedium, QUAmazonFetchKeyNameASIN, QStringLiteral("B000TEST01"));
    made->setCountryCode(QStringLiteral("us"));
    save();
    // The capture has to exist before the lookup starts, or the warning could be missed.
    const shelftest::WarningCapture log;
    made->scheduleOnAmazonHelper(&runnerHost);
    finishLookups();
    // An empty answer is final: exactly one request is made and the lookup is not repeated.
    EXPECT_EQ(requests.load(), 1);
    EXPECT_FALSE(made->isRunning());
    EXPECT_FALSE(made->isDeleted());
    EXPECT_EQ(made->fetchingError().localizedDescription(), QStringLiteral("No results found."));
    EXPECT_TRUE(runner.operations().isEmpty());
    // Said on standard error as well, with the job's title.
    EXPECT_TRUE(log.contains(QStringLiteral("lookup failed: %1: No results found.").arg(made->title())))
        << shelftest::WarningCapture::lines().join(u'\n').toStdString();
}

TEST_F(LookupRunnerTest, CancellingEverythingKeepsTheJobsStored)
{
    QUMediaDataFetcherManagedObject* made =
        job(QUAmazonFetchTypeFetchScannedMedium, QUAmazonFetchKeyNameASIN, QStringLiteral("B000TEST01"));
    save();
    made->scheduleOnAmazonHelper(&runnerHost);
    // Unlike deleteJob(), this stops the work but leaves the job in place, so it is still found
    // after the library is reopened.
    runner.cancelAll();
    finishLookups();
    endEvent();
    reopen();
    EXPECT_EQ(jobCount(), 1) << "left for the next run to handle";
}

// A lookup needs both the name and the value of its key. With either missing, scheduling deletes
// the job and returns nullptr, and the host never hears of it.
TEST_F(LookupJobTest, AJobWithoutAKeyIsDeletedWhenScheduled)
{
    struct Case {
        QString keyName;
        QString keyValue;
    };
    for (const Case& c : QList<Case>{{"", "B1"}, {QUAmazonFetchKeyNameASIN, ""}, {"", ""}}) {
        QUMediaDataFetcherManagedObject* made = job(QUAmazonFetchTypeFetchScannedMedium, c.keyName, c.keyValue);
        EXPECT_EQ(made->scheduleOnAmazonHelper(&host), nullptr);
        EXPECT_TRUE(made->isDeleted());
        endEvent();
    }
    EXPECT_TRUE(host.started.isEmpty());
    reopen();
    EXPECT_EQ(jobCount(), 0);
}

// A scanned medium stays even when the answer is merely empty, and then gets the "No results
// found." error. Refreshing or overwriting stays only with a real error such as 503, since an
// empty answer changes nothing. The background fetches for attributes, reviews and recommendations
// leave without a trace.
TEST_F(LookupJobTest, FailedLookupsStayWhenTheUserAskedForThemAndGoOtherwise)
{
    const Error busy = Error::make(QStringLiteral("QUAmazonMediaServerErrorDomain"), 503, QStringLiteral("Busy"));
    const Error noResults = Error::make(QStringLiteral("Local"), 1, QStringLiteral("No results found."));
    struct Case {
        QString fetchType;
        Error given;
        bool stays;
        Error kept;
    };
    const QList<Case> cases = {
        {QUAmazonFetchTypeFetchScannedMedium, {}, true, noResults},
        {QUAmazonFetchTypeFetchScannedMedium, busy, true, busy},
        {QUAmazonFetchTypeRefreshExistingMedia, busy, true, busy},
        {QUAmazonFetchTypeOverwriteSpecificMedium, busy, true, busy},
        {QUAmazonFetchTypeRefreshExistingMedia, {}, false, {}},
        {QUAmazonFetchTypeOverwriteSpecificMedium, {}, false, {}},
        {QUAmazonFetchTypeFetchBasicAttributes, busy, false, {}},
        {QUAmazonFetchTypeFetchReviews, {}, false, {}},
        {QUAmazonFetchTypeFetchRecommendations, busy, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fetchType.toStdString() + (c.given ? " with an error" : " without an error"));
        // Reset for each row, because a row whose job stays sets it to true and would hide a wrong
        // result in the next.
        UserDefaults::standard().setBool(QUShowActivityPanelPreferenceName, false);
        QUMediaDataFetcherManagedObject* made = scheduled(c.fetchType);
        // The empty list stands for an answer without items, so the outcome depends only on the
        // fetch type and the given error.
        LookupRunner::fetchIsComplete(made, {}, QStringLiteral("us"), c.given);
        // A deleted job is still readable until the event ends.
        EXPECT_FALSE(made->isRunning());
        EXPECT_EQ(!made->isDeleted(), c.stays);
        // The activity panel is turned on exactly when there is a failed job left to show in it.
        EXPECT_EQ(UserDefaults::standard().boolForKey(QUShowActivityPanelPreferenceName), c.stays);
        if (c.stays) {
            EXPECT_EQ(made->fetchingError().domain(), c.kept.domain());
            EXPECT_EQ(made->fetchingError().code(), c.kept.code());
            EXPECT_EQ(made->fetchingError().localizedDescription(), c.kept.localizedDescription());
            // Jobs that were right to stay are removed here, so the count after reopening must be
            // zero.
            made->safelyDelete();
        }
        endEvent();
    }
    reopen();
    EXPECT_EQ(jobCount(), 0);
}

TEST_F(LookupJobTest, RetryClearsTheErrorAndStartsAgain)
{
    QUMediaDataFetcherManagedObject* made = scheduled(QUAmazonFetchTypeFetchScannedMedium);
    // An empty answer without an error still leaves one on a scanned medium, which gives retry()
    // something to clear.
    LookupRunner::fetchIsComplete(made, {}, {}, {});
    ASSERT_TRUE(made->fetchingError());
    EXPECT_FALSE(made->isRunning());
    ASSERT_EQ(host.started.size(), 1);
    made->retry();
    EXPECT_FALSE(made->fetchingError());
    EXPECT_EQ(host.started.size(), 2);
    EXPECT_TRUE(made->isRunning());
}

TEST_F(LookupJobTest, ADeletedJobStopsItsLookup)
{
    QUMediaDataFetcherManagedObject* made = scheduled(QUAmazonFetchTypeFetchScannedMedium);
    made->deleteJob();
    // The pointer is compared before endEvent(), while the deleted job can still be used.
    EXPECT_EQ(host.stopped, QList<QUMediaDataFetcherManagedObject*>{made});
    endEvent();
    reopen();
    EXPECT_EQ(jobCount(), 0);
}

TEST_F(LookupJobTest, DeleteAndStartManualItemCreationOpensTheSheetWithTheKey)
{
    QUMediaDataFetcherManagedObject* made =
        scheduled(QUAmazonFetchTypeFetchScannedMedium, QUAmazonFetchKeyNameEAN, QStringLiteral("4006381333931"));
    // The key value is handed to the manual creation sheet although the job goes away in the same
    // call, so what the user scanned is not lost.
    made->deleteAndStartManualItemCreation();
    EXPECT_TRUE(made->isDeleted());
    EXPECT_EQ(document.manualCreations, QStringList{QStringLiteral("4006381333931")});
}

TEST_F(LookupJobTest, AnExpiredRequestBringsTheClockAlertOncePerRun)
{
    // The expired request is recognised by the "RequestExpired" entry in the error's details. The
    // error's own code is 0 and tells nothing about the cause.
    Error expired(QStringLiteral("AmazonErrorDomain"), 0,
                  {{QStringLiteral("AmazonErrorCode"), QStringList{QStringLiteral("RequestExpired")}}});
    document.ui->answer = 0;  // "Check Time"
    // Two failures in one run: each job keeps its own error, but only the first brings up the
    // alert. Answering with button 0 opens the date settings, hence once as well.
    for (int attempt = 0; attempt < 2; ++attempt) {
        QUMediaDataFetcherManagedObject* made = scheduled(QUAmazonFetchTypeFetchScannedMedium);
        LookupRunner::fetchIsComplete(made, {}, QStringLiteral("us"), expired);
        EXPECT_EQ(made->fetchingError(), expired);
    }
    ASSERT_EQ(document.ui->alerts.size(), 1);
    EXPECT_EQ(document.ui->alerts.first().messageText, QStringLiteral("Check Your Mac's Clock"));
    EXPECT_EQ(document.ui->alerts.first().buttons,
              (QStringList{QStringLiteral("Check Time"), QStringLiteral("Don't Check")}));
    EXPECT_EQ(document.dateSettingsOpened, 1);
}

TEST_F(LookupJobTest, PossibleShelvesLeaveOutOnesDeletedMeanwhile)
{
    // Any stored objects do to show how the shelves are kept.
    QUMedia* kept = medium(QStringLiteral("kept"));
    QUMedia* gone = medium(QStringLiteral("gone"));
    save();
    QUMediaDataFetcherManagedObject* made = job(QUAmazonFetchTypeFetchScannedMedium, QUAmazonFetchKeyNameASIN, "B1");
    // Both media are stored before they are offered as shelves. Deleting one afterwards must
    // shorten the list and not leave a reference to an object that is gone.
    made->setPossibleShelves({kept, gone});
    context->deleteObject(gone);
    save();
    endEvent();
    EXPECT_EQ(made->possibleShelves(), QList<ManagedObject*>{kept});
}

// Matches belong to the search that found them: deleting the job must delete both, and they are
// counted after reopening so that the store itself is checked.
TEST_F(LookupJobTest, MatchesGoWithTheirSearch)
{
    QUMediaDataFetcherManagedObject* made =
        scheduled(QUAmazonFetchTypeFetchDisambiguatingMedia, QUAmazonFetchKeyNameKeywords, QStringLiteral("dune"));
    for (int order = 0; order < 2; ++order) {
        ManagedObject* match = context->insertNewObject(QUDisambiguationEntityName);
        match->setValueForKey(order, QUDisambiguationOrderAttributeKey);
        made->addToMany(match, QUMediaDataFetcherDisambiguationsRelationshipKey);
    }
    save();
    EXPECT_EQ(fetchAll(QUDisambiguationEntityName).size(), 2);
    made->safelyDelete();
    endEvent();
    reopen();
    EXPECT_EQ(jobCount(), 0);
    EXPECT_EQ(fetchAll(QUDisambiguationEntityName).size(), 0);
}

}  // namespace
