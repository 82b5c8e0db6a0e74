/*
 * Checks that a smart shelf shows the items its query selects and keeps up as items are inserted,
 * edited, moved or deleted. Each test starts from a new library file with three items, makes
 * shelves through the fixture, changes the context and compares item titles. Membership is
 * expected to follow once pending changes are processed, without a save. Other tests take the
 * query through its stored text, a reopened file, a copy and an attribute record, and check which
 * root shelves a smart shelf draws from.
 */
#include "ShelfTestSupport.h"

#include "ArrayController.h"
#include "PredicateArchive.h"
#include "QUBonjourShelvesHeaderShelf.h"
#include "QUSmartShelf.h"
#include "QUiTunesShelvesHeaderShelf.h"

#include <QFile>

#include <functional>

using namespace shelftest;

namespace {

// Gives every test the same three items and finds them again by title. The pointers in items
// belong to the context that was open when they were added, so tests that reopen the file fetch
// their shelves anew.
class SmartShelfTest : public ShelfFixture {
protected:
    void SetUp() override
    {
        ShelfFixture::SetUp();
        fresh();
    }

    // A new library file with three items.
    void fresh()
    {
        // The store has to be closed before its files go. SQLite's write-ahead log and
        // shared-memory files are removed with the main file, so that nothing from the earlier
        // library reaches the new one. Clearing items then drops pointers into the closed context.
        close();
        for (const char* suffix : {"", "-wal", "-shm"})
            QFile::remove(path + QLatin1String(suffix));
        reopen();
        items.clear();
        addItem("Dune", QUBookMediumType, 5);
        addItem("Alien", QUMovieMediumType, 3);
        addItem("Emma", QUBookMediumType, 2);
        save();
        endEvent();
    }

    // The title is the key in items, so a second item with the same title would replace the first
    // there. Nothing is saved or processed here; the caller decides when the insert takes effect.
    QUMedia* addItem(const QString& title, const QString& type, int rating, ManagedObject* root = nullptr)
    {
        QUMedia* item = medium(title, type, root);
        item->setValueForKey(rating, QUMediaRatingAttributeKey);
        items.insert(title, item);
        return item;
    }

    // A refused query is recorded as a test failure but the shelf is still returned, since a fatal
    // assertion cannot be used in a function that returns a value.
    QUSmartShelf* smartShelf(const Predicate& predicate, const QString& name = QStringLiteral("Smart"))
    {
        auto* shelf = QUShelf::newShelfInRootShelf<QUSmartShelf>(library());
        shelf->setName(name);
        Error error;
        EXPECT_TRUE(shelf->setMediaPredicate(predicate, &error)) << error.toString().toStdString();
        return shelf;
    }

