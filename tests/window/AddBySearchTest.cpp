/*
 * Drives the add-by-search sheet with simulated typing and clicks against a catalogue service
 * running inside the test process, then checks the rows, the library's media and the lookup jobs
 * that result. One service is shared by the whole fixture, while each test gets its own document,
 * helper and window. A search is started through the sheet's own field and button, runs
 * asynchronously, and has to be waited for before its rows are read. Fault plans set on the shared
 * service make it slow, busy or broken on demand, so they have to be cleared between tests.
 */
#include "LibraryDocument.h"
#include "LibraryDocumentAmazonHelper.h"
#include "LookupRunner.h"
#include "LoopbackCatalogue.h"
#include "QUDisambiguationView.h"
#include "QULibraryManagedObjectContext.h"
#include "QUManualItemCreationSheetWindowController.h"
#include "QUMedia.h"
#include "QUMediaDataFetcherManagedObject.h"
#include "RecordingUserInterface.h"
#include "TestSupport.h"
#include "UndoManager.h"
#include "UserDefaults.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

using Sheet = QUManualItemCreationSheetWindowController;

// Separators go only when what remains looks like a catalogue number. "0-679-72276-9" loses three
// dashes and leaves ten characters, whereas "12-34" would leave four digits and so stays as typed,
// as do words with a dash.
TEST(AddBySearchKeywords, NumbersTypedWithSeparatorsLoseThem)
{
    const struct {
        const char* typed;
        const char* searched;
    } cases[] = {
        {"0-679-72276-9", "0679722769"},  // an ISBN with dashes
        {"978 0679 722762", "9780679722762"},  // an EAN with spaces
        {"0-8044-2957-X", "080442957X"},  // check digit X
        {"0 12345 67890 5", "012345678905"},  // a UPC
        {"spider-man", "spider-man"},  // words keep their dashes
        {"12-34", "12-34"},  // too short for a number
        {"0679722769", "0679722769"},  // nothing to strip
        {"war and peace", "war and peace"},
    };
    for (const auto& c : cases) {
        // The checks don't stop the loop, so the trace tells which typed text a failure belongs
        // to.
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(Sheet::keywordsForSearch(QString::fromUtf8(c.typed)), QString::fromUtf8(c.searched));
    }
}

// A library with the lookup helper over a window, and the catalogue
// service in this process on loopback addresses, two matches a page.
class AddBySearch : public ::testing::Test {
protected:
    // Runs once before the fixture's first test. A failed ASSERT leaves only this function, which
    // is why SetUp checks the service again.
    static void SetUpTestSuite()
    {
        catalogue::CatalogueService::Options options = testsupport::LoopbackCatalogue::faultingOptions();
        // "harry potter" has three matches, so pages of two split it into 2 + 1 and make paging
        // observable.
        options.itemsPerPage = 2;
        loopback = std::make_unique<testsupport::LoopbackCatalogue>(options);
        ASSERT_TRUE(loopback->isRunning()) << loopback->error().toStdString();
    }
    // Ends the service with the suite instead of leaving it to the destruction of static objects
    // at program exit.
    static void TearDownTestSuite() { loopback.reset(); }

    void SetUp() override
    {
        ASSERT_TRUE(loopback && loopback->isRunning());
        // The service outlives each test, and a test may end with its plan still set, as the one
        // that delays page 2 does.
        loopback->faults().clear();
        // The reset has to come before the hosts are stored, or it would wipe them and lookups
        // would no longer be pointed at the loopback service.
        UserDefaults::resetStandard();
        loopback->storeHostsInUserDefaults();
        UserDefaults::standard().setBool(QUShowActivityPanelPreferenceName, false);
        LookupRunner::setClockAlertWasShown(false);
        document = std::make_unique<LibraryDocument>(&ui);
        ASSERT_TRUE(QDir().mkpath(home.filePath(QStringLiteral("Library"))));
        document->setLibraryFolder(home.filePath(QStringLiteral("Library")));
        ASSERT_TRUE(document->open());
        // Kept as a plain pointer for the tests' use; the fixture hands it to the document and
        // never deletes it.
        helper = new LibraryDocumentAmazonHelper;
        document->addHelper(helper);
        // Retries after a busy reply or a dropped connection come at once.
        QUMediaDataFetcherOperation::Environment environment;
        environment.fetchEnvironment.sleep = [](double) {};
        helper->setOperationEnvironment(environment);
        window.resize(800, 600);
        window.show();
    }
    // The sheet goes first because it was opened on the document. The QPointer is already null
    // when a test closed the sheet itself, so nothing is deleted twice.
    void TearDown() override
    {
        if (sheet)
            delete sheet.data();
        document->close();
        document.reset();
        UserDefaults::resetStandard();
    }

