// A friend's dump merged into the friend's shelf: what a repeat merge
// keeps, what the friend's changes change, and what a hostile dump can do
// (fail its merge, never the user's own library).

#include "BKbzip2.h"
#include "FetchRequest.h"
#include "FriendLibraryMerge.h"
#include "PredicateArchive.h"
#include "PropertyList.h"
#include "QUAllMediaOfASingleEntityTypeShelf.h"
#include "QUBorrowedItemsShelfManagedObject.h"
#include "QUCoverImageManagedObject.h"
#include "QUFriend.h"
#include "SharedLibraryTestSupport.h"
#include "TestImages.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace sharedlibrarytest;
using testsupport::eventually;

namespace {

// Entries in more replace the defaults: QMap's insert overwrites a key that is already there, so a
// caller can also override uuidString or title this way.
QVariantMap book(const QString& uuid, const QString& title, const QVariantMap& more = {})
{
    QVariantMap record{{QStringLiteral("uuidString"), uuid}, {QStringLiteral("title"), title}};
    record.insert(more);
    return record;
}

// The media list holds the books' UUIDs, not their records, so a shelf can name a book that the
// dump does not contain.
QVariantMap userShelfRecord(const QString& uuid, const QString& name, const QStringList& media)
{
    return {{QStringLiteral("uuidString"), uuid},
            {QStringLiteral("name"), name},
            {QStringLiteral("media"), QVariant(media)}};
}

// The predicate goes in as given, which lets one test pass an archived query and another pass raw
// text with a function call.
QVariantMap smartShelfRecord(const QString& uuid, const QString& name, const QString& predicate)
{
    return {{QStringLiteral("uuidString"), uuid},
            {QStringLiteral("name"), name},
            {QStringLiteral("predicateString"), predicate}};
}

// A kind of shelf with an empty list gets no key at all, while the shelves dictionary itself is
// there even when empty. So dumpRoot(books) describes a friend with books and no shelves, and
// leaving out smartShelves is how a later dump says the friend's smart shelves are gone.
QVariantMap dumpRoot(const QVariantList& books, const QVariantList& userShelves = {},
                     const QVariantList& smartShelves = {})
{
    QVariantMap shelves;
    if (!userShelves.isEmpty())
        shelves.insert(QStringLiteral("YourShelf"), userShelves);
    if (!smartShelves.isEmpty())
        shelves.insert(QStringLiteral("SmartShelf"), smartShelves);
    return {{QStringLiteral("media"), QVariantMap{{QUBookMediumType, books}}}, {QStringLiteral("shelves"), shelves}};
}

// A root that cannot be written gives empty bytes instead of reading an empty optional; the merge
// expectations of the calling test then have to catch it.
QByteArray plist(const QVariant& root)
{
    return PropertyList::writeXml(root).value_or(QByteArray());
}

// Builds the query "title contains word" through the same archiver whose output a smart shelf
// stores, so the tests can compare the merged predicateString with it character by character.
QString readableQuery(const QString& word)
{
    return QString::fromUtf8(
        PredicateArchive::archive(Predicate::compare(QStringLiteral("title"), Predicate::Operator::Contains, word))
            .value_or(QByteArray()));
}

// The friend's shelf and the user's own book live in one managed object context. That is why a
// merge could harm the own library at all, and why the tests check the own book after merging.
class FriendLibraryMergeTest : public LibraryFixture {
protected:
    void SetUp() override
    {
        LibraryFixture::SetUp();
        friendShelf = dynamic_cast<QUFriend*>(context->insertNewObject(QUFriendEntityName));
        // A fatal assertion, because the next lines dereference the shelf.
        ASSERT_NE(friendShelf, nullptr);
        // The friend's shelf is its own root. shelfCopies() relies on this: it recognises the
        // friend's shelves by their root being friendShelf.
        friendShelf->setRootShelf(friendShelf);
        own = medium(QStringLiteral("My own book"));
        // Saved before a test starts, so that whatever is pending or undone later comes from the
        // merge and not from this set-up.
        save();
    }