    QHash<QString, QUMedia*> items;
};

// Of the three starting items, books selects Dune and Emma. The rating query below selects Dune
// alone, as 5 reaches the limit of 4 and the ratings 3 and 2 do not.
const Predicate books = Predicate::compare(QStringLiteral("type"), Predicate::Operator::EqualTo, QUBookMediumType);
const Predicate liked = Predicate::compare(QUMediaRatingAttributeKey, Predicate::Operator::GreaterThanOrEqualTo, 4);

TEST_F(SmartShelfTest, MembershipFollowsInsertsEditsAndDeletes)
{
    using Change = std::function<void()>;
    struct Case {
        const char* name;
        Predicate predicate;
        QStringList before;
        Change change;
        QStringList after;
        // Whether the shelf's items were announced as changed.
        bool announced;
    };
    // The changes look up items by title only when they run, so they find the objects made by that
    // case's own call to fresh(), not those present when the table is built.
    const QList<Case> cases = {
        {"matching insert",
         books,
         {"Dune", "Emma"},
         [this] { addItem("Solaris", QUBookMediumType, 1); },
         {"Dune", "Emma", "Solaris"},
         true},
        {"insert that does not match",
         books,
         {"Dune", "Emma"},
         [this] { addItem("Heat", QUMovieMediumType, 5); },
         {"Dune", "Emma"},
         false},
        {"edit that starts matching",
         liked,
         {"Dune"},
         [this] { items["Emma"]->setValueForKey(5, QUMediaRatingAttributeKey); },
         {"Dune", "Emma"},
         true},
        {"edit that stops matching",
         liked,
         {"Dune"},
         [this] { items["Dune"]->setValueForKey(1, QUMediaRatingAttributeKey); },
         {},
         true},
        {"type edit joins",
         books,
         {"Dune", "Emma"},
         [this] { items["Alien"]->setValueForKey(QUBookMediumType, QStringLiteral("type")); },
         {"Alien", "Dune", "Emma"},
         true},
        {"unrelated edit of a member",
         books,
         {"Dune", "Emma"},
         [this] { items["Dune"]->setValueForKey(QStringLiteral("signed copy"), QUMediaNotesAttributeKey); },
         {"Dune", "Emma"},
         false},
        {"delete of a non-member",
         books,
         {"Dune", "Emma"},
         [this] { context->deleteObject(items["Alien"]); },
         {"Dune", "Emma"},
         false},
        {"delete of a member",
         books,
         {"Dune", "Emma"},
         [this] { context->deleteObject(items["Emma"]); },
         {"Dune"},
         true},
        {"member moved to another root shelf",
         books,
         {"Dune", "Emma"},
         [this] {
             // Dune is still a book after this; it leaves only because its root shelf is no longer
             // the library.
             auto* other = QUBonjourShelvesHeaderShelf::makeInManagedObjectContext(context.get());
             items["Dune"]->setToOne(other, QUShelfRootShelfRelationshipKey);
         },
         {"Emma"},
         true},
        {"compound query",
         Predicate::andPredicate({books, liked}),
         {"Dune"},
         [this] {
             // Both edits fall into one round of pending changes. Emma rises from 2 to 4, which
             // just meets the limit, while Dune keeps its rating of 5 but stops being a book, so
             // the two swap places.
             items["Emma"]->setValueForKey(4, QUMediaRatingAttributeKey);
             items["Dune"]->setValueForKey(QUMovieMediumType, QStringLiteral("type"));
         },
         {"Emma"},
         true},
        {"no query shows every item of the library",
         Predicate(),
         {"Alien", "Dune", "Emma"},
         [this] { addItem("Heat", QUMovieMediumType, 5); },
         {"Alien", "Dune", "Emma", "Heat"},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting over keeps one case's edits and shelf from affecting the next.
        fresh();
        QUSmartShelf* shelf = smartShelf(c.predicate);
        save();
        EXPECT_EQ(titles(shelf->media()), c.before);
        int announcements = 0;
        const ManagedObject::ObserverId observer =
            shelf->addObserver(QUShelfMediaRelationshipKey, [&](ManagedObject*, const QString&) { ++announcements; });
        // Taken after the first reading of media(), so arranging the shelf initially is not
        // counted against the change.
        const quint64 rearrangements = shelf->rearrangementCount();
        c.change();
        // Lets the shelf take in the change; nothing has been saved at this point.
        context->processPendingChanges();
        EXPECT_EQ(titles(shelf->media()), c.after);
        // Only whether observers were told matters, not how many times.
        EXPECT_EQ(announcements > 0, c.announced);
        // Each change places or takes out the items it touches; none makes
        // the shelf filter every item of the library again.
        EXPECT_EQ(shelf->rearrangementCount(), rearrangements);
        // The observer refers to a counter that ends with this pass of the loop, so it must not
        // outlive it.
        shelf->removeObserver(observer);
    }
}

TEST_F(SmartShelfTest, QuerySurvivesArchivingAndReopeningAndIsAKeyedArchive)
{
    // Dune matches as a book rated 5, and Alien because its title contains "ali" once case is
    // ignored. Emma, a book rated 2, matches neither branch.
    const Predicate query = Predicate::orPredicate(
        {Predicate::andPredicate({books, liked}),
         Predicate::compare(QStringLiteral("title"), Predicate::Operator::Contains, QStringLiteral("ALI"),
                            Predicate::CaseInsensitive | Predicate::DiacriticInsensitive)});
    QUSmartShelf* shelf = smartShelf(books, QStringLiteral("Picks"));
    save();
    // Ends the event that made the shelf, so the query change below belongs to an undo step of its
    // own.
    endEvent();
    // The step the editing sheet registers takes the name.
    document.undo->registerUndo(this, [] {});
    ASSERT_TRUE(shelf->setMediaPredicate(query));
    EXPECT_EQ(document.undo->undoActionName(), QStringLiteral("Smart Shelf Edit"));
    endEvent();
    EXPECT_EQ(shelf->mediaPredicate(), query);
    EXPECT_EQ(titles(shelf->media()), (QStringList{"Alien", "Dune"}));
    save();

    reopen();
    // value(0) gives null for an empty list, so a shelf that was not stored fails the next check
    // instead of crashing.
    auto* again = fetchAllOf<QUSmartShelf>(QUSmartShelfEntityName).value(0);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->mediaPredicate(), query);
    EXPECT_EQ(again->valueForKey(QUSmartShelfMediaPredicateKey).value<Predicate>(), query);
    EXPECT_EQ(titles(again->media()), (QStringList{"Alien", "Dune"}));

    // Python's plistlib reads the text as an XML property list: a keyed
    // archive whose one top-level key is "predicate".
    const QString file = home.filePath(QStringLiteral("predicate.plist"));
    ASSERT_TRUE(testsupport::writeFile(file, again->predicateString().toUtf8()));
    // The script rereads the file from the start after looking at its head, and asks for the XML
    // format, so a binary property list would make it fail with a non-zero exit code.
    const testsupport::ProcessResult judged = testsupport::run(
        testsupport::debianPython(),
        {QStringLiteral("-c"),
         QStringLiteral("import plistlib, sys\n"
                        "with open(sys.argv[1], 'rb') as f:\n"
                        "    head = f.read(64)\n"
                        "    f.seek(0)\n"
                        "    archive = plistlib.load(f, fmt=plistlib.FMT_XML)\n"
                        "print(head.startswith(b'<?xml'), sorted(archive['$top']), '$objects' in archive)\n"),
         file});
    ASSERT_EQ(judged.exitCode, 0) << judged.standardError.toStdString();
    EXPECT_EQ(judged.standardOutput.trimmed(), QByteArray("True ['predicate'] True"));
}

TEST_F(SmartShelfTest, ChangingTheQueryRearrangesAndUnreadableTextShowsNothingButIsKept)
{
    QUSmartShelf* shelf = smartShelf(books);
    EXPECT_EQ(titles(shelf->media()), (QStringList{"Dune", "Emma"}));
    shelf->setMediaPredicate(liked);
    EXPECT_EQ(titles(shelf->media()), (QStringList{"Dune"}));
    // A null text means no query, which shows all three items. Unreadable text, set further down,
    // must instead show none.
    shelf->setPredicateString(QString());
    EXPECT_TRUE(shelf->mediaPredicate().isNull());
    EXPECT_EQ(titles(shelf->media()), (QStringList{"Alien", "Dune", "Emma"}));

    // Has to exist before the broken text is set, or the warning could be missed.
    WarningCapture warnings;
    const QString broken = QStringLiteral("<?xml version=\"1.0\"?><plist><dict><key>$top</key>");
    shelf->setPredicateString(broken);
    EXPECT_TRUE(shelf->media().isEmpty());
    EXPECT_FALSE(shelf->hasReadableMediaPredicate());
    EXPECT_TRUE(warnings.contains(QStringLiteral("cannot be read")));
    // The copy takes over the text as it stands, although no query can be read from it. Both
    // shelves are then saved, and the loop after reopening checks each one.
    QUSmartShelf* copy = shelf->copy();
    EXPECT_EQ(copy->predicateString(), broken);
    save();
    reopen();
    for (const QUSmartShelf* stored : fetchAllOf<QUSmartShelf>(QUSmartShelfEntityName))
        EXPECT_EQ(stored->predicateString(), broken);

    // A query the archive cannot hold leaves the stored one alone.
    auto* again = fetchAllOf<QUSmartShelf>(QUSmartShelfEntityName).value(0);
    // Replaces the broken text with a readable query, giving the refused one below something to
    // leave intact.
    again->setMediaPredicate(books);
    Error error;
    EXPECT_FALSE(again->setMediaPredicate(Predicate::entityTest(QUMediumEntityName), &error));
    EXPECT_TRUE(error);
    EXPECT_EQ(again->mediaPredicate(), books);
}

TEST_F(SmartShelfTest, RecordAndCopyCarryTheQueryNotItsText)
{
    QUSmartShelf* shelf = smartShelf(liked, QStringLiteral("Liked"));
    save();
    // The record holds the query as a Predicate value under the media predicate key and leaves out
    // the archive text.
    const QVariantMap record = shelf->attributeDictionary();
    EXPECT_EQ(record.value(QStringLiteral("name")).toString(), QStringLiteral("Liked"));
    EXPECT_EQ(record.value(QUSmartShelfMediaPredicateKey).value<Predicate>(), liked);
    EXPECT_FALSE(record.contains(QUSmartShelfPredicateStringAttributeKey));

    QUSmartShelf* copy = shelf->copy();
    EXPECT_EQ(copy->name(), QStringLiteral("Liked"));
    EXPECT_EQ(copy->mediaPredicate(), liked);
    EXPECT_EQ(copy->rootShelf(), shelf->rootShelf());

    // Both shelves are gone before the record is used, so the shelf made from it can owe its query
    // only to the record, which is a separate value.
    context->deleteObject(shelf);
    context->deleteObject(copy);
    save();
    endEvent();
    auto* back = dynamic_cast<QUSmartShelf*>(
        QUShelf::insertManagedObjectWithAttributeDictionary(entity(QUSmartShelfEntityName), record, &document));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->mediaPredicate(), liked);
    EXPECT_EQ(titles(back->media()), (QStringList{"Dune"}));
}

