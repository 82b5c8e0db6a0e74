/*
 * Checks the life of a stored lookup job: it is filled in, scheduled as an operation on a host,
 * answered, and then kept with an error, retried or deleted. The recording host collects
 * operations, manual creations and opened date settings, so the tests can look at what was asked
 * of it. The fixture registers that host for the context, and most answers are played by calling
 * fetchIsComplete on the job directly. Deletions settle at endEvent, and several tests then reopen
 * the library to see what the file really holds.
 */
#include "LibraryModel.h"
#include "ModelTestSupport.h"
#include "QUDisambiguationManagedObject.h"
#include "QUMedia.h"
#include "QUMediaDataFetcherHost.h"
#include "QUMediaDataFetcherManagedObject.h"
#include "RecordingLookupHost.h"
#include "UserDefaults.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

using namespace modeltest;

namespace {

class LookupJobTest : public LibraryFixture {
protected:
    LookupJobTest()
    {
        // Built once for the process and shared by the tests here; the constructor sets it so that
        // it is in place before any SetUp runs.
        static const std::shared_ptr<ManagedObjectModel> library =
            LibraryModel::build(QStringLiteral("Lookup Job Test 1"), LibraryModel::entityClasses());
        model = library;
    }
    void SetUp() override
    {
        LibraryFixture::SetUp();
        // Registration needs the context, so the base SetUp has to come first.
        QUMediaDataFetcherHost::registerHost(context.get(), &host);
        // The alert flag belongs to the class, not to a job, so one test's alert would otherwise
        // silence the next test's. The preference below starts off so that a test can see it being
        // switched on.
        QUMediaDataFetcherManagedObject::setClockAlertWasShown(false);
        UserDefaults::standard().setBool(QUShowActivityPanelPreferenceName, false);
    }
    void TearDown() override
    {
        // Taken out while the context pointer is still valid, before the base class tears the
        // library down.
        QUMediaDataFetcherHost::unregisterHost(context.get(), &host);
        LibraryFixture::TearDown();
    }

