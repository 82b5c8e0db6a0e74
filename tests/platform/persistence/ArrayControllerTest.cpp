/*
 * These tests run an array controller against real managed objects and check which objects it
 * holds, in what order it shows them, what stays selected and when it sorts again. The fixture
 * supplies the context and the helpers that make books and shelves, save, and join titles into one
 * string. A test gives the controller its objects by fetch, by direct content or through a
 * relationship. It then changes objects, and where the controller has to hear of a change first,
 * it processes the context's pending changes before looking at the arrangement. A counting
 * subclass shows whether a result came from a new arrangement or was reused.
 */
#include "ArrayController.h"
#include "BookStore.h"

namespace {

// Counts how often it arranges, to tell a rearrangement from none.
class CountingController : public ArrayController {
public:
    // Mutable because the override that raises it is const. Tests set it back to 0 just before the
    // action they measure.
    mutable int arrangements = 0;
    // The base class calls this override whenever it arranges, and the work is passed on to the
    // base, so the order under test is the real one.
    QList<ManagedObject*> arrangeObjects(const QList<ManagedObject*>& objects) const override
    {
        ++arrangements;
        return ArrayController::arrangeObjects(objects);
    }
};

class ArrayControllerTest : public BookStore { };

// Walks one fetched controller through a chain of changes to the context, checking after each both
// the order shown and whether it was worked out again.
TEST_F(ArrayControllerTest, fetchedContentFollowsTheContextAndRearrangesOnlyWhenItMatters)
{
    book("delta", 40);
    book("alpha", 300);
    book("charlie", 5);
    ManagedObject* bravo = book("bravo", 120);
    save();

    CountingController controller;
    controller.setManagedObjectContext(context.get());
    controller.setEntityName(QStringLiteral("Book"));
    // More than 10 pages lets in delta (40), alpha (300) and bravo (120) and leaves out charlie
    // (5).
    controller.setFetchPredicate(Predicate::compare(QStringLiteral("pages"), Predicate::Operator::GreaterThan, 10));
    controller.setSortDescriptors({SortDescriptor(QStringLiteral("title"))});
    controller.setAutomaticallyRearrangesObjects(true);
    Error error;
    ASSERT_TRUE(controller.fetch(&error)) << error.toString().toStdString();
    EXPECT_EQ(titles(controller.arrangedObjects()), "alpha bravo delta");
    // Nothing has set a selection yet, so index 0 comes from the controller itself.
    EXPECT_EQ(controller.selectionIndex(), 0) << "an empty selection is avoided";

    struct Step {
        const char* label;
        std::function<void()> change;
        const char* arranged;
        bool rearranges;
    };
    // Filled in by the first step and used by two later ones through the reference capture, so the
    // steps cannot be reordered or run alone.
    ManagedObject* echo = nullptr;
    // The steps build on each other, and each expected string is the result of all changes so far.
    // Bravo, for example, is renamed "bravo two", which still falls between alpha and delta, so
    // nothing moves. Its pages then go from 120 to 3, which takes it out of the fetch, and to 30,
    // which brings it back under the new title.
    const Step steps[] = {
        {"a matching insert joins in order", [&] { echo = book("echo", 50); }, "alpha bravo delta echo", true},
        {"an insert outside the fetch stays out", [&] { book("foxtrot", 1); }, "alpha bravo delta echo", false},
        {"an unrelated change does not rearrange", [&] { bravo->setValueForKey(true, "isRead"); },
         "alpha bravo delta echo", false},
        {"a change that keeps the order does not rearrange", [&] { bravo->setValueForKey("bravo two", "title"); },
         "alpha bravo two delta echo", false},
        {"a sort key change rearranges", [&] { echo->setValueForKey("aardvark", "title"); },
         "aardvark alpha bravo two delta", true},
        {"leaving the fetch leaves the content", [&] { bravo->setValueForKey(3, "pages"); }, "aardvark alpha delta",
         true},
        {"entering the fetch joins the content", [&] { bravo->setValueForKey(30, "pages"); },
         "aardvark alpha bravo two delta", true},
        {"a deleted object leaves at once", [&] { context->deleteObject(echo); }, "alpha bravo two delta", true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.label);
        // Reset before the change, so arranging done during the change itself and during
        // processing both count.
        controller.arrangements = 0;
        step.change();
        context->processPendingChanges();
        EXPECT_EQ(titles(controller.arrangedObjects()), step.arranged);
        // Only whether it arranged is checked, not how often.
        EXPECT_EQ(controller.arrangements > 0, step.rearranges);
    }
}

TEST_F(ArrayControllerTest, filterSortAndSelection)
{
    // Titles mix upper and lower case on purpose, and the list order matters later: index 1 is
    // alpha, index 2 is Charlie with 5 pages.
    const QList<ManagedObject*> books = {book("Delta", 40), book("alpha", 300), book("Charlie", 5), book("bravo", 120)};
    ArrayController controller;
    controller.setManagedObjectContext(context.get());
    controller.setContent(books);
    // The signals are connected after the content is set, so the first one counted comes from the
    // sort below.
    int arrangedSignals = 0;
    int selectionSignals = 0;
    QObject::connect(&controller, &ArrayController::arrangedObjectsChanged, [&] { ++arrangedSignals; });
    QObject::connect(&controller, &ArrayController::selectionChanged, [&] { ++selectionSignals; });

    // Ordering by character code would put the capitals first, giving "Charlie Delta alpha bravo".
    controller.setSortDescriptors({SortDescriptor("title", true, SortDescriptor::Comparator::CaseInsensitive)});
    EXPECT_EQ(titles(controller.arrangedObjects()), "alpha bravo Charlie Delta");
    EXPECT_EQ(arrangedSignals, 1);

    // Four rows are shown, so 99 is out of range and is dropped without spoiling the valid 1 and
    // 3.
    controller.setSelectionIndexes({1, 3, 99});
    EXPECT_EQ(titles(controller.selectedObjects()), "bravo Delta");
    EXPECT_EQ(controller.selectionIndexes(), (QList<qsizetype>{1, 3}));
    EXPECT_TRUE(controller.canSelectPrevious());
    EXPECT_FALSE(controller.canSelectNext());
    // With rows 1 and 3 selected, the step back goes from the first of them and leaves the single
    // row 0. Two steps forward then reach row 2, Charlie.
    controller.selectPrevious();
    EXPECT_EQ(titles(controller.selectedObjects()), "alpha");
    EXPECT_FALSE(controller.canSelectPrevious());
    controller.selectNext();
    controller.selectNext();
    EXPECT_EQ(controller.selectionIndex(), 2);

    // The filter keeps the selection when it stays shown, and moves it to
    // the object at its place when it does not.
    controller.setFilterPredicate(Predicate::compare("pages", Predicate::Operator::GreaterThan, 10));
    // Charlie, selected at row 2, has 5 pages and is hidden. Delta moves up from row 3 to row 2
    // and takes over the selection.
    EXPECT_EQ(titles(controller.arrangedObjects()), "alpha bravo Delta");
    EXPECT_EQ(titles(controller.selectedObjects()), "Delta");
    // Pages descending are 300, 120 and 40, which is the same row order as by title.
    controller.setSortDescriptors({SortDescriptor("pages", false)});
    EXPECT_EQ(titles(controller.arrangedObjects()), "alpha bravo Delta");
    EXPECT_EQ(titles(controller.selectedObjects()), "Delta") << "the selection follows its object";
    EXPECT_EQ(controller.selectionIndex(), 2);

    // Taken as a baseline for the next two calls. The first moves the selection from Delta to
    // alpha and signals once; the second asks for alpha again, returns false and stays silent.
    const int selections = selectionSignals;
    // A filtered-out object cannot be selected; the selection falls back
    // on the first object rather than going empty.
    EXPECT_TRUE(controller.setSelectedObjects({books.at(2)}));
    EXPECT_EQ(titles(controller.selectedObjects()), "alpha");
    EXPECT_FALSE(controller.setSelectedObjects({books.at(1)})) << "no change";
    EXPECT_EQ(selectionSignals, selections + 1);
    // Has to be off before the selection is cleared, as the controller otherwise falls back on the
    // first object. Index -1 stands for no selection.
    controller.setAvoidsEmptySelection(false);
    controller.setSelectionIndex(-1);
    EXPECT_TRUE(controller.selectedObjects().isEmpty());

    // Adding clears the filter and selects the new object, unless told otherwise.
    ManagedObject* echo = book("echo", 2);
    // Echo has 2 pages and fails the filter. With clearing turned off it joins the content unseen,
    // and the empty selection stays empty.
    controller.setClearsFilterPredicateOnInsertion(false);
    controller.addObject(echo);
    EXPECT_EQ(titles(controller.arrangedObjects()), "alpha bravo Delta");
    EXPECT_TRUE(controller.selectedObjects().isEmpty());
    controller.setClearsFilterPredicateOnInsertion(true);
    // Foxtrot fails the filter too, but adding it now removes the filter, so Charlie and echo
    // appear along with it. The descending page counts are then 300, 120, 40, 5, 2 and 1.
    ManagedObject* foxtrot = book("foxtrot", 1);
    controller.addObject(foxtrot);
    EXPECT_TRUE(controller.filterPredicate().isNull());
    EXPECT_EQ(titles(controller.arrangedObjects()), "alpha bravo Delta Charlie echo foxtrot");
    EXPECT_EQ(titles(controller.selectedObjects()), "foxtrot");
    controller.removeObject(echo);
    EXPECT_EQ(titles(controller.arrangedObjects()), "alpha bravo Delta Charlie foxtrot");
    // With the filter gone, the sort descriptor is what names a key path here.
    EXPECT_EQ(controller.rearrangingKeyPaths(), QStringList{"pages"});
}

TEST_F(ArrayControllerTest, relationshipContentFollowsItsOwner)
{
    ManagedObject* favourites = shelf("Favourites");
    ManagedObject* other = shelf("Other");
    ManagedObject* alpha = book("alpha", 1);
    ManagedObject* bravo = book("bravo", 2);
    // Only the book's side of the relationship is set; the shelf's "items", which the controller
    // reads below, follows from it.
    alpha->setToOne(favourites, "shelf");
    bravo->setToOne(other, "shelf");
    save();

    ArrayController controller;
    controller.setManagedObjectContext(context.get());
    controller.setSortDescriptors({SortDescriptor("title")});
    controller.setContentRelationship(favourites, "items");
    EXPECT_EQ(titles(controller.arrangedObjects()), "alpha");

    bravo->setToOne(favourites, "shelf");
    context->processPendingChanges();
    EXPECT_EQ(titles(controller.arrangedObjects()), "alpha bravo");

    // Sorting through a relationship rearranges when the related object changes.
    controller.setAutomaticallyRearrangesObjects(true);
    // Directly set content takes the place of the relationship content. Charlie is given no shelf.
    controller.setContent(QList<ManagedObject*>{alpha, book("charlie", 3)});
    controller.setSortDescriptors({SortDescriptor("shelf.name"), SortDescriptor("title")});
    // Charlie's "shelf.name" is null and sorts before "Favourites", although by title alone alpha
    // would come first.
    EXPECT_EQ(titles(controller.arrangedObjects()), "charlie alpha");
    // Both renames are processed together, so the check sees the final name, "A shelf", which
    // still sorts after charlie's null.
    favourites->setValueForKey(QString(), "name");
    favourites->setValueForKey(QStringLiteral("A shelf"), "name");
    context->processPendingChanges();
    EXPECT_EQ(titles(controller.arrangedObjects()), "charlie alpha") << "nil sorts first";

    // Content is tied to the shelf again, so that deleting the shelf has to empty it.
    controller.setContentRelationship(favourites, "items");
    context->deleteObject(favourites);
    context->processPendingChanges();
    EXPECT_TRUE(controller.content().isEmpty());
    EXPECT_TRUE(controller.arrangedObjects().isEmpty());
}

}  // namespace

