/*
 * Builds condition trees and evaluates them against an object, compares them and writes them out
 * as text. A predicate is a handle on shared constant data, so copies are cheap and a substitution
 * builds new nodes instead of changing old ones. Evaluation walks the compound nodes recursively
 * down to the comparisons, where both expressions are worked out first. A collection on the left
 * is then spread into elements, and compareOne() decides for a single left value. Nested
 * predicates are handled by the same methods calling themselves on the children.
 */
#include "Predicate.h"

#include "KeyValueCoding.h"
#include "ValueComparison.h"

#include <QStringList>

#include <optional>

// One node of the tree. The kind decides which fields count: the expressions, operator, modifier
// and options for a comparison, subpredicates for And, Or and Not, and the entity fields for an
// entity test. The others keep their defaults.
struct Predicate::Data {
    Kind kind = Kind::Null;
    Expression left;
    Expression right;
    Operator op = Operator::EqualTo;
    Modifier modifier = Modifier::Direct;
    int options = 0;
    QList<Predicate> subpredicates;
    QString entityName;
    bool includeSubentities = true;
};

// Allocates a node even for the null predicate, so the accessors have a d_ to read. Null evaluates
// like True but does not equal it.
Predicate::Predicate() : d_(std::make_shared<Data>()) { }

Predicate::Predicate(std::shared_ptr<const Data> data) : d_(std::move(data)) { }

Predicate Predicate::truePredicate()
{
    auto data = std::make_shared<Data>();
    data->kind = Kind::True;
    return Predicate(std::move(data));
}

Predicate Predicate::falsePredicate()
{
    auto data = std::make_shared<Data>();
    data->kind = Kind::False;
    return Predicate(std::move(data));
}

Predicate Predicate::comparison(const Expression& left, const Expression& right, Operator op, Modifier modifier,
                                int options)
{
    auto data = std::make_shared<Data>();
    data->kind = Kind::Comparison;
    data->left = left;
    data->right = right;
    data->op = op;
    data->modifier = modifier;
    // Other bits are dropped here, so they can neither make two predicates unequal nor reach the
    // printed text.
    data->options = options & (CaseInsensitive | DiacriticInsensitive);
    return Predicate(std::move(data));
}

Predicate Predicate::compare(const QString& keyPath, Operator op, const QVariant& value, int options)
{
    return comparison(Expression::keyPath(keyPath), Expression::constant(value), op, Modifier::Direct, options);
}

// An empty list gives a predicate that holds for every object, since no child can refuse.
Predicate Predicate::andPredicate(const QList<Predicate>& subpredicates)
{
    auto data = std::make_shared<Data>();
    data->kind = Kind::And;
    data->subpredicates = subpredicates;
    return Predicate(std::move(data));
}

// An empty list gives a predicate that holds for no object, the opposite of an empty And.
Predicate Predicate::orPredicate(const QList<Predicate>& subpredicates)
{
    auto data = std::make_shared<Data>();
    data->kind = Kind::Or;
    data->subpredicates = subpredicates;
    return Predicate(std::move(data));
}

// Holds when none of the children does: for a and b it means NOT (a OR b), not NOT (a AND b). An
// empty list holds for every object.
Predicate Predicate::notPredicate(const QList<Predicate>& subpredicates)
{
    auto data = std::make_shared<Data>();
    data->kind = Kind::Not;
    data->subpredicates = subpredicates;
    return Predicate(std::move(data));
}

Predicate Predicate::notPredicate(const Predicate& subpredicate)
{
    return notPredicate(QList<Predicate>{subpredicate});
}

Predicate Predicate::entityTest(const QString& entityName, bool includeSubentities)
{
    auto data = std::make_shared<Data>();
    data->kind = Kind::EntityTest;
    data->entityName = entityName;
    data->includeSubentities = includeSubentities;
    return Predicate(std::move(data));
}

Predicate::Kind Predicate::kind() const
{
    return d_->kind;
}
bool Predicate::isCompound() const
{
    return d_->kind == Kind::And || d_->kind == Kind::Or || d_->kind == Kind::Not;
}
// For a kind that does not use a field, these accessors return its default: operatorType() of an
// And says EqualTo. Ask kind() first.
Expression Predicate::leftExpression() const
{
    return d_->left;
}
Expression Predicate::rightExpression() const
{
    return d_->right;
}
Predicate::Operator Predicate::operatorType() const
{
    return d_->op;
}
Predicate::Modifier Predicate::modifier() const
{
    return d_->modifier;
}
int Predicate::options() const
{
    return d_->options;
}
QList<Predicate> Predicate::subpredicates() const
{
    return d_->subpredicates;
}
QString Predicate::entityName() const
{
    return d_->entityName;
}
bool Predicate::includesSubentities() const
{
    return d_->includeSubentities;
}

