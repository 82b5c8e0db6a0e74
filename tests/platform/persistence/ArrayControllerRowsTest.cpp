/*
 * Holds ArrayController to its row signals: a copy of the rows changed by nothing but the signals
 * must end up equal to arrangedObjects, and the signals must be the expected steps. RowMirror
 * keeps such a copy and writes the steps down. A test makes a change, lets processPendingChanges
 * deliver it where it was made in the context, then compares step text and rows, in several tests
 * also against a full sort by arrangeObjects. Steps pile up until takeSteps empties them, so they
 * have to be taken after each change that is judged alone.
 */
#include "ArrayController.h"
#include "BookStore.h"

#include <QRandomGenerator>
#include <QRegularExpression>

#include <functional>

namespace {

// A view's copy of the rows, kept from the row signals alone, with each
// step written down ("insert 2-2", "move 0-0 to 3", "change 1-1",
// "layout", "reset").
class RowMirror {
public:
    // Starts from the rows as they are now, so it has to be made after any setup whose steps
    // should not be recorded. The connected lambdas keep this, so the mirror must stay at its
    // address while the controller emits.
    explicit RowMirror(ArrayController& controller) : controller_(controller), rows(controller.arrangedObjects())
    {
        using C = ArrayController;
        QObject::connect(&controller, &C::rowsAboutToBeInserted, [this](qsizetype first, qsizetype last) {
            // Checked against the copy before the step is applied. An insert may begin at
            // rows.size(), which appends; a removal, below, must lie wholly within the rows.
            EXPECT_TRUE(first >= 0 && first <= rows.size() && last >= first) << first << ' ' << last;
        });
        QObject::connect(&controller, &C::rowsInserted, [this](qsizetype first, qsizetype last) {
            steps.append(QStringLiteral("insert %1-%2").arg(first).arg(last));
            // Opens a gap of empty rows first and then fills it from the controller. The signal
            // carries only row numbers, so they must fit the controller's rows at the moment it is
            // sent; otherwise a wrong object lands in the copy and the later comparison fails.
            rows.insert(first, last - first + 1, nullptr);
            for (qsizetype row = first; row <= last; ++row)
                rows[row] = controller_.arrangedObjects().at(row);
        });
        QObject::connect(&controller, &C::rowsAboutToBeRemoved, [this](qsizetype first, qsizetype last) {
            EXPECT_TRUE(first >= 0 && last < rows.size() && last >= first) << first << ' ' << last;
        });
        QObject::connect(&controller, &C::rowsRemoved, [this](qsizetype first, qsizetype last) {
            steps.append(QStringLiteral("remove %1-%2").arg(first).arg(last));
            rows.remove(first, last - first + 1);
        });
        QObject::connect(&controller, &C::rowsMoved, [this](qsizetype first, qsizetype last, qsizetype to) {
            steps.append(QStringLiteral("move %1-%2 to %3").arg(first).arg(last).arg(to));
            // The target row counts after the moving rows have been taken out. For alpha bravo
            // carol delta, "move 0-0 to 3" leaves bravo carol delta and puts alpha at 3, the end.
            // Qt's own row moves count the target before the removal and would say 4.
            const QList<ManagedObject*> moving = rows.mid(first, last - first + 1);
            rows.remove(first, moving.size());
            for (qsizetype i = 0; i < moving.size(); ++i)
                rows.insert(to + i, moving.at(i));
        });
        QObject::connect(&controller, &C::rowsChanged, [this](qsizetype first, qsizetype last) {
            // Only written down: the rows hold pointers, so an edited object needs no update in
            // the copy.
            steps.append(QStringLiteral("change %1-%2").arg(first).arg(last));
        });
        QObject::connect(&controller, &C::layoutChanged, [this] {
            steps.append(QStringLiteral("layout"));
            // A layout change or a reset carries no rows, so the copy is taken anew. Right after
            // one, equal rows prove little; the comparison has its weight where rows were
            // inserted, removed or moved.
            rows = controller_.arrangedObjects();
        });
        QObject::connect(&controller, &C::arrangedObjectsReset, [this] {
            steps.append(QStringLiteral("reset"));
            rows = controller_.arrangedObjects();
        });
    }

