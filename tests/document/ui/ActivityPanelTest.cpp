#include "FetchRequest.h"
#include "LibraryDocument.h"
#include "LibraryDocumentAmazonHelper.h"
#include "QUActivityPanel.h"
#include "QULibraryManagedObjectContext.h"
#include "QUMediaDataFetcherManagedObject.h"
#include "RecordingUserInterface.h"
#include "TestSupport.h"
#include "UserDefaults.h"
#include "UserInterface.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QPushButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

// A library with its lookup helper whose lookups never reach a catalogue:
// each request answers nothing, so the panel can be shown pending and
// failed jobs without a network.
class ActivityPanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        UserDefaults::standard().setBool(QUShowActivityPanelPreferenceName, false);
        document = std::make_unique<LibraryDocument>(&ui);
        ASSERT_TRUE(QDir().mkpath(home.filePath(QStringLiteral("Library"))));
        document->setLibraryFolder(home.filePath(QStringLiteral("Library")));
        ASSERT_TRUE(document->open());
        helper = new LibraryDocumentAmazonHelper;
        document->addHelper(helper);
        QUMediaDataFetcherOperation::Environment environment;
        environment.runRequest = [](QUAmazonMediaServerFetchOperation&) {};
        helper->setOperationEnvironment(environment);
    }
    void TearDown() override
    {
        panel.reset();
        document->close();
        document.reset();
    }

    // A scan whose lookup has not been started: it shows as pending.
    QUMediaDataFetcherManagedObject* pendingJob(const QString& asin)
    {
        QUMediaDataFetcherManagedObject* job =
            QUMediaDataFetcherManagedObject::insertNewMediaDataFetcher(document->libraryManagedObjectContext());
        job->setFetchType(QUAmazonFetchTypeFetchScannedMedium);
        job->setFetchKeyName(QUAmazonFetchKeyNameASIN);
        job->setFetchKeyValue(asin);
        EXPECT_TRUE(document->libraryManagedObjectContext()->processPendingChangesAndSave());
        return job;
    }
    void settle()
    {
        // Lookups end on their own; the deadline only keeps a broken test
        // from hanging, and is generous for a loaded machine.
        QDeadlineTimer guard(120000);
        while (!helper->operations().isEmpty() && !guard.hasExpired())
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        QApplication::processEvents();
        if (panel)
            panel->reload();
    }
    QStringList column(int column) const
    {
        QStringList texts;
        for (int row = 0; row < panel->list()->topLevelItemCount(); ++row)
            texts.append(panel->list()->topLevelItem(row)->text(column));
        return texts;
    }

    testsupport::IsolatedHome home;
    testsupport::RecordingUserInterface ui{1};
    std::unique_ptr<LibraryDocument> document;
    LibraryDocumentAmazonHelper* helper = nullptr;
    std::unique_ptr<QUActivityPanel> panel;
};

TEST_F(ActivityPanelTest, ListsPendingJobsFirstThenFailedOnesWithTheirErrors)
{
    pendingJob(QStringLiteral("B000PENDIN"));
    // A scan that finds nothing fails and stays.
    ASSERT_NE(helper->loadMediumFromScannedString(QStringLiteral("0679722769"), QStringLiteral("us"), {}, false),
              nullptr);
    panel = std::make_unique<QUActivityPanel>(helper);
    settle();
    EXPECT_EQ(
        column(QUActivityPanel::TitleColumn),
        (QStringList{QStringLiteral("Add Amazon Item #B000PENDIN"), QStringLiteral("Add Amazon Item #0679722769")}));
    EXPECT_EQ(column(QUActivityPanel::StatusColumn),
              (QStringList{QString(), QStringLiteral("Error, No results found.")}));
    // The failure turned the panel on.
    EXPECT_TRUE(panel->isVisible());
}

TEST_F(ActivityPanelTest, FollowsThePreferenceAndClosingTurnsItOff)
{
    panel = std::make_unique<QUActivityPanel>(helper);
    EXPECT_FALSE(panel->isVisible());
    QUActivityPanel::showActivityPanel();
    EXPECT_TRUE(panel->isVisible());
    panel->close();
    EXPECT_FALSE(UserDefaults::standard().boolForKey(QUShowActivityPanelPreferenceName));
    EXPECT_FALSE(panel->isVisible());
}

// The panel reads the jobs only while it shows (reading waits for the
// library's writes); it must still list those made while it was hidden,
// and follow changes to the jobs once it shows.
TEST_F(ActivityPanelTest, ListsTheJobsMadeWhileHiddenWhenItShowsAndFollowsThemThen)
{
    panel = std::make_unique<QUActivityPanel>(helper);
    ASSERT_FALSE(panel->isVisible());
    pendingJob(QStringLiteral("B000HIDDEN"));
    QApplication::processEvents();
    QUActivityPanel::showActivityPanel();
    ASSERT_TRUE(panel->isVisible());
    EXPECT_EQ(column(QUActivityPanel::TitleColumn), (QStringList{QStringLiteral("Add Amazon Item #B000HIDDEN")}));

    pendingJob(QStringLiteral("B000SHOWN0"));
    EXPECT_TRUE(testsupport::eventually([&] { return panel->shownJobs().size() == 2; }));
}

TEST_F(ActivityPanelTest, RowActionsRetryDeleteAndClearFailedJobs)
{
    for (const char* asin : {"0679722769", "0140186476", "0374528373"})
        ASSERT_NE(helper->loadMediumFromScannedString(QString::fromLatin1(asin), QStringLiteral("us"), {}, false),
                  nullptr);
    panel = std::make_unique<QUActivityPanel>(helper);
    settle();
    ASSERT_EQ(panel->shownJobs().size(), 3);

    // Retry: the job runs again (and fails again).
    panel->list()->topLevelItem(0)->setSelected(true);
    QUMediaDataFetcherManagedObject* first = panel->selectedJob();
    ASSERT_NE(first, nullptr);
    panel->retrySelected();
    EXPECT_TRUE(first->isRunning());
    EXPECT_FALSE(first->fetchingError());
    settle();
    EXPECT_TRUE(first->fetchingError());

    // Delete: the selected job goes.
    panel->list()->clearSelection();
    panel->list()->topLevelItem(0)->setSelected(true);
    QUMediaDataFetcherManagedObject* deleted = panel->selectedJob();
    panel->deleteSelected();
    EXPECT_EQ(panel->shownJobs().size(), 2);
    EXPECT_FALSE(panel->shownJobs().contains(deleted));

    // Clear: every failed job goes, a pending one stays.
    pendingJob(QStringLiteral("B000PENDIN"));
    settle();
    ASSERT_EQ(panel->shownJobs().size(), 3);
    panel->clearFailed();
    ASSERT_EQ(panel->shownJobs().size(), 1);
    EXPECT_EQ(panel->shownJobs().first()->fetchKeyValue(), QStringLiteral("B000PENDIN"));
    EXPECT_EQ(document->libraryManagedObjectContext()->countForFetchRequest(FetchRequest(QUMediaDataFetcherEntityName)),
              1);
}

}  // namespace
