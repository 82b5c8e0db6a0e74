/*
 * Builds the same data in two forms and answers predicates from either, so that the answers can be
 * compared. The constructor draws every key from a single counter, records it for the object in
 * keys_ and inserts the matching row under that number, which is how a constant object finds its
 * row. namesInMemory evaluates the predicate on the objects, while namesThroughSql has it
 * translated with the fixture itself as resolver and runs the SQL. The resolver methods at the end
 * spell out the tables' columns and joins, so a change to a table must be made there too.
 */
#include "PredicateFixture.h"

#include "Predicate.h"
#include "PredicateSqlTranslator.h"

#include <QTimeZone>

#include <algorithm>
#include <stdexcept>

namespace {

// Runs one statement that gives no rows. A statement that does not compile, or whose first step
// ends in anything but Done, throws and so stops the construction of the fixture.
void exec(SqliteDatabase& db, const QString& sql, const QVariantList& values = {})
{
    SqliteStatement statement = db.prepare(sql);
    if (!statement)
        throw std::runtime_error(db.lastError().toString().toStdString());
    // Values go to the ? marks in order, through the same function that binds the constants of
    // translated predicates.
    PredicateSqlTranslator::bind(statement, values);
    if (statement.step() != SqliteStatement::Done)
        throw std::runtime_error(db.lastError().toString().toStdString());
}

QDateTime utc(int y, int m, int d, int h = 0)
{
    // Fixed to UTC, so the instants do not depend on the time zone of the machine running the
    // tests.
    return QDateTime(QDate(y, m, d), QTime(h, 0), Qt::UTC);
}

struct ShelfRow {
    QString name;
    QString owner;  // empty: none
};

// Filled by position in the constructor, so the order of the fields matters.
struct ItemRow {
    QString name;
    QString entity;
    // An invalid QVariant means nil in the object and NULL in the row.
    QVariant title, rating, price, pages, added, isRead, cover;
    QString shelf;  // empty: none
    QVariantList tags;  // labels; an invalid QVariant is a tag without a label
    QStringList lists;
};

}  // namespace

