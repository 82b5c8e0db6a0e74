/*
 * Checks how the media array controller arranges, selects, edits and filters a document's items.
 * The fixture ties the controller to the document's context and collects inserted items in a list,
 * which a test hands over with setContent. The search tests type through a search field that works
 * on the controller and a search index. After every step they compare the result with a second
 * controller that has no index and filters and sorts from scratch.
 */
#include "LibraryDocumentTestSupport.h"
#include "MediaSearchIndex.h"
#include "QULibraryManagedObjectContext.h"
#include "QUMedia.h"
#include "QUMediaArrayController.h"
#include "QUTargetForMediaSearchField.h"
#include "UndoManager.h"

#include <QCoreApplication>
#include <QDateTime>

#include <functional>

namespace {

using namespace documenttest;

// Stands in for the end of a user event. The undo test calls it to separate steps: changes made
// between two calls are taken back together by one undo.
void endEvent()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

class MediaArrayControllerTest : public DocumentFixture {
protected:
    void SetUp() override
    {
        openDocument();
        controller.setManagedObjectContext(document->libraryManagedObjectContext());
    }

    // The controller is a member and outlives the document that the base class closes, so it has
    // to let go of the document's objects first.
    void TearDown() override
    {
        controller.setContent({});
        DocumentFixture::TearDown();
    }

    // Inserts an item into the context and remembers it, but does not show it in the controller.
    // `items` keeps the order of creation, so items.at(0) is the first one made, however the
    // controller sorts.
    QUMedia* item(const QString& title)
    {
        auto* medium =
            dynamic_cast<QUMedia*>(document->libraryManagedObjectContext()->insertNewObject(QUMediumEntityName));
        medium->setValueForKey(title, QStringLiteral("title"));
        items.append(medium);
        return medium;
    }

    // Joins the titles in displayed order, so one string comparison checks both the order and the
    // number of items.
    QString titles() const
    {
        QStringList list;
        for (const ManagedObject* object : controller.arrangedObjects())
            list.append(object->valueForKey(QStringLiteral("title")).toString());
        return list.join(u'|');
    }