    // Runs one merge from start to end while the event loop turns, then returns a copy of its
    // outcome, as the merge object dies with this call. The wait is an EXPECT because a fatal
    // gtest assertion cannot be used in a function that returns a value.
    FriendLibraryMerge::Outcome merge(const QByteArray& data,
                                      FriendLibraryMerge::Form form = FriendLibraryMerge::Form::PropertyList)
    {
        FriendLibraryMerge merging(*friendShelf, data, form);
        // The short slice makes the merge hand control back often, so its pauses are exercised as
        // well as its result.
        merging.setSliceMs(1);
        merging.start();
        EXPECT_TRUE(eventually([&] { return merging.isFinished(); }, 120000));
        return merging.outcome();
    }
    // Takes the plain property list form; a compressed dump has to go through the other overload.
    FriendLibraryMerge::Outcome merge(const QVariantMap& root) { return merge(plist(root)); }

    // The friend's copies by foreign UUID.
    QHash<QString, QUMedia*> copies()
    {
        QHash<QString, QUMedia*> result;
        for (ManagedObject* object : friendShelf->ownedMedia()) {
            auto* item = dynamic_cast<QUMedia*>(object);
            const QString foreign = item->valueForKey(QUMediaForeignUUIDStringAttributeKey).toString();
            // Checked before inserting, since QHash would replace the earlier entry and a
            // duplicate copy would then vanish from the count.
            EXPECT_FALSE(result.contains(foreign)) << "two copies of " << foreign.toStdString();
            result.insert(foreign, item);
        }
        return result;
    }
    // The fetch covers the whole context, the user's own shelves included, so the result is
    // narrowed to shelves whose root is the friend. Shelves deleted but perhaps still present in
    // the context are skipped too.
    QHash<QString, QUShelf*> shelfCopies(const QString& entityName)
    {
        QHash<QString, QUShelf*> result;
        FetchRequest request(entityName);
        for (ManagedObject* object : context->executeFetchRequest(request)) {
            auto* shelf = dynamic_cast<QUShelf*>(object);
            if (shelf && !shelf->isDeleted() && shelf->toOne(QUShelfRootShelfRelationshipKey) == friendShelf)
                result.insert(shelf->foreignUUIDString(), shelf);
        }
        return result;
    }
    // Sorted, so that expectations do not depend on the order in which a relationship returns its
    // objects. An item without a title still adds an empty string: {""} means one untitled item,
    // an empty list means no items.
    static QStringList titlesOf(const QList<ManagedObject*>& items)
    {
        QStringList titles;
        for (const ManagedObject* item : items)
            titles.append(item->valueForKey(QStringLiteral("title")).toString());
        titles.sort();
        return titles;
    }
    // The user's own library is as it was and still saves.
    void expectOwnLibraryIntact()
    {
        EXPECT_FALSE(own->isDeleted());
        EXPECT_EQ(own->valueForKey(QStringLiteral("title")).toString(), QStringLiteral("My own book"));
        EXPECT_EQ(own->toOne(QUShelfRootShelfRelationshipKey), library);
        // A real edit gives the save something to write. The context is shared, so the same save
        // also takes in whatever a merge left pending there.
        own->setValueForKey(QStringLiteral("My own book, edited"), QStringLiteral("title"));
        Error error;
        context->processPendingChanges();
        EXPECT_TRUE(context->save(&error)) << error.toString().toStdString();
        // Puts the title back, because the hostile-dump test calls this once per case and the
        // title check above has to hold again next time.
        own->setValueForKey(QStringLiteral("My own book"), QStringLiteral("title"));
        EXPECT_TRUE(context->save(&error)) << error.toString().toStdString();
    }

