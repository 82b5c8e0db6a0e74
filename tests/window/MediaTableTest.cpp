/*
 * Checks the item table as it follows the selected shelves: its rows, columns, sorting, search,
 * selection, notice and link arrows. Selecting shelves decides which items the helper's array
 * controller arranges, and the item model turns those into rows. Column choices go the other way,
 * from the table's header into the one selected shelf, and with two shelves selected they are not
 * stored. Changes to items reach the rows through a save followed by endEvent, which is why the
 * tests pair the two before reading rows.
 */
#include "WindowTestSupport.h"

#include "ArrayControllerItemModel.h"
#include "LibraryDocumentMediaHelper.h"
#include "QUAbstractAmazonAttributesHolderManagedObject.h"
#include "QULinkToAmazonTextFieldCell.h"
#include "QUMediaArrayController.h"
#include "QUMediaTableCellDelegate.h"
#include "QUMediaTableView.h"
#include "QUNoticeView.h"
#include "QUTargetForMediaSearchField.h"

#include <QAbstractItemModelTester>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QUrl>

using namespace windowtest;

namespace {

// The source list and the item table of a library, as the window has them.
class MediaTable : public ShelvesFixture {
protected:
    void SetUp() override
    {
        ShelvesFixture::SetUp();
        // The fixture keeps this pointer without deleting it, unlike the table and the field,
        // which it owns. The helper joins the document before it is given its views.
        media = new LibraryDocumentMediaHelper;
        document->addHelper(media);
        table = std::make_unique<QUMediaTableView>();
        field = std::make_unique<QLineEdit>();
        media->setMediumTable(table.get());
        media->setFilterField(field.get());
        table->resize(700, 400);
        endEvent();
    }
    void TearDown() override
    {
        // The opener is shared by the whole program, and one test installs a lambda that refers to
        // its own local list. Left in place, it would reach later tests with a dangling reference.
        QUAbstractAmazonAttributesHolderManagedObject::setURLOpener({});
        // The widgets hooked to the helper go before the base class takes down what its own SetUp
        // made.
        table.reset();
        field.reset();
        ShelvesFixture::TearDown();
    }

    // Creates an item and saves it at once, so its row is there when this returns. Empty creators
    // are left unset rather than stored as an empty text.
    QUMedia* saved(const QString& title, const QString& creators = {}, const QString& type = QUBookMediumType)
    {
        QUMedia* item = medium(title, type);
        if (!creators.isEmpty())
            item->setValueForKey(creators, QStringLiteral("creatorsCompositeString"));
        context()->processPendingChangesAndSave();
        endEvent();
        return item;
    }
    // The titles of the table's rows, top to bottom, as the table shows them.
    QStringList rowTitles() const
    {
        QStringList titles;
        // The column is looked up by key because its position depends on the columns shown.
        const int column = model()->columnOfKeyPath(QStringLiteral("title"));
        for (int row = 0; row < model()->rowCount(); ++row)
            titles.append(model()->index(row, column).data().toString());
        return titles;
    }
    QStringList selectedTitles() const
    {
        QStringList titles;
        // Goes from the selected rows back to their objects, so the titles stay comparable after a
        // sort has moved the rows.
        for (ManagedObject* object : model()->objectsForIndexes(table->selectionModel()->selectedRows()))
            titles.append(object->valueForKey(QStringLiteral("title")).toString());
        return titles;
    }
    // Hides the base class's model(), which is the source list's; in this fixture model() means
    // the item table's.
    ArrayControllerItemModel* model() const { return media->itemModel(); }
    // A list of maps with "key" and "width". A shelf that has stored nothing gives an empty list,
    // because an invalid QVariant converts to one.
    QVariantList storedColumns(QUShelf* shelf) const { return shelf->mediumTableColumns().toList(); }
    // The keys in stored order. The cover is shown first but is not part of what is stored, so it
    // is missing here.
    QStringList storedKeys(QUShelf* shelf) const
    {
        QStringList keys;
        for (const QVariant& entry : storedColumns(shelf))
            keys.append(entry.toMap().value(QStringLiteral("key")).toString());
        return keys;
    }

