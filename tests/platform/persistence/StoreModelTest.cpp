/*
 * Checks the model classes on their own, with no store file involved. The first tests look at the
 * model that storetest builds: its lookups, inheritance, slots and version hash. The others run
 * tables of cases, each against a model or attribute made for that case alone, to see which models
 * are refused and how values from outside are checked or converted.
 */
#include "StoreTestModel.h"

#include "AttributeDescription.h"
#include "EntityDescription.h"
#include "ManagedObjectModel.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

using Type = AttributeDescription::Type;

TEST(ObjectModel, lookupsInheritanceAndSlots)
{
    auto model = storetest::makeModel();
    const EntityDescription* thing = model->entityNamed(QStringLiteral("Thing"));
    const EntityDescription* book = model->entityNamed(QStringLiteral("Book"));
    const EntityDescription* movie = model->entityNamed(QStringLiteral("Movie"));
    // Stops here if a lookup fails, since the lines below follow these pointers.
    ASSERT_TRUE(thing && book && movie);
    EXPECT_TRUE(thing->isAbstract());
    EXPECT_EQ(book->superentity(), thing);
    EXPECT_EQ(book->rootEntity(), thing);
    EXPECT_TRUE(book->isKindOfEntity(thing));
    EXPECT_TRUE(book->isKindOfEntity(QStringLiteral("Thing")));
    EXPECT_FALSE(thing->isKindOfEntity(book));
    EXPECT_FALSE(book->isKindOfEntity(movie));
    // The order counts in this comparison: the entity itself first, then its descendants.
    EXPECT_EQ(thing->selfAndDescendants(), (QList<const EntityDescription*>{thing, book, movie}));

    // An inherited attribute keeps its slot in every sub-entity.
    const AttributeDescription* title = thing->attributeNamed(QStringLiteral("title"));
    ASSERT_TRUE(title);
    EXPECT_EQ(book->attributeNamed(QStringLiteral("title")), title);
    // A slot is an index into attributes(). The same description stands at the same index for
    // books and movies, so a slot learnt from Thing holds for either.
    EXPECT_EQ(book->attributes()[size_t(title->slot())], title);
    EXPECT_EQ(movie->attributes()[size_t(title->slot())], title);
    // A missing key would give an invalid QVariant, which does not equal 0, so this also shows
    // that the entry is there.
    EXPECT_EQ(book->attributeNamed(QStringLiteral("pagesCount"))->userInfo().value(QStringLiteral("emptyIntValue")), 0);
    // Lookup goes up the inheritance, not down: pages is unknown to Thing.
    EXPECT_EQ(thing->attributeNamed(QStringLiteral("pages")), nullptr);
    // A relationship is not found as an attribute; shelf is looked up by relationshipNamed()
    // below.
    EXPECT_EQ(thing->attributeNamed(QStringLiteral("shelf")), nullptr);

    const RelationshipDescription* shelf = book->relationshipNamed(QStringLiteral("shelf"));
    ASSERT_TRUE(shelf);
    EXPECT_FALSE(shelf->isToMany());
    EXPECT_EQ(shelf->destinationEntity(), model->entityNamed(QStringLiteral("Shelf")));
    EXPECT_EQ(shelf->inverseRelationship()->name(), QStringLiteral("items"));
    // Following the inverse twice must lead back to the very same description, not to an equal
    // one.
    EXPECT_EQ(shelf->inverseRelationship()->inverseRelationship(), shelf);
    EXPECT_EQ(model->entityForId(book->entityId()), book);
    // Numbers that belong to no entity, at either end, give null.
    EXPECT_EQ(model->entityForId(0), nullptr);
    EXPECT_EQ(model->entityForId(1000), nullptr);
}

// The first argument of makeModel() alone leaves the hash as it is, while the second changes it.
// Here "1" and "7" hash alike, and "1" with the extra argument does not.
TEST(ObjectModel, versionHashFollowsTheStoredShapeOnly)
{
    auto first = storetest::makeModel(QStringLiteral("1"));
    auto again = storetest::makeModel(QStringLiteral("7"));
    // Has the same version name as the first model, so a different hash can only come from the
    // second argument.
    auto changed = storetest::makeModel(QStringLiteral("1"), 1);
    EXPECT_FALSE(first->versionHash().isEmpty());
    EXPECT_EQ(first->versionHash(), again->versionHash());
    EXPECT_NE(first->versionHash(), changed->versionHash());
}

