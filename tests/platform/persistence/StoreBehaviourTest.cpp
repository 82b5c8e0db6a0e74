/*
 * Exercises managed objects through a real store: derived keys and their observers, the lifecycle
 * hooks of a registered class, and predicates answered by fetches and in memory. Tests change the
 * model first, then insert objects, and where stored state matters they save, reopen and fetch
 * again. Pointers are fetched anew after a reopen instead of being carried over. RecordingBook
 * collects its events in one static list shared by its instances, so a test clears it before the
 * part it wants to check.
 */
#include "StoreFixture.h"

#include "EntityDescription.h"
#include "ManagedObjectModel.h"

#include <QCoreApplication>
#include <QDateTime>

namespace {

// A class standing for Book that records its lifecycle and stamps its
// modification date as the library's objects do.
class RecordingBook : public ManagedObject {
public:
    // Static, because the objects are made by a factory or a fetch and the test has no other place
    // to collect from. It outlives a test, so clear it before relying on its content.
    static inline QStringList events;

    void awakeFromInsert() override { events.append(QStringLiteral("insert ") + title()); }
    void awakeFromFetch() override
    {
        events.append(QStringLiteral("fetch ") + title());
        // Fills the date only when it is missing. Going through setValueForKey marks the object as
        // changed, so a plain fetch can leave the context with something to save.
        if (!valueForKey(QStringLiteral("lastModificationDate")).isValid())
            setValueForKey(QDateTime::currentDateTimeUtc(), QStringLiteral("lastModificationDate"));
    }
    void willSave() override
    {
        events.append(QStringLiteral("willSave ") + title());
        // The primitive setter keeps this write from counting as a new change, which would leave
        // the object changed after its own save. The fixed time, 1000 ms after the epoch, lets a
        // test compare the date exactly. A deleted object is left alone.
        if (!isDeleted())
            setPrimitiveValueForKey(QDateTime::fromMSecsSinceEpoch(1000, Qt::UTC),
                                    QStringLiteral("lastModificationDate"));
    }
    void didSave() override { events.append(QStringLiteral("didSave ") + title()); }
    void willTurnIntoFault() override { events.append(QStringLiteral("fault ") + title()); }

private:
    QString title() const { return primitiveValueForKey(QStringLiteral("title")).toString(); }
};

}  // namespace

using ObjectStoreBehaviour = ObjectStore;