    LibraryDocumentMediaHelper* media = nullptr;
    std::unique_ptr<QUMediaTableView> table;
    std::unique_ptr<QLineEdit> field;
};

const QString Cover = QStringLiteral("plainTinyCoverImageData");
const QString Title = QStringLiteral("title");
const QString Creators = QStringLiteral("creatorsCompositeString");

}  // namespace

// What is shown

TEST_F(MediaTable, TheSelectedShelfsItemsAreTheRowsAndFollowSavesRowByRow)
{
    // Watches the model's signals for the whole test and reports broken model rules as warnings,
    // not as failures.
    QAbstractItemModelTester tester(model(), QAbstractItemModelTester::FailureReportingMode::Warning);
    QUMedia* dune = saved(QStringLiteral("Dune"), QStringLiteral("Frank Herbert"));
    saved(QStringLiteral("Emma"), QStringLiteral("Jane Austen"));
    EXPECT_EQ(rowTitles().size(), 2);

    // The spies start after the first two items, so they count the changes for Ubik alone.
    QSignalSpy resets(model(), &QAbstractItemModel::modelReset);
    QSignalSpy inserts(model(), &QAbstractItemModel::rowsInserted);
    saved(QStringLiteral("Ubik"), QStringLiteral("Aaron Aaronson"));
    EXPECT_EQ(resets.count(), 0);
    // An ASSERT, because the next line reads the first recorded signal. Its argument 1 is the
    // first inserted row: Aaron Aaronson sorts ahead of Frank Herbert and Jane Austen, hence row
    // 0.
    ASSERT_EQ(inserts.count(), 1);
    EXPECT_EQ(inserts.first().at(1).toInt(), 0) << "placed in the items' default order, by creators";
    EXPECT_EQ(rowTitles().size(), 3);

    // A user shelf shows its own items; filing one more adds its row.
    QUYourShelf* shelf = userShelf(QStringLiteral("Favourites"));
    select({shelf});
    endEvent();
    EXPECT_TRUE(rowTitles().isEmpty());
    // Filed from the item's side of the relationship; the shelf that is on view has to notice it
    // all the same.
    dune->addToMany(shelf, QUMediaShelvesRelationshipKey);
    context()->processPendingChangesAndSave();
    endEvent();
    EXPECT_EQ(rowTitles(), QStringList{QStringLiteral("Dune")});
}

TEST_F(MediaTable, AnItemOnTwoSelectedShelvesIsOneRow)
{
    QUMedia* dune = saved(QStringLiteral("Dune"));
    saved(QStringLiteral("Emma"));
    QUYourShelf* first = userShelf(QStringLiteral("One"));
    QUYourShelf* second = userShelf(QStringLiteral("Two"));
    dune->addToMany(first, QUMediaShelvesRelationshipKey);
    dune->addToMany(second, QUMediaShelvesRelationshipKey);
    context()->processPendingChangesAndSave();
    endEvent();
    // Both shelves hold Dune, so joining their items without removing duplicates would give two
    // rows.
    select({first, second});
    endEvent();
    EXPECT_EQ(rowTitles(), QStringList{QStringLiteral("Dune")});
    // Leaving one of them keeps the row; leaving both takes it.
    dune->removeFromMany(first, QUMediaShelvesRelationshipKey);
    context()->processPendingChangesAndSave();
    endEvent();
    EXPECT_EQ(rowTitles(), QStringList{QStringLiteral("Dune")});
    // With the second shelf left as well, no selected shelf holds Dune, though the item itself
    // still exists in the library.
    dune->removeFromMany(second, QUMediaShelvesRelationshipKey);
    context()->processPendingChangesAndSave();
    endEvent();
    EXPECT_TRUE(rowTitles().isEmpty());
}

// Columns