namespace {

// An object inserted before the fetch is fetched with it; its insertion
// announced afterwards must not add it a second time.
TEST_F(ArrayControllerTest, anInsertAnnouncedAfterTheFetchIsNotTakenTwice)
{
    // Neither saved nor processed before the fetch, so the insertion is still waiting to be
    // announced when the fetch already returns the book.
    ManagedObject* alpha = book("alpha", 20);
    ArrayController controller;
    controller.setManagedObjectContext(context.get());
    controller.setEntityName(QStringLiteral("Book"));
    ASSERT_TRUE(controller.fetch());
    ASSERT_EQ(controller.content(), QList<ManagedObject*>{alpha});
    // The waiting insertion is announced here, and the content must still hold alpha once.
    context->processPendingChanges();
    EXPECT_EQ(controller.content(), QList<ManagedObject*>{alpha});
    EXPECT_EQ(controller.arrangedObjects(), QList<ManagedObject*>{alpha});

    ArrayController unfetched;
    EXPECT_FALSE(unfetched.fetch()) << "no context, no entity";
}

}  // namespace

TEST_F(ArrayControllerTest, settingUpBeforeTheFirstFetchLeavesAnEmptyArrangement)
{
    // Filter, sort and selection changes on a controller that holds nothing
    // yet compare empty arrangements: nothing changes and nothing is told.
    ArrayController controller;
    int arrangedChanges = 0;
    QObject::connect(&controller, &ArrayController::arrangedObjectsChanged, [&] { ++arrangedChanges; });
    controller.setFilterPredicate(Predicate::compare(QStringLiteral("pages"), Predicate::Operator::GreaterThan, 10));
    controller.setSortDescriptors({SortDescriptor(QStringLiteral("title"))});
    EXPECT_TRUE(controller.arrangedObjects().isEmpty());
    EXPECT_EQ(arrangedChanges, 0);

    // Alpha's 300 pages pass the filter that was set before the controller had a context.
    book("alpha", 300);
    save();
    controller.setManagedObjectContext(context.get());
    controller.setEntityName(QStringLiteral("Book"));
    Error error;
    ASSERT_TRUE(controller.fetch(&error)) << error.toString().toStdString();
    EXPECT_EQ(titles(controller.arrangedObjects()), "alpha");
}