    // Returns the steps since the last call as one text and forgets them.
    QString takeSteps()
    {
        const QString text = steps.join(QStringLiteral(", "));
        steps.clear();
        return text;
    }

private:
    ArrayController& controller_;

public:
    QList<ManagedObject*> rows;
    QStringList steps;
};

// A change and what it is expected to leave.
struct Step {
    const char* label;
    std::function<void()> change;
    const char* arranged;
    const char* steps;
};

class ArrayControllerRowsTest : public BookStore {
protected:
    // Leaves a filter set beforehand in place, so a test may narrow the rows before the first
    // fetch. A failed assertion returns from this function only, and the test itself goes on.
    void fetchBooks(ArrayController& controller)
    {
        controller.setManagedObjectContext(context.get());
        controller.setEntityName(QStringLiteral("Book"));
        controller.setSortDescriptors({SortDescriptor(QStringLiteral("title"))});
        controller.setAutomaticallyRearrangesObjects(true);
        Error error;
        ASSERT_TRUE(controller.fetch(&error)) << error.toString().toStdString();
    }
};

TEST_F(ArrayControllerRowsTest, eachChangeIsTheSmallestRowStep)
{
    ManagedObject* alpha = book("alpha", 300);
    ManagedObject* bravo = book("bravo", 120);
    ManagedObject* charlie = book("charlie", 5);
    ManagedObject* delta = book("delta", 40);
    save();
    ArrayController controller;
    // Charlie, with 5 pages, starts out hidden, so that a later edit can let it in.
    controller.setFilterPredicate(Predicate::compare(QStringLiteral("pages"), Predicate::Operator::GreaterThan, 10));
    fetchBooks(controller);
    ASSERT_EQ(titles(controller.arrangedObjects()), "alpha bravo delta");
    RowMirror mirror(controller);
    int arrangedSignals = 0;
    QObject::connect(&controller, &ArrayController::arrangedObjectsChanged, [&] { ++arrangedSignals; });

    // Set by the first step and used by later ones. The steps build on one another and cannot be
    // reordered: alpha, for one, is called echo by the third and able by the seventh.
    ManagedObject* carol = nullptr;
    const Step steps[] = {
        {"a saved object is one insert at its place", [&] { carol = book("carol", 50); }, "alpha bravo carol delta",
         "insert 2-2"},
        {"an edit that keeps the order changes its row", [&] { bravo->setValueForKey(true, "isRead"); },
         "alpha bravo carol delta", "change 1-1"},
        {"a sort key edit moves its row only", [&] { alpha->setValueForKey("echo", "title"); },
         "bravo carol delta echo", "move 0-0 to 3, change 3-3"},
        {"an edit the filter now hides removes its row", [&] { carol->setValueForKey(2, "pages"); }, "bravo delta echo",
         "remove 1-1"},
        {"an edit the filter now lets in inserts its row", [&] { charlie->setValueForKey(50, "pages"); },
         "bravo charlie delta echo", "insert 1-1"},
        {"a deleted object removes its row", [&] { context->deleteObject(delta); }, "bravo charlie echo", "remove 2-2"},
        {"two edits that reorder in one event are one layout change",
         [&] {
             // The rows were bravo charlie echo. Both ends change places around charlie, which is
             // told as one layout change; the edited objects are then told as changed at their new
             // rows, 0 and 2.
             bravo->setValueForKey("zulu", "title");
             alpha->setValueForKey("able", "title");
         },
         "able charlie zulu", "layout, change 0-0, change 2-2"},
        {"an insert and a delete in one event",
         [&] {
             // The removal is told first although the insertion was made first. Taking charlie out
             // of row 1 leaves able zulu, and baker's row 1 is counted in that shorter list.
             book("baker", 20);
             context->deleteObject(charlie);
         },
         "able baker zulu", "remove 1-1, insert 1-1"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.label);
        arrangedSignals = 0;
        step.change();
        // What was changed in the context since the last call is delivered here as one event.
        context->processPendingChanges();
        EXPECT_EQ(titles(controller.arrangedObjects()), step.arranged);
        EXPECT_EQ(mirror.takeSteps(), step.steps);
        EXPECT_EQ(mirror.rows, controller.arrangedObjects()) << "the signals alone rebuild the rows";
        // An edit that leaves every row in its place must not raise arrangedObjectsChanged.
        // Anything else raises it once, however many steps it took.
        const bool rearranged = QString(step.steps).contains(QRegularExpression("insert|remove|move|layout"));
        EXPECT_EQ(arrangedSignals, rearranged ? 1 : 0) << "told once per event";
    }

    // These go through the controller's own setters, which must tell their steps before they
    // return, so the loop below does not process pending changes. At the start able has 300 pages,
    // zulu 120 and baker 20; carol has 2 and is still hidden by the filter.
    const Step settings[] = {
        {"a new order is a layout change, not a reset",
         [&] {
             controller.setSortDescriptors({SortDescriptor("pages", false), SortDescriptor("title")});
         },
         "able zulu baker", "layout"},
        {"a narrower filter removes rows",
         [&] { controller.setFilterPredicate(Predicate::compare("pages", Predicate::Operator::GreaterThan, 100)); },
         "able zulu", "remove 2-2"},
        {"a filter that shows as many others swaps the rows, not the layout",
         [&] {
             // Two rows before and two after, so the number of rows alone cannot tell this from a
             // new order. When the filter is lifted next, zulu returns to row 1 and carol to row
             // 3, the second number already counting the first insert.
             controller.setFilterPredicate(
                 Predicate::orPredicate({Predicate::compare("pages", Predicate::Operator::EqualTo, 300),
                                         Predicate::compare("pages", Predicate::Operator::EqualTo, 20)}));
         },
         "able baker", "remove 1-1, insert 1-1"},
        {"a wider one inserts them", [&] { controller.setFilterPredicate(Predicate()); }, "able zulu baker carol",
         "insert 1-1, insert 3-3"},
        {"adding an object inserts its row", [&] { controller.addObject(book("dog", 1)); }, "able zulu baker carol dog",
         "insert 4-4"},
        {"removing one removes its row", [&] { controller.removeObject(carol); }, "able zulu baker dog", "remove 3-3"},
        {"replacing the content resets", [&] { controller.setContent({bravo}); }, "zulu", "reset"},
    };
    for (const Step& setting : settings) {
        SCOPED_TRACE(setting.label);
        setting.change();
        EXPECT_EQ(titles(controller.arrangedObjects()), setting.arranged);
        EXPECT_EQ(mirror.takeSteps(), setting.steps);
        EXPECT_EQ(mirror.rows, controller.arrangedObjects());
    }
}

TEST_F(ArrayControllerRowsTest, manyObjectsDeletedInOneEventRemoveTheirRunsFromTheBack)
{
    QList<ManagedObject*> books;
    // Two-digit titles keep the title order equal to the order of creation, so book i starts in
    // row i.
    for (int i = 0; i < 14; ++i)
        books.append(book(QStringLiteral("b%1").arg(i, 2, 10, QLatin1Char('0')), 10 + i));
    save();
    ArrayController controller;
    fetchBooks(controller);
    RowMirror mirror(controller);
    // More than a handful: their rows are looked up together.
    for (const int i : {9, 1, 2, 3, 5, 7, 8, 11, 13})
        context->deleteObject(books.at(i));
    context->processPendingChanges();
    EXPECT_EQ(titles(controller.arrangedObjects()), "b00 b04 b06 b10 b12");
    // The deleted rows 1-3, 5, 7-9, 11 and 13 are told as runs from the last to the first. Each
    // run then keeps the number it had before the event, since a removal shifts only the rows
    // behind it.
    EXPECT_EQ(mirror.takeSteps(), "remove 13-13, remove 11-11, remove 7-9, remove 5-5, remove 1-3");
    EXPECT_EQ(mirror.rows, controller.arrangedObjects());
}

TEST_F(ArrayControllerRowsTest, aSavedObjectIsPlacedByBinarySearchWithoutSortingAgain)
{
    // A fixed seed gives the same titles on every run, so a failure can be repeated.
    QRandomGenerator random(15);
    const auto randomTitle = [&] { return QString::number(random.bounded(5000)); };
    for (int i = 0; i < 1000; ++i)
        book(randomTitle(), 1);
    save();
    int comparisons = 0;
    // Orders titles as plain text and counts how often it is asked, which is what the test
    // measures.
    const SortDescriptor counted(QStringLiteral("title"), true, [&](const QVariant& a, const QVariant& b) {
        ++comparisons;
        return QString::compare(a.toString(), b.toString());
    });
    ArrayController controller;
    controller.setManagedObjectContext(context.get());
    controller.setEntityName(QStringLiteral("Book"));
    controller.setSortDescriptors({counted});
    ASSERT_TRUE(controller.fetch());
    RowMirror mirror(controller);

    for (int i = 0; i < 40; ++i) {
        // Counts the placing of one book only. Sorting a thousand rows again would take thousands
        // of comparisons.
        comparisons = 0;
        book(randomTitle(), 1);
        context->processPendingChanges();
        // log2(1040) rounds up to 11.
        EXPECT_LE(comparisons, 11) << "insert " << i;
    }
    EXPECT_EQ(mirror.steps.size(), 40);
    // The backreference demands the same number twice, so each of the 40 steps must insert exactly
    // one row.
    EXPECT_TRUE(mirror.steps.filter(QRegularExpression("^insert (\\d+)-\\1$")).size() == 40)
        << mirror.takeSteps().toStdString();
    EXPECT_EQ(mirror.rows, controller.arrangedObjects());
    // Equal titles are likely with 1040 books and 5000 possible titles, so this also checks that a
    // newcomer goes behind the equal ones already shown.
    EXPECT_EQ(controller.arrangedObjects(), controller.arrangeObjects(controller.content()))
        << "the same order as sorting everything, equal titles in the order they came";
}

TEST_F(ArrayControllerRowsTest, manyObjectsJoiningAtOnceAreMergedInAFewStepsInTheOrderOfOneByOne)
{
    // Titles from a small range, so that many sort equal to shown ones.
    QRandomGenerator random(38);
    const auto randomTitle = [&] { return QStringLiteral("t%1").arg(random.bounded(300), 3, 10, QLatin1Char('0')); };
    for (int i = 0; i < 400; ++i)
        book(randomTitle(), i);
    save();
    ArrayController controller;
    fetchBooks(controller);
    // Has no context and no entity: its rows are handed to it and change only through addObjects
    // and removeObjects. It starts with the first 100 rows of the other controller.
    ArrayController given;
    given.setSortDescriptors({SortDescriptor(QStringLiteral("title"))});
    given.setContent(controller.arrangedObjects().mid(0, 100));
    RowMirror mirror(controller);
    RowMirror givenMirror(given);
    int arrangedSignals = 0;
    QObject::connect(&controller, &ArrayController::arrangedObjectsChanged, [&] { ++arrangedSignals; });

    // Each case names the controller it changes and the mirror that listens to it, so that both
    // controllers share one loop.
    struct Case {
        const char* label;
        ArrayController& controller;
        RowMirror& mirror;
        std::function<void()> change;
        // A regular expression the steps match.
        const char* steps;
    };
    // Filled by the first two cases and used by later ones, which ties the cases to their order.
    QList<ManagedObject*> later;
    QList<ManagedObject*> last;
    const Case cases[] = {
        {"a slice of objects that all sort last is one insert of their rows", controller, mirror,
         [&] {
             // Titles with z sort behind all the titles with t, so the 30 books follow the 400
             // rows there are, at 400 to 429.
             for (int i = 0; i < 30; ++i)
                 last.append(book(QStringLiteral("z%1").arg(i, 2, 10, QLatin1Char('0')), i));
         },
         "^insert 400-429$"},
        {"a slice scattered among the rows is one layout change", controller, mirror,
         [&] {
             // 300 books spread over 430 rows would make a great many short runs, so one layout
             // change is expected in their place.
             for (int i = 0; i < 300; ++i)
                 later.append(book(randomTitle(), i));
         },
         "^layout$"},
        {"a few of them are a few inserts", controller, mirror,
         [&] {
             // Twelve books share the titles m0, m1 and m2, which all sort before the t titles.
             // They may come as one insert, or as up to one for each title.
             for (int i = 0; i < 12; ++i)
                 book(QStringLiteral("m%1").arg(i % 3), i);
         },
         "^(insert \\d+-\\d+(, )?){1,3}$"},
        // What the merges before read of the shown rows no longer holds
        // for the renamed ones.
        {"a slice joining as shown objects are renamed is placed by their new titles", controller, mirror,
         [&] {
             // Ten of the z books move to the front in the same event in which forty new ones
             // join. The steps are left open, as the pattern matches any text that is not empty;
             // the rows and the order are what is checked.
             for (int i = 0; i < 10; ++i)
                 last.at(i)->setValueForKey(QStringLiteral("a%1").arg(i), QStringLiteral("title"));
             for (int i = 0; i < 40; ++i)
                 book(randomTitle(), i);
         },
         "."},
        // Among only 100 rows, 200 newcomers fall into fewer runs than
        // would make one layout change.
        {"objects added to a given content at once are a few runs of rows", given, givenMirror,
         [&] { given.addObjects(later.mid(0, 200) + later.mid(0, 3)); }, "^(insert \\d+-\\d+(, )?){1,64}$"},
        {"and removed at once the same runs", given, givenMirror, [&] { given.removeObjects(later.mid(0, 200)); },
         "^(remove \\d+-\\d+(, )?){1,64}$"},
        {"a few removed at once are their rows", given, givenMirror,
         [&] { given.removeObjects(given.arrangedObjects().mid(10, 10)); }, "^remove 10-19$"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        arrangedSignals = 0;
        c.change();
        // Delivers what the cases changed in the context. Those on the given controller have told
        // their steps already.
        context->processPendingChanges();
        const QString steps = c.mirror.takeSteps();
        EXPECT_TRUE(QRegularExpression(QString::fromLatin1(c.steps)).match(steps).hasMatch()) << steps.toStdString();
        EXPECT_EQ(c.mirror.rows, c.controller.arrangedObjects()) << "the signals alone rebuild the rows";
        // arrangeObjects sorts the whole content afresh and serves as the reference for the order
        // reached step by step.
        EXPECT_EQ(c.controller.arrangedObjects(), c.controller.arrangeObjects(c.controller.content()))
            << "the order of sorting everything, equal titles in the order they came";
        // Only the signals of the fetched controller are counted, so the cases on the other one
        // have nothing to compare.
        if (&c.controller == &controller) {
            EXPECT_EQ(arrangedSignals, 1) << "told once per event";
        }
    }
    EXPECT_EQ(controller.arrangedObjects().size(), 400 + 30 + 300 + 12 + 40);
    // 100 + 200 - 200 - 10. The three objects that were passed twice to addObjects have left no
    // extra rows.
    EXPECT_EQ(given.arrangedObjects().size(), 90);
}

// A merge tells most texts apart by their first sixteen units, packed; the
// order must stay the full sort's where those are equal, where the texts
// hold characters beyond the first plane, where one ends early, where a
// title is nil, and in either direction.
TEST_F(ArrayControllerRowsTest, aMergeOrdersTextsAsTheFullSortWhateverTheirBeginnings)
{
    // With 18 units it differs from its own first 16 only beyond the packed part. This text and
    // its first 16 units, with any of the endings below, look alike there, and the order has to
    // come from the rest.
    const QString shared = QStringLiteral("the same beginning");  // beyond sixteen units
    const QStringList beginnings = {
        shared,
        shared.left(15),
        shared.left(16),
        QStringLiteral("abc"),
        QStringLiteral("abc\U0001F600"),  // after U+FFFD by code point, before it by UTF-16 unit
        QStringLiteral("abc\uFFFD"),
        QStringLiteral("Abc"),
        QString(),  // no title: nil
    };
    QStringList texts;
    for (const QString& beginning : beginnings) {
        // The endings are laid out so that even positions in texts end in nothing or b, and odd
        // ones in a or a space and z. The even ones are fetched first, and the odd ones then have
        // to be merged in among them.
        for (const QString& end : {QString(), QStringLiteral("a"), QStringLiteral("b"), QStringLiteral(" z")})
            texts.append(beginning + end);
    }
    struct Case {
        const char* label;
        bool ascending;
    };
    for (const Case& c : {Case{"ascending", true}, Case{"descending", false}}) {
        SCOPED_TRACE(c.label);
        // Half of the 32 texts, the even positions, are in place before the fetch.
        for (qsizetype i = 0; i < texts.size(); i += 2)
            book(texts.at(i), int(i % 5));
        save();
        ArrayController controller;
        controller.setManagedObjectContext(context.get());
        controller.setEntityName(QStringLiteral("Book"));
        // Pages decide between equal titles: a merge goes past the heads.
        controller.setSortDescriptors(
            {SortDescriptor(QStringLiteral("title"), c.ascending), SortDescriptor(QStringLiteral("pages"))});
        controller.setAutomaticallyRearrangesObjects(true);
        Error error;
        ASSERT_TRUE(controller.fetch(&error)) << error.toString().toStdString();
        for (qsizetype i = 1; i < texts.size(); i += 2) {
            book(texts.at(i), int(i % 3));
            // A second book with a title that is already shown, often with other pages, so that
            // the second sort descriptor has to decide. Together with the odd texts, 32 books join
            // in one event.
            book(texts.at(i - 1), int(i % 4));
        }
        // The first pass ends with 16 + 32 = 48 books, the second with 48 + 16 + 32 = 96.
        context->processPendingChanges();
        // The books of the case before are there too.
        ASSERT_EQ(controller.arrangedObjects().size(), controller.content().size());
        // Sorting the whole content afresh gives the reference order for the merged rows.
        EXPECT_EQ(titles(controller.arrangedObjects()), titles(controller.arrangeObjects(controller.content())));
    }
}

// The rows told as changed are those of the changed objects, however the
// arrangement came about: after a slice merged in, rows removed, a new
// sort, with long runs of equal sort values and with changed objects that
// move in the same event.
TEST_F(ArrayControllerRowsTest, changedRowsAreTheChangedObjectsRowsAfterEveryKindOfStep)
{
    QRandomGenerator random(71);
    // Few distinct titles: long runs of objects that sort equal.
    const auto randomTitle = [&] { return QStringLiteral("t%1").arg(random.bounded(20), 2, 10, QLatin1Char('0')); };
    QList<ManagedObject*> books;
    for (int i = 0; i < 300; ++i)
        books.append(book(randomTitle(), i));
    save();
    ArrayController controller;
    fetchBooks(controller);
    RowMirror mirror(controller);
    // Holds single rows, not ranges, so it does not matter how the controller groups them into
    // signals.
    QList<qsizetype> told;
    QObject::connect(&controller, &ArrayController::rowsChanged, [&](qsizetype first, qsizetype last) {
        for (qsizetype row = first; row <= last; ++row)
            told.append(row);
    });
    // Picks distinct books at random. The loop ends only if count is not above the number of
    // books, which holds here: at most 60 are asked for and there are 300 or more.
    const auto someBooks = [&](int count) {
        QList<ManagedObject*> picked;
        while (picked.size() < count) {
            ManagedObject* object = books.at(random.bounded(int(books.size())));
            if (!picked.contains(object))
                picked.append(object);
        }
        return picked;
    };

    struct Case {
        const char* label;
        std::function<void()> before;  // a step of its own, in an event of its own
        int edited;                    // objects marked read or unread in one event
        int retitled;                  // ...and objects whose titles change as well
    };
    // All cases work on the same controller and the same books, so each starts from what the one
    // before left: 300 books at first, 420 after the slice, 360 after the removal.
    const Case cases[] = {
        {"as fetched", [] {}, 40, 0},
        {"after a slice merged in",
         [&] {
             for (int i = 0; i < 120; ++i)
                 books.append(book(randomTitle(), i));
         },
         40, 0},
        {"after rows removed",
         [&] {
             for (ManagedObject* object : someBooks(60)) {
                 // Taken off the list as well, so that a later pick cannot return a deleted
                 // object.
                 books.removeOne(object);
                 context->deleteObject(object);
             }
         },
         30, 0},
        {"after a new sort", [&] { controller.setSortDescriptors({SortDescriptor("pages", false)}); }, 30, 0},
        {"with moving objects among them", [] {}, 20, 12},
        {"a few", [] {}, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        c.before();
        // Finishes the preparing step in an event of its own. Its steps and changed rows are then
        // dropped, so that only the edits below are judged.
        context->processPendingChanges();
        mirror.takeSteps();
        told.clear();
        const QList<ManagedObject*> edited = someBooks(c.edited + c.retitled);
        for (qsizetype i = 0; i < edited.size(); ++i) {
            ManagedObject* object = edited.at(i);
            // Flipping the value makes sure that each picked object really changes; writing a
            // fixed value could leave some as they were.
            object->setValueForKey(!object->valueForKey("isRead").toBool(), "isRead");
            if (i < c.retitled)
                object->setValueForKey(randomTitle(), "title");
        }
        context->processPendingChanges();
        QList<qsizetype> expected;
        // Rows are looked up after the event, since a changed row is told by its place in the new
        // arrangement.
        for (ManagedObject* object : edited)
            expected.append(controller.arrangedObjects().indexOf(object));
        // The picks are in random order and the signals in the controller's, so both are sorted.
        // Repeats are kept, so a row told twice fails as much as one left out.
        std::sort(expected.begin(), expected.end());
        std::sort(told.begin(), told.end());
        EXPECT_EQ(told, expected) << mirror.takeSteps().toStdString();
        EXPECT_EQ(mirror.rows, controller.arrangedObjects()) << "the signals alone rebuild the rows";
        EXPECT_EQ(controller.arrangedObjects(), controller.arrangeObjects(controller.content()));
    }
}

// What shows the selection hears of a change only when a selected object
// changed, once per event however many of them did.
TEST_F(ArrayControllerRowsTest, aSelectedObjectsChangeIsToldOncePerEventAndOnlyForTheSelection)
{
    ManagedObject* alpha = book("alpha", 1);
    ManagedObject* bravo = book("bravo", 2);
    ManagedObject* charlie = book("charlie", 3);
    save();
    ArrayController controller;
    fetchBooks(controller);
    controller.setSelectedObjects({bravo});
    int told = 0;
    // Connected after the selection is made, so the count covers the cases alone.
    QObject::connect(&controller, &ArrayController::selectedObjectsChanged, [&] { ++told; });
    const auto toggle = [](ManagedObject* object) {
        object->setValueForKey(!object->valueForKey("isRead").toBool(), "isRead");
    };

    const struct {
        const char* label;
        std::function<void()> change;
        int told;
    } cases[] = {
        {"another row changes", [&] { toggle(alpha); }, 0},
        {"a new row joins", [&] { book("delta", 4); }, 0},
        {"the selected row changes", [&] { toggle(bravo); }, 1},
        {"it and others change in one event",
         [&] {
             toggle(alpha);
             toggle(bravo);
             toggle(charlie);
         },
         1},
        {"two selected rows change",
         [&] {
             // Selecting happens inside the counted change, and still one signal is expected: it
             // comes from the two edits, not from choosing the selection. Alpha stays selected for
             // the last case.
             controller.setSelectedObjects({alpha, charlie});
             toggle(alpha);
             toggle(charlie);
         },
         1},
        {"a selected row moves", [&] { alpha->setValueForKey("echo", "title"); }, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        told = 0;
        c.change();
        // The edits of a case arrive together here, which is why two selected books make one
        // signal.
        context->processPendingChanges();
        EXPECT_EQ(told, c.told);
    }
}

TEST_F(ArrayControllerRowsTest, relationshipContentInsertsAndRemovesRows)
{
    ManagedObject* favourites = shelf("Favourites");
    ManagedObject* alpha = book("alpha", 1);
    ManagedObject* charlie = book("charlie", 3);
    alpha->setToOne(favourites, "shelf");
    charlie->setToOne(favourites, "shelf");
    save();
    ArrayController controller;
    controller.setManagedObjectContext(context.get());
    controller.setSortDescriptors({SortDescriptor("title")});
    // Made while the controller is still empty, so that setting the relationship shows up as a
    // step, the reset.
    RowMirror mirror(controller);
    controller.setContentRelationship(favourites, "items");
    EXPECT_EQ(mirror.takeSteps(), "reset");

    ManagedObject* bravo = book("bravo", 2);
    // Only the book's side is set. The shelf's items follow from it, and through them the
    // controller gains its row.
    bravo->setToOne(favourites, "shelf");
    context->processPendingChanges();
    EXPECT_EQ(titles(controller.arrangedObjects()), "alpha bravo charlie");
    EXPECT_EQ(mirror.takeSteps(), "insert 1-1") << "a shelf that gains an item gains a row";

    // The book itself stays in the store; leaving the shelf is enough to lose the row.
    alpha->setToOne(nullptr, "shelf");
    context->processPendingChanges();
    EXPECT_EQ(mirror.takeSteps(), "remove 0-0");

    context->deleteObject(favourites);
    context->processPendingChanges();
    // Bravo and charlie, the last two on the shelf, go as one run.
    EXPECT_EQ(mirror.takeSteps(), "remove 0-1") << "a deleted owner takes every row at once";
    EXPECT_TRUE(controller.arrangedObjects().isEmpty());
    EXPECT_EQ(mirror.rows, controller.arrangedObjects());
}

}  // namespace

// Over a long list (whose objects the controller compares by address in
// bulk) a new order of the same rows is one layout change, while a filter
// that trades rows for as many others is told row run by row run.
TEST_F(ArrayControllerRowsTest, aLongListReorderedIsOneLayoutAndAsManyOtherRowsAreNot)
{
    constexpr int Count = 3000;
    QList<ManagedObject*> books;
    // Title and pages rise together, and four digits keep the text order equal to the number
    // order. Book i is thus the i-th in both sorts.
    for (int i = 0; i < Count; ++i)
        books.append(book(QStringLiteral("b%1").arg(i, 4, 10, QLatin1Char('0')), i));
    ArrayController controller;
    // The books are handed over directly, with no fetch and no sort descriptor, so the first case
    // starts from the order of creation.
    controller.setContent(books);
    RowMirror mirror(controller);
    const auto pages = [](Predicate::Operator op, int count) {
        return Predicate::compare(QStringLiteral("pages"), op, count);
    };
    using Op = Predicate::Operator;
    struct Case {
        const char* label;
        std::function<void()> change;
        const char* steps;
        const char* first;
        const char* last;
    };
    // Each case starts from the rows of the one before. In the last, books 0 to 999 without 5 go,
    // which are rows 0-998. Books 1000 to 1999 move up to rows 0-999 with 2500 behind them; 2000
    // to 2499 go in before it at 1000-1499, which puts 2500 at row 1500, and 2501 to 2999 follow
    // at 1501-1999.
    const Case cases[] = {
        {"sorted by pages, descending",
         [&] { controller.setSortDescriptors({SortDescriptor(QStringLiteral("pages"), false)}); }, "layout", "b2999",
         "b0000"},
        {"sorted by title", [&] { controller.setSortDescriptors({SortDescriptor(QStringLiteral("title"))}); },
         "layout", "b0000", "b2999"},
        {"the first 2000", [&] { controller.setFilterPredicate(pages(Op::LessThan, 2000)); }, "remove 2000-2999",
         "b0000", "b1999"},
        // As many rows as before, all but one the same.
        {"one row traded for another",
         [&] {
             // Without book 5 there are 1999 rows, so book 2500 is added at row 1999. The count is
             // 2000 before and after, which must not be taken for a mere reordering.
             controller.setFilterPredicate(Predicate::orPredicate(
                 {Predicate::andPredicate({pages(Op::LessThan, 2000), pages(Op::NotEqualTo, 5)}),
                  pages(Op::EqualTo, 2500)}));
         },
         "remove 5-5, insert 1999-1999", "b0000", "b2500"},
        // As many rows as before, half of them others.
        {"the last 2000", [&] { controller.setFilterPredicate(pages(Op::GreaterThan, 999)); },
         "remove 0-998, insert 1000-1499, insert 1501-1999", "b1000", "b2999"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        c.change();
        EXPECT_EQ(mirror.takeSteps(), c.steps);
        EXPECT_EQ(mirror.rows, controller.arrangedObjects());
        // Fatal, because first() and last() below need a row.
        ASSERT_FALSE(mirror.rows.isEmpty());
        EXPECT_EQ(mirror.rows.first()->valueForKey(QStringLiteral("title")).toString(), c.first);
        EXPECT_EQ(mirror.rows.last()->valueForKey(QStringLiteral("title")).toString(), c.last);
    }
}