// Each case breaks one rule in an otherwise sound model. The error may come while the model is
// being built or from finish(); the test accepts either, as long as it is a std::logic_error.
TEST(ObjectModel, finishRefusesModelsThatDoNotHoldTogether)
{
    struct Case {
        const char* name;
        std::function<void(ManagedObjectModel&)> build;
    };
    const std::vector<Case> cases = {
        {"unknown superentity",
         [](ManagedObjectModel& m) { m.addEntity(QStringLiteral("A")).setSuperentityName(QStringLiteral("Nowhere")); }},
        {"inheritance cycle",
         [](ManagedObjectModel& m) {
             // A names B before B is added, but both exist by the time finish() runs, so the loop
             // is the only thing wrong.
             m.addEntity(QStringLiteral("A")).setSuperentityName(QStringLiteral("B"));
             m.addEntity(QStringLiteral("B")).setSuperentityName(QStringLiteral("A"));
         }},
        {"unknown destination",
         [](ManagedObjectModel& m) {
             // B is never added as an entity.
             m.addEntity(QStringLiteral("A")).addRelationship(QStringLiteral("b"), QStringLiteral("B"), false);
         }},
        {"unknown inverse",
         [](ManagedObjectModel& m) {
             // B does exist here, but it has no relationship called a.
             m.addEntity(QStringLiteral("A"))
                 .addRelationship(QStringLiteral("b"), QStringLiteral("B"), false)
                 .setInverseName(QStringLiteral("a"));
             m.addEntity(QStringLiteral("B"));
         }},
        {"inverse naming another relationship",
         [](ManagedObjectModel& m) {
             // All the names exist, yet the pair does not match: b names as for its inverse, while
             // as names other. Looking only at whether each inverse can be found would let this
             // through.
             EntityDescription& a = m.addEntity(QStringLiteral("A"));
             a.addRelationship(QStringLiteral("b"), QStringLiteral("B"), false).setInverseName(QStringLiteral("as"));
             a.addRelationship(QStringLiteral("other"), QStringLiteral("B"), false);
             m.addEntity(QStringLiteral("B"))
                 .addRelationship(QStringLiteral("as"), QStringLiteral("A"), true)
                 .setInverseName(QStringLiteral("other"));
         }},
        {"property twice",
         [](ManagedObjectModel& m) {
             // The types differ, so it is the repeated name alone that counts.
             EntityDescription& a = m.addEntity(QStringLiteral("A"));
             a.addAttribute(QStringLiteral("x"), Type::String);
             a.addAttribute(QStringLiteral("x"), Type::Integer32);
         }},
        {"property hiding an inherited one",
         [](ManagedObjectModel& m) {
             // The inherited x has the same type, and the second one is still refused: B would
             // otherwise have two attributes of that name.
             m.addEntity(QStringLiteral("A")).addAttribute(QStringLiteral("x"), Type::String);
             EntityDescription& b = m.addEntity(QStringLiteral("B"));
             b.setSuperentityName(QStringLiteral("A"));
             b.addAttribute(QStringLiteral("x"), Type::String);
         }},
        {"reserved column name",
         [](ManagedObjectModel& m) {
             // Only the name is at fault; an Integer64 attribute is fine in itself.
             m.addEntity(QStringLiteral("A")).addAttribute(QStringLiteral("Z_PK"), Type::Integer64);
         }},
        {"separate storage of a string",
         [](ManagedObjectModel& m) {
             m.addEntity(QStringLiteral("A")).addAttribute(QStringLiteral("x"), Type::String).setStoredSeparately(true);
         }},
    };
    for (const Case& c : cases) {
        ManagedObjectModel model(QStringLiteral("1"));
        // Both steps stand inside the macro, so an error from either is caught, and the next case
        // begins with a new model.
        EXPECT_THROW(
            {
                c.build(model);
                model.finish();
            },
            std::logic_error)
            << c.name;
    }
    // Kept out of the table because this error must come from addEntity() itself, before finish()
    // is called.
    ManagedObjectModel duplicate(QStringLiteral("1"));
    duplicate.addEntity(QStringLiteral("A"));
    EXPECT_THROW(duplicate.addEntity(QStringLiteral("A")), std::logic_error);
}