namespace {

// "title/pages" for each object, to tell books of one title apart.
QString titlesAndPages(const QList<ManagedObject*>& objects)
{
    QStringList list;
    // A null title turns into an empty string, so the untitled book reads "/7".
    for (const ManagedObject* object : objects)
        list.append(object->valueForKey(QStringLiteral("title")).toString() + u'/'
                    + object->valueForKey(QStringLiteral("pages")).toString());
    return list.join(u' ');
}

}  // namespace

// A second click on a column's header reverses the first descriptor only:
// the rows are turned around from the last sort without reading a value,
// and must come out exactly as a full sort would put them (equal titles
// still by pages ascending, equal books in their content order). Anything
// that may have changed a shown value makes it sort again.
TEST_F(ArrayControllerTest, reversingTheFirstDescriptorGivesTheFullSortsOrder)
{
    // Never part of the content; a later step changes it to show that such a change does not force
    // a sort.
    ManagedObject* outside = book("outside", 1);
    ManagedObject* untitled = book("", 7);
    untitled->setValueForKey(QVariant(), QStringLiteral("title"));
    // "alpha" and "Alpha" with 300 pages tie on both descriptors, so only their places in this
    // list, 1 and 4, decide their order, in either direction.
    const QList<ManagedObject*> books = {book("Delta", 40),  book("alpha", 300), book("delta", 5), book("bravo", 120),
                                         book("Alpha", 300), untitled,           book("alpha", 2), book("charlie", 9)};
    ManagedObject* bravo = books.at(3);
    save();
    CountingController controller;
    controller.setManagedObjectContext(context.get());
    controller.setContent(books);
    // Only the title's direction varies. Turning the whole list around would therefore be wrong:
    // it would put Delta/40 before delta/5, while a full descending sort keeps delta/5 first
    // because pages still ascend.
    const auto descriptors = [](bool ascending) {
        return QList<SortDescriptor>{
            SortDescriptor(QStringLiteral("title"), ascending, SortDescriptor::Comparator::CaseInsensitive),
            SortDescriptor(QStringLiteral("pages"), true)};
    };
    // What a full sort of the content gives.
    const auto fullSort = [&](bool ascending) {
        // Sorts a copy with the current values, bypassing the controller, so neither its
        // arrangement nor its count is touched.
        QList<ManagedObject*> sorted = controller.content();
        SortDescriptor::sort(sorted, descriptors(ascending));
        return titlesAndPages(sorted);
    };
    controller.setSortDescriptors(descriptors(true));
    ASSERT_EQ(titlesAndPages(controller.arrangedObjects()), fullSort(true));
    // The literal pins the order down independently of the sort function that the other
    // expectations rely on.
    EXPECT_EQ(titlesAndPages(controller.arrangedObjects()),
              QStringLiteral("/7 alpha/2 alpha/300 Alpha/300 bravo/120 charlie/9 delta/5 Delta/40"));

    struct Step {
        const char* label;
        std::function<void()> before;
        // The change is told (processed) before the header is clicked.
        bool processed;
        bool ascending;
        bool sortsAgain;
    };
    // The direction flips at each step, starting from the ascending sort above, so each step is a
    // true reversal of the one before.
    const Step steps[] = {
        {"reversed", [] {}, true, false, false},
        {"and back", [] {}, true, true, false},
        {"a change outside the content keeps the last sort", [&] { outside->setValueForKey(2, "pages"); }, true, false,
         false},
        {"a shown value changed sorts again", [&] { bravo->setValueForKey("Echo", "title"); }, true, true, true},
        {"a change not yet processed sorts again", [&] { bravo->setValueForKey("able", "title"); }, false, false, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.label);
        step.before();
        if (step.processed)
            context->processPendingChanges();
        // Reset after processing, so only arranging caused by the new descriptors counts, not what
        // the change itself set off.
        controller.arrangements = 0;
        controller.setSortDescriptors(descriptors(step.ascending));
        EXPECT_EQ(titlesAndPages(controller.arrangedObjects()), fullSort(step.ascending));
        EXPECT_EQ(controller.arrangements > 0, step.sortsAgain);
    }
}