    Sheet* open(const QString& keywords = {})
    {
        // The sheet is kept in a QPointer, which turns null when the sheet is destroyed; tests
        // wait on that to know it has closed.
        sheet = Sheet::runModalSheetForLibraryDocument(document.get(), &window, keywords);
        EXPECT_TRUE(sheet);
        return sheet;
    }
    // Looks a widget up by object name and type. A missing widget, or a sheet already gone, is
    // recorded as a failure and gives null; ASSERT can't be used here because the function returns
    // a value.
    template <class T>
    T* find(const char* name) const
    {
        T* widget = sheet ? sheet->findChild<T*>(QString::fromLatin1(name)) : nullptr;
        EXPECT_TRUE(widget) << name;
        return widget;
    }
    // Clears the field first, since typed keys would otherwise be added to the previous keywords.
    // It returns without waiting for results; callers wait on searchHasEnded().
    void search(const QString& keywords)
    {
        auto* field = find<QLineEdit>("keywordsString");
        field->clear();
        QTest::keyClicks(field, keywords);
        QTest::mouseClick(find<QPushButton>("findMatchingItems"), Qt::LeftButton);
    }
    QList<QWidget*> rows() const { return sheet->disambiguationView()->itemViews(); }
    QList<QUMedia*> media() const
    {
        QList<QUMedia*> result;
        for (ManagedObject* object :
             document->libraryManagedObjectContext()->executeFetchRequest(FetchRequest(QUMediumEntityName))) {
            // Objects marked deleted are skipped, so an undone addition doesn't count even if the
            // fetch still returns it.
            if (auto* item = dynamic_cast<QUMedia*>(object); item && !item->isDeleted())
                result.append(item);
        }
        return result;
    }
    QList<QUMediaDataFetcherManagedObject*> jobs() const { return helper->mediaDataFetchers(); }
    // Needs a live sheet. Both sides have to be finished: the sheet offers Find again and the
    // helper has no operation running. Once the sheet has closed, tests ask the helper alone.
    bool searchHasEnded() const { return !sheet->isFindButtonDisabled() && helper->operations().isEmpty(); }

    static inline std::unique_ptr<testsupport::LoopbackCatalogue> loopback;
    testsupport::IsolatedHome home;
    testsupport::RecordingUserInterface ui{0};
    QWidget window;
    std::unique_ptr<LibraryDocument> document;
    LibraryDocumentAmazonHelper* helper = nullptr;
    QPointer<Sheet> sheet;
};

TEST_F(AddBySearch, OpensOnTheLastKindAndCountryWithNamedControls)
{
    // Stored before the sheet opens, so that its initial choice has to cope with a value that
    // names no kind.
    UserDefaults::standard().setValue(QULastAddedMediumTypePreferenceName, QStringLiteral("Nonsense"));
    open(QStringLiteral("dune"));
    EXPECT_EQ(sheet->selectedIdentifier(), QUBookMediumType) << "an unknown kind falls back to books";
    EXPECT_EQ(sheet->countryCode(), QStringLiteral("us"));
    EXPECT_EQ(find<QLineEdit>("keywordsString")->text(), QStringLiteral("dune"));
    EXPECT_EQ(find<QLineEdit>("keywordsString")->accessibleName(), QStringLiteral("Keywords"));
    EXPECT_EQ(find<QPushButton>("findMatchingItems")->text(), QStringLiteral("Find Books"));
    EXPECT_EQ(find<QPushButton>("addBlankItem")->text(), QStringLiteral("Add Blank Book"));
    EXPECT_EQ(find<QPushButton>("ok")->text(), QStringLiteral("Add"));
    EXPECT_EQ(find<QPushButton>("cancel")->text(), QStringLiteral("Cancel"));
    EXPECT_FALSE(find<QLabel>("noResultsLabel")->isVisible());
    EXPECT_TRUE(sheet->disambiguationView()->isVisible()) << "the matches' list shows from the start";
}