    QUMediaDataFetcherManagedObject* job(const QString& fetchType, const QString& keyName, const QString& keyValue)
    {
        QUMediaDataFetcherManagedObject* made = QUMediaDataFetcherManagedObject::insertNewMediaDataFetcher(context.get());
        EXPECT_NE(made, nullptr);
        made->setFetchType(fetchType);
        made->setFetchKeyName(keyName);
        made->setFetchKeyValue(keyValue);
        return made;
    }
    // Schedules the job and saves it, so it is both running and in the store; callers then play
    // the answer.
    QUMediaDataFetcherManagedObject* scheduled(const QString& fetchType, const QString& keyName = QUAmazonFetchKeyNameASIN,
                                               const QString& keyValue = QStringLiteral("B000TEST01"))
    {
        QUMediaDataFetcherManagedObject* made = job(fetchType, keyName, keyValue);
        // Scheduling returns the job itself when it was accepted, and null when the job was
        // deleted for want of a key.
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

// The title is derived from three parts: the fetch type chooses the wording, and the key name and
// key value fill it. A scanned EAN gives "Add EAN 4006381333931", while refreshing existing media
// and fetching basic attributes share the wording "Refresh Amazon Item".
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
        {QUAmazonFetchTypeRefreshExistingMedia, QUAmazonFetchKeyNameASIN, "B000AAAA01", "Refresh Amazon Item #B000AAAA01"},
        {QUAmazonFetchTypeOverwriteSpecificMedium, QUAmazonFetchKeyNameASIN, "0131103628", "Revert Amazon Item #0131103628"},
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
        // Reading by key must give the same text as the accessor.
        EXPECT_EQ(made->valueForKey(QUMediaDataFetcherTitleKey).toString(), c.title);
        EXPECT_EQ(made->fetchCreatesNewItem(), c.fetchType == QUAmazonFetchTypeFetchScannedMedium);
    }
}

TEST_F(LookupJobTest, TitleAndErrorLineTellTheirObserversWhenTheyChange)
{
    QUMediaDataFetcherManagedObject* made = job(QUAmazonFetchTypeFetchReviews, QUAmazonFetchKeyNameASIN, "B1");
    QStringList heard;
    // Neither observed key is set directly below: the title follows the key value and the error
    // line follows the error, so the notices must come from those setters.
    made->addObserver(QUMediaDataFetcherTitleKey, [&](ManagedObject*, const QString& key) { heard.append(key); });
    made->addObserver(QUMediaDataFetcherFetchingErrorLocalizedDescriptionKey,
                      [&](ManagedObject*, const QString& key) { heard.append(key); });
    made->setFetchKeyValue(QStringLiteral("B2"));
    EXPECT_TRUE(heard.contains(QUMediaDataFetcherTitleKey));
    // Without an error the line is an invalid variant, not an empty string.
    EXPECT_FALSE(made->valueForKey(QUMediaDataFetcherFetchingErrorLocalizedDescriptionKey).isValid());

    heard.clear();
    made->setFetchingError(Error::make(QStringLiteral("Local"), 1, QStringLiteral("No results found.")));
    EXPECT_TRUE(heard.contains(QUMediaDataFetcherFetchingErrorLocalizedDescriptionKey));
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
    // Read before the save, as the reopen below destroys this object.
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
    // Compared in whole seconds, so a fraction lost on the way through the store does not count:
    // 5250 ms and 5000 ms both give 5.
    EXPECT_EQ(read->scheduledDate().toMSecsSinceEpoch() / 1000, when.toMSecsSinceEpoch() / 1000);
}

TEST_F(LookupJobTest, SchedulingCopiesTheJobIntoOneOperation)
{
    QUMediaDataFetcherManagedObject* made =
        job(QUAmazonFetchTypeRefreshExistingMedia, QUAmazonFetchKeyNameASIN, QStringLiteral("B000TEST01"));
    made->setCountryCode(QStringLiteral("uk"));
    made->setMediaType(QStringLiteral("Music"));
    // An error from an earlier attempt, set so that the check below can see scheduling clear it.
    made->setFetchingError(Error::make(QStringLiteral("Local"), 1, QStringLiteral("old")));
    EXPECT_EQ(made->scheduleOnAmazonHelper(&host), made);
    ASSERT_EQ(host.operations.size(), 1);
    const auto& operation = host.operations.first();
    EXPECT_EQ(made->mediaDataFetcherOperation(), operation);
    EXPECT_TRUE(made->isRunning());
    EXPECT_FALSE(made->fetchingError());
    EXPECT_EQ(operation->fetchType(), QUAmazonFetchTypeRefreshExistingMedia);
    EXPECT_EQ(operation->fetchKeyName(), QUAmazonFetchKeyNameASIN);
    EXPECT_EQ(operation->fetchKeyValue(), QStringLiteral("B000TEST01"));
    EXPECT_EQ(operation->mediaType(), QStringLiteral("Music"));
    // The job says uk and the operation gets gb: the country code is translated while being
    // copied.
    EXPECT_EQ(operation->countryCode(), QStringLiteral("gb"));
    EXPECT_EQ(operation->mediaDataFetcherManagedObject(), made);

    // Scheduling or retrying a running job changes nothing.
    EXPECT_EQ(made->scheduleOnAmazonHelper(&host), made);
    made->retry();
    EXPECT_EQ(host.operations.size(), 1);
}

TEST_F(LookupJobTest, AJobWithoutAKeyIsDeletedWhenScheduled)
{
    struct Case {
        QString keyName;
        QString keyValue;
    };
    // Either part missing is enough: the job is deleted at once, null is returned and the host
    // gets no operation.
    for (const Case& c : QList<Case>{{"", "B1"}, {QUAmazonFetchKeyNameASIN, ""}, {"", ""}}) {
        QUMediaDataFetcherManagedObject* made = job(QUAmazonFetchTypeFetchScannedMedium, c.keyName, c.keyValue);
        EXPECT_EQ(made->scheduleOnAmazonHelper(&host), nullptr);
        EXPECT_TRUE(made->isDeleted());
        endEvent();
    }
    EXPECT_TRUE(host.operations.isEmpty());
    reopen();
    EXPECT_EQ(jobCount(), 0);
}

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
    // Given an error, the scanned, refresh and overwrite jobs stay and keep it. An empty answer
    // without an error keeps just the scanned job, which is then given the error Local 1; refresh
    // and overwrite jobs go. The last three types go in the cases listed for them, with or without
    // an error.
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
        // A job that stays switches this on, so it has to be off again before each case.
        UserDefaults::standard().setBool(QUShowActivityPanelPreferenceName, false);
        QUMediaDataFetcherManagedObject* made = scheduled(c.fetchType);
        made->fetchIsComplete({}, QStringLiteral("us"), c.given);
        // A deleted job is still readable until the event ends.
        EXPECT_FALSE(made->isRunning());
        EXPECT_EQ(!made->isDeleted(), c.stays);
        EXPECT_EQ(UserDefaults::standard().boolForKey(QUShowActivityPanelPreferenceName), c.stays);
        if (c.stays) {
            EXPECT_EQ(made->fetchingError().domain(), c.kept.domain());
            EXPECT_EQ(made->fetchingError().code(), c.kept.code());
            EXPECT_EQ(made->fetchingError().localizedDescription(), c.kept.localizedDescription());
            // The kept job is removed here, so the count after the loop must be 0 for both
            // outcomes.
            made->safelyDelete();
        }
        endEvent();
    }
    reopen();
    EXPECT_EQ(jobCount(), 0);
}

TEST_F(LookupJobTest, RetryClearsTheErrorAndStartsANewOperation)
{
    QUMediaDataFetcherManagedObject* made = scheduled(QUAmazonFetchTypeFetchScannedMedium);
    // An empty answer to a scanned lookup leaves an error behind, which gives the retry something
    // to clear.
    made->fetchIsComplete({}, {}, {});
    ASSERT_TRUE(made->fetchingError());
    ASSERT_EQ(host.operations.size(), 1);
    made->retry();
    EXPECT_FALSE(made->fetchingError());
    ASSERT_EQ(host.operations.size(), 2);
    EXPECT_EQ(made->mediaDataFetcherOperation(), host.operations.last());
    // The first operation no longer answers to the job.
    EXPECT_EQ(host.operations.first()->mediaDataFetcherManagedObject(), nullptr);
}