TEST_F(SmartShelfTest, TheUsersSmartShelvesAlsoCoverMirroredMusicPlayerItems)
{
    auto* header =
        QURootShelfManagedObject::loadOrMakeInManagedObjectContext<QUiTunesShelvesHeaderShelf>(context.get());
    // Both new items are rated 5 and meet the query; only the root shelf tells them apart, and the
    // one under the Bonjour header stays out.
    addItem("Mirrored", QUiTunesAlbumMediumType, 5, header);
    addItem("Not mine", QUBookMediumType, 5, QUBonjourShelvesHeaderShelf::makeInManagedObjectContext(context.get()));
    save();
    QUSmartShelf* shelf = smartShelf(liked);
    EXPECT_EQ(titles(shelf->media()), (QStringList{"Dune", "Mirrored"}));
}

TEST_F(SmartShelfTest, ASmartShelfTakesInTheMusicPlayerItemsOnceTheirHeaderIsMade)
{
    QUSmartShelf* shelf = smartShelf(liked);
    // Read before the header exists, so the shelf is already arranged when the new root and its
    // items arrive.
    EXPECT_EQ(titles(shelf->media()), QStringList{"Dune"});
    auto* header =
        QURootShelfManagedObject::loadOrMakeInManagedObjectContext<QUiTunesShelvesHeaderShelf>(context.get());
    addItem("Mirrored", QUiTunesAlbumMediumType, 5, header);
    context->processPendingChanges();
    EXPECT_EQ(titles(shelf->media()), (QStringList{"Dune", "Mirrored"}));
    // A rating of 4 just meets the limit and joins, while 1 stays out. This second round shows
    // that the shelf goes on following the header after first taking it in.
    addItem("Mirrored later", QUiTunesAlbumMediumType, 4, header);
    addItem("Mirrored, disliked", QUiTunesAlbumMediumType, 1, header);
    context->processPendingChanges();
    EXPECT_EQ(titles(shelf->media()), (QStringList{"Dune", "Mirrored", "Mirrored later"}));
}

}  // namespace