TEST_F(AddBySearch, MatchesArrivePageByPageAndTheChosenOnesAreAdded)
{
    open();
    // Records the row count at every change of the list. The final count of 3 couldn't show that
    // the first page appeared alone; a recorded 2 does.
    QList<qsizetype> seen;
    QObject::connect(sheet->disambiguationView(), &QUSimpleStackingCollectionView::itemsChanged,
                     [&] { seen.append(sheet->disambiguationView()->itemViews().size()); });
    // The second page is held back, so the first has time to show alone.
    QString problem;
    ASSERT_TRUE(loopback->faults().setPlan(QStringLiteral("delay 3000 page=2"), &problem)) << problem.toStdString();
    search(QStringLiteral("harry potter"));
    // Checked before waiting: the delayed second page keeps the search running, so the busy
    // caption is still there.
    EXPECT_EQ(find<QPushButton>("findMatchingItems")->text(), QStringLiteral("Finding..."));
    QTRY_VERIFY_WITH_TIMEOUT(searchHasEnded(), 60000);
    ASSERT_EQ(rows().size(), 3);
    EXPECT_TRUE(seen.contains(2)) << "the first page showed before the second came";
    EXPECT_FALSE(find<QLabel>("noResultsLabel")->isVisible());
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(sheet->findChild<QWidget*>(QStringLiteral("disambiguationRow%1").arg(i))) << i;

    // Two of them, by click and control-click.
    QWidget* first = find<QWidget>("disambiguationRow0");
    QWidget* third = find<QWidget>("disambiguationRow2");
    // Clicks 4 pixels in from the right edge at half height; a row 300 by 80 is hit at (296, 40).
    QTest::mouseClick(first, Qt::LeftButton, {}, QPoint(first->width() - 4, first->height() / 2));
    QTest::mouseClick(third, Qt::LeftButton, Qt::ControlModifier, QPoint(third->width() - 4, third->height() / 2));
    // The control-click adds to the selection instead of replacing it, so rows 0 and 2 are chosen
    // and row 1 is left out. That is why two media are expected below, not three.
    ASSERT_EQ(sheet->disambiguationView()->selectionIndexes(), (QList<qsizetype>{0, 2}));
    QTest::mouseClick(find<QPushButton>("ok"), Qt::LeftButton);
    QTRY_VERIFY(sheet.isNull());
    EXPECT_EQ(media().size(), 2);
    EXPECT_EQ(document->undoManager()->undoActionName(), QStringLiteral("Add Books"));
    // Each added item is looked up whole; the keyword search is gone.
    QTRY_VERIFY_WITH_TIMEOUT(helper->operations().isEmpty(), 60000);
    for (QUMediaDataFetcherManagedObject* job : jobs())
        EXPECT_NE(job->fetchType(), QUAmazonFetchTypeFetchDisambiguatingMedia);
}

