/*
 * Drives the progress panel in three ways: by direct calls, through a Progress it follows, and
 * through a document helper that writes metadata files on a worker. Panels are registered under a
 * pointer, one for each, and the place is freed when the panel is ordered out or deleted. A
 * session runs from order-in through the run calls to order-out, and a run call is where the
 * caller learns of a cancel. In the helper tests a save starts the job, the user interface puts up
 * the panel, and the shared Progress carries counts to the panel and the cancel back to the
 * worker.
 */
#include "ItemMetadataFiles.h"
#include "LayerClock.h"
#include "LibraryDocument.h"
#include "LibraryDocumentSpotlightHelper.h"
#include "Progress.h"
#include "QUAnimatedIconLayer.h"
#include "QUHUDProgressIndicator.h"
#include "QUHUDProgressPanelWindowController.h"
#include "QULibraryManagedObject.h"
#include "QULibraryManagedObjectContext.h"
#include "QUMedia.h"
#include "QUShelf.h"
#include "RecordingUserInterface.h"
#include "UserDefaults.h"
#include "WindowFit.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace {

using Panel = QUHUDProgressPanelWindowController;

// Every panel made here is deleted at the end of its test.
struct PanelDeleter {
    void operator()(Panel* panel) const { delete panel; }
};
using PanelPtr = std::unique_ptr<Panel, PanelDeleter>;

TEST(ProgressPanel, OnePanelPerDocumentUntilItIsOrderedOutOrGone)
{
    // These two serve as distinct addresses to register panels under; their values play no part.
    int document = 0;
    int other = 0;
    struct Case {
        const char* name;
        // How the first panel ends: 0 order-out after a session, 1 order-out
        // without a session, 2 deleted without ever being ordered in.
        int ending;
    };
    // The cases share one document key, so an ending that left its panel registered would also
    // make the next case's first create return null.
    for (const Case& c : {Case{"ordered out after its session", 0}, Case{"ordered out without a session", 1},
                          Case{"never ordered in, then gone", 2}}) {
        SCOPED_TRACE(c.name);
        PanelPtr first(Panel::createHUDWindowControllerForDocument(&document));
        ASSERT_TRUE(first);
        EXPECT_EQ(Panel::existingHUDWindowControllerForDocument(&document), first.get());
        EXPECT_EQ(Panel::createHUDWindowControllerForDocument(&document), nullptr) << "a second one is refused";
        PanelPtr another(Panel::createHUDWindowControllerForDocument(&other));
        EXPECT_TRUE(another) << "another document's is not";

        if (c.ending == 0) {
            first->orderInProgressPanelAndBeginModalSession();
            EXPECT_EQ(first->runModalSession(), Panel::RunContinuesResponse);
            first->orderOutProgressPanelAndEndModalSession();
        } else if (c.ending == 1) {
            first->orderOutProgressPanelAndEndModalSession();
        } else {
            first.reset();
        }
        EXPECT_EQ(Panel::existingHUDWindowControllerForDocument(&document), nullptr);
        // This one goes at the end of the pass without being ordered in, which frees the key again
        // for the next case.
        PanelPtr next(Panel::createHUDWindowControllerForDocument(&document));
        EXPECT_TRUE(next) << "the document can show the next job";
    }
    EXPECT_EQ(Panel::existingHUDWindowControllerForDocument(&document), nullptr);
}

