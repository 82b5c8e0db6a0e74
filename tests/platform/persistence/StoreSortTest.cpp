#include "StoreFixture.h"

#include "EntityDescription.h"
#include "ManagedObjectModel.h"
#include "Predicate.h"
#include "SortDescriptor.h"

#include <QDateTime>
#include <QTimeZone>

#include <algorithm>

namespace {

using Cmp = SortDescriptor::Comparator;

class StoreSort : public ObjectStore {
protected:
    // The order the objects' values give, read one by one through
    // valueForKeyPath.
    static QList<ManagedObject*> orderOfValues(QList<ManagedObject*> objects, const QList<SortDescriptor>& descriptors)
    {
        std::stable_sort(objects.begin(), objects.end(), [&](const ManagedObject* a, const ManagedObject* b) {
            return SortDescriptor::compare(a, b, descriptors) < 0;
        });
        return objects;
    }

    static std::string uuids(const QList<ManagedObject*>& objects)
    {
        QStringList result;
        for (const ManagedObject* object : objects)
            result.append(object->primitiveValueForKey(QStringLiteral("uuidString")).toString());
        return result.join(u' ').toStdString();
    }
};

// A predicate answers what the object answers for a key: read where a new
// object holds it, from a fault's row, and through a derived key added
// after the key was first read in place.
TEST_F(StoreSort, predicatesAnswerWhatTheObjectsAnswer)
{
    const auto equals = [](const char* key, const QVariant& value) {
        return Predicate::compare(QString::fromLatin1(key), Predicate::Operator::EqualTo, value);
    };
    ManagedObject* dune = insert(QStringLiteral("Book"), QStringLiteral("Dune"));
    ManagedObject* emma = insert(QStringLiteral("Book"), QStringLiteral("Emma"));
    dune->setValueForKey(QByteArray("kept"), QStringLiteral("notes"));
    for (int pass = 0; pass < 2; ++pass) {
        EXPECT_TRUE(equals("title", QStringLiteral("Dune")).evaluate(dune));
        EXPECT_FALSE(equals("title", QStringLiteral("Dune")).evaluate(emma));
        EXPECT_TRUE(equals("notes", QByteArray("kept")).evaluate(dune));
    }
    model->entityNamed(QStringLiteral("Book"))->addDerivedKey(QStringLiteral("notes"), [](const ManagedObject& object) {
        QString title = object.primitiveValueForKey(QStringLiteral("title")).toString();
        std::reverse(title.begin(), title.end());
        return QVariant(title);
    });
    EXPECT_TRUE(equals("notes", QStringLiteral("enuD")).evaluate(dune));
    EXPECT_TRUE(equals("notes", QStringLiteral("ammE")).evaluate(emma));
    save();
    open();
    const QList<ManagedObject*> books = fetch(QStringLiteral("Book"), equals("title", QStringLiteral("Emma")));
    ASSERT_EQ(books.size(), 1);
    EXPECT_TRUE(equals("title", QStringLiteral("Emma")).evaluate(books.first()));
    EXPECT_TRUE(equals("notes", QStringLiteral("ammE")).evaluate(books.first()));
}
// Fetched objects hand their keys to a sort straight from their rows: the
// order must be the one their values give, whatever the text (ASCII in
// both cases, other scripts, points above U+FFFF, long common beginnings,
// empty, nil, bytes in a text column) or the date (seconds that round to
// the same millisecond, beyond what a date holds, not valid), next to objects changed since the fetch and turned back
// into faults, and a derived key must still be worked out rather than read from the attribute it shadows.
TEST_F(StoreSort, fetchedObjectsSortAsTheirValuesOrderThem)
{
    const QString longPrefix = QStringLiteral("a title long enough to pass the head of the sort ");
    const QVariant titles[] = {
        QStringLiteral("Zebra"),
        QStringLiteral("apple"),
        QStringLiteral("Apple"),
        QStringLiteral("APPLE 10"),
        QStringLiteral("apple 9"),
        QString::fromUtf8("\xc3\x89"
                          "clair"),
        QString::fromUtf8("\xc3\xa9"
                          "clair"),
        QString::fromUtf8("Stra\xc3\x9f"
                          "e"),
        QStringLiteral("STRASSE"),
        longPrefix + u'B',
        longPrefix + u'b',
        longPrefix,
        longPrefix + QString::fromUtf16(u"\U0001F600"),
        longPrefix + QChar(0xFFFD),
        QString(),
        QVariant(),
        QStringLiteral("forty-two"),
        QStringLiteral("[{ }]"),
    };
    int serial = 0;
    for (const QVariant& title : titles) {
        ManagedObject* book = insert(QStringLiteral("Book"));
        book->setValueForKey(title, QStringLiteral("title"));
        book->setValueForKey(QStringLiteral("%1").arg(serial, 2, 10, QLatin1Char('0')), QStringLiteral("uuidString"));
        if (serial % 3 != 0)
            book->setValueForKey(QDateTime::fromSecsSinceEpoch(serial % 4, Qt::UTC), QStringLiteral("published"));
        ++serial;
    }
    save();
    storetest::sqliteShell(path, QStringLiteral("UPDATE Thing SET title = x'3432' WHERE title = 'forty-two';"));
    storetest::sqliteShell(path,
                           QStringLiteral("UPDATE Thing SET published = 1.0001 WHERE uuidString = '01';"
                                          "UPDATE Thing SET published = 1.0004 WHERE uuidString = '05';"
                                          "UPDATE Thing SET published = 1e14 WHERE uuidString = '02';"));
    open();
    // The notes answer the title backwards: a derived key over an
    // attribute of its own. The identifier answers its stored value.
    EntityDescription* book = model->entityNamed(QStringLiteral("Book"));
    book->addDerivedKey(QStringLiteral("notes"), [](const ManagedObject& object) -> QVariant {
        QString title = object.primitiveValueForKey(QStringLiteral("title")).toString();
        std::reverse(title.begin(), title.end());
        return title;
    });
    book->addStoredDerivedKey(QStringLiteral("uuidString"));
    QList<ManagedObject*> books = fetch(QStringLiteral("Book"));
    ASSERT_EQ(books.size(), qsizetype(std::size(titles)));
    std::sort(books.begin(), books.end(), [](const ManagedObject* a, const ManagedObject* b) {
        return a->primitiveValueForKey(QStringLiteral("uuidString")).toString()
            > b->primitiveValueForKey(QStringLiteral("uuidString")).toString();
    });
    books.at(4)->setValueForKey(QStringLiteral("apple 11"), QStringLiteral("title"));
    // An hour ahead of UTC: the same instant as the stored dates of 1.
    books.at(9)->setValueForKey(QDateTime::fromSecsSinceEpoch(1, QTimeZone(3600)), QStringLiteral("published"));
    books.at(11)->setValueForKey(QDateTime(), QStringLiteral("published"));
    context->refreshObject(books.at(7), false);

    const QList<QList<SortDescriptor>> orders = {
        {SortDescriptor("title")},
        {SortDescriptor("title", false)},
        {SortDescriptor("title", true, Cmp::CaseInsensitive), SortDescriptor("published", false)},
        {SortDescriptor("title", false, Cmp::CaseInsensitive), SortDescriptor("uuidString")},
        {SortDescriptor("title", true, Cmp::Numeric)},
        {SortDescriptor("title", true, Cmp::LocalizedStandard)},
        {SortDescriptor("published"), SortDescriptor("title", true, Cmp::CaseInsensitive)},
        {SortDescriptor("published", false), SortDescriptor("uuidString")},
        {SortDescriptor("published", true,
                        [](const QVariant& a, const QVariant& b) {
                            // Later dates first, through the values themselves.
                            return int(b.toDateTime().toMSecsSinceEpoch() - a.toDateTime().toMSecsSinceEpoch());
                        }),
         SortDescriptor("uuidString")},
        {SortDescriptor("notes"), SortDescriptor("uuidString", false)},
        {SortDescriptor("uuidString", false)},
    };
    for (const QList<SortDescriptor>& descriptors : orders) {
        SCOPED_TRACE(descriptors.first().description().toStdString());
        const QList<ManagedObject*> expected = orderOfValues(books, descriptors);
        QList<ManagedObject*> sorted = books;
        SortDescriptor::sort(sorted, descriptors);
        EXPECT_EQ(uuids(sorted), uuids(expected));
    }

    // A value read in place is the value valueForKey answers; only an
    // object that holds its values unpacked offers one, and never for a
    // key a derived getter answers.
    const auto held = [](const ManagedObject* object, const QString& key) {
        KeyValueCoding::StoredRead read;
        read.key = key;
        return object->heldValueForKey(read);
    };
    EXPECT_EQ(held(books.at(7), QStringLiteral("title")), nullptr) << "a fault holds nothing";
    EXPECT_EQ(held(books.at(0), QStringLiteral("title")), nullptr) << "a row as fetched answers by its cells";
    for (const qsizetype changed : {4, 9}) {
        SCOPED_TRACE(changed);
        ASSERT_NE(held(books.at(changed), QStringLiteral("title")), nullptr);
        EXPECT_EQ(held(books.at(changed), QStringLiteral("notes")), nullptr);
        for (const QString& key :
             {QStringLiteral("title"), QStringLiteral("published"), QStringLiteral("uuidString")}) {
            const QVariant* value = held(books.at(changed), key);
            ASSERT_NE(value, nullptr) << key.toStdString();
            const QVariant expected = books.at(changed)->valueForKey(key);
            EXPECT_EQ(*value, expected) << key.toStdString();
            EXPECT_EQ(value->metaType(), expected.metaType()) << key.toStdString();
        }
    }
}

}  // namespace