TEST_F(AddBySearch, NothingFoundOrAFailureIsSaidAndFindWorksAgain)
{
    // One search under one fault plan. With no rows expected, a non-empty said is the label's
    // exact text and an empty one accepts any non-empty text. With rows expected the label must be
    // hidden and said isn't read, so it may be null.
    struct Case {
        const char* name;
        const char* fault;
        const char* keywords;
        // The label's text; empty: any error description.
        const char* said;
        int rows;
    };
    const Case cases[] = {
        {"nothing matches", "", "qqqzzzxxxnonsense", "No results found.", 0},
        {"the service stays busy", "503", "harry potter", "", 0},
        {"the connection drops", "drop", "harry potter", "", 0},
        {"an empty reply", "empty", "harry potter", "", 0},
        {"an error on page 2 keeps page 1", "error page=2", "harry potter", nullptr, 2},
    };
    // A single sheet serves all the cases, so each search after the first also shows that the
    // sheet recovered from the one before.
    open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString problem;
        ASSERT_TRUE(loopback->faults().setPlan(QString::fromLatin1(c.fault), &problem)) << problem.toStdString();
        search(QString::fromLatin1(c.keywords));
        QTRY_VERIFY_WITH_TIMEOUT(searchHasEnded(), 120000);
        EXPECT_EQ(rows().size(), c.rows);
        auto* label = find<QLabel>("noResultsLabel");
        // Branching on rows first keeps the null said of the last case from being dereferenced.
        if (c.rows == 0) {
            EXPECT_TRUE(label->isVisible());
            if (*c.said)
                EXPECT_EQ(label->text(), QString::fromLatin1(c.said));
            else
                EXPECT_FALSE(label->text().isEmpty());
        } else {
            EXPECT_FALSE(label->isVisible());
        }
        EXPECT_TRUE(find<QPushButton>("findMatchingItems")->isEnabled()) << "Find works again";
        loopback->faults().clear();
    }
    // One search at a time: only the last is kept.
    EXPECT_LE(jobs().size(), 1);
    // Up to one job may remain after the searches; cancelling has to remove that one too.
    QTest::mouseClick(find<QPushButton>("cancel"), Qt::LeftButton);
    QTRY_VERIFY(sheet.isNull());
    EXPECT_TRUE(jobs().isEmpty()) << "no keyword job is left";
}

TEST_F(AddBySearch, ABlankItemOfTheChosenKindIsAddedAndCanBeUndone)
{
    open();
    sheet->setSelectedIdentifier(QUMovieMediumType);
    // The choice is stored as soon as it is made, before anything is added, and the blank button's
    // caption follows it.
    EXPECT_EQ(UserDefaults::standard().stringForKey(QULastAddedMediumTypePreferenceName), QUMovieMediumType);
    EXPECT_EQ(find<QPushButton>("addBlankItem")->text(), QStringLiteral("Add Blank Movie"));
    QTest::mouseClick(find<QPushButton>("addBlankItem"), Qt::LeftButton);
    QTRY_VERIFY(sheet.isNull());
    ASSERT_EQ(media().size(), 1);
    EXPECT_EQ(media().first()->valueForKey(QStringLiteral("type")).toString(), QUMovieMediumType);
    EXPECT_EQ(document->undoManager()->undoActionName(), QStringLiteral("Create Blank Movie"));
    document->undoManager()->undo();
    // Polls until the count is back to zero, so the removal needn't be complete the moment undo()
    // returns.
    QTRY_COMPARE(media().size(), 0);
}

// No sheet is opened here. What is checked is the helper's signal, which has to carry the job's
// original keywords exactly once.
TEST_F(AddBySearch, AFailedLookupOpensTheSheetWithItsKeywords)
{
    QStringList asked;
    QObject::connect(helper, &LibraryDocumentAmazonHelper::manualItemCreationRequested,
                     [&](const QString& keywords) { asked.append(keywords); });
    QUMediaDataFetcherManagedObject* job =
        helper->findMediaMatchingKeywords(QStringLiteral("war and peace"), QUBookMediumType, QStringLiteral("us"));
    ASSERT_TRUE(job);
    // Called directly, without waiting for the lookup to fail. The signal is expected before the
    // call returns, as the next line doesn't wait, and the job isn't touched afterwards.
    job->deleteAndStartManualItemCreation();
    EXPECT_EQ(asked, QStringList{QStringLiteral("war and peace")});
}

}  // namespace