TEST_F(MediaTable, AShelfShowsTheCoverTitleAndCreatorsAndStoresWhatTheUserAdds)
{
    QUYourShelf* shelf = userShelf(QStringLiteral("Reading"));
    select({shelf});
    endEvent();
    // The default columns, shown without being written to the shelf. Selecting a shelf must not
    // store anything.
    EXPECT_EQ(media->columnKeys(), (QStringList{Cover, Title, Creators}));
    EXPECT_FALSE(shelf->mediumTableColumns().isValid()) << "nothing stored until the user changes something";

    media->toggleColumnWithAttributeKey(QStringLiteral("publishersCompositeString"));
    EXPECT_EQ(media->columnKeys(), (QStringList{Cover, Title, Creators, QStringLiteral("publishersCompositeString")}));
    // The first change stores the full list of columns after the cover, not just the added one,
    // and each entry gets a width above 0.
    EXPECT_EQ(storedKeys(shelf), (QStringList{Title, Creators, QStringLiteral("publishersCompositeString")}));
    for (const QVariant& entry : storedColumns(shelf))
        EXPECT_GT(entry.toMap().value(QStringLiteral("width")).toDouble(), 0.0);

    // Hiding it stores the list without it; the header's own menu offers it.
    media->toggleColumnWithAttributeKey(QStringLiteral("publishersCompositeString"));
    // The shown columns equal the defaults again, but the stored list stays and is not cleared.
    EXPECT_EQ(storedKeys(shelf), (QStringList{Title, Creators}));
    // Built with no parent, so the unique_ptr owns the menu.
    std::unique_ptr<QMenu> menu(media->popUpMenuForConfiguringTableColumns(nullptr));
    QStringList ticked;
    for (QAction* item : menu->actions()) {
        if (item->isChecked())
            ticked.append(item->data().toString());
    }
    // The cover is on view and still not among the ticked entries.
    EXPECT_EQ(ticked, (QStringList{Title, Creators}));
}