    QUFriend* friendShelf = nullptr;
    QUMedia* own = nullptr;
};

// Three merges into one friend: a first dump, the same dump again, then a changed one. Identity is
// judged by the foreign UUID, and the local UUID noted after the first merge must survive the
// other two.
TEST_F(FriendLibraryMergeTest, RepeatMergeKeepsOneCopyPerForeignObjectAndFollowsTheFriendsChanges)
{
    const QString query = readableQuery(QStringLiteral("Dune"));
    const QVariantMap first = dumpRoot(
        {book("b1", "Dune", {{"rating", 4}, {"CoverImage", QVariantMap{{"largeImageURL", "http://covers/dune"}}}}),
         book("b2", "Emma", {{"rating", 3}}), book("b3", "Ulysses")},
        {userShelfRecord("s1", "Favourites", {"b1", "b2", "unknown"})}, {smartShelfRecord("q1", "Sand", query)});

    FriendLibraryMerge::Outcome outcome = merge(first);
    EXPECT_TRUE(outcome.merged) << outcome.error.toString().toStdString();
    // The count is of media items: the dump also brings a shelf, a smart shelf and a cover, yet 3
    // is expected.
    EXPECT_EQ(outcome.inserted, 3);
    QHash<QString, QUMedia*> items = copies();
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items["b1"]->valueForKey("title").toString(), "Dune");
    // A copy gets a local UUID of its own; the friend's UUID is kept apart in the foreign
    // attribute, which is what copies() uses as its key.
    EXPECT_NE(items["b1"]->uuidString(), "b1");
    auto* cover = dynamic_cast<QUCoverImageManagedObject*>(items["b1"]->toOne("coverImage"));
    ASSERT_NE(cover, nullptr);
    EXPECT_EQ(cover->valueForKey("largeImageURL").toString(), "http://covers/dune");
    QHash<QString, QUShelf*> shelves = shelfCopies(QUYourShelfEntityName);
    ASSERT_EQ(shelves.size(), 1);
    EXPECT_EQ(shelves["s1"]->name(), "Favourites");
    // The shelf record names b1, b2 and "unknown", but just two titles arrive: a UUID with no item
    // in the dump is passed over without failing the merge.
    EXPECT_EQ(titlesOf(shelves["s1"]->toMany(QUShelfMediaRelationshipKey)), (QStringList{"Dune", "Emma"}));
    QHash<QString, QUShelf*> smart = shelfCopies(QUSmartShelfEntityName);
    ASSERT_EQ(smart.size(), 1);
    EXPECT_EQ(dynamic_cast<QUSmartShelf*>(smart["q1"])->predicateString(), query);
    // Stands before the check for pending changes on purpose: a shelf made by this call instead of
    // by the merge would show up there.
    EXPECT_NE(QUAllMediaOfASingleEntityTypeShelf::loadOrMakeShelfInRootShelf(friendShelf, QUBookMediumType), nullptr);
    EXPECT_FALSE(context->hasChanges());
    const QString localDune = items["b1"]->uuidString();

    // The same dump again changes nothing.
    outcome = merge(first);
    EXPECT_TRUE(outcome.merged);
    EXPECT_EQ(outcome.inserted, 0);
    EXPECT_EQ(outcome.updated, 0);
    // Inserted, updated and unchanged add up to the dump's three books, so each was matched to its
    // existing copy.
    EXPECT_EQ(outcome.unchanged, 3);
    EXPECT_EQ(copies().size(), 3);
    EXPECT_EQ(copies()["b1"]->uuidString(), localDune);
    EXPECT_EQ(shelfCopies(QUYourShelfEntityName).size(), 1);

    // The friend renames the shelf, deletes Ulysses, clears Emma's rating,
    // retitles Dune and drops its cover.
    const QVariantMap second = dumpRoot({book("b1", "Dune Messiah"), book("b2", "Emma")},
                                        {userShelfRecord("s1", "Best", {"b1", "b2"})});
    outcome = merge(second);
    EXPECT_TRUE(outcome.merged);
    // Ulysses is the one counted deletion. The smart shelf and Dune's cover go as well but do not
    // add to the number.
    EXPECT_EQ(outcome.deleted, 1);
    // Read again, since the earlier hash still holds a pointer to the deleted Ulysses.
    items = copies();
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items["b1"]->uuidString(), localDune);
    EXPECT_EQ(items["b1"]->valueForKey("title").toString(), "Dune Messiah");
    EXPECT_EQ(items["b1"]->toOne("coverImage"), nullptr);
    // Read as a number, both a missing rating and a stored zero give 0.0, so either way of
    // clearing it passes.
    EXPECT_EQ(items["b2"]->valueForKey("rating").toDouble(), 0.0);
    shelves = shelfCopies(QUYourShelfEntityName);
    ASSERT_EQ(shelves.size(), 1);
    EXPECT_EQ(shelves["s1"]->name(), "Best");
    EXPECT_TRUE(shelfCopies(QUSmartShelfEntityName).isEmpty());
    expectOwnLibraryIntact();
}