// Taking a filter away shows the objects as they were shown before it came,
// without sorting them again (after a large import that reads every
// object back from the store), unless something that decides their order
// may have changed meanwhile: then they are sorted again.
TEST_F(ArrayControllerTest, takingTheFilterAwayShowsTheOrderBeforeItUnlessThatChanged)
{
    const auto byTitle = [](bool ascending) {
        return QList<SortDescriptor>{
            SortDescriptor(QStringLiteral("title"), ascending, SortDescriptor::Comparator::CaseInsensitive)};
    };
    struct Case {
        const char* label;
        // Done while the filter is on, to the books Delta, alpha, Charlie, bravo.
        std::function<void(ArrayController&, const QList<ManagedObject*>&)> meanwhile;
        const char* arranged;
        bool sortsAgain;
    };
    const Case cases[] = {
        {"nothing changed", [](ArrayController&, const QList<ManagedObject*>&) {}, "alpha bravo Charlie Delta", false},
        {"a hidden object's title changed",
         [&](ArrayController&, const QList<ManagedObject*>& books) {
             // Charlie has 5 pages and is hidden, yet its new title decides where it reappears:
             // last, as Zulu.
             books.at(2)->setValueForKey("Zulu", "title");
             context->processPendingChanges();
         },
         "alpha bravo Delta Zulu", true},
        {"a change not yet processed",
         [](ArrayController&, const QList<ManagedObject*>& books) { books.at(0)->setValueForKey("Echo", "title"); },
         "alpha bravo Charlie Echo", true},
        {"another sort",
         [&](ArrayController& controller, const QList<ManagedObject*>&) {
             controller.setSortDescriptors(byTitle(false));
         },
         "Delta Charlie bravo alpha", true},
        {"an object added",
         [&](ArrayController& controller, const QList<ManagedObject*>&) {
             // Adding would otherwise clear the filter at once, leaving nothing to take away
             // afterwards.
             controller.setClearsFilterPredicateOnInsertion(false);
             controller.addObject(book("aardvark", 1));
         },
         "aardvark alpha bravo Charlie Delta", true},
        {"other content",
         [](ArrayController& controller, const QList<ManagedObject*>& books) { controller.setContent(books.mid(1)); },
         "alpha bravo Charlie", true},
    };
    // Each case gets its own books and controller, so unlike the steps of the other tests the
    // cases do not depend on their order.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const QList<ManagedObject*> books = {book("Delta", 40), book("alpha", 300), book("Charlie", 5),
                                             book("bravo", 120)};
        save();
        CountingController controller;
        controller.setManagedObjectContext(context.get());
        controller.setContent(books);
        controller.setSortDescriptors(byTitle(true));
        controller.setFilterPredicate(Predicate::compare("pages", Predicate::Operator::GreaterThan, 10));
        ASSERT_EQ(titles(controller.arrangedObjects()), "alpha bravo Delta");
        c.meanwhile(controller, books);
        // Sorting done by the case's own change is left out; only taking the filter away is
        // measured.
        controller.arrangements = 0;
        // A default-made predicate is null, which means no filter.
        controller.setFilterPredicate(Predicate());
        EXPECT_EQ(titles(controller.arrangedObjects()), c.arranged);
        EXPECT_EQ(controller.arrangements > 0, c.sortsAgain);
        // Clears the books away for the next case. It goes through the context's objects rather
        // than the list, because one case adds a book that is not in the list.
        for (ManagedObject* object : context->registeredObjects())
            context->deleteObject(object);
        save();
    }
}