TEST(ProgressPanel, DefaultsAndProgrammingErrors)
{
    int document = 0;
    PanelPtr panel(Panel::createHUDWindowControllerForDocument(&document));
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->animatedIconBaseName(), QStringLiteral("hud-radiowaves"));
    EXPECT_EQ(panel->leftImagePath(), QStringLiteral("hud-icon-ql2"));
    EXPECT_EQ(panel->rightImagePath(), QStringLiteral("hud-icon-ql2"));
    EXPECT_DOUBLE_EQ(panel->duration(), 1.0);
    EXPECT_TRUE(panel->isIndeterminate());
    EXPECT_FALSE(panel->cancelButtonEnabled());
    EXPECT_FALSE(panel->cancelButton()->isEnabled());
    EXPECT_TRUE(panel->title().isEmpty());
    EXPECT_FALSE(panel->findChild<QLabel*>(QStringLiteral("animatedIconView"))->pixmap().isNull())
        << "the icon's first frame is drawn";

    // Running needs an open session, and opening one twice is refused as well: both throw instead
    // of returning a response, so callers must pair order-in with order-out.
    EXPECT_THROW(panel->runModalSession(), std::logic_error);
    panel->orderInProgressPanelAndBeginModalSession();
    EXPECT_EQ(panel->statusMessage(), QString(""));
    EXPECT_THROW(panel->orderInProgressPanelAndBeginModalSession(), std::logic_error);
    panel->orderOutProgressPanelAndEndModalSession();

    const int full = panel->height();
    panel->setHideStatusAndCancel(true);
    EXPECT_EQ(panel->height(), full - 36);
    // The panel is off screen here, so isVisible() would be false whatever the setting.
    // isVisibleTo() asks whether the label would show along with the panel.
    EXPECT_FALSE(panel->statusLabel()->isVisibleTo(panel.get()));
}

TEST(ProgressPanel, TheIconPlaysItsFramesInALoopOfTheDuration)
{
    int document = 0;
    PanelPtr panel(Panel::createHUDWindowControllerForDocument(&document));
    ASSERT_TRUE(panel);
    // Eight frames over 0.8 seconds give each frame 0.1 seconds, which is the step the clock is
    // moved by below.
    panel->setDuration(0.8);
    ASSERT_TRUE(panel->animatedIconLayer()) << "the panel's own icon has its frames";
    // The loop began when the layer was made; a hand-moved clock from now.
    auto clock = std::make_shared<ManualLayerClock>(LayerClock::system()->now());
    panel->animatedIconLayer()->setClock(clock);
    auto* icon = panel->findChild<QLabel*>(QStringLiteral("animatedIconView"));
    // Has the panel draw the frame due at the clock's present time, then reads it back from the
    // label, so the test needs no real waiting.
    const auto frameNow = [&] {
        panel->showAnimatedIconFrame();
        return icon->pixmap().toImage();
    };
    const QImage first = frameNow();
    ASSERT_FALSE(first.isNull());
    clock->advance(0.1);  // one frame of eight
    const QImage second = frameNow();
    EXPECT_NE(second, first) << "the next frame";
    // 0.1 and 0.7 make up the full 0.8, which lands on the first frame again.
    clock->advance(0.7);
    EXPECT_EQ(frameNow(), first) << "a whole loop later, the same frame";

    // A name without frames plays the panel's own icon.
    panel->setAnimatedIconBaseName(QStringLiteral("no-such-icon"));
    // The layer falls back to the panel's own frames, while the name below still reads back as it
    // was set.
    EXPECT_TRUE(panel->animatedIconLayer());
    EXPECT_EQ(panel->animatedIconBaseName(), QStringLiteral("no-such-icon"));
}