TEST_F(MediaTable, StoredColumnsLoadWithTheirWidthsAndDamageIsLeftOut)
{
    QUYourShelf* shelf = userShelf(QStringLiteral("Stored"));
    struct Case {
        const char* name;
        QVariantList stored;
        QStringList keys;
        QList<double> widths;  // of the columns after the cover, 0: any
    };
    // Builds one stored column. Without a width the map has no "width" at all, which differs from
    // a width that cannot be used.
    const auto entry = [](const QString& key, const QVariant& width = {}) {
        QVariantMap map{{QStringLiteral("key"), key}};
        if (width.isValid())
            map.insert(QStringLiteral("width"), width);
        return QVariant(map);
    };
    // Keys and widths are judged separately: an unknown key loses its column, while a bad width
    // loses only the width. The cover comes first in each result though none of the lists names
    // it.
    const Case cases[] = {
        {"widths are kept", {entry(Creators, 150.0), entry(Title, 240.0)}, {Cover, Creators, Title}, {150, 240}},
        {"an unknown key is left out",
         {entry(QStringLiteral("noSuchKey"), 90.0), entry(Title, 210.0)},
         {Cover, Title},
         {210}},
        {"a damaged width is clamped", {entry(Title, 1.0e12)}, {Cover, Title}, {4000}},
        {"a width that is no number is ignored", {entry(Title, QStringLiteral("wide"))}, {Cover, Title}, {0}},
        {"nothing usable shows the defaults", {entry(QStringLiteral("nope"))}, {Cover, Title, Creators}, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The shelf has to be left before its columns are set and then selected again, since it is
        // selecting that loads them. Without this the second case would still show the first one's
        // columns.
        select({library()});
        endEvent();
        shelf->setMediumTableColumns(c.stored);
        select({shelf});
        endEvent();
        EXPECT_EQ(media->columnKeys(), c.keys);
        // widths starts after the cover, so widths[i] belongs to keys[i + 1]. With the keys Cover,
        // Creators, Title, i = 0 checks Creators for about 150, and i = 1 gives 1 + 2 = 3, the
        // number of keys, so Title is the last column and may be wider than 240.
        for (qsizetype i = 0; i < c.widths.size(); ++i) {
            if (c.widths.at(i) <= 0)
                continue;
            // The last column fills the table: at least its width.
            if (i + 2 == c.keys.size()) {
                EXPECT_GE(media->columnWidth(c.keys.at(i + 1)), c.widths.at(i) - 1.0)
                    << c.keys.at(i + 1).toStdString();
            } else {
                EXPECT_NEAR(media->columnWidth(c.keys.at(i + 1)), c.widths.at(i), 1.0)
                    << c.keys.at(i + 1).toStdString();
            }
        }
    }
}

TEST_F(MediaTable, TwoShelvesShowTheUnionAndChangesAreNotStored)
{
    QUYourShelf* first = userShelf(QStringLiteral("First"));
    QUYourShelf* second = userShelf(QStringLiteral("Second"));
    const auto entry = [](const QString& key, double width) {
        return QVariant(QVariantMap{{QStringLiteral("key"), key}, {QStringLiteral("width"), width}});
    };
    // The two lists share Title with different widths, 120 and 220, and each has one column of its
    // own.
    first->setMediumTableColumns(
        QVariantList{entry(Title, 120), entry(QStringLiteral("publishersCompositeString"), 100)});
    second->setMediumTableColumns(QVariantList{entry(QStringLiteral("pages"), 110), entry(Title, 220)});
    select({first, second});
    endEvent();
    // Title appears once, and the merged order agrees with both lists: pages stands before Title
    // as on the second shelf, publishers after it as on the first.
    EXPECT_EQ(media->columnKeys(),
              (QStringList{Cover, QStringLiteral("pages"), Title, QStringLiteral("publishersCompositeString")}));
    EXPECT_NEAR(media->columnWidth(Title), 220, 1.0) << "the later shelf's width";
    const QVariant firstBefore = first->mediumTableColumns();
    // The resize changes the table's view of Title but must reach neither shelf, as it would not
    // be clear whose width it is.
    table->horizontalHeader()->resizeSection(model()->columnOfKeyPath(Title), 300);
    EXPECT_EQ(first->mediumTableColumns(), firstBefore);
    EXPECT_EQ(storedKeys(second), (QStringList{QStringLiteral("pages"), Title}));
}

TEST_F(MediaTable, MovingAColumnInFrontOfTheCoverPutsTheCoverBack)
{
    QUYourShelf* shelf = userShelf(QStringLiteral("Moves"));
    select({shelf});
    endEvent();
    QHeaderView* header = table->horizontalHeader();
    // moveSection takes visual positions, so the model's column is translated first. Position 0 is
    // the cover's place.
    header->moveSection(header->visualIndex(model()->columnOfKeyPath(Creators)), 0);
    EXPECT_EQ(media->columnKeys(), (QStringList{Cover, Creators, Title}));
    // The order stored is the corrected one, with Creators ahead of Title and the cover left out.
    EXPECT_EQ(storedKeys(shelf), (QStringList{Creators, Title}));
    // resizeSection takes the model's column, not the visual position. Creators is now the first
    // stored entry, so its width is read from index 0.
    header->resizeSection(model()->columnOfKeyPath(Creators), 333);
    EXPECT_NEAR(storedColumns(shelf).at(0).toMap().value(QStringLiteral("width")).toDouble(), 333, 1.0);
}

// Sorting, searching and the kept selection

TEST_F(MediaTable, AHeaderClickSortsAgainReversesAndTheSelectionStays)
{
    saved(QStringLiteral("The Zebra"), QStringLiteral("Anna"));
    saved(QStringLiteral("An Apple"), QStringLiteral("Zoe"));
    saved(QStringLiteral("Mango"), QStringLiteral("Mia"));
    select({library()});
    endEvent();
    // The clicks below need real header positions, so the table has to be on screen first.
    table->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(table.get()));
    table->selectRow(0);
    // In the default order, by creators, Anna's The Zebra is row 0. The first click moves it to
    // row 2 and the second back to 0, so the selection has to follow the item and not the row
    // number.
    const QStringList chosen = selectedTitles();
    ASSERT_EQ(chosen.size(), 1);

    const int titleColumn = model()->columnOfKeyPath(Title);
    // 10 pixels into the section keeps the click off the border, where a press would start a
    // resize.
    const QPoint titleHeader(table->horizontalHeader()->sectionViewportPosition(titleColumn) + 10, 5);
    QTest::mouseClick(table->horizontalHeader()->viewport(), Qt::LeftButton, {}, titleHeader);
    EXPECT_EQ(rowTitles(),
              (QStringList{QStringLiteral("An Apple"), QStringLiteral("Mango"), QStringLiteral("The Zebra")}))
        << "leading articles aside";
    EXPECT_EQ(table->horizontalHeader()->sortIndicatorSection(), titleColumn);
    EXPECT_EQ(selectedTitles(), chosen);
    QTest::mouseClick(table->horizontalHeader()->viewport(), Qt::LeftButton, {}, titleHeader);
    EXPECT_EQ(rowTitles(),
              (QStringList{QStringLiteral("The Zebra"), QStringLiteral("Mango"), QStringLiteral("An Apple")}));
    EXPECT_EQ(table->horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);
    EXPECT_EQ(selectedTitles(), chosen);
    // The order is the library's own.
    ASSERT_TRUE(library()->mediaSortDescriptors().has_value());
    // value(0) gives a default descriptor when the list is empty, so this line fails cleanly
    // instead of reading past the end.
    EXPECT_EQ(library()->mediaSortDescriptors()->value(0).keyPath(), Title);
    EXPECT_FALSE(library()->mediaSortDescriptors()->value(0).ascending());
}