// validatedValue() can end in three ways: a value, an accepted nil, or a refusal with a reason. An
// accepted nil is an optional that holds an invalid QVariant; a refusal is an empty optional.
TEST(ObjectModel, valuesFromOutsideAreCheckedAgainstTypeAndRange)
{
    struct Case {
        const char* what;
        Type type;
        // An invalid QVariant here means no bound on that side.
        QVariant minimum;
        QVariant maximum;
        QVariant input;
        QVariant expected;  // nil and `why` set: refused
        QString why;
    };
    // With bounds 0 and 5, the input 99 is refused and the reason names those bounds. 40000 has no
    // bounds set but does not fit 16 bits, so the reason names the range of the type, -32768 to
    // 32767. With a lower bound only, the reason gives just that one.
    const std::vector<Case> cases = {
        {"within the range", Type::Integer16, 0, 5, 5, 5, {}},
        {"nil", Type::Integer16, 0, 5, QVariant(), QVariant(), {}},
        {"above the range", Type::Integer16, 0, 5, 99, QVariant(), QStringLiteral("must be from 0 to 5")},
        {"below the range", Type::Integer16, 0, 5, -3, QVariant(), QStringLiteral("must be from 0 to 5")},
        {"text that is no number", Type::Integer16, 0, 5, QStringLiteral("abc"), QVariant(),
         QStringLiteral("must be a whole number")},
        {"too large for its type",
         Type::Integer16,
         {},
         {},
         40000,
         QVariant(),
         QStringLiteral("must be from -32768 to 32767")},
        {"only a lower bound", Type::Double, 0, {}, -0.5, QVariant(), QStringLiteral("must be at least 0")},
        {"no bounds", Type::Double, {}, {}, -0.5, -0.5, {}},
        {"not a flag",
         Type::Boolean,
         {},
         {},
         QStringLiteral("perhaps"),
         QVariant(),
         QStringLiteral("must be true or false")},
        {"not text", Type::String, {}, {}, QByteArray("x"), QVariant(), QStringLiteral("must be text")},
    };
    for (const Case& c : cases) {
        AttributeDescription attribute(QStringLiteral("a"), c.type);
        attribute.setValueRange(c.minimum, c.maximum);
        QString why;
        const std::optional<QVariant> result = attribute.validatedValue(c.input, &why);
        // Whether a value came back is checked apart from the value, as value_or() on the next
        // line makes a refusal and an accepted nil look the same.
        EXPECT_EQ(result.has_value(), c.why.isEmpty()) << c.what;
        EXPECT_EQ(result.value_or(QVariant()), c.expected) << c.what;
        // An accepted value must leave the reason empty.
        EXPECT_EQ(why, c.why) << c.what;
    }
}

// coerce() reports success through ok and not through the value: nil is a good input that gives
// nil, while a failure gives nil as well.
TEST(ObjectModel, attributeValuesAreConvertedToTheirType)
{
    struct Case {
        Type type;
        QVariant input;
        QVariant expected;
        bool ok;
    };
    // Has 123 milliseconds, so a conversion that cut the time to whole seconds would be noticed.
    const QDateTime moment = QDateTime::fromMSecsSinceEpoch(1234567890123, Qt::UTC);
    // Numbers are rounded, so 2.6 becomes 3, and text is trimmed before it is read, so " 7 "
    // becomes 7. What does not fit is refused and not wrapped around, as with 40000 in 16 bits. A
    // vector needs exactly four numbers.
    const std::vector<Case> cases = {
        {Type::Integer16, 12, 12, true},
        {Type::Integer16, 40000, QVariant(), false},
        {Type::Integer16, QStringLiteral(" 7 "), 7, true},
        {Type::Integer32, 2.6, 3, true},
        {Type::Integer32, QStringLiteral("many"), QVariant(), false},
        {Type::Integer64, QStringLiteral("9000000000"), qlonglong(9000000000LL), true},
        {Type::Double, QStringLiteral("2.5"), 2.5, true},
        {Type::Float, 1.5, 1.5f, true},
        {Type::Decimal, 19, 19.0, true},
        {Type::Boolean, QStringLiteral("yes"), true, true},
        {Type::Boolean, QStringLiteral("perhaps"), QVariant(), false},
        {Type::Boolean, 0, false, true},
        {Type::String, 42, QStringLiteral("42"), true},
        {Type::String, QByteArray("x"), QVariant(), false},
        // Text keeps tabs and line breaks, never NUL or other controls.
        {Type::String, QString(QStringLiteral("a") + QChar(0) + QStringLiteral("b\tc\r\nd\x1b\x7f")),
         QStringLiteral("ab\tc\r\nd\x7f"), true},
        {Type::Date, moment.toOffsetFromUtc(3600), moment, true},
        {Type::Date, QDateTime(), QVariant(), false},
        {Type::Date, QStringLiteral("yesterday"), QVariant(), false},
        {Type::Binary, QByteArray("\0\1", 2), QByteArray("\0\1", 2), true},
        {Type::Binary, QStringLiteral("text"), QVariant(), false},
        {Type::Vector4, QVariantList{1, 2, 3, 4}, QVariantList{1.0, 2.0, 3.0, 4.0}, true},
        {Type::Vector4, QVariantList{1, 2, 3}, QVariant(), false},
        {Type::String, QVariant(), QVariant(), true},
    };
    for (const Case& c : cases) {
        AttributeDescription attribute(QStringLiteral("a"), c.type);
        // Starts as false, so a case can pass as good only if coerce() sets it.
        bool ok = false;
        const QVariant result = attribute.coerce(c.input, &ok);
        EXPECT_EQ(ok, c.ok) << AttributeDescription::typeName(c.type).toStdString() << " "
                            << c.input.toString().toStdString();
        EXPECT_EQ(result, c.expected) << AttributeDescription::typeName(c.type).toStdString() << " "
                                      << c.input.toString().toStdString();
        // QVariant compares numbers across types, so an int 12 equals a 64-bit 12. The type is
        // therefore compared too; a nil result has none to compare.
        if (c.expected.isValid()) {
            EXPECT_EQ(result.metaType(), c.expected.metaType()) << AttributeDescription::typeName(c.type).toStdString();
        }
    }
}