TEST(ProgressPanel, ProgressStepsSmallerThanAPointChangeNothing)
{
    int document = 0;
    PanelPtr panel(Panel::createHUDWindowControllerForDocument(&document));
    panel->progressIndicator()->setFixedWidth(200);  // one point is 0.005
    panel->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
    // The thresholds in the table hold for a bar of exactly 200 points, so a layout that gave
    // another width has to stop the test here.
    ASSERT_EQ(panel->progressIndicator()->width(), 200);

    // The rows run in order on one panel, each starting from what the row before left. From 0.3, a
    // move to 0.303 is 0.003, less than 0.005, so 0.3 stays; from 1.0, a move to 0.999 is 0.001
    // and is dropped too.
    struct Step {
        double value;
        double shown;
        bool indeterminate;
    };
    // From indeterminate at 0.
    const Step steps[] = {
        {0.004, 0.0, true},  // less than a point: nothing, not even the flag
        {0.3, 0.3, false},  // a real step turns the bar determinate
        {0.303, 0.3, false},  // under a point again
        {0.5, 0.5, false},   {1.0, 1.0, false}, {0.999, 1.0, false},  // under a point below 1
        {1.0, 1.0, false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.value);
        panel->setNormalizedProgress(s.value);
        EXPECT_DOUBLE_EQ(panel->normalizedProgress(), s.shown);
        EXPECT_EQ(panel->isIndeterminate(), s.indeterminate);
        // The panel and its bar each report the flag, and the two must agree after every step.
        EXPECT_EQ(panel->progressIndicator()->isIndeterminate(), s.indeterminate);
    }
    // The bar keeps hundredths.
    panel->setNormalizedProgress(0.123456);
    // The move from 1.0 is far more than a point, so it is taken, and 0.123456 is kept as 0.12.
    EXPECT_DOUBLE_EQ(panel->normalizedProgress(), 0.12);
    panel->hide();
}

TEST(ProgressPanel, CancelTellsTheListenerFirstThenStopsTheSession)
{
    int document = 0;
    PanelPtr panel(Panel::createHUDWindowControllerForDocument(&document));
    // The button starts out disabled, and a disabled button would ignore the click below.
    panel->setCancelButtonEnabled(true);
    QStringList heard;
    // The listener runs during the click and reads the flag at that moment: "before" means the
    // signal went out while userCancelled() was still false.
    QObject::connect(panel.get(), &Panel::progressPanelCancelled, [&](Panel* sender) {
        heard.append(sender->userCancelled() ? QStringLiteral("after") : QStringLiteral("before"));
    });
    panel->orderInProgressPanelAndBeginModalSession();
    EXPECT_EQ(panel->runModalSessionWithProgressPercent(0.5, QStringLiteral("Half")), Panel::RunContinuesResponse);
    EXPECT_EQ(panel->statusLabel()->text(), QStringLiteral("Half"));
    QTest::mouseClick(panel->cancelButton(), Qt::LeftButton);
    // Comparing the whole list also proves that one click sends the signal once.
    EXPECT_EQ(heard, QStringList{QStringLiteral("before")});
    EXPECT_TRUE(panel->userCancelled());
    // The cancel reaches the caller as the response of its next run call. Ending the session is
    // still the caller's job, hence the order-out that follows.
    EXPECT_EQ(panel->runModalSession(), Panel::RunStoppedResponse);
    panel->orderOutProgressPanelAndEndModalSession();
}

TEST(ProgressPanel, FollowsAProgressAndGoesWhenItFinishes)
{
    int document = 0;
    QWidget window;
    window.resize(600, 400);
    window.show();
    const auto progress = Progress::create();
    UserInterface::ProgressPanel options;
    options.title = QStringLiteral("Importing media...");
    options.cancellable = true;
    // The window is made active first and the panel after it, so the last check in this test sees
    // the focus really move back.
    window.activateWindow();
    QPointer<Panel> panel = Panel::showProgress(&document, &window, progress, options);
    ASSERT_TRUE(panel);
    panel->activateWindow();
    QTRY_COMPARE(QApplication::activeWindow(), panel.data());
    EXPECT_EQ(Panel::showProgress(&document, &window, Progress::create(), options), nullptr)
        << "one panel per document";
    EXPECT_EQ(panel->windowModality(), Qt::WindowModal);
    EXPECT_EQ(testsupport::smallerThanItsLayout(panel), "");
    EXPECT_EQ(panel->accessibleName(), options.title);
    EXPECT_TRUE(panel->isIndeterminate());

    progress->setTotalUnitCount(4);
    progress->setCompletedUnitCount(1);
    progress->setStatusText(QStringLiteral("One of four"));
    // One unit of four is 0.25. The panel may catch up only as events run, so its state is polled
    // rather than read at once.
    QTRY_COMPARE(panel->normalizedProgress(), 0.25);
    QTRY_COMPARE(panel->statusLabel()->text(), QStringLiteral("One of four"));
    EXPECT_EQ(testsupport::smallerThanItsLayout(panel), "") << "with its status shown";
    EXPECT_FALSE(panel->isIndeterminate());
    // A progress that has already counted units can turn indeterminate again, and the panel has to
    // follow it back.
    progress->setIndeterminate(true);
    QTRY_VERIFY(panel->isIndeterminate());

    QTest::mouseClick(panel->cancelButton(), Qt::LeftButton);
    // The click marks the Progress as cancelled and does no more; the panel stays up until
    // finish() is called.
    EXPECT_TRUE(progress->isCancelled());
    EXPECT_TRUE(panel->isVisible()) << "the work decides when the panel goes";
    progress->finish();
    // At once: what the work asks next must not show under the panel.
    ASSERT_FALSE(panel.isNull());
    // The panel is hidden by the time finish() returns but deleted later, as events run. That is
    // why the pointer is still set above and is waited on below.
    EXPECT_FALSE(panel->isVisible());
    QTRY_VERIFY(panel.isNull());
    EXPECT_EQ(Panel::existingHUDWindowControllerForDocument(&document), nullptr);
    // The keyboard goes back to the window: without a window manager to hand
    // it back, shortcuts would do nothing until the user clicked.
    QTRY_COMPARE(QApplication::activeWindow(), &window);
}