TEST_F(LookupJobTest, ADeletedJobLetsGoOfItsOperationSoALateAnswerIsIgnored)
{
    QUMediaDataFetcherManagedObject* made = scheduled(QUAmazonFetchTypeFetchScannedMedium);
    // This copy keeps the operation alive after the job has dropped it, so its state can still be
    // read.
    const std::shared_ptr<QUMediaDataFetcherOperation> operation = made->mediaDataFetcherOperation();
    made->deleteJob();
    EXPECT_EQ(operation->mediaDataFetcherManagedObject(), nullptr);
    EXPECT_TRUE(operation->isCancelled());
    // The answer arriving anyway reaches nobody.
    operation->_fetchIsCompleteForOperation_MAIN_THREAD();
    endEvent();
    reopen();
    EXPECT_EQ(jobCount(), 0);
    // A lookup that fails and stays would have switched the panel on; still off means the late
    // answer did not get that far.
    EXPECT_FALSE(UserDefaults::standard().boolForKey(QUShowActivityPanelPreferenceName));
}

TEST_F(LookupJobTest, DeleteAndStartManualItemCreationOpensTheSheetWithTheKey)
{
    QUMediaDataFetcherManagedObject* made =
        scheduled(QUAmazonFetchTypeFetchScannedMedium, QUAmazonFetchKeyNameEAN, QStringLiteral("4006381333931"));
    // The key value reaches the host although the job is deleted by the same call.
    made->deleteAndStartManualItemCreation();
    EXPECT_TRUE(made->isDeleted());
    EXPECT_EQ(host.manualCreations, QStringList{QStringLiteral("4006381333931")});
}

TEST_F(LookupJobTest, AnExpiredRequestBringsTheClockAlertOncePerRun)
{
    // The error's own code is 0; the reason sits in the user info, as a list of codes holding
    // RequestExpired.
    Error expired(QStringLiteral("AmazonErrorDomain"), 0,
                  {{QStringLiteral("AmazonErrorCode"), QStringList{QStringLiteral("RequestExpired")}}});
    document.ui->answer = 0;  // "Check Time"
    // Both rounds keep their error, but the second finds the alert already shown: two failures,
    // one alert, and the date settings opened once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        QUMediaDataFetcherManagedObject* made = scheduled(QUAmazonFetchTypeFetchScannedMedium);
        made->fetchIsComplete({}, QStringLiteral("us"), expired);
        EXPECT_EQ(made->fetchingError(), expired);
    }
    ASSERT_EQ(document.ui->alerts.size(), 1);
    EXPECT_EQ(document.ui->alerts.first().messageText, QStringLiteral("Check Your Mac's Clock"));
    EXPECT_EQ(document.ui->alerts.first().buttons,
              (QStringList{QStringLiteral("Check Time"), QStringLiteral("Don't Check")}));
    EXPECT_EQ(host.dateSettingsOpened, 1);
}

TEST_F(LookupJobTest, PossibleShelvesLeaveOutOnesDeletedMeanwhile)
{
    // Any stored objects do to show how the shelves are kept.
    QUMedia* kept = medium(QStringLiteral("kept"));
    QUMedia* gone = medium(QStringLiteral("gone"));
    save();
    QUMediaDataFetcherManagedObject* made = job(QUAmazonFetchTypeFetchScannedMedium, QUAmazonFetchKeyNameASIN, "B1");
    made->setPossibleShelves({kept, gone});
    // Both shelves were handed to the job; once this deletion is saved the getter returns just the
    // kept one, so callers do not meet a dead object.
    context->deleteObject(gone);
    save();
    endEvent();
    EXPECT_EQ(made->possibleShelves(), QList<ManagedObject*>{kept});
}

TEST_F(LookupJobTest, MatchesGoWithTheirSearch)
{
    QUMediaDataFetcherManagedObject* made =
        scheduled(QUAmazonFetchTypeFetchDisambiguatingMedia, QUAmazonFetchKeyNameKeywords, QStringLiteral("dune"));
    // Two matches, ordered 0 and 1, hang on the one job; they are saved first so that their
    // deletion has to reach the file.
    for (int order = 0; order < 2; ++order) {
        ManagedObject* match = context->insertNewObject(QUDisambiguationEntityName);
        match->setValueForKey(order, QUDisambiguationOrderAttributeKey);
        made->addToMany(match, QUMediaDataFetcherDisambiguationsRelationshipKey);
    }
    save();
    EXPECT_EQ(fetchAll(QUDisambiguationEntityName).size(), 2);
    // Just the job is deleted; the matches must follow through the relationship.
    made->safelyDelete();
    endEvent();
    reopen();
    EXPECT_EQ(jobCount(), 0);
    EXPECT_EQ(fetchAll(QUDisambiguationEntityName).size(), 0);
}

}  // namespace