    QUMediaArrayController controller;
    QList<ManagedObject*> items;
};

TEST_F(MediaArrayControllerTest, sortsThroughTheSortingFormsOfItsKeys)
{
    item(QStringLiteral("Cherry"));
    item(QStringLiteral("The Apple"));
    item(QStringLiteral("Banana"));
    // Passes on a copy of the list as it is now; items made later have to be added to the
    // controller separately.
    controller.setContent(items);
    EXPECT_EQ(controller.firstSortDescriptorKey(), "title") << "title when there is no sort descriptor";

    controller.setSortDescriptors({SortDescriptor(QStringLiteral("title"))});
    EXPECT_EQ(controller.firstSortDescriptorKey(), "title");
    EXPECT_EQ(controller.arrangingSortDescriptors().first().keyPath(), "titleForSortingFolded")
        << "the stored, folded sorting form";
    EXPECT_EQ(titles(), "The Apple|Banana|Cherry") << "the leading article is set aside";

    // A saved item is placed by the same order.
    controller.addObject(item(QStringLiteral("An Avocado")));
    EXPECT_EQ(titles(), "The Apple|An Avocado|Banana|Cherry");
    controller.setSortDescriptors({SortDescriptor(QStringLiteral("title"), false)});
    EXPECT_EQ(controller.firstSortDescriptorKey(), "title");
    EXPECT_EQ(titles(), "Cherry|Banana|An Avocado|The Apple");

    // A key without a sorting form is read as itself; an item without a
    // value comes first.
    const auto published = [](int year) { return QDateTime(QDate(year, 1, 1), QTime(0, 0), Qt::UTC); };
    // Cherry gets 1990, Banana 1980 and An Avocado 2000. The Apple, at index 1, is left without a
    // date and therefore leads the ascending order.
    items.at(0)->setValueForKey(published(1990), QStringLiteral("publishDate"));
    items.at(2)->setValueForKey(published(1980), QStringLiteral("publishDate"));
    items.at(3)->setValueForKey(published(2000), QStringLiteral("publishDate"));
    controller.setSortDescriptors({SortDescriptor(QStringLiteral("publishDate"))});
    EXPECT_EQ(controller.arrangingSortDescriptors().first().keyPath(), "publishDate");
    EXPECT_EQ(titles(), "The Apple|Banana|Cherry|An Avocado");
}

TEST_F(MediaArrayControllerTest, tellsWhileItSetsItsContent)
{
    item(QStringLiteral("Apple"));
    QList<bool> seen;
    // The fixture empties the controller after this body has left: the
    // watcher ends both connections before `seen` goes out of scope.
    QObject watcher;
    QObject::connect(&controller, &ArrayController::contentChanged, &watcher,
                     [&] { seen.append(controller.isSettingContent()); });
    QObject::connect(&controller, &ArrayController::selectionChanged, &watcher,
                     [&] { seen.append(controller.isSettingContent()); });
    EXPECT_FALSE(controller.isSettingContent());
    controller.setContent(items);
    // One entry from each of the two signals, so each is sent exactly once and while the flag is
    // up.
    EXPECT_EQ(seen, (QList<bool>{true, true})) << "content and selection both change inside setContent";
    EXPECT_FALSE(controller.isSettingContent());
    seen.clear();
    controller.addObject(item(QStringLiteral("Banana")));
    // Adding sends the same two signals, but with the flag down, so a listener can tell it from a
    // change of the whole content.
    EXPECT_EQ(seen, (QList<bool>{false, false})) << "an added item is the user's change";
}

TEST_F(MediaArrayControllerTest, anEditThroughTheSelectionChangesEverySelectedItemUndoably)
{
    item(QStringLiteral("Apple"));
    item(QStringLiteral("Banana"));
    item(QStringLiteral("Cherry"));
    QUMedia* durian = item(QStringLiteral("Durian"));
    controller.setContent(items);
    controller.setSortDescriptors({SortDescriptor(QStringLiteral("title"))});
    // These are positions in the sorted list. The titles were created in alphabetical order, so
    // they match the first three entries of `items`.
    controller.setSelectionIndexes({0, 1, 2});
    // Closes the step that holds the insertions before the undo history is emptied; otherwise the
    // undo below could take back the items themselves.
    endEvent();
    document->undoManager()->removeAllActions();

    EXPECT_TRUE(controller.setValueForKeyPath(QStringLiteral("Fig"), QStringLiteral("selection.title")));
    for (qsizetype i = 0; i < 3; ++i)
        EXPECT_EQ(items.at(i)->valueForKey(QStringLiteral("title")).toString(), "Fig");
    EXPECT_EQ(durian->valueForKey(QStringLiteral("title")).toString(), "Durian") << "not selected";
    // The three edits must form a finished step before canUndo() and undo() are asked.
    endEvent();
    ASSERT_TRUE(document->undoManager()->canUndo());
    document->undoManager()->undo();
    endEvent();
    EXPECT_EQ(titles(), "Apple|Banana|Cherry|Durian") << "one undo takes back all three";

    // Must come before the selection is emptied, or the controller would be free to keep an item
    // selected.
    controller.setAvoidsEmptySelection(false);
    controller.setSelectedObjects({});
    // Still returns true: the key path is understood, there is just no item to apply it to.
    EXPECT_TRUE(controller.setValueForKeyPath(QStringLiteral("Fig"), QStringLiteral("selection.title")));
    EXPECT_EQ(titles(), "Apple|Banana|Cherry|Durian") << "no selection, no change";
    EXPECT_FALSE(controller.setValueForKeyPath(QStringLiteral("Fig"), QStringLiteral("title")))
        << "the controller itself has no such key";
}

}  // namespace

