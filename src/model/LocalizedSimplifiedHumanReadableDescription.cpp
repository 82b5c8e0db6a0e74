/*
 * Turns a predicate tree into one short line of text. The public function at the end dispatches on
 * the predicate's kind: a comparison becomes name, operator and value, while a compound joins the
 * texts of its subpredicates, calling the public function again for each one. Formats, separators
 * and boolean words go through QULocalizedString before names and values are filled in. No state
 * is kept between calls.
 */
#include "LocalizedSimplifiedHumanReadableDescription.h"

#include "AttributeDescription.h"
#include "BKExtensions.h"
#include "BKShortDateUserDefaultsDateFormatter.h"
#include "EntityDescription.h"
#include "LocalizedStrings.h"
#include "Predicate.h"
#include "QUMediumKeyPathHolder.h"

#include <QDateTime>

namespace LocalizedSimplifiedHumanReadableDescription {

namespace {

QString formatForOperator(Predicate::Operator op)
{
    // Stays in place for an operator without a case below, so the text still comes out, with a
    // question mark between the two sides.
    const char* format = "%@ ? %@";
    switch (op) {
    case Predicate::Operator::LessThan:
        format = "%@ < %@";
        break;
    case Predicate::Operator::LessThanOrEqualTo:
        format = "%@ ≤ %@";
        break;
    case Predicate::Operator::GreaterThan:
        format = "%@ > %@";
        break;
    case Predicate::Operator::GreaterThanOrEqualTo:
        format = "%@ ≥ %@";
        break;
    case Predicate::Operator::EqualTo:
        format = "%@ is %@";
        break;
    case Predicate::Operator::NotEqualTo:
        format = "%@ ≠ %@";
        break;
    case Predicate::Operator::Matches:
        format = "%@ ≒ %@";
        break;
    case Predicate::Operator::Like:
        format = "%@ like %@";
        break;
    case Predicate::Operator::BeginsWith:
        format = "%@ begins %@";
        break;
    case Predicate::Operator::EndsWith:
        format = "%@ ends %@";
        break;
    case Predicate::Operator::In:
        format = "%@ in %@";
        break;
    case Predicate::Operator::Contains:
        format = "%@ contains %@";
        break;
    case Predicate::Operator::Between:
        format = "%@ between %@";
        break;
    }
    return QULocalizedString(format);
}

// The human-readable name of the longest prefix of the key path that has
// one; the key path itself when none has.
QString leftName(const Expression& left)
{
    if (left.type() != Expression::Type::KeyPath) {
        return left.description();
    }
    const QStringList components = left.keyPath().split(QLatin1Char('.'));
    QString name;
    // A later hit overwrites an earlier one, which makes the longest prefix win. For "a.b.c" the
    // tries are "a", "a.b" and "a.b.c"; if only the first two have names, the name of "a.b" is
    // returned.
    for (qsizetype count = 1; count <= components.size(); ++count) {
        const QString prefix = components.mid(0, count).join(QLatin1Char('.'));
        const QString readable = QUMediumKeyPathHolder::humanReadableNameForKey(prefix);
        // Getting the key itself back counts as having no name.
        if (readable != prefix) {
            name = readable;
        }
    }
    return name.isEmpty() ? left.description() : name;
}

// The whole key path is looked up as one attribute name of the item entity. A missing entity or
// attribute gives false, and the caller then writes the constant as a plain value.
bool isBooleanAttribute(const Expression& left)
{
    if (left.type() != Expression::Type::KeyPath) {
        return false;
    }
    const EntityDescription* entity = QUMediumKeyPathHolder::itemEntity();
    const AttributeDescription* attribute = entity ? entity->attributeNamed(left.keyPath()) : nullptr;
    return attribute && attribute->type() == AttributeDescription::Type::Boolean;
}

QString plainDescription(const QVariant& value)
{
    switch (value.metaType().id()) {
    case QMetaType::QString:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        return value.toString();
    // QVariant would spell a boolean "true" or "false"; here it reads as a number.
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    default:
        return Expression::constantDescription(value);
    }
}

QString comparisonDescription(const Predicate& predicate)
{
    const Predicate::Operator op = predicate.operatorType();
    const QString name = BKExtensions::capitalizedString(leftName(predicate.leftExpression()));
    const Expression right = predicate.rightExpression();
    QString value;
    if (right.type() != Expression::Type::ConstantValue) {
        value = right.description();
    } else {
        const QVariant constant = right.constantValue();
        const int type = constant.metaType().id();
        const bool isNumber = type == QMetaType::Bool || type == QMetaType::Int || type == QMetaType::LongLong
            || type == QMetaType::Double || type == QMetaType::UInt || type == QMetaType::ULongLong;
        // The day is taken in local time: 23:30 UTC on 1 May reads as 2 May where clocks are two
        // hours ahead.
        if (type == QMetaType::QDateTime || type == QMetaType::QDate) {
            const QDate date =
                type == QMetaType::QDate ? constant.toDate() : constant.toDateTime().toLocalTime().date();
            BKShortDateUserDefaultsDateFormatter formatter;
            value = formatter.locale().toString(date, formatter.longDateFormat());
        } else if (isNumber && isBooleanAttribute(predicate.leftExpression())) {
            bool flag = constant.toBool();
            // Folding the negation into the flag leaves two phrases for four operators: "not equal
            // to 1" ends as "Not Signed", "not equal to 0" as "Is Signed".
            if (op == Predicate::Operator::NotEqualTo) {
                flag = !flag;
            }
            if (op == Predicate::Operator::EqualTo || op == Predicate::Operator::NotEqualTo
                || op == Predicate::Operator::Matches || op == Predicate::Operator::Like) {
                return LocalizedStrings::stringWithFormat(QULocalizedString(flag ? "Is %@" : "Not %@"), {name});
            }
            // Remaining operators, such as less-than, keep the three-part form with the flag as a
            // word.
            value = QULocalizedString(flag ? "true" : "false");
        } else {
            value = plainDescription(constant);
        }
    }
    return LocalizedStrings::stringWithFormat(formatForOperator(op), {name, value});
}

QString compoundDescription(const Predicate& predicate)
{
    QString separator;
    QString text;
    switch (predicate.kind()) {
    case Predicate::Kind::And:
        separator = QULocalizedString(" & ");
        break;
    case Predicate::Kind::Or:
        separator = QULocalizedString(" or ");
        break;
    // Reached for Not: parts a and b give "not a nor b", a single part gives "not a". Without
    // subpredicates only the "not " remains, whereas an empty And or Or gives an empty text.
    default:
        separator = QULocalizedString(" nor ");
        text = QULocalizedString("not ");
        break;
    }
    const QList<Predicate> subpredicates = predicate.subpredicates();
    for (qsizetype index = 0; index < subpredicates.size(); ++index) {
        const Predicate& sub = subpredicates.at(index);
        // Parentheses keep mixed nesting unambiguous, as in "(a or b) & c". A compound with a
        // single part has no separator of its own and goes without them.
        const bool enclose = sub.isCompound() && sub.subpredicates().size() > 1;
        const QString description = localizedSimplifiedHumanReadableDescription(sub);
        text += enclose ? QStringLiteral("(") + description + QStringLiteral(")") : description;
        // Between every two subpredicates, even when two of them are equal.
        if (index + 1 < subpredicates.size()) {
            text += separator;
        }
    }
    return text;
}

}  // namespace

QString localizedSimplifiedHumanReadableDescription(const Predicate& predicate)
{
    switch (predicate.kind()) {
    case Predicate::Kind::Comparison:
        return comparisonDescription(predicate);
    case Predicate::Kind::And:
    case Predicate::Kind::Or:
    case Predicate::Kind::Not:
        return compoundDescription(predicate);
    // Inside a compound this placeholder takes the subpredicate's position, so the other parts
    // still read normally.
    default:
        return QULocalizedString("[unknown]");
    }
}

}  // namespace LocalizedSimplifiedHumanReadableDescription