PredicateFixture::PredicateFixture()
{
    const QStringList people = {QStringLiteral("Ann"), QStringLiteral("Bob")};
    const std::vector<ShelfRow> shelves = {
        {QStringLiteral("Favourites"), QStringLiteral("Ann")},
        {QStringLiteral("Études"), QStringLiteral("Bob")},
        {QStringLiteral("Other"), QString()},
    };
    // The values are close enough to tell similar operators apart: pages 350 and 35 both contain
    // "35" but only one equals it, "rock" and "Rock" differ in case alone, and "blank" has no
    // value or shelf at all. Changing a row changes expected answers in the tests.
    const std::vector<ItemRow> rows = {
        {"wall",
         "Book",
         "The Wall",
         5,
         12.5,
         350,
         utc(2020, 1, 1),
         true,
         QByteArray("\x01\x02", 2),
         "Favourites",
         {"rock", "Classic"},
         {"Favourites", "Études"}},
        {"cafe", "Music", "Café del Mar", 3, 9.0, 35, utc(2021, 6, 15, 12), false, {}, "Études", {}, {}},
        {"blank", "Item", {}, {}, {}, {}, {}, {}, {}, {}, {"Rock", QVariant()}, {"Études"}},
        {"file10",
         "Book",
         "file10",
         4,
         100.0,
         1000,
         utc(2019, 3, 3),
         false,
         {},
         "Favourites",
         {"jazz", "rock"},
         {"Favourites"}},
        {"etude", "Book", "ÉTUDE op. 10", 2, 0.5, 3, {}, true, {}, "Other", {"Étude"}, {}},
    };

    // An in-memory database belongs to its connection, so each fixture starts empty and leaves
    // nothing behind.
    if (!db_.open(QStringLiteral(":memory:"), {}))
        throw std::runtime_error("no in-memory database");
    // SQLite keeps custom functions per connection, so they must be registered on this one before
    // a translated query can call them.
    PredicateSqlTranslator::registerFunctions(db_);
    exec(db_, "CREATE TABLE person (pk INTEGER PRIMARY KEY, name TEXT)");
    exec(db_, "CREATE TABLE shelf (pk INTEGER PRIMARY KEY, name TEXT, owner INTEGER)");
    // The inserts below name no columns and rely on this order, in which entity comes before name.
    exec(db_,
         "CREATE TABLE item (pk INTEGER PRIMARY KEY, entity TEXT, name TEXT, title TEXT, rating INTEGER, "
         "price REAL, pages INTEGER, added REAL, isRead INTEGER, cover BLOB, shelf INTEGER)");
    exec(db_, "CREATE TABLE tag (pk INTEGER PRIMARY KEY, item INTEGER, label TEXT)");
    exec(db_, "CREATE TABLE item_lists (item INTEGER, shelf INTEGER)");

    // objects_ owns each object through a unique_ptr, so the plain pointers in the hashes and
    // between objects stay valid when the vector grows.
    auto make = [this](const QString& entity, const QStringList& supers) {
        objects_.push_back(std::make_unique<PredicateTestObject>(entity, supers));
        return objects_.back().get();
    };
    // Keys run on across the tables: the people get 1 and 2, the shelves 3 to 5, and the first
    // item 6. No two objects share a key, whatever their entity.
    qint64 key = 0;
    QHash<QString, PredicateTestObject*>& persons = persons_;
    for (const QString& name : people) {
        PredicateTestObject* person = make(QStringLiteral("Person"), {});
        person->set(QStringLiteral("name"), name);
        persons.insert(name, person);
        keys_.insert(person, ++key);
        exec(db_, "INSERT INTO person VALUES (?, ?)", {key, name});
    }
    for (const ShelfRow& row : shelves) {
        PredicateTestObject* shelf = make(QStringLiteral("Shelf"), {});
        shelf->set(QStringLiteral("name"), row.name);
        // An empty owner is not in the hash, so value() gives null and the shelf has no owner.
        // People must therefore exist before shelves, and shelves before items.
        shelf->setObject(QStringLiteral("owner"), persons.value(row.owner));
        shelves_.insert(row.name, shelf);
        keys_.insert(shelf, ++key);
        // The empty owner is tested first because keys_.value() of a null pointer would give 0,
        // which is not NULL and would make a missing owner look present.
        exec(db_, "INSERT INTO shelf VALUES (?, ?, ?)",
             {key, row.name, row.owner.isEmpty() ? QVariant() : keys_.value(persons.value(row.owner))});
    }
    for (const ItemRow& row : rows) {
        // Book and Music name Item as their super entity, which lets a test for Item accept them
        // in memory as well.
        PredicateTestObject* item = make(row.entity, row.entity == u"Item" ? QStringList() : QStringList{"Item"});
        item->set("name", row.name).set("title", row.title).set("rating", row.rating).set("price", row.price);
        item->set("pages", row.pages).set("added", row.added).set("isRead", row.isRead).set("cover", row.cover);
        item->setObject("shelf", shelves_.value(row.shelf));
        // Kept apart from key, which moves on with each tag while the tag and list rows still need
        // the item's own number.
        const qint64 itemKey = ++key;
        keys_.insert(item, itemKey);
        items_.insert(row.name, item);
        // The date goes through bindValue to get the form the REAL column holds; a missing date
        // skips it and stays NULL.
        exec(db_, "INSERT INTO item VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
             {itemKey, row.entity, row.name, row.title, row.rating, row.price, row.pages,
              row.added.isValid() ? bindValue(ValueKind::Date, row.added) : QVariant(), row.isRead, row.cover,
              row.shelf.isEmpty() ? QVariant() : keys_.value(shelves_.value(row.shelf))});
        QList<const KeyValueCoding*> tags;
        for (const QVariant& label : row.tags) {
            PredicateTestObject* tag = make(QStringLiteral("Tag"), {});
            tag->set(QStringLiteral("label"), label);
            tags.append(tag);
            keys_.insert(tag, ++key);
            exec(db_, "INSERT INTO tag VALUES (?, ?, ?)", {key, itemKey, label});
        }
        item->setObjects("tags", tags);
        QList<const KeyValueCoding*> lists;
        for (const QString& list : row.lists) {
            lists.append(shelves_.value(list));
            // One link row per pair, so an item can be on several lists and a shelf can list
            // several items.
            exec(db_, "INSERT INTO item_lists VALUES (?, ?)", {itemKey, keys_.value(shelves_.value(list))});
        }
        item->setObjects("lists", lists);
    }
}

PredicateFixture::~PredicateFixture() = default;

const KeyValueCoding* PredicateFixture::item(const QString& name) const
{
    // An unknown name gives null, as it does in the two lookups below.
    return items_.value(name);
}
const KeyValueCoding* PredicateFixture::shelf(const QString& name) const
{
    return shelves_.value(name);
}
const KeyValueCoding* PredicateFixture::person(const QString& name) const
{
    return persons_.value(name);
}

QList<const KeyValueCoding*> PredicateFixture::items() const
{
    QList<const KeyValueCoding*> all;
    for (auto* item : items_)
        all.append(item);
    return all;
}

QStringList PredicateFixture::namesInMemory(const Predicate& predicate) const
{
    QStringList names;
    for (auto it = items_.cbegin(); it != items_.cend(); ++it) {
        if (predicate.evaluate(it.value()))
            names.append(it.key());
    }
    // QHash iterates in no fixed order, so the names are sorted to be comparable with the SQL
    // answer.
    names.sort();
    return names;
}

