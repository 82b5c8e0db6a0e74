// A large fetch read in parts on other threads answers exactly as the same
// fetch read as one: the same objects, in the same order, with the same
// values and references, objects already in the context kept as they are.

#include "StoreFixture.h"

#include "ManagedObjectModel.h"
#include "PersistentStore.h"
#include "SqliteDatabase.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include <gtest/gtest.h>

namespace {

class ReadInParts : public ObjectStore {
protected:
    void TearDown() override { PersistentStore::setPartedReading({}); }

    // Things with keys 1 to 60, a third of them movies, most on the shelf
    // "Main"; a run of keys across two part boundaries and every seventh
    // one deleted, so parts begin and end at gaps and one holds a single
    // row.
    void fillLibrary()
    {
        ManagedObject* main = shelf(QStringLiteral("Main"));
        ManagedObject* side = shelf(QStringLiteral("Side"));
        std::vector<ManagedObject*> things;
        for (int i = 1; i <= 60; ++i) {
            ManagedObject* thing = insert(i % 3 == 0 ? QStringLiteral("Movie") : QStringLiteral("Book"),
                                          QStringLiteral("T%1").arg(i, 2, 10, QLatin1Char('0')));
            if (i % 3 != 0)
                thing->setValueForKey(i * 10, QStringLiteral("pages"));
            if (i % 11 != 0)
                thing->setToOne(i % 4 == 0 ? side : main, QStringLiteral("shelf"));
            things.push_back(thing);
        }
        save();
        for (int i = 1; i <= 60; ++i) {
            if ((i >= 23 && i <= 26) || i % 7 == 0)
                context->deleteObject(things[size_t(i - 1)]);
        }
        save();
        open();
    }

    // Reads of a few rows come in parts, or no read does (`mostParts` 1);
    // the library is opened again with it.
    void splitReads(qint64 leastRowsPerPart, int mostParts)
    {
        PersistentStore::PartedReading reading;
        reading.leastRowsPerPart = leastRowsPerPart;
        reading.mostParts = mostParts;
        PersistentStore::setPartedReading(reading);
        open();
    }

    ManagedObject* shelfNamed(const QString& name)
    {
        const QList<ManagedObject*> shelves = fetch(
            QStringLiteral("Shelf"), Predicate::compare(QStringLiteral("name"), Predicate::Operator::EqualTo, name));
        return shelves.value(0);
    }

    // What the context held before the fetch, by name.
    using Held = std::map<const ManagedObject*, QString>;
    struct Case {
        const char* name;
        QString entity;
        std::function<Predicate()> predicate;
        std::function<Held()> setUp;
        bool inParts;  // whether the split is worth it
    };