// The label reads a key of its own and one across a relationship, and shout reads label, so a
// change has to travel through two levels of derived keys to reach both observers.
TEST_F(ObjectStoreBehaviour, derivedKeysCustomSettersAndTheirObservers)
{
    EntityDescription* thing = model->entityNamed(QStringLiteral("Thing"));
    // Declared on Thing and used below on a Book, which inherits it. The function computes the
    // value; the list of keys after it says which changes make observers of label hear about it,
    // so the two must name the same keys.
    thing->addDerivedKey(QStringLiteral("label"),
                         [](const ManagedObject& object) {
                             return QVariant(object.valueForKey(QStringLiteral("title")).toString()
                                             + QStringLiteral(" @ ")
                                             + object.valueForKeyPath(QStringLiteral("shelf.name")).toString());
                         },
                         {QStringLiteral("title"), QStringLiteral("shelf.name")});
    thing->setCustomSetter(QStringLiteral("title"), [](ManagedObject& object, const QVariant& value) {
        // Stores the trimmed text through setStoredValueForKey, not through setValueForKey, the
        // call that this setter serves. "  Dune " ends up as "Dune".
        object.setStoredValueForKey(value.toString().trimmed(), QStringLiteral("title"));
    });
    // A derived key of a derived key.
    model->entityNamed(QStringLiteral("Book"))
        ->addDerivedKey(QStringLiteral("shout"),
                        [](const ManagedObject& object) {
                            return object.valueForKey(QStringLiteral("label")).toString().toUpper();
                        },
                        {QStringLiteral("label")});

    ManagedObject* fiction = shelf(QStringLiteral("Fiction"));
    ManagedObject* classics = shelf(QStringLiteral("Classics"));
    ManagedObject* dune = insert(QStringLiteral("Book"), QStringLiteral("  Dune "));
    EXPECT_EQ(dune->valueForKey(QStringLiteral("title")), QStringLiteral("Dune"));
    dune->setToOne(fiction, QStringLiteral("shelf"));
    EXPECT_EQ(dune->valueForKey(QStringLiteral("label")), QStringLiteral("Dune @ Fiction"));
    EXPECT_EQ(dune->valueForKey(QStringLiteral("shout")), QStringLiteral("DUNE @ FICTION"));

    QStringList heard;
    // Reads the value inside the callback, so the expected texts also prove that the new value is
    // already visible when the observer is told.
    const auto id = dune->addObserver(QStringLiteral("label"), [&](ManagedObject* object, const QString& key) {
        heard.append(key + u'=' + object->valueForKey(key).toString());
    });
    // Records the key alone. Its id is not kept, so this observer stays on after the first one is
    // removed.
    dune->addObserver(QStringLiteral("shout"), [&](ManagedObject*, const QString& key) { heard.append(key); });

    struct Step {
        const char* what;
        std::function<void()> change;
        QStringList expected;
    };
    // The steps build on each other and must stay in this order. The second renames Fiction to SF,
    // the third moves Dune to Classics, and the fourth brings it back by adding it to the items of
    // SF; only then can a rename of Classics be expected to go unheard.
    const std::vector<Step> steps = {
        {"own key",
         [&] { dune->setValueForKey(QStringLiteral("Dune II"), QStringLiteral("title")); },
         {QStringLiteral("label=Dune II @ Fiction"), QStringLiteral("shout")}},
        {"key of a related object",
         [&] { fiction->setValueForKey(QStringLiteral("SF"), QStringLiteral("name")); },
         {QStringLiteral("label=Dune II @ SF"), QStringLiteral("shout")}},
        {"the relationship itself",
         [&] { dune->setToOne(classics, QStringLiteral("shelf")); },
         {QStringLiteral("label=Dune II @ Classics"), QStringLiteral("shout")}},
        {"from the other side",
         [&] { fiction->addToMany(dune, QStringLiteral("items")); },
         {QStringLiteral("label=Dune II @ SF"), QStringLiteral("shout")}},
        {"the old shelf no longer counts",
         [&] { classics->setValueForKey(QStringLiteral("Old"), QStringLiteral("name")); },
         {}},
        {"an unrelated key", [&] { dune->setValueForKey(400, QStringLiteral("pages")); }, {}},
    };
    for (const Step& step : steps) {
        heard.clear();
        step.change();
        // Compares the whole list, so a second notification for one change fails as surely as a
        // missing one, and label must be heard before shout.
        EXPECT_EQ(heard, step.expected) << step.what;
    }
    // Removal goes by id and must leave the other observer in place: the next title change is
    // heard as shout alone.
    dune->removeObserver(id);
    heard.clear();
    dune->setValueForKey(QStringLiteral("Dune III"), QStringLiteral("title"));
    EXPECT_EQ(heard, QStringList{QStringLiteral("shout")});

    // Through a to-many relationship: the shelf hears its items' titles.
    model->entityNamed(QStringLiteral("Shelf"))
        ->addDerivedKey(QStringLiteral("contents"),
                        [](const ManagedObject& shelf) {
                            QStringList titles = shelf.valueForKeyPath(QStringLiteral("items.title")).toStringList();
                            // Sorted so that the text does not depend on the order in which the
                            // relationship lists its items.
                            titles.sort();
                            return QVariant(titles.join(u','));
                        },
                        {QStringLiteral("items.title")});
    QStringList shelfHeard;
    fiction->addObserver(QStringLiteral("contents"), [&](ManagedObject* object, const QString& key) {
        shelfHeard.append(object->valueForKey(key).toString());
    });
    dune->setValueForKey(QStringLiteral("Dune IV"), QStringLiteral("title"));
    // Emma is not on a shelf yet, so making her and setting her title must not reach the shelf's
    // observer. Joining the shelf does, once, and gives "Dune IV,Emma".
    ManagedObject* emma = insert(QStringLiteral("Book"), QStringLiteral("Emma"));
    emma->setToOne(fiction, QStringLiteral("shelf"));
    classics->setValueForKey(QStringLiteral("Older"), QStringLiteral("name"));
    EXPECT_EQ(shelfHeard, (QStringList{QStringLiteral("Dune IV"), QStringLiteral("Dune IV,Emma")}));
}