// The application's panels, over a window of the test's.
class PanelUserInterface : public testsupport::RecordingUserInterface {
public:
    // Panels are registered under this object's address, so the tests look theirs up with &ui. The
    // title is recorded before the attempt, so a refused panel, which returns false, is listed
    // too.
    bool showProgress(const std::shared_ptr<Progress>& progress, const ProgressPanel& panel) override
    {
        shown.append(panel.title);
        return Panel::showProgress(this, window, progress, panel) != nullptr;
    }
    QWidget* window = nullptr;
    QStringList shown;
};

// Each test gets a freshly opened library, with no metadata folder left from an earlier run and
// default settings. The helper under test writes one file for each item into that folder.
class MetadataRewrite : public ::testing::Test {
protected:
    void SetUp() override
    {
        UserDefaults::resetStandard();
        ItemMetadataFiles(ItemMetadataFiles::standardDirectory()).removeDirectory();
        window.resize(640, 480);
        ui.window = &window;
        document = std::make_unique<LibraryDocument>(&ui);
        ASSERT_TRUE(document->open());
        helper = new LibraryDocumentSpotlightHelper;
        // The document has the helper from here on; the raw pointer is kept for the tests' use and
        // is not deleted here.
        document->addHelper(helper);
        window.show();
    }
    void TearDown() override
    {
        // The worker must be done before the document goes, and before the folder is removed, or a
        // late write could put files back for the next test.
        helper->waitForWrites();
        document.reset();
        ItemMetadataFiles(ItemMetadataFiles::standardDirectory()).removeDirectory();
        UserDefaults::resetStandard();
    }

    // Saves `count` new items: a first save of the library writes them all.
    void saveItems(int count)
    {
        QULibraryManagedObjectContext* context = document->libraryManagedObjectContext();
        ManagedObject* library = document->library();
        for (int i = 0; i < count; ++i) {
            auto* item = dynamic_cast<QUMedia*>(context->insertNewObject(QUMediumEntityName));
            // The value comes first and the key second in these calls.
            item->setValueForKey(QStringLiteral("Item %1").arg(i), QStringLiteral("title"));
            item->setValueForKey(QUBookMediumType, QStringLiteral("type"));
            item->setToOne(library, QUShelfRootShelfRelationshipKey);
        }
        // With the folder gone, the save has to write every item rather than just what changed.
        ItemMetadataFiles(ItemMetadataFiles::standardDirectory()).removeDirectory();
        // A failed ASSERT leaves this function but not the test that called it.
        ASSERT_TRUE(context->processPendingChangesAndSave());
    }
    static qsizetype filesOnDisk()
    {
        // A folder that does not exist counts as 0 files.
        return QDir(ItemMetadataFiles::standardDirectory()).entryList(QDir::Files).size();
    }

