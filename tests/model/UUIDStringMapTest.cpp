#include "UUIDStringMap.h"

#include <gtest/gtest.h>

#include <QUuid>

namespace {

// Objects are only compared by address here.
QUAbstractManagedObject* object(quintptr n)
{
    return reinterpret_cast<QUAbstractManagedObject*>(n * 16);
}

// Keys in the model's form are kept packed, any other string as it is;
// either way a key is the exact string, and what one maps to never leaks
// into another.
TEST(UUIDStringMap, keysAreTheExactStringsPackedOrNot)
{
    const QString model = QStringLiteral("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
    struct Case {
        const char* name;
        QString key;
        bool packed;
    };
    const Case cases[] = {
        {"the model's form", model, true},
        {"all digits", QStringLiteral("00000000-0000-0000-0000-000000000000"), true},
        {"all letters", QStringLiteral("FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF"), true},
        {"lower case", model.toLower(), false},
        {"one lower-case letter", QStringLiteral("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1f0"), false},
        {"braces", u'{' + model + u'}', false},
        {"no hyphens", QString(model).remove(u'-'), false},
        {"a hyphen moved", QStringLiteral("0F1E2D3C4-B5A-6978-8796-A5B4C3D2E1F0"), false},
        {"not hexadecimal", QStringLiteral("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1G0"), false},
        {"a letter beyond Latin", QStringLiteral("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1\u00C90"), false},
        {"one digit short", model.chopped(1), false},
        {"empty", QString(), false},
        {"a name", QStringLiteral("not a uuid"), false},
    };
    UUIDStringMap map;
    quintptr n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(UUIDStringMap::packed(c.key).has_value(), c.packed);
        EXPECT_FALSE(map.contains(c.key));
        map.insert(c.key, object(++n));
        EXPECT_EQ(map.value(c.key), object(n));
        EXPECT_EQ(map.size(), qsizetype(n));
    }
    // Every key still finds its own object after all the others came.
    n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(map.value(c.key), object(++n));
    }
    // Two UUIDs of different halves stay apart.
    EXPECT_NE(UUIDStringMap::packed(model), UUIDStringMap::packed(QStringLiteral("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F1")));
    EXPECT_NE(UUIDStringMap::packed(model), UUIDStringMap::packed(QStringLiteral("1F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0")));
    // The packed halves are the UUID's bytes.
    const QUuid uuid(model);
    const auto key = UUIDStringMap::packed(model);
    ASSERT_TRUE(key);
    const QByteArray bytes = uuid.toRfc4122();
    quint64 high = 0;
    quint64 low = 0;
    for (int i = 0; i < 8; ++i) {
        high = (high << 8) | quint8(bytes.at(i));
        low = (low << 8) | quint8(bytes.at(8 + i));
    }
    EXPECT_EQ(key->high, high);
    EXPECT_EQ(key->low, low);
}

// Removal goes only when the entry is the object's: an object that gave
// its UUID up after another took it does not take the other's entry along.
TEST(UUIDStringMap, removalTakesOnlyTheOwnersEntry)
{
    for (const QString& key : {QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), QStringLiteral("legacy-id")}) {
        SCOPED_TRACE(key.toStdString());
        UUIDStringMap map;
        map.insert(key, object(1));
        map.insert(key, object(2));
        EXPECT_EQ(map.size(), 1);
        EXPECT_EQ(map.value(key), object(2));
        map.removeIfMapsTo(key, object(1));
        EXPECT_EQ(map.value(key), object(2));
        map.removeIfMapsTo(key, object(2));
        EXPECT_FALSE(map.contains(key));
        EXPECT_TRUE(map.isEmpty());
        map.insert(key, object(3));
        map.clear();
        EXPECT_TRUE(map.isEmpty());
    }
}

// Mapping unless mapped keeps the first object's entry and says whose it
// is; the object that has the entry already, or a key nobody has, takes it.
TEST(UUIDStringMap, mappingUnlessMappedKeepsAnothersEntry)
{
    for (const QString& key :
         {QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), QStringLiteral("legacy-id")}) {
        SCOPED_TRACE(key.toStdString());
        UUIDStringMap map;
        EXPECT_EQ(map.insertIfAbsent(key, object(1)), nullptr);
        EXPECT_EQ(map.value(key), object(1));
        EXPECT_EQ(map.insertIfAbsent(key, object(1)), nullptr);
        EXPECT_EQ(map.insertIfAbsent(key, object(2)), object(1));
        EXPECT_EQ(map.value(key), object(1));
        EXPECT_EQ(map.size(), 1);
        map.removeIfMapsTo(key, object(1));
        EXPECT_EQ(map.insertIfAbsent(key, object(2)), nullptr);
        EXPECT_EQ(map.value(key), object(2));
        EXPECT_EQ(map.size(), 1);
    }
}

}  // namespace