TEST_F(MediaTable, SearchingHidesRowsAndTheRememberedSelectionComesBack)
{
    saved(QStringLiteral("Dune"), QStringLiteral("Frank Herbert"));
    saved(QStringLiteral("Émile"), QStringLiteral("Jean-Jacques Rousseau"));
    select({library()});
    endEvent();
    // The controller's first item is turned into the model's row before it is selected.
    table->selectRow(model()->indexOfObject(media->shelfMediaArrayController()->arrangedObjects().first()).row());
    const QStringList chosen = selectedTitles();

    struct Case {
        QString typed;
        QStringList rows;
    };
    // The cases share one field, so each text replaces the one before. They cover case, accents
    // ("emile" finds Émile) and creators as well as titles. The last one empties the search and
    // has to bring both rows back.
    const Case cases[] = {
        {QStringLiteral("dune"), {QStringLiteral("Dune")}},
        {QStringLiteral("emile"), {QStringLiteral("Émile")}},
        {QStringLiteral("rousseau"), {QStringLiteral("Émile")}},
        {QStringLiteral("nothing like it"), {}},
        {QString(), {QStringLiteral("Émile"), QStringLiteral("Dune")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        field->setText(c.typed);
        endEvent();
        // Both lists are sorted before they are compared, because the search decides which rows
        // are shown, not their order.
        QStringList rows = rowTitles();
        QStringList wanted = c.rows;
        rows.sort();
        wanted.sort();
        EXPECT_EQ(rows, wanted);
    }
    // The search that finds nothing hid the chosen item, so its selection cannot have survived in
    // the table and must come from the helper's memory.
    EXPECT_EQ(selectedTitles(), chosen) << "the item chosen before the search is chosen again";
    EXPECT_EQ(media->shelfMediaSelectionIndexes().size(), 1);

    // The category changes what a word is looked for in.
    media->searchTarget()->setSearchCategory(2);
    // The field's placeholder has to follow the category without being set by hand.
    EXPECT_EQ(field->placeholderText(), media->searchTarget()->placeholderString());
}

TEST_F(MediaTable, SelectingItemsElsewhereWidensTheShelvesAndClearsTheSearch)
{
    QUMedia* dune = saved(QStringLiteral("Dune"));
    saved(QStringLiteral("Emma"));
    QUYourShelf* empty = userShelf(QStringLiteral("Empty"));
    select({empty});
    endEvent();
    // Two things hide Dune now: the selected shelf does not hold it, and the search text does not
    // match it. selectMedia has to remove both.
    field->setText(QStringLiteral("zzz"));
    endEvent();
    media->selectMedia({dune}, false);
    endEvent();
    EXPECT_TRUE(field->text().isEmpty());
    // Only a change of the shelf selection is required here, not which shelves end up selected.
    EXPECT_NE(helper->selectedShelfObjects(), QList<QUShelf*>{empty});
    EXPECT_EQ(selectedTitles(), QStringList{QStringLiteral("Dune")});
}

TEST_F(MediaTable, SelectionIndexesAreIgnoredWhileNothingIsShown)
{
    QUYourShelf* empty = userShelf(QStringLiteral("Nothing"));
    saved(QStringLiteral("Dune"));
    select({library()});
    endEvent();
    // Index 0 is set while the library shows Dune, which makes it the remembered choice.
    media->setShelfMediaSelectionIndexes({0});
    ASSERT_EQ(media->rememberedSelection().size(), 1);
    select({empty});
    endEvent();
    // Does what a table without rows would report. If this were taken as the user's choice, going
    // back to the library would find nothing selected.
    media->setShelfMediaSelectionIndexes({});
    EXPECT_EQ(media->rememberedSelection().size(), 1) << "an empty list says nothing about the user's choice";
    EXPECT_TRUE(media->shelfMediaSelectionIndexes().isEmpty());
    select({library()});
    endEvent();
    EXPECT_EQ(media->shelfMediaSelectionIndexes(), QList<qsizetype>{0});
}

TEST(MediaReading, ASentenceNamesTheCreatorsWhenThereAreAny)
{
    // The home and the user interface are declared before the document, so they are destroyed
    // after it.
    testsupport::IsolatedHome home;
    testsupport::RecordingUserInterface ui;
    LibraryDocument document(&ui);
    ASSERT_TRUE(document.open());
    auto* item = document.libraryManagedObjectContext()->insertNewObject(QUMediumEntityName);
    item->setValueForKey(QStringLiteral("Good Omens"), Title);
    EXPECT_EQ(LibraryDocumentMediaHelper::sentenceForReadingMedium(item), QStringLiteral("Good Omens"));
    // The creators are stored one to a line. For reading aloud the line break becomes "and";
    // without creators the title stands alone, with no full stop.
    item->setValueForKey(QStringLiteral("Terry Pratchett\nNeil Gaiman"), Creators);
    EXPECT_EQ(LibraryDocumentMediaHelper::sentenceForReadingMedium(item),
              QStringLiteral("Good Omens, by Terry Pratchett and Neil Gaiman."));
    document.close();
}

// The notice and the link cell

TEST_F(MediaTable, TheNoticeNamesTheSortAndTheRangeInViewWhileAScrollerIsHeld)
{
    for (const char* title : {"Apple", "Banana", "Cherry", "Damson"})
        saved(QString::fromLatin1(title));
    select({library()});
    endEvent();
    media->sortByColumnKey(Title);
    // Rows count from 0 and both ends are included: in title order rows 1 and 2 are Banana and
    // Cherry, so the range runs from B to C.
    EXPECT_EQ(media->noticeTextForVisibleRange(1, 2), QStringLiteral("Displaying Titles\nB \u2013 C"));
    QUNoticeView* notice = media->noticeView();
    ASSERT_NE(notice, nullptr);
    // The update arrives while no scroller is pressed, so its text must not appear.
    notice->updateNoticeWithString(QStringLiteral("ignored"), table->viewport());
    EXPECT_FALSE(notice->isVisible()) << "no scroller is held";
    notice->scrollerPressed();
    notice->updateNoticeWithString(QStringLiteral("Displaying Titles\nB \u2013 C"), table->viewport());
    EXPECT_EQ(notice->text(), QStringLiteral("Displaying Titles\nB \u2013 C"));
    notice->scrollerReleased();
    // The text need not vanish at once after the release, so it is polled for up to 3 seconds.
    EXPECT_TRUE(testsupport::eventually([&] { return notice->text().isEmpty(); }, 3000));
}

TEST_F(MediaTable, TheLinkArrowOpensTheCatalogueAndOffersEachCreator)
{
    QList<QUrl> opened;
    // Records each address and returns true instead of opening a browser.
    QUAbstractAmazonAttributesHolderManagedObject::setURLOpener([&opened](const QUrl& url) {
        opened.append(url);
        return true;
    });
    saved(QStringLiteral("Good Omens"), QStringLiteral("Terry Pratchett\nNeil Gaiman"));
    select({library()});
    endEvent();
    table->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(table.get()));
    // Finds the middle of a cell's link arrow in row 0. visualRect gives the cell's place in the
    // viewport, so the table must be shown and laid out first. The text rectangle is not wanted,
    // hence the nullptr.
    const auto arrowOf = [this](const QString& key) {
        const QModelIndex cell = model()->index(0, model()->columnOfKeyPath(key));
        QRect arrow;
        QULinkToAmazonTextFieldCell::arrowRectAndTextRectForCellBounds(table->visualRect(cell), &arrow, nullptr);
        return arrow.center();
    };
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, arrowOf(Title));
    ASSERT_EQ(opened.size(), 1);
    EXPECT_TRUE(opened.first().toString().contains(QStringLiteral("Good")));
    // Two creators: a menu of the two, each its own search.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, arrowOf(Creators));
    // The menu is still open after the click returns, so it can be found by its object name and
    // used by the test.
    auto* menu = table->findChild<QMenu*>(QStringLiteral("linkCellMenu"));
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions().at(1)->text(), QStringLiteral("Neil Gaiman"));
    // Triggering the second entry must search for that creator alone, which the recorded address
    // shows.
    menu->actions().at(1)->trigger();
    ASSERT_EQ(opened.size(), 2);
    EXPECT_TRUE(opened.last().toString().contains(QStringLiteral("Gaiman")));
    // Closed so that the next press reaches the table and not the open menu.
    menu->close();
    // Pressed on the arrow but released elsewhere: nothing.
    const QPoint title = arrowOf(Title);
    QTest::mousePress(table->viewport(), Qt::LeftButton, {}, title);
    // The release lands 60 pixels left of the arrow. Press and release both have to be on the
    // arrow, so the count stays at 2.
    QTest::mouseRelease(table->viewport(), Qt::LeftButton, {}, title - QPoint(60, 0));
    EXPECT_EQ(opened.size(), 2);
}