TEST_F(MediaArrayControllerTest, aSearchKeepsTheOrderAsItNarrowsWidensAndClears)
{
    // Items whose titles share words, so that typing narrows and deleting
    // widens; the order after every step is the one a full sort gives.
    for (const char* title : {"Garden of Stone", "The Garden", "Gardens Galore", "A Stone Garden", "River Road",
                              "Stone River", "An Island Garden", "Garnet", "garland", "Road to the River"})
        item(QString::fromLatin1(title));
    // Saved before the index is given the context, so it meets the items as stored objects.
    ASSERT_TRUE(document->libraryManagedObjectContext()->processPendingChangesAndSave());
    MediaSearchIndex index;
    index.setManagedObjectContext(document->libraryManagedObjectContext(), QUMediumEntityName);
    controller.setSearchIndex(&index);
    controller.setAutomaticallyRearrangesObjects(true);
    controller.setContent(items);
    // Descending, so a result left in order of insertion or in ascending order would not match the
    // reference.
    controller.setSortDescriptors({SortDescriptor(QStringLiteral("title"), false)});
    QUTargetForMediaSearchField field;
    field.setShelfMediaArrayController(&controller);
    field.setSearchIndex(&index);

    // Has no search index, so it arranges by the predicate alone and serves as the measure for the
    // faster path.
    QUMediaArrayController reference;
    reference.setSortDescriptors(controller.sortDescriptors());
    // From "g" to "garden" each text narrows the last one, and going back to "gar" widens it. "ri"
    // shares no beginning with "gar", so nothing can be carried over, and the empty text brings
    // all items back.
    for (const char* typed : {"g", "ga", "gar", "gard", "garden", "gar", "ri", "river road", "r", "", "stone", ""}) {
        SCOPED_TRACE(typed);
        field.search(QString::fromLatin1(typed));
        reference.setFilterPredicate(
            QUTargetForMediaSearchField::predicateForSearchString(QString::fromLatin1(typed), 0));
        reference.setContent(items);
        // Compares the objects themselves, in order, so two items with equal titles could not
        // stand in for each other.
        EXPECT_EQ(controller.arrangedObjects(), reference.arrangedObjects());
    }
}

TEST_F(MediaArrayControllerTest, aLongListSearchedKeyByKeyAgreesWithThePredicateWhileTheIndexChanges)
{
    // Enough items for the index to remember the lists it filters. It is
    // told of changes by hand here: an item it has not taken or has let go
    // is answered by the predicate, and the next item it takes gets the
    // place of the last one it let go.
    const QStringList words = {"Garden", "Stone", "River", "Night", "Road", "Gate", "Ember"};
    // For example, 10 gives "Night Stone 10": 10 % 7 is 3 and 10 / 7 is 1. The pairs of words
    // repeat after 49 items, and the number keeps the titles distinct.
    for (int i = 0; i < 400; ++i)
        item(words.at(i % 7) + u' ' + words.at(i / 7 % 7) + u' ' + QString::number(i));
    ManagedObject* gardens = items.at(0);  // "Garden Garden 0"
    ManagedObject* stone = items.at(1);  // "Stone Garden 1"
    ManagedObject* late = items.last();  // "Road Stone 399"
    MediaSearchIndex index;
    for (ManagedObject* medium : std::as_const(items)) {
        // `late` is shown by the controller but unknown to the index, so the first search already
        // has to answer for it by the predicate.
        if (medium != late)
            index.insertObject(medium);
    }
    controller.setSearchIndex(&index);
    controller.setContent(items);
    controller.setSortDescriptors({SortDescriptor(QStringLiteral("title"), false)});
    QUTargetForMediaSearchField field;
    field.setShelfMediaArrayController(&controller);
    field.setSearchIndex(&index);

    // A text to type, and a change to the index that is made just before it; an empty function
    // means no change.
    struct Step {
        const char* typed;
        std::function<void()> before;
    };
    const Step steps[] = {
        {"g", {}},
        {"ga",
         [&] {
             // The order matters: `gardens` leaves first, so `late` takes over its place in the
             // index. Anything remembered for that place must not be answered for the new item.
             index.removeObject(gardens);
             index.insertObject(late);
         }},
        {"gar",
         [&] {
             // Changes a field other than the title. The index was given no context in this test,
             // so updateObject has to tell it.
             late->setValueForKey(QStringLiteral("Gary"), QStringLiteral("creatorsCompositeString"));
             index.updateObject(late);
         }},
        {"ga", [&] { index.removeObject(stone); }},
        {"gate", [&] { index.insertObject(gardens); }},
        {"", {}},
        {"road", {}},
        {"road 39", {}},
        {"r", {}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.typed);
        // An empty std::function tests as false, and calling it would throw.
        if (step.before)
            step.before();
        field.search(QString::fromLatin1(step.typed));
        // Made anew for each step, so nothing from an earlier search can reach the expected
        // result.
        QUMediaArrayController reference;
        reference.setSortDescriptors(controller.sortDescriptors());
        reference.setFilterPredicate(
            QUTargetForMediaSearchField::predicateForSearchString(QString::fromLatin1(step.typed), 0));
        reference.setContent(items);
        EXPECT_EQ(controller.arrangedObjects(), reference.arrangedObjects());
    }
}
