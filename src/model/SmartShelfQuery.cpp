/*
 * Turns a smart shelf's predicate into a tree of editable rows and back again. Both directions go
 * through one ordered table of row templates, built on first use from the item entity and the list
 * of interesting keys; a comparison row stores its position in that table, an operator and a
 * value. Reading a predicate looks for the template that fits each comparison and gives up on the
 * whole predicate if one has none. Writing takes the key path, modifier and options from the
 * template, so a row has a meaning only together with the table.
 */
#include "SmartShelfQuery.h"

#include "AttributeDescription.h"
#include "EntityDescription.h"
#include "ModelLogging.h"
#include "QUColorList.h"
#include "QUCoverImageManagedObject.h"
#include "QUMedia.h"
#include "QUMediumKeyPathHolder.h"
#include "RelationshipDescription.h"

#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

namespace SmartShelfQuery {

namespace {

using Op = Predicate::Operator;
using Modifier = Predicate::Modifier;

// Options take part in matching: templateIndexForComparison() wants them equal, so changing this
// value stops existing text comparisons from finding their template.
constexpr int CaseAndDiacriticInsensitive = Predicate::CaseInsensitive | Predicate::DiacriticInsensitive;

// The first operator of a list is the one a new row starts with, so the order matters: text starts
// with Contains, numbers with EqualTo.
const QList<Op> TextOperators{Op::Contains, Op::EqualTo, Op::NotEqualTo, Op::BeginsWith, Op::EndsWith, Op::Matches};
// NotEqualTo is left out because composite keys offer it in a separate row with the All modifier.
const QList<Op> WordOperators{Op::Contains, Op::EqualTo, Op::BeginsWith, Op::EndsWith, Op::Matches};
const QList<Op> NumberOperators{Op::EqualTo,     Op::NotEqualTo,        Op::LessThan,
                                Op::GreaterThan, Op::LessThanOrEqualTo, Op::GreaterThanOrEqualTo};
const QList<Op> ChoiceOperators{Op::EqualTo, Op::NotEqualTo};
const QList<Op> LongTextOperators{Op::Contains, Op::BeginsWith, Op::EndsWith};

// Appended to a composite key so that the Any and All modifiers test its single lines in place of
// one long string.
const QString LinefeedStep = QStringLiteral(".componentsSeparatedByLinefeed");
const QString CurrencyStep = QStringLiteral(".valueInLocalCurrency");

// There are three outcomes: found with an attribute, found with a null attribute for a path that
// ends in a relationship, and not found.
struct Property {
    const AttributeDescription* attribute = nullptr;
    bool found = false;
};

// Follows the key path through the item entity's properties.
Property propertyForKeyPath(const EntityDescription* entity, const QString& keyPath)
{
    Property property;
    const QStringList components = keyPath.split(QLatin1Char('.'));
    // Each pass but the last must step through a relationship to its destination entity, where the
    // next component is looked up. A null entity, at the start or after a step, ends the loop as
    // not found.
    for (qsizetype index = 0; entity && index < components.size(); ++index) {
        const QString& component = components.at(index);
        if (const AttributeDescription* attribute = entity->attributeNamed(component)) {
            if (index + 1 == components.size()) {
                property.attribute = attribute;
                property.found = true;
            }
            // An attribute has no properties to step into, so one in the middle of the path
            // returns with found still false.
            return property;
        }
        const RelationshipDescription* relationship = entity->relationshipNamed(component);
        if (!relationship) {
            return property;
        }
        if (index + 1 == components.size()) {
            property.found = true;
            return property;
        }
        entity = relationship->destinationEntity();
    }
    return property;
}

// The first list's names come before those of the other lists, each group sorted by itself: {red,
// blue}, {teal, amber} and {amber} give blue, red, amber, teal. The first name is also the initial
// value of a new colour row.
QVariantList colourNames()
{
    const QList<std::shared_ptr<const QUColorList>> lists = QUCoverImageManagedObject::fancyColorLists();
    QStringList first;
    QStringList others;
    for (qsizetype index = 0; index < lists.size(); ++index) {
        (index == 0 ? first : others) += lists.at(index)->allKeys();
    }
    first.sort();
    others.removeDuplicates();
    others.sort();
    QVariantList names;
    for (const QString& name : first + others) {
        names.append(name);
    }
    return names;
}

// The rules are tried from top to bottom and the first fit decides. Those down to the ratings go
// by the key alone and give rows even when the entity lacks the property; only the remaining keys
// depend on the attribute's type. An empty result leaves the key out of the table.
QList<RowTemplate> rowsForKey(const EntityDescription* entity, const QString& key)
{
    RowTemplate row;
    row.key = key;
    row.leftKeyPath = key;
    const Property property = propertyForKeyPath(entity, key);
    if (key.endsWith(QLatin1String("CompositeString"))) {
        row.leftKeyPath = key + LinefeedStep;
        row.options = CaseAndDiacriticInsensitive;
        // Any asks whether at least one line fits, All with NotEqualTo whether no line equals the
        // value. With the lines Poe and Verne, "any equals Poe" holds and "all differ from Poe"
        // fails, while "any differs from Poe" would hold because of Verne.
        RowTemplate any = row;
        any.modifier = Modifier::Any;
        RowTemplate all = row;
        all.modifier = Modifier::All;
        all.operators = {Op::NotEqualTo};
        if (key == QLatin1String("coverImage.allColorsCompositeString")) {
            // Colours are picked from a fixed list, so equality is enough and there is nothing to
            // autocomplete.
            any.valueKind = all.valueKind = ValueKind::Choice;
            any.choices = all.choices = colourNames();
            any.operators = {Op::EqualTo};
        } else {
            any.operators = WordOperators;
            any.autocompletes = all.autocompletes = true;
        }
        return {any, all};
    }
    if (key.endsWith(QLatin1String("SingularString")) || key.endsWith(QLatin1String("name"))) {
        row.operators = TextOperators;
        row.options = CaseAndDiacriticInsensitive;
        row.autocompletes = true;
        return {row};
    }
    if (key == QLatin1String("price") || key == QLatin1String("currentValue") || key == QLatin1String("buyPrice")) {
        // The key stays "price" while the comparison runs on "price.valueInLocalCurrency"; a
        // predicate is later matched by that longer path.
        row.leftKeyPath = key + CurrencyStep;
        row.valueKind = ValueKind::Number;
        row.operators = NumberOperators;
        return {row};
    }
    if (key == QLatin1String("type")) {
        row.valueKind = ValueKind::Choice;
        for (const QString& type : QUMedia::mediaTypes()) {
            row.choices.append(type);
        }
        row.operators = ChoiceOperators;
        return {row};
    }
    if (key == QLatin1String("loan.daysOverdue")) {
        row.valueKind = ValueKind::Number;
        row.operators = NumberOperators;
        return {row};
    }
    if (key == QLatin1String("countryCode")) {
        row.valueKind = ValueKind::Choice;
        for (const QString& code : countryCodes()) {
            row.choices.append(code);
        }
        row.operators = ChoiceOperators;
        // The choices are lower-case codes; ignoring case lets them match upper-case values as
        // well.
        row.options = Predicate::CaseInsensitive;
        return {row};
    }
    if (key == QLatin1String("rating") || key == QLatin1String("netRating")) {
        row.valueKind = ValueKind::Choice;
        for (int rating = 0; rating <= 5; ++rating) {
            row.choices.append(rating);
        }
        // Ratings are picked from a list but still have an order, so "at least 4" is
        // GreaterThanOrEqualTo with the choice 4.
        row.operators = NumberOperators;
        return {row};
    }
    if (!property.found) {
        qCWarning(lcModel) << "warning -- smart shelves are NOT adding property" << key << "right now";
        return {};
    }
    const AttributeDescription* attribute = property.attribute;
    // The path ends in a relationship, which has no single value to compare, so it gets neither a
    // row nor a warning.
    if (!attribute) {
        return {};
    }
    switch (attribute->type()) {
    case AttributeDescription::Type::Boolean:
        row.valueKind = ValueKind::Choice;
        row.choices = {true, false};
        row.operators = {Op::EqualTo};
        return {row};
    case AttributeDescription::Type::String:
        row.operators = TextOperators;
        row.options = CaseAndDiacriticInsensitive;
        return {row};
    case AttributeDescription::Type::Date:
        row.valueKind = ValueKind::Date;
        row.operators = NumberOperators;
        return {row};
    case AttributeDescription::Type::Integer16:
    case AttributeDescription::Type::Integer32:
    case AttributeDescription::Type::Integer64:
    case AttributeDescription::Type::Decimal:
    case AttributeDescription::Type::Double:
    case AttributeDescription::Type::Float:
        row.valueKind = ValueKind::Number;
        row.operators = NumberOperators;
        return {row};
    default:
        return {};
    }
}

QList<RowTemplate> makeRowTemplates()
{
    const EntityDescription* entity = QUMediumKeyPathHolder::itemEntity();
    QList<RowTemplate> templates;
    QStringList seen;
    const QStringList& list = QUMediumKeyPathHolder::interestingAttributeKeysSeparatedByMarkers();
    for (qsizetype index = 0; index < list.size(); ++index) {
        const QString& entry = list.at(index);
        // A marker and the entry after it belong together: with a marker at position 4, position 5
        // is skipped and the loop goes on at 6.
        if (entry == QUAttributeListSeparatorMarker || entry == QUAttributeListSingleTypeOnlyMarker) {
            ++index;  // the group's title or medium type
            continue;
        }
        // A key listed under several medium types gets its rows once.
        if (seen.contains(entry)) {
            continue;
        }
        seen.append(entry);
        templates += rowsForKey(entity, entry);
    }
    // Last the long texts, compared as they are.
    for (const char* key : {"primaryDescriptionString", "userSynopsis.string", "userReview.string"}) {
        // These rows are added whatever the key list holds, so the table is never empty and
        // emptyQuery() can count on template 0.
        RowTemplate row;
        row.key = row.leftKeyPath = QString::fromLatin1(key);
        row.operators = LongTextOperators;
        row.options = CaseAndDiacriticInsensitive;
        templates.append(row);
    }
    return templates;
}

QStringList readCountryCodes()
{
    QStringList codes;
    QFile file(QStringLiteral("/usr/share/iso-codes/json/iso_3166-1.json"));
    if (file.open(QIODevice::ReadOnly)) {
        // Unusable JSON raises no error: each step then gives an empty object or array, the codes
        // stay empty and the fallback below takes over, as it does when the file cannot be opened.
        const QJsonArray countries = QJsonDocument::fromJson(file.readAll()).object().value("3166-1").toArray();
        for (const QJsonValue& country : countries) {
            const QString code = country.toObject().value("alpha_2").toString().toLower();
            if (code.size() == 2) {
                codes.append(code);
            }
        }
    }
    if (codes.isEmpty()) {
        // Without iso-codes, the territories Qt's locale data knows.
        qCWarning(lcModel) << "no ISO country list in iso-codes; using the locale's territories";
        // Counting starts at 1 because 0 stands for any territory in QLocale. The length test
        // drops regions such as the world, whose code is 001.
        for (int territory = 1; territory <= int(QLocale::LastTerritory); ++territory) {
            const QString code = QLocale::territoryToCode(QLocale::Territory(territory)).toLower();
            if (code.size() == 2 && !codes.contains(code)) {
                codes.append(code);
            }
        }
    }
    codes.sort();
    return codes;
}

// The same number can arrive in different types, so an int 3 and a double 3.0 count as equal here.
bool valuesEqual(const QVariant& a, const QVariant& b)
{
    if (a.metaType() == b.metaType()) {
        return a == b;
    }
    return QVariant::compare(a, b) == QPartialOrdering::Equivalent;
}

}  // namespace

// Built once, on the first call, so indexes into the table stay valid for the rest of the run. The
// item entity must be available by then: with a null one, the keys that need a property lookup
// would be missing for good.
const QList<RowTemplate>& rowTemplates()
{
    static const QList<RowTemplate> templates = makeRowTemplates();
    return templates;
}

const QStringList& countryCodes()
{
    static const QStringList codes = readCountryCodes();
    return codes;
}

// Accepts only a key path on the left and a constant on the right; a comparison written the other
// way round gives -1, like a compound predicate.
int templateIndexForComparison(const Predicate& comparison)
{
    if (comparison.kind() != Predicate::Kind::Comparison
        || comparison.leftExpression().type() != Expression::Type::KeyPath
        || comparison.rightExpression().type() != Expression::Type::ConstantValue) {
        return -1;
    }
    const QList<RowTemplate>& templates = rowTemplates();
    for (qsizetype index = 0; index < templates.size(); ++index) {
        const RowTemplate& row = templates.at(index);
        // The path alone is not enough, since a composite key has two templates with the same one:
        // Any with EqualTo finds the first, All with NotEqualTo the second. If several templates
        // fit, the earliest wins.
        if (row.leftKeyPath == comparison.leftExpression().keyPath() && row.modifier == comparison.modifier()
            && row.operators.contains(comparison.operatorType()) && row.options == comparison.options()) {
            return int(index);
        }
    }
    return -1;
}

QVariant initialValue(int templateIndex)
{
    const RowTemplate& row = rowTemplates().at(templateIndex);
    switch (row.valueKind) {
    case ValueKind::Text:
        return QString();
    case ValueKind::Number:
        return 0;
    case ValueKind::Date:
        // The start of the current day in local time, so a new date row carries no time of day.
        return QDateTime(QDate::currentDate(), QTime(0, 0));
    case ValueKind::Choice:
        // Without choices this is an invalid QVariant, not an out-of-range access.
        return row.choices.value(0);
    }
    return {};
}

Row Row::compoundRow(Predicate::Kind compound, QList<Row> children)
{
    Row row;
    row.kind = Kind::Compound;
    row.compound = compound;
    row.children = std::move(children);
    return row;
}

// The index must lie within the table, because at() does not recover from a wrong one.
Row Row::comparisonRow(int templateIndex)
{
    Row row;
    row.templateIndex = templateIndex;
    row.op = rowTemplates().at(templateIndex).operators.value(0, Predicate::Operator::EqualTo);
    row.value = initialValue(templateIndex);
    return row;
}

// Children are compared in order, so the same conditions arranged differently count as different
// queries. Fields that belong to the other kind of row are ignored.
bool Row::operator==(const Row& other) const
{
    if (kind != other.kind) {
        return false;
    }
    if (kind == Kind::Compound) {
        return compound == other.compound && children == other.children;
    }
    return templateIndex == other.templateIndex && op == other.op && valuesEqual(value, other.value);
}

// The comparison sits inside an And so that the root is compound, the same shape rowForPredicate()
// returns.
Row emptyQuery()
{
    return Row::compoundRow(Predicate::Kind::And, {Row::comparisonRow(0)});
}

// The template supplies the left path, modifier and options, the row just the operator and value:
// a price row with LessThan and 20 becomes "price.valueInLocalCurrency < 20". Compound rows
// convert their children first and keep the nesting.
Predicate predicateForRow(const Row& row)
{
    if (row.kind == Row::Kind::Compound) {
        QList<Predicate> subpredicates;
        for (const Row& child : row.children) {
            subpredicates.append(predicateForRow(child));
        }
        switch (row.compound) {
        case Predicate::Kind::Or:
            return Predicate::orPredicate(subpredicates);
        case Predicate::Kind::Not:
            return Predicate::notPredicate(subpredicates);
        default:
            return Predicate::andPredicate(subpredicates);
        }
    }
    const RowTemplate& kind = rowTemplates().at(row.templateIndex);
    return Predicate::comparison(Expression::keyPath(kind.leftKeyPath), Expression::constant(row.value), row.op,
                                 kind.modifier, kind.options);
}

namespace {

// It is all or nothing: a single comparison without a template, however deep, makes the whole
// result nullopt. Dropping just that part would give rows that express a different query.
std::optional<Row> rowForSubpredicate(const Predicate& predicate)
{
    if (predicate.isCompound()) {
        Row row = Row::compoundRow(predicate.kind(), {});
        for (const Predicate& sub : predicate.subpredicates()) {
            std::optional<Row> child = rowForSubpredicate(sub);
            if (!child) {
                return std::nullopt;
            }
            row.children.append(*child);
        }
        return row;
    }
    const int index = templateIndexForComparison(predicate);
    if (index < 0) {
        return std::nullopt;
    }
    Row row;
    row.templateIndex = index;
    row.op = predicate.operatorType();
    row.value = predicate.rightExpression().constantValue();
    return row;
}

void collectComparisons(const Row& row, QList<const Row*>& rows)
{
    if (row.kind == Row::Kind::Comparison) {
        rows.append(&row);
        return;
    }
    for (const Row& child : row.children) {
        collectComparisons(child, rows);
    }
}

}  // namespace

// A result has a compound root in every case: a lone comparison is wrapped in an And, which leaves
// its meaning unchanged, and a null predicate gives the starting query. Callers must check for
// nullopt, which means that no set of rows can express the predicate.
std::optional<Row> rowForPredicate(const Predicate& predicate)
{
    if (predicate.isNull()) {
        return emptyQuery();
    }
    std::optional<Row> row = rowForSubpredicate(predicate);
    if (row && row->kind == Row::Kind::Comparison) {
        return Row::compoundRow(Predicate::Kind::And, {*row});
    }
    return row;
}

// Lists the comparisons depth first, in the order of the tree. The pointers lead into `root`, so
// they are valid only while it lives and its child lists stay unchanged.
QList<const Row*> comparisonRows(const Row& root)
{
    QList<const Row*> rows;
    collectComparisons(root, rows);
    return rows;
}

}  // namespace SmartShelfQuery