TEST(MediaTableCells, TextsAndLimitsByValueType)
{
    struct Case {
        QString key;
        QVariant value;
        QString text;
    };
    // 135 minutes are 2 × 60 + 15. A missing value gives an empty text, not zero minutes, and of
    // several creators the first is named, followed by "et al".
    const Case cases[] = {
        {QStringLiteral("minutes"), 135, QStringLiteral("2 hr 15 min")},
        {QStringLiteral("minutes"), QVariant(), QString()},
        {Creators, QStringLiteral("Terry Pratchett\nNeil Gaiman"), QStringLiteral("Terry Pratchett, et al")},
        {Title, QStringLiteral("Dune"), QStringLiteral("Dune")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key.toStdString());
        const QUMediaTableCellDelegate cell(QUMediaTableCellDelegate::kindForKey(c.key), c.key);
        EXPECT_EQ(cell.textForValue(c.value), c.text);
    }
    const QFont font;
    const auto rating = QUMediaTableCellDelegate::limitsForKey(QStringLiteral("rating"), font);
    EXPECT_EQ(rating.minimum, rating.maximum) << "a rating column keeps its width";
    const auto creators = QUMediaTableCellDelegate::limitsForKey(Creators, font);
    // The starting width is derived from the minimum, so a change to one moves the other.
    EXPECT_EQ(creators.width, 2 * creators.minimum);
    // A title reads at a glance, a number whole, and a column that grows
    // with its text can fill the table.
    const QFontMetrics metrics(font);
    const auto title = QUMediaTableCellDelegate::limitsForKey(Title, font);
    EXPECT_GE(title.width, metrics.horizontalAdvance(QStringLiteral("The Remains of the Day: A Novel")));
    EXPECT_GE(QUMediaTableCellDelegate::limitsForKey(QStringLiteral("isbn"), font).width,
              metrics.horizontalAdvance(QStringLiteral("9780141439518")) + 8);
    // 4000 is also the width to which a damaged stored width is clamped in the test of stored
    // columns, so the limits must allow it.
    for (const auto& limits : {title, creators})
        EXPECT_GE(limits.maximum, 4000);
}