// Many faults about to be sorted are read together, and sort as their
// stored values do.
TEST_F(ArrayControllerTest, manyFaultsSortAsTheirStoredValues)
{
    QList<ManagedObject*> books;
    QStringList expected;
    for (int i = 0; i < 150; ++i) {
        // 37 and 150 share no factor, so the titles run through 000 to 149 once each in scattered
        // order: i = 1 gives "book 037", i = 5 gives 185 % 150, "book 035". Padding to three
        // digits makes text order equal number order.
        const QString title = QStringLiteral("book %1").arg((i * 37) % 150, 3, 10, QLatin1Char('0'));
        books.append(book(title, i));
        expected.append(title);
    }
    save();
    // Turns the books back into faults. They are saved first, so that their values can be read
    // again from the store.
    for (ManagedObject* object : std::as_const(books))
        context->refreshObject(object, false);
    ASSERT_TRUE(books.first()->isFault());
    ArrayController controller;
    controller.setManagedObjectContext(context.get());
    controller.setContent(books);
    controller.setSortDescriptors({SortDescriptor(QStringLiteral("title"), false)});
    // Checked before titles() below reads the books, since that reading could itself load them and
    // hide whether the sort did.
    EXPECT_TRUE(std::none_of(books.cbegin(), books.cend(), [](const ManagedObject* o) { return o->isFault(); }));
    // Descending like the controller's descriptor, from "book 149" to "book 000"; no two titles
    // are equal, so there is just one right order.
    std::sort(expected.begin(), expected.end(), std::greater<>());
    EXPECT_EQ(titles(controller.arrangedObjects()), expected.join(u' '));
}