namespace {

using ValueComparison::Kind;
using Op = Predicate::Operator;

// Numbers take part in string operators through their text ("price
// CONTAINS '12'"); other values do not.
std::optional<QString> stringOperand(const QVariant& value)
{
    switch (ValueComparison::kindOf(value)) {
    case Kind::String:
        return value.toString();
    case Kind::Number:
        return ValueComparison::numberString(value);
    default:
        return std::nullopt;
    }
}

// Decides one left value against the right side, without spreading a list on the left; evaluate()
// does that beforehand.
bool compareOne(const QVariant& left, const QVariant& right, Op op, int options)
{
    switch (op) {
    case Op::EqualTo:
        return ValueComparison::equal(left, right, options);
    case Op::NotEqualTo:
        // The plain negation of equality, so it holds wherever equal() says no, for whatever
        // reason.
        return !ValueComparison::equal(left, right, options);
    case Op::LessThan:
    case Op::LessThanOrEqualTo:
    case Op::GreaterThan:
    case Op::GreaterThanOrEqualTo: {
        const auto c = ValueComparison::order(left, right, options);
        // Values without an order fail all four operators, so NOT (a < b) may hold where a >= b
        // does not.
        if (!c)
            return false;
        if (op == Op::LessThan)
            return *c < 0;
        if (op == Op::LessThanOrEqualTo)
            return *c <= 0;
        if (op == Op::GreaterThan)
            return *c > 0;
        return *c >= 0;
    }
    case Op::Between: {
        if (!ValueComparison::isList(right))
            return false;
        const QVariantList bounds = ValueComparison::toList(right);
        if (bounds.size() != 2)
            return false;
        // Both ends are included and must come in ascending order: 5 lies in {1, 5}, but 3 does
        // not lie in {5, 1}, because it is below the first bound.
        const auto low = ValueComparison::order(left, bounds.at(0), options);
        const auto high = ValueComparison::order(left, bounds.at(1), options);
        return low && high && *low >= 0 && *high <= 0;
    }
    case Op::In: {
        if (ValueComparison::isList(right)) {
            for (const QVariant& element : ValueComparison::toList(right)) {
                if (ValueComparison::equal(left, element, options))
                    return true;
            }
            return false;
        }
        // With two strings IN asks for a substring, with the sides swapped against CONTAINS: 'ab'
        // IN 'cabd' holds.
        if (ValueComparison::kindOf(right) == Kind::String && ValueComparison::kindOf(left) == Kind::String)
            return ValueComparison::fold(right.toString(), options)
                .contains(ValueComparison::fold(left.toString(), options));
        return false;
    }
    case Op::Contains:
    case Op::BeginsWith:
    case Op::EndsWith:
    case Op::Like:
    case Op::Matches: {
        const auto text = stringOperand(left);
        const auto pattern = stringOperand(right);
        // Text is tried first; only when a side has no text form can CONTAINS fall back to
        // equality, and nil on the left fails even then.
        if (!text || !pattern) {
            // A collection element that is no text: CONTAINS asks for membership.
            if (op == Op::Contains && ValueComparison::kindOf(left) != Kind::Nil)
                return ValueComparison::equal(left, right, options);
            return false;
        }
        if (op == Op::Matches) {
            // Only diacritics are folded for a regular expression. Folding the pattern's case
            // could change its meaning, turning \D into \d, so case goes to the matcher as a flag.
            const int fold = options & ValueComparison::DiacriticInsensitive;
            return ValueComparison::regexMatches(ValueComparison::fold(*text, fold),
                                                 ValueComparison::fold(*pattern, fold),
                                                 options & ValueComparison::CaseInsensitive);
        }
        // Both sides are folded with the same options, or a folded text would be searched for an
        // unfolded pattern.
        const QString t = ValueComparison::fold(*text, options);
        const QString p = ValueComparison::fold(*pattern, options);
        if (op == Op::Contains)
            return t.contains(p);
        if (op == Op::BeginsWith)
            return t.startsWith(p);
        if (op == Op::EndsWith)
            return t.endsWith(p);
        return ValueComparison::likeMatches(t, p);
    }
    }
    // Reached only with a value outside the enumeration; it matches nothing.
    return false;
}

}  // namespace