// Picture data is accepted for a cover that was dragged in and is within the size limit. The three
// books cover the accepted case, one that is too large, and one whose cover comes from a catalogue
// URL.
TEST_F(FriendLibraryMergeTest, CoversTravelOnlyUnderTheDumpsOwnRule)
{
    const QByteArray picture = testsupport::filledPngBytes(40, 60, Qt::red);
    QByteArray oversized = picture;
    // Zeros are appended up to one byte over the limit: picture.size() + (limit + 1 -
    // picture.size()) = limit + 1. This needs a picture smaller than the limit, as the 40 by 60
    // fill is.
    oversized.append(QByteArray(QUMedia::LargestPublishedCoverImageDataLength + 1 - picture.size(), '\0'));
    const QVariantMap root = dumpRoot({
        book("dragged", "Dragged in", {{"CoverImage", QVariantMap{{"isCoverImageDraggedIn", true},
                                                                  {"plainCoverImageData", picture}}}}),
        book("too large", "Too large", {{"CoverImage", QVariantMap{{"isCoverImageDraggedIn", true},
                                                                   {"plainCoverImageData", oversized}}}}),
        book("catalogue", "Catalogue", {{"CoverImage", QVariantMap{{"largeImageURL", "http://covers/c"},
                                                                   {"plainCoverImageData", picture}}}}),
    });
    const FriendLibraryMerge::Outcome outcome = merge(root);
    ASSERT_TRUE(outcome.merged);
    // The two are the oversized picture and the catalogue cover's picture. Their cover objects are
    // still made, as the checks below show; just the data is left out.
    EXPECT_EQ(outcome.dropped, 2);
    const QHash<QString, QUMedia*> items = copies();
    auto coverOf = [&](const char* uuid) {
        return dynamic_cast<QUCoverImageManagedObject*>(items.value(uuid)->toOne("coverImage"));
    };
    ASSERT_NE(coverOf("dragged"), nullptr);
    EXPECT_EQ(coverOf("dragged")->plainCoverImageData(), picture);
    ASSERT_NE(coverOf("too large"), nullptr);
    EXPECT_TRUE(coverOf("too large")->plainCoverImageData().isEmpty());
    ASSERT_NE(coverOf("catalogue"), nullptr);
    EXPECT_TRUE(coverOf("catalogue")->plainCoverImageData().isEmpty());
    // Unchanged covers are kept, not made again.
    QUCoverImageManagedObject* kept = coverOf("dragged");
    // The dump still carries the two pictures that were dropped the first time. Nothing may count
    // as updated because of them, or each repeat merge would rewrite those covers.
    EXPECT_EQ(merge(root).updated, 0);
    // Compares object pointers, so a cover deleted and made again with equal contents would fail
    // here.
    EXPECT_EQ(copies().value("dragged")->toOne("coverImage"), kept);
}