std::optional<QStringList> PredicateFixture::namesThroughSql(const Predicate& predicate, QString* whyNot) const
{
    const PredicateSqlTranslator translator(*this);
    // The alias passed here must be the one the FROM below gives the item table, since the clause
    // refers to its columns through it.
    const auto clause = translator.translate(predicate, QStringLiteral("Item"), QStringLiteral("t0"), whyNot);
    if (!clause)
        return std::nullopt;
    const QString sql = QStringLiteral("SELECT t0.name FROM item t0 WHERE ") + clause->where;
    SqliteStatement statement = db_.prepare(sql);
    if (!statement)
        throw std::runtime_error((db_.lastError().toString() + QStringLiteral(" in ") + sql).toStdString());
    if (!PredicateSqlTranslator::bind(statement, clause->bindings))
        throw std::runtime_error("bind failed for " + sql.toStdString());
    QStringList names;
    SqliteStatement::StepResult step;
    while ((step = statement.step()) == SqliteStatement::Row)
        names.append(statement.textColumn(0));
    // The loop also ends on an error, so anything but Done throws instead of passing off a partial
    // list as the answer.
    if (step != SqliteStatement::Done)
        throw std::runtime_error((db_.lastError().toString() + QStringLiteral(" in ") + sql).toStdString());
    names.sort();
    return names;
}

std::optional<PredicateSqlResolver::Attribute> PredicateFixture::attribute(const QString& entity, const QString& key,
                                                                           const QString& alias) const
{
    // Keys and column names are the same here, so the table only has to add the kind of each
    // value.
    static const QHash<QString, ValueKind> itemColumns = {
        {"name", ValueKind::Text},      {"title", ValueKind::Text},    {"rating", ValueKind::Integer},
        {"price", ValueKind::Real},     {"pages", ValueKind::Integer}, {"added", ValueKind::Date},
        {"isRead", ValueKind::Boolean}, {"cover", ValueKind::Blob},
    };
    // These three entities share the item table and therefore its columns.
    const bool isItem = entity == u"Item" || entity == u"Book" || entity == u"Music";
    if (isItem && itemColumns.contains(key))
        return Attribute{alias + u'.' + key, itemColumns.value(key)};
    if ((entity == u"Shelf" || entity == u"Person") && key == u"name")
        return Attribute{alias + QStringLiteral(".name"), ValueKind::Text};
    if (entity == u"Tag" && key == u"label")
        return Attribute{alias + QStringLiteral(".label"), ValueKind::Text};
    // A key without a column makes the predicate untranslatable; the test's "unknown key" case
    // relies on it.
    return std::nullopt;
}

std::optional<PredicateSqlResolver::Relationship>
PredicateFixture::relationship(const QString& entity, const QString& key, const QString& alias, const QString& to) const
{
    const bool isItem = entity == u"Item" || entity == u"Book" || entity == u"Music";
    if (isItem && key == u"shelf")
        // The item's own column names its shelf: a path ending at the shelf
        // reads it there. (The shelf's owner is left to the lookup of the
        // owner's row, so both ways stay tested.)
        return Relationship{"Shelf", "shelf " + to, to + ".pk = " + alias + ".shelf", false, alias + ".shelf",
                            {},      false};
    if (isItem && key == u"tags")
        return Relationship{"Tag", "tag " + to, to + ".item = " + alias + ".pk", true, {}, {}, false};
    // Goes through the link table, whose alias is the target's plus "j" to keep it distinct. From
    // t0 to t1 this gives "item_lists t1j JOIN shelf t1 ON t1.pk = t1j.shelf", tied to the item by
    // "t1j.item = t0.pk".
    if (isItem && key == u"lists")
        return Relationship{"Shelf",
                            "item_lists " + to + "j JOIN shelf " + to + " ON " + to + ".pk = " + to + "j.shelf",
                            to + "j.item = " + alias + ".pk",
                            true,
                            {},
                            {},
                            false};
    if (entity == u"Shelf" && key == u"owner")
        return Relationship{"Person", "person " + to, to + ".pk = " + alias + ".owner", false, {}, {}, false};
    return std::nullopt;
}

QString PredicateFixture::objectKey(const QString&, const QString& alias) const
{
    // Each entity's table calls its key pk, so the entity does not matter.
    return alias + QStringLiteral(".pk");
}

QVariant PredicateFixture::keyForObject(const KeyValueCoding* object) const
{
    const auto found = keys_.constFind(object);
    // Objects are found by address; one that is not part of the fixture gives an invalid QVariant.
    return found == keys_.constEnd() ? QVariant() : QVariant(*found);
}

std::optional<QString> PredicateFixture::entityCondition(const QString& entity, const QString& alias,
                                                         const QString& name, bool includeSubentities) const
{
    if (entity != u"Item")
        return std::nullopt;
    // Each row of the table is an Item or a subentity of it, so the condition holds for all of
    // them.
    if (name == u"Item" && includeSubentities)
        return QStringLiteral("1");
    // Book and Music have no subentities, so the flag makes no difference to them. The name
    // becomes part of the SQL text, which is why its quotes are doubled.
    return alias + QStringLiteral(".entity = '") + QString(name).replace(u'\'', QStringLiteral("''")) + u'\'';
}