// Gives callers with values already in hand the same rules as a comparison node. No ANY or ALL
// applies: a list on the left is handed over as it is.
bool Predicate::compareValues(const QVariant& left, const QVariant& right, Operator op, int options)
{
    return compareOne(left, right, op, options & (CaseInsensitive | DiacriticInsensitive));
}

// Compound kinds recurse with the same object and variables and stop at the first child that
// settles the answer. The object may be null for an entity test, which then fails.
bool Predicate::evaluate(const KeyValueCoding* object, const QVariantMap& variables) const
{
    switch (d_->kind) {
    case Kind::Null:
    case Kind::True:
        return true;
    case Kind::False:
        return false;
    case Kind::EntityTest:
        if (!object)
            return false;
        // Either the entity and its descendants, or an exact match of the name alone.
        return d_->includeSubentities ? object->isKindOfEntity(d_->entityName) : object->entityName() == d_->entityName;
    case Kind::And:
        for (const Predicate& sub : d_->subpredicates) {
            if (!sub.evaluate(object, variables))
                return false;
        }
        return true;
    case Kind::Or:
        for (const Predicate& sub : d_->subpredicates) {
            if (sub.evaluate(object, variables))
                return true;
        }
        return false;
    case Kind::Not:
        for (const Predicate& sub : d_->subpredicates) {
            if (sub.evaluate(object, variables))
                return false;
        }
        return true;
    case Kind::Comparison:
        break;
    }

    // Evaluated once, before any element is looked at, so every element meets the same right side.
    const QVariant left = d_->left.evaluate(object, variables);
    const QVariant right = d_->right.evaluate(object, variables);
    // A collection on the left (a to-many key path) is tested element by
    // element: ANY unless ALL is asked for. A single value is a collection
    // of one, nil an empty one.
    const bool leftIsList = ValueComparison::isList(left);
    // Nil goes straight through here, so a direct comparison with nil can hold. Under ANY or ALL a
    // nil left side becomes an empty collection instead, and the right side is not consulted.
    if (d_->modifier == Modifier::Direct && !leftIsList)
        return compareOne(left, right, d_->op, d_->options);
    QVariantList elements;
    if (leftIsList)
        elements = ValueComparison::toList(left);
    else if (ValueComparison::kindOf(left) != ValueComparison::Kind::Nil)
        elements.append(left);
    // One loop serves both quantifiers: it leaves at the first element that settles the matter.
    // For {1, 5} > 3, ANY passes over 1 and returns true at 5, while ALL returns false at 1. An
    // empty collection gives false for ANY and true for ALL. Direct with a list counts as ANY, so
    // {1, 2} != 1 holds because of the 2.
    const bool all = d_->modifier == Modifier::All;
    for (const QVariant& element : elements) {
        if (compareOne(element, right, d_->op, d_->options) != all)
            return !all;
    }
    return all;
}

bool Predicate::hasVariables() const
{
    if (d_->kind == Kind::Comparison)
        return d_->left.hasVariables() || d_->right.hasVariables();
    // Kinds without children have an empty list here and so report false.
    for (const Predicate& sub : d_->subpredicates) {
        if (sub.hasVariables())
            return true;
    }
    return false;
}

// Returns a tree with the variables replaced and leaves this one as it was, so one template can be
// filled in repeatedly with different values.
Predicate Predicate::withSubstitutionVariables(const QVariantMap& variables) const
{
    switch (d_->kind) {
    case Kind::Comparison:
        return comparison(d_->left.substituted(variables), d_->right.substituted(variables), d_->op, d_->modifier,
                          d_->options);
    case Kind::And:
    case Kind::Or:
    case Kind::Not: {
        QList<Predicate> subs;
        for (const Predicate& sub : d_->subpredicates)
            subs.append(sub.withSubstitutionVariables(variables));
        // Copying the node keeps its kind; only the children are then exchanged, before the copy
        // becomes constant.
        auto data = std::make_shared<Data>(*d_);
        data->subpredicates = subs;
        return Predicate(std::move(data));
    }
    default:
        // These kinds hold no expressions, so the result can share this node.
        return *this;
    }
}