    // The fetch's answer, a line per object, after a fresh open with the
    // case's objects in the context.
    QStringList answer(const Case& test, bool splitting)
    {
        splitReads(4, splitting ? 5 : 1);
        const Held held = test.setUp ? test.setUp() : Held();
        FetchRequest request(test.entity);
        if (test.predicate)
            request.setPredicate(test.predicate());
        const PersistentStore* store = coordinator->persistentStore();
        const qint64 before = store->partedReadCount();
        Error error;
        const QList<ManagedObject*> objects = context->executeFetchRequest(request, &error);
        EXPECT_FALSE(error) << error.toString().toStdString();
        EXPECT_EQ(store->partedReadCount() - before, splitting && test.inParts ? 1 : 0);
        QStringList lines;
        for (const ManagedObject* object : objects) {
            // Before any value is read: reading one fills a fault.
            const bool fault = object->isFault();
            const auto found = held.find(object);
            const ManagedObject* shelf = object->toOne(QStringLiteral("shelf"));
            lines.append(QStringList{object->objectID().uriString(), found == held.end() ? QString() : found->second,
                                     object->valueForKey(QStringLiteral("title")).toString(),
                                     object->valueForKey(QStringLiteral("pages")).toString(),
                                     shelf ? shelf->valueForKey(QStringLiteral("name")).toString() : QStringLiteral("-"),
                                     fault ? QStringLiteral("fault") : QString()}
                             .join(u'|'));
        }
        return lines;
    }
};

TEST_F(ReadInParts, answersAsOneRead)
{
    fillLibrary();
    using Op = Predicate::Operator;
    const auto changedInContext = [this] {
        ManagedObjectContext& context = *this->context;
        // Listed before anything changes, so that the store alone answers.
        const QList<ManagedObjectID> ids = context.fetchObjectIDs(FetchRequest(QStringLiteral("Thing")));
        const auto loaded = [&](qsizetype index) { return context.existingObjectWithID(ids.at(index)); };
        Held held;
        held[context.objectWithID(ids.at(0))] = QStringLiteral("fault");
        held[context.objectWithID(ids.at(12))] = QStringLiteral("fault after a gap");
        ManagedObject* changed = loaded(3);
        changed->setValueForKey(QStringLiteral("changed"), QStringLiteral("title"));
        held[changed] = QStringLiteral("changed");
        held[loaded(5)] = QStringLiteral("loaded");
        ManagedObject* moved = loaded(ids.size() - 2);
        moved->setToOne(shelfNamed(QStringLiteral("Side")), QStringLiteral("shelf"));
        held[moved] = QStringLiteral("moved");
        context.deleteObject(loaded(8));
        ManagedObject* inserted = insert(QStringLiteral("Book"), QStringLiteral("unsaved"));
        inserted->setToOne(shelfNamed(QStringLiteral("Main")), QStringLiteral("shelf"));
        held[inserted] = QStringLiteral("inserted");
        return held;
    };
    const auto onMain = [this] {
        return Predicate::compare(QStringLiteral("shelf"), Op::EqualTo,
                                  KeyValueCoding::variantForObject(shelfNamed(QStringLiteral("Main"))));
    };
    const std::vector<Case> cases = {
        {"every thing as stored", QStringLiteral("Thing"), {}, {}, true},
        {"every thing, some in the context and changed", QStringLiteral("Thing"), {}, changedInContext, true},
        {"books only", QStringLiteral("Book"), {}, changedInContext, true},
        {"a condition no index answers", QStringLiteral("Thing"),
         [] { return Predicate::compare(QStringLiteral("title"), Op::BeginsWith, QStringLiteral("T")); },
         changedInContext, true},
        {"a related object most rows name, through its index", QStringLiteral("Thing"), onMain, changedInContext, false},
        {"an index finds a few rows", QStringLiteral("Thing"),
         [] { return Predicate::compare(QStringLiteral("uuidString"), Op::EqualTo, QStringLiteral("x")); },
         {}, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const QStringList asOne = answer(test, false);
        const QStringList inParts = answer(test, true);
        EXPECT_EQ(inParts.join(u'\n').toStdString(), asOne.join(u'\n').toStdString());
        if (test.setUp && test.entity == QStringLiteral("Thing") && !test.predicate) {
            // The context's own objects came back as they were.
            for (const char* line : {"|changed|changed|", "|inserted|unsaved|", "|loaded|", "|moved|"})
                EXPECT_EQ(inParts.filter(QString::fromLatin1(line)).size(), 1) << line;
        }
    }
}

// Left as it comes, a large read comes in parts on any machine, two cores
// included: the parts of the window's read of a large library make the
// search index's texts too, which otherwise a second read makes.
TEST_F(ReadInParts, aLargeReadComesInPartsWhateverTheMachine)
{
    PersistentStore::setPartedReading({});
    const PersistentStore::PartedReading reading = PersistentStore::partedReading();
    EXPECT_TRUE(PersistentStore::mayReadInParts(2 * reading.leastRowsPerPart));
    EXPECT_FALSE(PersistentStore::mayReadInParts(2 * reading.leastRowsPerPart - 1));
}

TEST_F(ReadInParts, readsTheRowsOfEveryPartOnce)
{
    fillLibrary();
    // Parts of two keys each: several of them empty or of one row.
    splitReads(2, 30);
    const QList<ManagedObject*> things = fetch(QStringLiteral("Thing"));
    qint64 previous = 0;
    for (const ManagedObject* object : things) {
        EXPECT_LT(previous, object->objectID().primaryKey());
        previous = object->objectID().primaryKey();
    }
    EXPECT_EQ(things.size(), 48);
    EXPECT_EQ(coordinator->persistentStore()->partedReadCount(), 1);
}

// Records what a context's reads in parts tell it; each part's objects
// apart, as the parts' threads tell them side by side.
class RecordingObserver : public ManagedObjectContext::ReadInPartsObserver {
public:
    explicit RecordingObserver(bool wanted) : wanted_(wanted) { }

    bool beginRead(const QList<const EntityDescription*>& entities, int parts) override
    {
        ++begun;
        readEntities = entities;
        partObjects.assign(size_t(parts), {});
        return wanted_;
    }
    void readObject(int part, const ManagedObject* object) noexcept override
    {
        partObjects[size_t(part)].push_back(object);
        // A fault would be fired from the part's thread.
        if (object->isFault())
            faultsTold.fetch_add(1);
    }
    void endRead(bool read) override { ended.push_back(read); }

    int begun = 0;
    QList<const EntityDescription*> readEntities;
    std::vector<std::vector<const ManagedObject*>> partObjects;
    std::vector<bool> ended;
    std::atomic<int> faultsTold = 0;

private:
    bool wanted_;
};

// An observer that asks for a read's objects is told every one of them
// once, by the part that read it, keys rising within a part, faults the
// read filled included and filled already; one that does not ask is told
// none; a read made as one tells nothing.
TEST_F(ReadInParts, anObserverIsToldEveryObjectOfTheReadOnce)
{
    fillLibrary();
    const struct {
        const char* name;
        int mostParts;
        bool wanted;
        std::function<Predicate()> predicate;
    } cases[] = {
        {"every thing, told", 5, true, {}},
        {"some things, told", 5, true,
         [] { return Predicate::compare(QStringLiteral("title"), Predicate::Operator::BeginsWith, QStringLiteral("T1")); }},
        {"not asked for", 5, false, {}},
        {"read as one", 1, true, {}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        splitReads(4, test.mostParts);
        // Faults of a few things, filled by the read.
        const QList<ManagedObjectID> ids = context->fetchObjectIDs(FetchRequest(QStringLiteral("Thing")));
        for (const qsizetype held : {qsizetype(0), ids.size() / 2, ids.size() - 1})
            EXPECT_TRUE(context->objectWithID(ids.at(held))->isFault());
        auto observer = std::make_shared<RecordingObserver>(test.wanted);
        context->setReadInPartsObserver(observer);
        FetchRequest request(QStringLiteral("Thing"));
        if (test.predicate)
            request.setPredicate(test.predicate());
        const QList<ManagedObject*> things = context->executeFetchRequest(request);
        EXPECT_FALSE(things.isEmpty());
        if (test.mostParts < 2) {
            EXPECT_EQ(observer->begun, 0);
            EXPECT_TRUE(observer->ended.empty());
            continue;
        }
        EXPECT_EQ(observer->begun, 1);
        EXPECT_EQ(observer->readEntities.size(), 3);
        if (!test.wanted) {
            EXPECT_TRUE(observer->ended.empty());
            for (const auto& objects : observer->partObjects)
                EXPECT_TRUE(objects.empty());
            continue;
        }
        EXPECT_EQ(observer->ended, std::vector<bool>{true});
        EXPECT_GE(observer->partObjects.size(), 2U);
        std::set<const ManagedObject*> told;
        for (const auto& objects : observer->partObjects) {
            qint64 previous = 0;
            for (const ManagedObject* object : objects) {
                EXPECT_LT(previous, object->objectID().primaryKey());
                previous = object->objectID().primaryKey();
                EXPECT_TRUE(told.insert(object).second);
            }
        }
        EXPECT_EQ(told, std::set<const ManagedObject*>(things.cbegin(), things.cend()));
        EXPECT_EQ(observer->faultsTold.load(), 0);
        // Replaced, the observer is told nothing more.
        context->setReadInPartsObserver(nullptr);
        context->reset();
        EXPECT_FALSE(context->executeFetchRequest(request).isEmpty());
        EXPECT_EQ(observer->begun, 1);
    }
}

TEST_F(ReadInParts, anotherWriterHavingTheFileLeavesTheReadWhole)
{
    fillLibrary();
    splitReads(4, 5);
    // Another program in the middle of a write: the parts could not be
    // sure to see one state, so the rows are read as one.
    SqliteDatabase writer;
    ASSERT_TRUE(writer.open(path, {}));
    ASSERT_TRUE(writer.exec(QStringLiteral("BEGIN IMMEDIATE")));
    const QList<ManagedObject*> things = fetch(QStringLiteral("Thing"));
    EXPECT_EQ(things.size(), 48);
    EXPECT_EQ(coordinator->persistentStore()->partedReadCount(), 0);
    writer.exec(QStringLiteral("ROLLBACK"));
    // Once it is done, the next large read comes in parts again.
    context->reset();
    EXPECT_EQ(fetch(QStringLiteral("Thing")).size(), 48);
    EXPECT_EQ(coordinator->persistentStore()->partedReadCount(), 1);
}

}  // namespace