    PanelUserInterface ui;
    QWidget window;
    std::unique_ptr<LibraryDocument> document;
    LibraryDocumentSpotlightHelper* helper = nullptr;
};

// Both tests look at the panel while the job is still going; with few items it could be over
// before they do.
constexpr int kItems = 10000;

TEST_F(MetadataRewrite, RunsOnAWorkerUnderThePanelWhileWindowsAnswerClicks)
{
    // Another window of the application: the panel is modal over the
    // library's window only.
    QPushButton other(QStringLiteral("Other"));
    int clicks = 0;
    QObject::connect(&other, &QPushButton::clicked, [&] { ++clicks; });
    other.show();

    saveItems(kItems);
    // The whole list is compared, so the save must have asked for exactly one panel.
    QTRY_COMPARE(ui.shown, QStringList{QStringLiteral("Writing metadata...")});
    const std::shared_ptr<Progress> progress = helper->lastShownProgress();
    ASSERT_TRUE(progress);
    QPointer<Panel> panel = Panel::existingHUDWindowControllerForDocument(&ui);
    ASSERT_TRUE(panel);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(panel->cancelButton()->isEnabled());
    // All the items go as one job: a write queued for each item would show up here as thousands.
    EXPECT_LE(helper->pendingWriteCount(), 1);

    // A panel modal over the whole application would swallow this click.
    QTest::mouseClick(&other, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
    // The bar moves while the worker writes.
    QTRY_VERIFY_WITH_TIMEOUT(progress->isFinished() || panel->normalizedProgress() > 0, 60000);
    QTRY_VERIFY_WITH_TIMEOUT(progress->isFinished(), 120000);
    QTRY_VERIFY(panel.isNull());
    QTRY_COMPARE(helper->pendingWriteCount(), 0);
    EXPECT_EQ(progress->completedUnitCount(), kItems);
    EXPECT_EQ(filesOnDisk(), kItems);
}

TEST_F(MetadataRewrite, CancelStopsWithinOneStepAndLeavesNoPartialFolder)
{
    saveItems(kItems);
    QTRY_VERIFY(helper->lastShownProgress());
    const std::shared_ptr<Progress> progress = helper->lastShownProgress();
    ASSERT_TRUE(progress);
    QPointer<Panel> panel = Panel::existingHUDWindowControllerForDocument(&ui);
    ASSERT_TRUE(panel);
    // Waiting for the first completed unit puts the cancel in the middle of the writing, not
    // before it.
    QTRY_VERIFY_WITH_TIMEOUT(progress->completedUnitCount() > 0, 60000);
    QTest::mouseClick(panel->cancelButton(), Qt::LeftButton);
    // The worker runs on while the click is handled, so the count is read after it. If it reads
    // 120, the job may end at 120 or 121.
    const qint64 atClick = progress->completedUnitCount();
    // With every file written there is nothing left to cancel, and the checks below would not
    // apply.
    if (atClick == kItems)
        GTEST_SKIP() << "the worker wrote every file before the click";
    EXPECT_TRUE(progress->isCancelled());
    QTRY_VERIFY_WITH_TIMEOUT(progress->isFinished(), 60000);
    EXPECT_LE(progress->completedUnitCount(), atClick + 1) << "at most the step under way ends";
    QTRY_VERIFY(panel.isNull());
    QTRY_COMPARE(helper->pendingWriteCount(), 0);
    EXPECT_FALSE(QFileInfo::exists(ItemMetadataFiles::standardDirectory()))
        << "no folder short of files: the next save rebuilds it";

    // The next save writes them all again.
    helper->rewriteAll();
    helper->waitForWrites();
    QTRY_COMPARE(helper->pendingWriteCount(), 0);
    // The library's own count is the measure here, so the files must match the items it now holds.
    EXPECT_EQ(filesOnDisk(), document->media().size());
}

}  // namespace