// Bad input falls in two groups: a dump that cannot be read as a whole fails and leaves the
// friend's earlier copies alone, while a readable dump with bad parts merges and counts what it
// dropped.
TEST_F(FriendLibraryMergeTest, AHostileDumpFailsItsMergeButNeverTheUsersLibrary)
{
    // A merged library first: a failed merge leaves it as it was.
    ASSERT_TRUE(merge(dumpRoot({book("b1", "Dune")})).merged);

    QFile bombFile(testsupport::sourcePath(QStringLiteral("tests/data/sharing/zeros-1gib.bz2")));
    ASSERT_TRUE(bombFile.open(QIODevice::ReadOnly));
    const QByteArray bomb = bombFile.readAll();
    QByteArray deep = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
    // The tags are balanced, so the depth of 100000 is the one thing wrong with this document.
    deep += QByteArray("<array>").repeated(100000) + QByteArray("</array>").repeated(100000) + "</plist>";
    // One character over the limit. As a title it is dropped, not cut short, which leaves b1 in
    // place with an empty title.
    const QString huge(FriendLibraryMerge::MaximumTextLength + 1, QLatin1Char('x'));
    // The known book b1 is included beside the unknown kinds because a merge deletes copies
    // missing from the dump. The expected two drops are the Spaceship and Trojan entries.
    const QVariantMap unknownTypes{
        {"media", QVariantMap{{"Spaceship", QVariantList{book("x1", "Unknown type")}},
                              {QUBookMediumType, QVariantList{book("b1", "Dune")}}}},
        {"shelves", QVariantMap{{"Trojan", QVariantList{userShelfRecord("t1", "Trojan", {"b1"})}}}}};

    struct Case {
        const char* name;
        QByteArray data;
        FriendLibraryMerge::Form form;
        bool merged;
        // The friend's titles afterwards.
        QStringList titles;
        qsizetype dropped;
    };
    using F = FriendLibraryMerge::Form;
    // The cases share one friend and run in order, so each starts from what the last one left. The
    // failing ones come first and expect the "Dune" merged above; then the title goes to "", to
    // "First", and back to "Dune". With one UUID twice, the first record wins and the second is
    // dropped. Inserting or moving a case can change what its neighbours should expect.
    const QList<Case> cases{
        {"not bzip2", "junk", F::Compressed, false, {"Dune"}, 0},
        {"a 1 GiB bzip2 bomb", bomb, F::Compressed, false, {"Dune"}, 0},
        {"nesting deeper than the reader goes", deep, F::PropertyList, false, {"Dune"}, 0},
        {"a root that is no dictionary", plist(QVariantList{1, 2}), F::PropertyList, false, {"Dune"}, 0},
        {"a later format", plist(QVariantMap{{"earliest compatible file format version", 1.2},
                                            {"media", QVariantMap{{QUBookMediumType, QVariantList{book("b9", "New")}}}}}),
         F::PropertyList, false, {"Dune"}, 0},
        {"values of the wrong type and unknown keys",
         plist(dumpRoot({book("b1", "Dune", {{"rating", "five"}, {"evil", "key"}, {"purchaseDate", 12}}),
                         QVariantMap{{"uuidString", 7}, {"title", "No UUID"}}, QVariant("not a record")},
                        {QVariantMap{{"uuidString", "s1"}, {"name", 3}, {"media", "b1"}}})),
         F::PropertyList, true, {"Dune"}, 5},
        {"a huge text", plist(dumpRoot({book("b1", huge)})), F::PropertyList, true, {""}, 1},
        {"one UUID twice", plist(dumpRoot({book("b1", "First"), book("b1", "Second")})), F::PropertyList, true,
         {"First"}, 1},
        {"unknown item types and shelf kinds", plist(unknownTypes), F::PropertyList, true, {"Dune"}, 2},
        {"a dump of the same library, compressed", BKbzip2::dataCompressedWithBzip2(plist(dumpRoot({book("b1", "Dune")}))),
         F::Compressed, true, {"Dune"}, 0},
        {"a query with a function the model does not know",
         plist(dumpRoot({book("b1", "Dune")}, {},
                        {smartShelfRecord("q1", "Evil", "FUNCTION(SELF, 'system:', 'rm -rf ~')"),
                         smartShelfRecord("q2", "Good", readableQuery("Dune"))})),
         F::PropertyList, true, {"Dune"}, 1},
    };
    for (const Case& c : cases) {
        // Names the case in failures raised inside merge() and expectOwnLibraryIntact(), whose own
        // line numbers are the same for all cases.
        SCOPED_TRACE(c.name);
        const FriendLibraryMerge::Outcome outcome = merge(c.data, c.form);
        EXPECT_EQ(outcome.merged, c.merged) << outcome.error.toString().toStdString();
        // A merge that did not go through must say why, by an error or by the incompatible flag,
        // and one that did must report neither.
        EXPECT_EQ(!outcome.error.isNull() || outcome.incompatible, !c.merged);
        EXPECT_EQ(outcome.dropped, c.dropped);
        EXPECT_EQ(titlesOf(friendShelf->ownedMedia()), c.titles);
        expectOwnLibraryIntact();
    }
    // Left by the last case: q1, with the unknown function, was dropped alone, and q2 beside it
    // was merged.
    EXPECT_EQ(shelfCopies(QUSmartShelfEntityName).keys(), QStringList{"q2"});
}