TEST_F(MediaTable, RemoteButtonsStepThroughShelvesAndFocusTheViews)
{
    saved(QStringLiteral("Dune"), QStringLiteral("Frank Herbert"));
    saved(QStringLiteral("Emma"), QStringLiteral("Jane Austen"));
    // Gives the source list a further row, so that there is one below to step to.
    userShelf(QStringLiteral("Favourites"));
    endEvent();
    // The source list and the table side by side in one active window.
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    layout->addWidget(view.get());
    layout->addWidget(table.get());
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.isActiveWindow(); }));
    // The layout made both widgets children of the window, which would delete them although the
    // fixture owns them. The guard is declared after the window, so it runs first and takes them
    // out.
    auto unparent = qScopeGuard([&] {
        view->setParent(nullptr);
        table->setParent(nullptr);
    });
    ArrayController* items = media->shelfMediaArrayController();
    // Starts with no item selected, because button 6 selects the first one only in that case.
    items->setSelectionIndexes({});

    // 7 focuses the source list; there 1 and 0 step one row down and up.
    media->hwhidAppleRemoteButton(7, true);
    // Focus arrives through the event loop, so it is waited for before the next button, whose
    // effect depends on which view has it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->hasFocus(); }));
    const QModelIndex start = view->currentIndex();
    ASSERT_TRUE(start.isValid());
    const QModelIndex below = view->indexBelow(start);
    ASSERT_TRUE(below.isValid());
    media->hwhidAppleRemoteButton(1, true);
    EXPECT_EQ(view->currentIndex(), below);
    // The second argument tells a press from a release; acting on both would move two rows for
    // each push.
    media->hwhidAppleRemoteButton(1, false);  // releases do nothing
    EXPECT_EQ(view->currentIndex(), below);
    media->hwhidAppleRemoteButton(0, true);
    EXPECT_EQ(view->currentIndex(), start);
    media->hwhidAppleRemoteButton(8, true);  // beyond the table of buttons
    EXPECT_EQ(view->currentIndex(), start);

    // 6 focuses the items and, with none selected, selects the first.
    EXPECT_TRUE(items->selectionIndexes().isEmpty());
    media->hwhidAppleRemoteButton(6, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return table->hasFocus(); }));
    EXPECT_EQ(items->selectionIndexes(), QList<qsizetype>{0});
    // With the table focused the shelf moves do nothing.
    const QModelIndex shelfBefore = view->currentIndex();
    media->hwhidAppleRemoteButton(1, true);
    media->hwhidAppleRemoteButton(4, true);
    EXPECT_EQ(view->currentIndex(), shelfBefore);
    // The buttons that were ignored for the source list must not move the item selection either.
    EXPECT_EQ(items->selectionIndexes(), QList<qsizetype>{0});
}