TEST_F(ObjectStoreBehaviour, lifecycleHooksOfARegisteredClass)
{
    RecordingBook::events.clear();
    // Set before the insert, because the factory decides the class of the objects made from then
    // on. It belongs to Book alone: the Movie inserted below must not be a RecordingBook.
    model->entityNamed(QStringLiteral("Book"))->setFactory([] { return new RecordingBook; });
    // Inserted without a title, so awakeFromInsert records "insert " with nothing after it.
    ManagedObject* book = insert(QStringLiteral("Book"));
    EXPECT_NE(dynamic_cast<RecordingBook*>(book), nullptr);
    book->setValueForKey(QStringLiteral("Dune"), QStringLiteral("title"));
    EXPECT_EQ(dynamic_cast<RecordingBook*>(insert(QStringLiteral("Movie"))), nullptr);
    save();
    // willSave's primitive change is saved without making the object changed again.
    EXPECT_FALSE(context->hasChanges());
    EXPECT_EQ(
        RecordingBook::events,
        (QStringList{QStringLiteral("insert "), QStringLiteral("willSave Dune"), QStringLiteral("didSave Dune")}));
    // Clears the date in the database file itself, behind the context's back, so that the next
    // fetch finds a book without one. The rows of a Book are in the table Thing.
    storetest::sqliteShell(path, QStringLiteral("UPDATE Thing SET lastModificationDate = NULL;"));

    RecordingBook::events.clear();
    open();
    // The factory has to be in place before the fetch, or the fetched book would not be a
    // RecordingBook and its hooks would record nothing.
    model->entityNamed(QStringLiteral("Book"))->setFactory([] { return new RecordingBook; });
    const QList<ManagedObject*> books = fetch(QStringLiteral("Book"));
    // The object that awakeFromFetch changed is listed once, not again as a changed object.
    ASSERT_EQ(books.size(), 1);
    ManagedObject* fetched = books.value(0);
    ASSERT_NE(dynamic_cast<RecordingBook*>(fetched), nullptr);
    // awakeFromFetch filled the missing date through the normal setter.
    EXPECT_EQ(context->updatedObjects(), QList<ManagedObject*>{fetched});
    // The save runs willSave, which replaces the current time set by awakeFromFetch with the fixed
    // one; the next check sees 1000 ms.
    save();
    EXPECT_EQ(fetched->valueForKey(QStringLiteral("lastModificationDate")),
              QDateTime::fromMSecsSinceEpoch(1000, Qt::UTC));
    // Turns the object back into a fault, the last event expected. The title is still readable in
    // willTurnIntoFault, as "fault Dune" shows.
    context->refreshObject(fetched, false);
    EXPECT_EQ(RecordingBook::events,
              (QStringList{QStringLiteral("fetch Dune"), QStringLiteral("willSave Dune"),
                           QStringLiteral("didSave Dune"), QStringLiteral("fault Dune")}));
}