TEST_F(FriendLibraryMergeTest, ALargeMergeLetsTheEventLoopRunAndCanBeCancelled)
{
    QVariantList books;
    // Enough books that the work cannot fit into one 1 ms slice, which the progress count below
    // depends on.
    for (int i = 0; i < 1500; ++i)
        books.append(book(QStringLiteral("b%1").arg(i), QStringLiteral("Book %1").arg(i)));
    const QByteArray data = plist(dumpRoot(books));

    // Built here and not through merge(), because the progress signal has to be connected before
    // the start.
    FriendLibraryMerge merging(*friendShelf, data, FriendLibraryMerge::Form::PropertyList);
    merging.setSliceMs(1);
    int slices = 0;
    QObject::connect(&merging, &FriendLibraryMerge::progressed, [&slices] { ++slices; });
    merging.start();
    ASSERT_TRUE(eventually([&] { return merging.isFinished(); }, 120000));
    EXPECT_TRUE(merging.outcome().merged);
    EXPECT_GT(slices, 1);
    EXPECT_EQ(copies().size(), 1500);

    // Cancelled half way: a half-merged library is not kept.
    books.removeLast();
    FriendLibraryMerge cancelled(*friendShelf, plist(dumpRoot(books)), FriendLibraryMerge::Form::PropertyList);
    cancelled.setSliceMs(1);
    // Cancels from inside the merge's own progress signal, and not before some items are done, so
    // the merge is stopped with work both behind and ahead of it.
    QObject::connect(&cancelled, &FriendLibraryMerge::progressed, &cancelled,
                     [&cancelled](qsizetype done) {
                         if (done > 0)
                             cancelled.cancel();
                     });
    cancelled.start();
    ASSERT_TRUE(eventually([&] { return cancelled.isFinished(); }, 120000));
    EXPECT_TRUE(cancelled.outcome().cancelled);
    // Even the 1500 copies of the completed merge are gone. Cancelling empties the friend's
    // library, unlike a failed merge, which keeps the earlier copies.
    EXPECT_TRUE(friendShelf->ownedMedia().isEmpty());
    EXPECT_FALSE(context->hasChanges());
    expectOwnLibraryIntact();
}

TEST_F(FriendLibraryMergeTest, TheFriendShelfMergesThroughTheInstalledMergeAndIsMergingUntilItEnds)
{
    FriendLibraryMerge::installAsSharedLibraryMerger();
    friendShelf->mergeDatabaseWithReadOnlySharedLibraryData(plist(dumpRoot({book("b1", "Dune")})));
    // Still merging right after the call: the work goes on in the event loop, so a caller cannot
    // expect the copies on return.
    EXPECT_TRUE(friendShelf->isMerging());
    ASSERT_TRUE(eventually([&] { return !friendShelf->isMerging(); }, 60000));
    EXPECT_EQ(titlesOf(friendShelf->ownedMedia()), QStringList{"Dune"});
    // The merger is set on the class, not on this friend, so it is cleared to keep it from
    // reaching tests that run later in the same process.
    QUAbstractFriendShelf::setSharedLibraryMerger({});
}

}  // namespace