// The names description() puts between the two sides. The question mark answers a value outside
// the enumeration.
QString Predicate::operatorName(Operator op)
{
    switch (op) {
    case Operator::LessThan:
        return QStringLiteral("<");
    case Operator::LessThanOrEqualTo:
        return QStringLiteral("<=");
    case Operator::GreaterThan:
        return QStringLiteral(">");
    case Operator::GreaterThanOrEqualTo:
        return QStringLiteral(">=");
    case Operator::EqualTo:
        return QStringLiteral("==");
    case Operator::NotEqualTo:
        return QStringLiteral("!=");
    case Operator::Matches:
        return QStringLiteral("MATCHES");
    case Operator::Like:
        return QStringLiteral("LIKE");
    case Operator::BeginsWith:
        return QStringLiteral("BEGINSWITH");
    case Operator::EndsWith:
        return QStringLiteral("ENDSWITH");
    case Operator::In:
        return QStringLiteral("IN");
    case Operator::Contains:
        return QStringLiteral("CONTAINS");
    case Operator::Between:
        return QStringLiteral("BETWEEN");
    }
    return QStringLiteral("?");
}

QString Predicate::description() const
{
    switch (d_->kind) {
    case Kind::Null:
    case Kind::True:
        return QStringLiteral("TRUEPREDICATE");
    case Kind::False:
        return QStringLiteral("FALSEPREDICATE");
    case Kind::EntityTest:
        return QStringLiteral("ENTITY %1 %2")
            .arg(d_->includeSubentities ? QStringLiteral("KINDOF") : QStringLiteral("=="),
                 Expression::constantDescription(d_->entityName));
    case Kind::Comparison: {
        QString text;
        if (d_->modifier == Modifier::Any)
            text = QStringLiteral("ANY ");
        else if (d_->modifier == Modifier::All)
            text = QStringLiteral("ALL ");
        // The options follow the operator without a space, as in "ANY title CONTAINS[cd] ...",
        // with c before d whatever way they were combined.
        text += d_->left.description() + u' ' + operatorName(d_->op);
        if (d_->options) {
            text += u'[';
            if (d_->options & CaseInsensitive)
                text += u'c';
            if (d_->options & DiacriticInsensitive)
                text += u'd';
            text += u']';
        }
        return text + u' ' + d_->right.description();
    }
    case Kind::And:
    case Kind::Or:
    case Kind::Not:
        break;
    }
    // Written as the constant that evaluate() would return: an empty Or is false, an empty And or
    // Not is true.
    if (d_->subpredicates.isEmpty())
        return d_->kind == Kind::Or ? QStringLiteral("FALSEPREDICATE") : QStringLiteral("TRUEPREDICATE");
    QStringList parts;
    for (const Predicate& sub : d_->subpredicates) {
        // Parentheses are needed only around a compound of several children: Or(a, b) beside c
        // under an And becomes "(a OR b) AND c", which would read differently without them. A
        // compound with a single child prints without a joining word.
        const bool group = sub.isCompound() && sub.d_->subpredicates.size() > 1;
        parts.append(group ? u'(' + sub.description() + u')' : sub.description());
    }
    if (d_->kind == Kind::Not) {
        if (parts.size() == 1)
            return QStringLiteral("NOT ") + parts.first();
        // Joined with OR because Not refuses as soon as one child holds.
        return QStringLiteral("NOT (") + parts.join(QStringLiteral(" OR ")) + u')';
    }
    return parts.join(d_->kind == Kind::And ? QStringLiteral(" AND ") : QStringLiteral(" OR "));
}

// Compares structure, not meaning: "a AND b" differs from "b AND a", and Null differs from True
// although both accept every object.
bool Predicate::operator==(const Predicate& other) const
{
    // Copies share their node, so they are settled here without walking the tree.
    if (d_ == other.d_)
        return true;
    const Data& a = *d_;
    const Data& b = *other.d_;
    if (a.kind != b.kind)
        return false;
    switch (a.kind) {
    case Kind::Null:
    case Kind::True:
    case Kind::False:
        return true;
    case Kind::EntityTest:
        return a.entityName == b.entityName && a.includeSubentities == b.includeSubentities;
    case Kind::Comparison:
        return a.op == b.op && a.modifier == b.modifier && a.options == b.options && a.left == b.left
            && a.right == b.right;
    case Kind::And:
    case Kind::Or:
    case Kind::Not:
        // The list compares size and then elements in order, coming back to this operator for each
        // pair of children.
        return a.subpredicates == b.subpredicates;
    }
    return false;
}
