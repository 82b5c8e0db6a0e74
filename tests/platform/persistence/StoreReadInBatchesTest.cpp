// Reading many objects cheaply: identifiers listed and ordered by the store
// alone, objects loaded a batch at a time, and a context emptied between
// batches.

#include "StoreFixture.h"

#include "ManagedObjectModel.h"

#include <QCoreApplication>
#include <QDateTime>

#include <gtest/gtest.h>

namespace {

// Keeps the order of the objects, so that the result can be compared directly with a listing from
// fetchObjectIDs().
QList<ManagedObjectID> idsOf(const QList<ManagedObject*>& objects)
{
    QList<ManagedObjectID> ids;
    for (const ManagedObject* object : objects)
        ids.append(object->objectID());
    return ids;
}

// Tests that need the awkward library call fillLibrary() themselves; the others start from an
// empty one and insert their own objects.
class ReadInBatches : public ObjectStore {
protected:
    // Books whose values sort apart in every way a careless order gets
    // wrong: nil before everything, the empty text after nil, code points
    // beyond the basic plane after U+FFxx (UTF-16 units say otherwise),
    // ties that only the stored order breaks, dates before 1970.
    void fillLibrary()
    {
        // QVariant throughout, so that any field can be nil.
        struct Book {
            QVariant title;
            QVariant pages;
            QVariant rating;
            QVariant isRead;
            QVariant published;
        };
        const QDateTime epoch = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
        // Emma and Beloved agree in both pages (300) and rating (4.5), so sorting by those two
        // leaves a tie. The dates include the epoch itself and one millisecond to either side of
        // it.
        const std::vector<Book> books = {
            {QStringLiteral("Emma"), 300, 4.5, true, epoch.addDays(-400)},
            {QVariant(), 120, QVariant(), false, epoch.addDays(12000)},
            {QString(), 300, -1.25, QVariant(), QVariant()},
            {QStringLiteral("\U0001F4DA shelf"), 120, 4.5, true, epoch.addMSecs(1)},
            {QStringLiteral("\uFF5E wave"), QVariant(), 0.0, false, epoch},
            {QStringLiteral("beloved"), 2, 3.0, true, epoch.addDays(-400)},
            {QStringLiteral("Beloved"), 300, 4.5, true, epoch.addDays(20000)},
            {QStringLiteral("Émile"), 10, 1e9, false, epoch.addMSecs(-1)},
        };
        for (const Book& book : books) {
            ManagedObject* object = insert(QStringLiteral("Book"));
            object->setValueForKey(book.title, QStringLiteral("title"));
            object->setValueForKey(book.pages, QStringLiteral("pages"));
            object->setValueForKey(book.rating, QStringLiteral("rating"));
            object->setValueForKey(book.isRead, QStringLiteral("isRead"));
            object->setValueForKey(book.published, QStringLiteral("published"));
        }
        insert(QStringLiteral("Movie"), QStringLiteral("Alien"));
        // A movie without a title, so that nil titles occur in both entities. With the eight books
        // this makes ten things.
        insert(QStringLiteral("Movie"));
        save();
        // Reopening gives an empty context, so what a test reads next has to come from the file.
        open();
    }
};

// Gives the same request to fetchObjectIDs() and executeFetchRequest() and expects the same order
// from both. Neither result is compared with a fixed list, so this test shows agreement between
// the two and not that the order itself is right.
TEST_F(ReadInBatches, listedIdentifiersComeInTheOrderOfTheFetchedObjects)
{
    fillLibrary();
    using Comparator = SortDescriptor::Comparator;
    // Four books pass: Emma, the one with the book sign, beloved and Beloved. Those with false or
    // nil are left out.
    const Predicate readOnes = Predicate::compare(QStringLiteral("isRead"), Predicate::Operator::EqualTo, true);
    struct Case {
        const char* name;
        QString entity;
        QList<SortDescriptor> order;
        Predicate predicate;
    };
    // The cases range from no order at all, through several keys and both directions, to a
    // comparison without case and a transient key. The listing must match the fetch in each of
    // them.
    const std::vector<Case> cases = {
        {"no order", QStringLiteral("Thing"), {}, {}},
        {"title", QStringLiteral("Thing"), {SortDescriptor(QStringLiteral("title"))}, {}},
        {"title descending", QStringLiteral("Thing"), {SortDescriptor(QStringLiteral("title"), false)}, {}},
        {"pages then rating",
         QStringLiteral("Book"),
         {SortDescriptor(QStringLiteral("pages")), SortDescriptor(QStringLiteral("rating"), false)},
         {}},
        {"published", QStringLiteral("Book"), {SortDescriptor(QStringLiteral("published"))}, {}},
        {"flag then title",
         QStringLiteral("Book"),
         {SortDescriptor(QStringLiteral("isRead"), false), SortDescriptor(QStringLiteral("title"))},
         {}},
        {"with a predicate", QStringLiteral("Book"), {SortDescriptor(QStringLiteral("pages"), false)}, readOnes},
        {"without case",
         QStringLiteral("Thing"),
         {SortDescriptor(QStringLiteral("title"), true, Comparator::CaseInsensitive)},
         {}},
        {"transient key", QStringLiteral("Thing"), {SortDescriptor(QStringLiteral("scratch"))}, {}},
    };
    for (const Case& c : cases) {
        FetchRequest request(c.entity);
        request.setSortDescriptors(c.order);
        request.setPredicate(c.predicate);
        // A new context for each case, so the listing cannot draw on objects that the case before
        // has loaded.
        open();
        Error error;
        const QList<ManagedObjectID> listed = context->fetchObjectIDs(request, &error);
        EXPECT_FALSE(error) << c.name;
        const QList<ManagedObject*> fetched = context->executeFetchRequest(request, &error);
        // Two empty lists would be equal, so a case that finds nothing must not pass.
        EXPECT_FALSE(fetched.isEmpty()) << c.name;
        EXPECT_EQ(listed, idsOf(fetched)) << c.name;
    }
}

TEST_F(ReadInBatches, listingIdentifiersOfAStoredLibraryBuildsNoObjects)
{
    fillLibrary();
    FetchRequest request(QStringLiteral("Thing"));
    request.setSortDescriptors({SortDescriptor(QStringLiteral("title"))});
    // Eight books and two movies.
    EXPECT_EQ(context->fetchObjectIDs(request).size(), 10);
    // This holds only because fillLibrary() ends by reopening; the objects it inserted would
    // otherwise still be registered.
    EXPECT_TRUE(context->registeredObjects().isEmpty());
}

// Changes a title, deletes a book and inserts another, all without saving. The listing has to take
// in what the file does not yet know.
TEST_F(ReadInBatches, listedIdentifiersFollowUnsavedChanges)
{
    fillLibrary();
    FetchRequest request(QStringLiteral("Book"));
    request.setSortDescriptors({SortDescriptor(QStringLiteral("title"))});
    const QList<ManagedObject*> books = context->executeFetchRequest(request);
    ASSERT_GE(books.size(), 3);
    // The first book is the one with the nil title, so its new title moves it away from the front.
    books.at(0)->setValueForKey(QStringLiteral("zzz"), QStringLiteral("title"));
    context->deleteObject(books.at(2));
    insert(QStringLiteral("Book"), QStringLiteral("Aaa"));
    const QList<ManagedObjectID> listed = context->fetchObjectIDs(request);
    EXPECT_EQ(listed, idsOf(context->executeFetchRequest(request)));
    // One book deleted and one inserted leave the count at eight.
    EXPECT_EQ(listed.size(), books.size());
    EXPECT_FALSE(listed.contains(books.at(2)->objectID()));
}

// Prefetches from a list that is out of date and has a repeated entry, into a second context. The
// first context is used afterwards to compare the titles.
TEST_F(ReadInBatches, prefetchLoadsEveryStoredObjectAndPassesOverTheGoneOnes)
{
    // More books than one query asks for, so that the keys take several.
    for (int i = 0; i < 700; ++i)
        insert(i % 7 ? QStringLiteral("Book") : QStringLiteral("Movie"), QStringLiteral("item %1").arg(i));
    save();
    FetchRequest request(QStringLiteral("Thing"));
    request.setSortDescriptors({SortDescriptor(QStringLiteral("title"), false)});
    QList<ManagedObjectID> ids = context->fetchObjectIDs(request);
    ASSERT_EQ(ids.size(), 700);
    // One deleted after the list was taken, one asked for twice.
    ManagedObject* gone = context->existingObjectWithID(ids.at(5));
    ASSERT_TRUE(gone);
    // Kept by itself, since the object is not used once its deletion has been saved.
    const ManagedObjectID goneID = gone->objectID();
    context->deleteObject(gone);
    save();
    // The list now has 701 entries, among them the deleted object's and one that occurs twice.
    ids.append(ids.at(9));

    // Starts with nothing registered, so whatever is found in it later was brought in by the calls
    // on it and not by the inserts above.
    ManagedObjectContext reader(coordinator.get(), ManagedObjectContext::Connection::OwnReadConnection);
    // A fault registered before is filled too.
    ASSERT_TRUE(reader.objectWithID(ids.at(100)));
    Error error;
    ASSERT_TRUE(reader.prefetchObjectsWithIDs(ids, &error)) << error.toString().toStdString();
    for (const ManagedObjectID& id : std::as_const(ids)) {
        const ManagedObject* object = reader.objectRegisteredForID(id);
        if (id == goneID) {
            // The deleted object may be missing or an unfilled fault, but it must not appear with
            // values.
            EXPECT_TRUE(!object || object->isFault());
            continue;
        }
        ASSERT_TRUE(object);
        // Checked before the title is read, because reading a value could fill the fault and hide
        // that the prefetch had missed it.
        EXPECT_FALSE(object->isFault());
        EXPECT_EQ(object->entity(), id.entity());
        EXPECT_EQ(object->valueForKey(QStringLiteral("title")),
                  context->existingObjectWithID(id)->valueForKey(QStringLiteral("title")));
    }
    // 700 inserted less the one deleted; the identifier listed twice adds only one object.
    EXPECT_EQ(reader.registeredObjects().size(), 699);

    reader.reset();
    EXPECT_TRUE(reader.registeredObjects().isEmpty());
    EXPECT_FALSE(reader.objectRegisteredForID(ids.first()));
    // The context reads on after being emptied.
    ASSERT_TRUE(reader.prefetchObjectsWithIDs(ids.mid(0, 3), &error));
    EXPECT_EQ(reader.registeredObjects().size(), 3);
    // Asking for nothing counts as success.
    EXPECT_TRUE(reader.prefetchObjectsWithIDs({}, &error));
}

// Objects let go of (turned into faults) are read back between the
// events, a share at a time: the faults still registered are filled, one
// deleted meanwhile is passed over, and objects the context no longer
// holds are not loaded again.
TEST_F(ReadInBatches, faultsAreReadBackBetweenEventsAndOnlyWhileRegistered)
{
    // The pointers are kept throughout: refreshing turns the same object into a fault and does not
    // replace it.
    QList<ManagedObject*> books;
    for (int i = 0; i < 700; ++i)
        books.append(insert(QStringLiteral("Book"), QStringLiteral("item %1").arg(i)));
    save();
    QList<ManagedObjectID> ids;
    for (ManagedObject* book : std::as_const(books)) {
        ids.append(book->objectID());
        context->refreshObject(book, false);
    }
    // Without this the later checks would prove nothing, as the objects might never have been let
    // go of.
    ASSERT_TRUE(books.first()->isFault());
    // Its identifier stays in ids, so the reading has to cope with an object that is no longer
    // stored.
    context->deleteObject(books.at(3));
    save();
    context->prefetchObjectsWithIDsBetweenEvents(ids);
    EXPECT_TRUE(books.last()->isFault()) << "nothing is read before the events";
    // Stops once the last book is filled. The limit of 1000 turns makes a broken read end in a
    // failed check and not in an endless loop.
    for (int turn = 0; turn < 1000 && books.last()->isFault(); ++turn)
        QCoreApplication::processEvents();
    for (qsizetype i = 0; i < books.size(); ++i) {
        // This book was deleted above, so its pointer is left alone.
        if (i == 3)
            continue;
        // Adds the index to the message if a check below fails.
        SCOPED_TRACE(i);
        // Comes before the value is read, which could itself fill the fault.
        ASSERT_FALSE(books.at(i)->isFault());
        EXPECT_EQ(books.at(i)->valueForKey(QStringLiteral("title")).toString(), QStringLiteral("item %1").arg(i));
    }

    // After a reset nothing is read back: the context let go of it all.
    for (qsizetype i = 0; i < books.size(); ++i) {
        if (i != 3)
            context->refreshObject(books.at(i), false);
    }
    // The reading is asked for but has not begun when reset() empties the context, so this covers
    // work still waiting at that moment.
    context->prefetchObjectsWithIDsBetweenEvents(ids);
    context->reset();
    // There is no event to wait for when nothing should happen, so a fixed number of turns is
    // given.
    for (int turn = 0; turn < 20; ++turn)
        QCoreApplication::processEvents();
    EXPECT_TRUE(context->registeredObjects().isEmpty());
    // Now the request comes after the reset, for identifiers of which the context holds none.
    context->prefetchObjectsWithIDsBetweenEvents(ids);
    for (int turn = 0; turn < 20; ++turn)
        QCoreApplication::processEvents();
    EXPECT_TRUE(context->registeredObjects().isEmpty()) << "objects not held are not loaded";
}

// Leaves three kinds of unsaved work behind, a changed title, a new book and a deletion, and
// expects reset() to drop them all.
TEST_F(ReadInBatches, resetForgetsUnsavedChanges)
{
    ManagedObject* kept = insert(QStringLiteral("Book"), QStringLiteral("Kept"));
    save();
    // Taken after the save, and used to find the book again for the change and the deletion.
    const ManagedObjectID keptID = kept->objectID();
    context->existingObjectWithID(keptID)->setValueForKey(QStringLiteral("Changed"), QStringLiteral("title"));
    insert(QStringLiteral("Book"), QStringLiteral("Never saved"));
    // Deletes the same book whose title was just changed, so both changes are pending on one
    // object.
    context->deleteObject(context->existingObjectWithID(keptID));
    ASSERT_TRUE(context->hasChanges());

    context->reset();
    EXPECT_FALSE(context->hasChanges());
    EXPECT_FALSE(context->hasUnprocessedChanges());
    EXPECT_TRUE(context->registeredObjects().isEmpty());
    // Saving after the reset must write none of the dropped changes. Reopening then reads the file
    // itself, where the book still has its first title and no other book was added.
    save();
    open();
    EXPECT_EQ(titles(fetch(QStringLiteral("Book"))), QStringList{QStringLiteral("Kept")});
}

}  // namespace