// No answers are written out: each predicate is evaluated object by object in memory, and a fetch
// with the same predicate must agree. This is repeated as stored, with pending changes, and after
// those are processed.
TEST_F(ObjectStoreBehaviour, predicatesGiveTheSameAnswersThroughSqlAndInMemory)
{
    ManagedObject* fiction = shelf(QStringLiteral("Fiction"));
    ManagedObject* space = context->insertNewObject(QStringLiteral("Tag"));
    space->setValueForKey(QStringLiteral("Space"), QStringLiteral("name"));
    struct Row {
        const char* title;
        int pages;
        double rating;
        bool read;
        bool onShelf;
        bool tagged;
    };
    // Values are placed where two evaluators could differ: Émile and emma for case and accents,
    // zeros for pages and rating, books with and without shelf or tag, and ratings exactly on both
    // ends of the range used below, Carrie at 2.5 and emma at 4.0.
    const std::vector<Row> rows = {
        {"Dune", 412, 4.5, true, true, true},    {"Émile", 300, 3.0, false, true, false},
        {"emma", 0, 4.0, false, false, true},    {"Carrie", 199, 2.5, true, false, false},
        {"Wall-E", 0, 0.0, false, false, false},
    };
    for (const Row& row : rows) {
        ManagedObject* book = insert(QStringLiteral("Book"), QString::fromUtf8(row.title));
        book->setValueForKey(row.pages, QStringLiteral("pages"));
        book->setValueForKey(row.rating, QStringLiteral("rating"));
        book->setValueForKey(row.read, QStringLiteral("isRead"));
        if (row.onShelf)
            book->setToOne(fiction, QStringLiteral("shelf"));
        if (row.tagged)
            book->addToMany(space, QStringLiteral("tags"));
    }
    // Gets a title and nothing else. With the five books it makes the six Things counted below,
    // and it is the one object the test for Movie can find.
    insert(QStringLiteral("Movie"), QStringLiteral("Alien"));
    save();
    open();
    // Fetched again after the reopen, before the predicates are built: one of them holds this
    // pointer to compare shelves by object.
    fiction = fetch(QStringLiteral("Shelf")).value(0);
    ASSERT_TRUE(fiction);

    using Op = Predicate::Operator;
    const int ci = Predicate::CaseInsensitive | Predicate::DiacriticInsensitive;
    const std::vector<Predicate> predicates = {
        Predicate::compare(QStringLiteral("title"), Op::BeginsWith, QStringLiteral("e"), ci),
        Predicate::compare(QStringLiteral("title"), Op::Contains, QStringLiteral("a")),
        Predicate::compare(QStringLiteral("pages"), Op::GreaterThan, 250),
        Predicate::compare(QStringLiteral("rating"), Op::Between, QVariantList{2.5, 4.0}),
        Predicate::compare(QStringLiteral("isRead"), Op::EqualTo, true),
        Predicate::compare(QStringLiteral("shelf.name"), Op::EqualTo, QStringLiteral("Fiction")),
        Predicate::compare(QStringLiteral("tags.name"), Op::EqualTo, QStringLiteral("space"), ci),
        Predicate::orPredicate(
            {Predicate::compare(QStringLiteral("pages"), Op::EqualTo, 0),
             Predicate::notPredicate(Predicate::compare(QStringLiteral("isRead"), Op::EqualTo, true))}),
        Predicate::entityTest(QStringLiteral("Movie")),
        Predicate::compare(QStringLiteral("shelf"), Op::EqualTo, QVariant::fromValue<KeyValueCoding*>(fiction)),
        Predicate::compare(QStringLiteral("shelf"), Op::EqualTo, QVariant()),
    };
    const auto expectSameAnswers = [&](const char* phase) {
        SCOPED_TRACE(phase);
        // Fetched anew in each phase, so that inserted objects join the in-memory side and deleted
        // ones leave it.
        const QList<ManagedObject*> everything = fetch(QStringLiteral("Thing"));
        for (const Predicate& predicate : predicates) {
            QStringList inMemory;
            for (ManagedObject* object : everything) {
                if (predicate.evaluate(object))
                    inMemory.append(object->valueForKey(QStringLiteral("title")).toString());
            }
            inMemory.sort();
            FetchRequest request(QStringLiteral("Thing"));
            request.setPredicate(predicate);
            EXPECT_EQ(titles(context->executeFetchRequest(request)), inMemory) << predicate.description().toStdString();
            // The count is asked for separately, so it is held to the same answer as the list.
            EXPECT_EQ(context->countForFetchRequest(request), inMemory.size()) << predicate.description().toStdString();
        }
    };
    // Without this, empty results on both sides would agree and the comparison would prove
    // nothing.
    ASSERT_EQ(fetch(QStringLiteral("Thing")).size(), 6);
    expectSameAnswers("as stored");

    // Unsaved changes: the stored rows no longer tell the whole truth, for
    // the changed objects themselves or, through a related object, for
    // unchanged ones.
    const auto book = [&](const char* title) {
        // Finds a book by its current title and gives a null pointer if there is none. Once Dune
        // is renamed to Arrakis below, asking for "Dune" no longer finds it.
        return fetch(QStringLiteral("Book"),
                     Predicate::compare(QStringLiteral("title"), Op::EqualTo, QString::fromUtf8(title)))
            .value(0);
    };
    // First only a related object of one predicate, not of the others.
    fetch(QStringLiteral("Tag")).value(0)->setValueForKey(QStringLiteral("Cosmos"), QStringLiteral("name"));
    // The books themselves are unchanged, yet Dune and emma must stop matching the tag predicate,
    // as their tag is now called Cosmos.
    expectSameAnswers("with a tag renamed");
    // Renaming the shelf changes the answer on shelf.name for books that were not touched. The
    // changes after it cover an attribute, a relationship set and one cleared, a deletion and an
    // insertion.
    fiction->setValueForKey(QStringLiteral("Classics"), QStringLiteral("name"));
    book("Dune")->setValueForKey(QStringLiteral("Arrakis"), QStringLiteral("title"));
    book("Carrie")->setToOne(fiction, QStringLiteral("shelf"));
    book("Émile")->setToOne(nullptr, QStringLiteral("shelf"));
    book("Wall-E")->setValueForKey(true, QStringLiteral("isRead"));
    // The row of emma is still in the database, so a fetch has to leave her out; Emerald, inserted
    // next, has no row yet and has to be found.
    context->deleteObject(book("emma"));
    insert(QStringLiteral("Book"), QStringLiteral("Emerald"))->setToOne(fiction, QStringLiteral("shelf"));
    ASSERT_TRUE(context->hasChanges());
    expectSameAnswers("with unsaved changes");
    // Processing the pending changes saves nothing, so the answers must still agree.
    context->processPendingChanges();
    expectSameAnswers("with changes processed");
}
