#include "PredicateSqlTranslator.h"

#include "KeyValueCoding.h"
#include "SqliteDatabase.h"
#include "ValueComparison.h"

#include <QStringList>

#include <algorithm>

namespace {

using Kind = ValueComparison::Kind;
using ValueKind = PredicateSqlResolver::ValueKind;
using Op = Predicate::Operator;

Kind memoryKind(ValueKind kind)
{
    switch (kind) {
    case ValueKind::Integer:
    case ValueKind::Real:
    case ValueKind::Boolean:
        return Kind::Number;
    case ValueKind::Text:
        return Kind::String;
    case ValueKind::Date:
        return Kind::Date;
    case ValueKind::Blob:
        return Kind::Data;
    case ValueKind::ObjectKey:
        return Kind::Object;
    }
    return Kind::Other;
}

// A to-one step of a key path whose destination row is read.
struct ToOneStep {
    QString from;
    QString condition;
    // Where the source row holds the destination's key (empty when it
    // does not), and the destination's key in its own row.
    QString sourceKey;
    QString sourceColumn;
    bool destinationHeldOnce = false;
    QString destinationKey;

    // The source row's key column as a search of the rows of `from`
    // compares it. Inside a subquery nothing else could lead the search,
    // so the column's index may serve; in the object's own row (the first
    // step) only where it finds no more rows than qualify, since a test of
    // the object's entity competes there.
    bool searchesThroughIndex(bool first) const { return !sourceColumn.isEmpty() && (!first || destinationHeldOnce); }
    QString searchedSourceKey(bool first) const { return searchesThroughIndex(first) ? sourceColumn : sourceKey; }
};

// The value of a key path (or SELF) in SQL: one expression, or, through a
// to-many step, an expression over joined rows that EXISTS tests. Through
// to-one steps the value is read in the last step's row, reached through
// `toOneSteps` (none for a value of the object's own row).
struct PathValue {
    QString value;
    ValueKind kind = ValueKind::Text;
    bool collection = false;
    bool startsWithToOne = false;
    QStringList froms;
    QStringList conditions;
    QList<ToOneStep> toOneSteps;
    // The value as read in the last step's row by a query of that row:
    // where a path ends at a to-one's target, its plain key column.
    QString valueInLastRow;

    // The value as one expression of the object's row: a subquery per
    // step, NULL where a step finds no row.
    QString scalar() const
    {
        QString result = value;
        for (qsizetype s = toOneSteps.size() - 1; s >= 0; --s) {
            const ToOneStep& step = toOneSteps.at(s);
            result = QStringLiteral("(SELECT %1 FROM %2 WHERE %3)").arg(result, step.from, step.condition);
        }
        return result;
    }

    // True where every step finds its row and `condition` (on
    // `valueInLastRow`) holds in the last one. A step whose key the source
    // row holds is asked as membership of that key among the keys of the
    // rows that qualify, a subquery SQLite runs once rather than once per
    // object.
    QString reachedWhere(const QString& condition) const
    {
        QString result = condition;
        for (qsizetype s = toOneSteps.size() - 1; s >= 0; --s) {
            const ToOneStep& step = toOneSteps.at(s);
            result = step.sourceKey.isEmpty()
                ? QStringLiteral("(EXISTS (SELECT 1 FROM %1 WHERE %2 AND %3))").arg(step.from, step.condition, result)
                : QStringLiteral("(%1 IN (SELECT %2 FROM %3 WHERE %4))")
                      .arg(step.searchedSourceKey(s == 0), step.destinationKey, step.from, result);
        }
        return result;
    }
};

class Translation {
public:
    explicit Translation(const PredicateSqlResolver& resolver) : resolver_(resolver) { }

    QVariantList bindings;
    QString failure;
    QSet<QString> relatedEntities;
    // A comparison searched the object's rows through the index of a key
    // each destination is held in once.
    bool searchedThroughHeldOnceKey = false;

    std::optional<QString> predicate(const Predicate& p, const QString& entity, const QString& alias, bool twoValued)
    {
        switch (p.kind()) {
        case Predicate::Kind::Null:
        case Predicate::Kind::True:
            return QStringLiteral("1");
        case Predicate::Kind::False:
            return QStringLiteral("0");
        case Predicate::Kind::EntityTest: {
            auto condition = resolver_.entityCondition(entity, alias, p.entityName(), p.includesSubentities());
            if (!condition)
                return fail(QStringLiteral("no entity condition for %1").arg(p.entityName()));
            return u'(' + *condition + u')';
        }
        case Predicate::Kind::And:
        case Predicate::Kind::Or:
        case Predicate::Kind::Not: {
            const bool isNot = p.kind() == Predicate::Kind::Not;
            QStringList parts;
            for (const Predicate& sub : p.subpredicates()) {
                auto part = predicate(sub, entity, alias, twoValued || isNot);
                if (!part)
                    return std::nullopt;
                parts.append(*part);
            }
            if (parts.isEmpty())
                return p.kind() == Predicate::Kind::Or ? QStringLiteral("0") : QStringLiteral("1");
            const QString joined =
                parts.join(p.kind() == Predicate::Kind::And ? QStringLiteral(" AND ") : QStringLiteral(" OR "));
            return isNot ? QStringLiteral("(NOT (") + joined + QStringLiteral("))") : u'(' + joined + u')';
        }
        case Predicate::Kind::Comparison:
            return comparison(p, entity, alias, twoValued);
        }
        return fail(QStringLiteral("unknown predicate"));
    }

private:
    std::nullopt_t fail(const QString& why)
    {
        if (failure.isEmpty())
            failure = why;
        return std::nullopt;
    }

    QString nextAlias() { return QStringLiteral("qp%1").arg(++aliasCounter_); }

    std::optional<PathValue> path(const QString& entity, const QString& alias, const QString& keyPath)
    {
        const QStringList steps = keyPath.split(u'.');
        struct Hop {
            PredicateSqlResolver::Relationship relationship;
            QString alias;
        };
        QList<Hop> hops;
        PathValue result;
        bool endsAtTarget = false;
        QString currentEntity = entity;
        QString currentAlias = alias;
        for (qsizetype i = 0; i < steps.size(); ++i) {
            const QString& step = steps.at(i);
            if (step.isEmpty())
                return fail(QStringLiteral("empty step in key path %1").arg(keyPath));
            const bool last = i + 1 == steps.size();
            if (last) {
                if (auto attribute = resolver_.attribute(currentEntity, step, currentAlias)) {
                    result.value = attribute->sql;
                    result.kind = attribute->kind;
                    break;
                }
            }
            const QString destinationAlias = nextAlias();
            auto relationship = resolver_.relationship(currentEntity, step, currentAlias, destinationAlias);
            if (!relationship)
                return fail(QStringLiteral("%1 of %2 has no column").arg(step, currentEntity));
            hops.append({*relationship, destinationAlias});
            currentEntity = relationship->destinationEntity;
            currentAlias = destinationAlias;
            if (last) {
                result.value = resolver_.objectKey(currentEntity, currentAlias);
                result.kind = ValueKind::ObjectKey;
                endsAtTarget = true;
            }
        }
        // Every hop but a last one that only names its target reads the
        // related row's values.
        for (qsizetype h = 0; h < hops.size() - (endsAtTarget ? 1 : 0); ++h)
            relatedEntities.insert(hops.at(h).relationship.destinationEntity);
        bool anyToMany = false;
        for (const Hop& hop : hops)
            anyToMany = anyToMany || hop.relationship.toMany;
        if (!anyToMany) {
            qsizetype wrapped = hops.size();
            // A path that ends by naming a to-one's target compares the key
            // the row before already holds: no lookup of the target's row.
            result.valueInLastRow = result.value;
            if (endsAtTarget && !hops.last().relationship.sourceKey.isEmpty()) {
                --wrapped;
                const auto& r = hops.last().relationship;
                result.value = r.sourceKey;
                result.valueInLastRow = r.sourceColumn.isEmpty() ? r.sourceKey : r.sourceColumn;
            }
            for (qsizetype h = 0; h < wrapped; ++h) {
                const auto& r = hops.at(h).relationship;
                result.toOneSteps.append({r.from, r.condition, r.sourceKey, r.sourceColumn, r.destinationHeldOnce,
                                          resolver_.objectKey(r.destinationEntity, hops.at(h).alias)});
            }
            return result;
        }
        result.collection = true;
        result.startsWithToOne = !hops.first().relationship.toMany;
        for (const Hop& hop : hops) {
            result.froms.append(hop.relationship.from);
            result.conditions.append(hop.relationship.condition);
        }
        return result;
    }

    QString placeholder(ValueKind kind, const QVariant& value)
    {
        bindings.append(resolver_.bindValue(kind, value));
        return QStringLiteral("?");
    }

    // A constant as compared with a column of `kind`; nullopt for an object
    // without a row.
    std::optional<QVariant> comparable(ValueKind kind, const QVariant& value, int options)
    {
        if (kind == ValueKind::ObjectKey) {
            const QVariant key = resolver_.keyForObject(KeyValueCoding::objectFromVariant(value));
            if (!key.isValid())
                return std::nullopt;
            return key;
        }
        if (memoryKind(kind) == Kind::String && options)
            return ValueComparison::fold(value.toString(), options);
        return value;
    }

    static QString folded(const QString& value, ValueKind kind, int options)
    {
        if (memoryKind(kind) == Kind::String && options)
            return QStringLiteral("ql_fold(%1, %2)").arg(value).arg(options);
        return value;
    }

    // SQL true exactly when Predicate::compareValues(value of v, r) is; NULL
    // (false) only where v is NULL and the comparison is false for nil.
    std::optional<QString> compareScalar(const QString& v, ValueKind kind, Op op, int options, const QVariant& r)
    {
        const Kind vk = memoryKind(kind);
        const Kind rk = ValueComparison::kindOf(r);
        if (vk != Kind::String)
            options = 0;
        switch (op) {
        case Op::EqualTo:
        case Op::NotEqualTo: {
            const bool equal = op == Op::EqualTo;
            if (rk == Kind::Nil)
                return QStringLiteral("(%1 IS %2NULL)").arg(v, equal ? QString() : QStringLiteral("NOT "));
            if (rk != vk)
                return equal ? QStringLiteral("0") : QStringLiteral("1");
            const auto value = comparable(kind, r, options);
            if (!value) {
                fail(QStringLiteral("an object without a row"));
                return std::nullopt;
            }
            return QStringLiteral("(%1 %2 %3)")
                .arg(folded(v, kind, options), equal ? QStringLiteral("=") : QStringLiteral("IS NOT"),
                     placeholder(kind, *value));
        }
        case Op::LessThan:
        case Op::LessThanOrEqualTo:
        case Op::GreaterThan:
        case Op::GreaterThanOrEqualTo: {
            if (rk != vk || vk == Kind::Object || vk == Kind::Nil)
                return QStringLiteral("0");
            static const char* const symbols[] = {"<", "<=", ">", ">="};
            return QStringLiteral("(%1 %2 %3)")
                .arg(folded(v, kind, options), QLatin1String(symbols[int(op)]),
                     placeholder(kind, *comparable(kind, r, options)));
        }
        case Op::Between: {
            if (rk != Kind::List || vk == Kind::Object)
                return QStringLiteral("0");
            const QVariantList bounds = ValueComparison::toList(r);
            if (bounds.size() != 2 || ValueComparison::kindOf(bounds.at(0)) != vk
                || ValueComparison::kindOf(bounds.at(1)) != vk)
                return QStringLiteral("0");
            const QString low = placeholder(kind, *comparable(kind, bounds.at(0), options));
            const QString high = placeholder(kind, *comparable(kind, bounds.at(1), options));
            return QStringLiteral("(%1 BETWEEN %2 AND %3)").arg(folded(v, kind, options), low, high);
        }
        case Op::In: {
            if (rk == Kind::String) {
                if (vk != Kind::String)
                    return QStringLiteral("0");
                return QStringLiteral("(instr(%1, %2) > 0)")
                    .arg(placeholder(kind, *comparable(kind, r, options)), folded(v, kind, options));
            }
            if (rk != Kind::List)
                return QStringLiteral("0");
            QStringList marks;
            bool hasNil = false;
            for (const QVariant& element : ValueComparison::toList(r)) {
                const Kind ek = ValueComparison::kindOf(element);
                if (ek == Kind::Nil)
                    hasNil = true;
                if (ek != vk)
                    continue;
                // An object without a row equals no row: leaving it out is exact.
                if (const auto value = comparable(kind, element, options))
                    marks.append(placeholder(kind, *value));
            }
            QStringList alternatives;
            if (!marks.isEmpty())
                alternatives.append(
                    QStringLiteral("%1 IN (%2)").arg(folded(v, kind, options), marks.join(QStringLiteral(", "))));
            if (hasNil)
                alternatives.append(QStringLiteral("%1 IS NULL").arg(v));
            if (alternatives.isEmpty())
                return QStringLiteral("0");
            return u'(' + alternatives.join(QStringLiteral(" OR ")) + u')';
        }
        case Op::Contains:
        case Op::BeginsWith:
        case Op::EndsWith:
        case Op::Like:
        case Op::Matches: {
            const bool rIsText = rk == Kind::String || rk == Kind::Number;
            if (!rIsText) {
                // CONTAINS asks for membership of values that are no text.
                if (op == Op::Contains && rk != Kind::Nil && vk != Kind::String && vk != Kind::Number)
                    return compareScalar(v, kind, Op::EqualTo, options, r);
                return QStringLiteral("0");
            }
            if (vk != Kind::String && vk != Kind::Number)
                return QStringLiteral("0");
            bindings.append(r);
            return QStringLiteral("ql_compare(%1, %2, %3, ?)").arg(int(op)).arg(options).arg(v);
        }
        }
        return fail(QStringLiteral("unknown operator"));
    }

    std::optional<QString> comparison(const Predicate& p, const QString& entity, const QString& alias, bool twoValued)
    {
        Expression left = p.leftExpression();
        Expression right = p.rightExpression();
        Op op = p.operatorType();
        const Predicate::Modifier modifier = p.modifier();
        if (left.type() == Expression::Type::ConstantValue && right.type() != Expression::Type::ConstantValue
            && modifier == Predicate::Modifier::Direct) {
            switch (op) {
            case Op::EqualTo:
            case Op::NotEqualTo:
                break;
            case Op::LessThan:
                op = Op::GreaterThan;
                break;
            case Op::LessThanOrEqualTo:
                op = Op::GreaterThanOrEqualTo;
                break;
            case Op::GreaterThan:
                op = Op::LessThan;
                break;
            case Op::GreaterThanOrEqualTo:
                op = Op::LessThanOrEqualTo;
                break;
            default:
                return fail(QStringLiteral("constant on the left of %1").arg(Predicate::operatorName(op)));
            }
            std::swap(left, right);
        }
        if (right.type() != Expression::Type::ConstantValue)
            return fail(QStringLiteral("right side is not a constant: %1").arg(right.description()));
        std::optional<PathValue> value;
        if (left.type() == Expression::Type::KeyPath) {
            value = path(entity, alias, left.keyPath());
        } else if (left.type() == Expression::Type::EvaluatedObject) {
            value = PathValue();
            value->value = value->valueInLastRow = resolver_.objectKey(entity, alias);
            value->kind = ValueKind::ObjectKey;
        } else {
            return fail(QStringLiteral("left side is not a key path: %1").arg(left.description()));
        }
        if (!value)
            return std::nullopt;
        if (value->collection && modifier == Predicate::Modifier::Direct && value->startsWithToOne)
            return fail(QStringLiteral("to-one step before a to-many step in %1").arg(left.keyPath()));
        // Through to-one steps, a comparison that a missing value fails
        // (ANY, or one false for nil) holds exactly where the steps reach a
        // row whose value passes it: it is tested there, in the rows of the
        // last step, instead of reading the value once per object.
        const bool testedWhereReached = !value->toOneSteps.isEmpty()
            && (modifier == Predicate::Modifier::Any
                || (modifier == Predicate::Modifier::Direct
                    && !Predicate::compareValues(QVariant(), right.constantValue(), op, p.options())));
        const QString v = testedWhereReached ? value->valueInLastRow : value->scalar();
        const auto compared = compareScalar(v, value->kind, op, p.options(), right.constantValue());
        if (!compared)
            return std::nullopt;
        const QString cmp = QStringLiteral("COALESCE(%1, 0)").arg(*compared);
        if (testedWhereReached) {
            if (!twoValued && value->toOneSteps.constFirst().searchesThroughIndex(true))
                searchedThroughHeldOnceKey = true;
            const QString reached = value->reachedWhere(modifier == Predicate::Modifier::Any
                                                            ? QStringLiteral("(%1 IS NOT NULL AND %2)").arg(v, cmp)
                                                            : *compared);
            return twoValued ? QStringLiteral("COALESCE(%1, 0)").arg(reached) : reached;
        }
        if (value->collection) {
            const QString inner = QStringLiteral("SELECT 1 FROM %1 WHERE %2 AND %3 IS NOT NULL AND ")
                                      .arg(value->froms.join(QStringLiteral(", ")),
                                           value->conditions.join(QStringLiteral(" AND ")), value->value);
            if (modifier == Predicate::Modifier::All)
                return QStringLiteral("(NOT EXISTS (%1NOT %2))").arg(inner, cmp);
            return QStringLiteral("(EXISTS (%1%2))").arg(inner, cmp);
        }
        switch (modifier) {
        case Predicate::Modifier::Direct:
            return twoValued ? cmp : *compared;
        case Predicate::Modifier::Any:
            return QStringLiteral("(%1 IS NOT NULL AND %2)").arg(v, cmp);
        case Predicate::Modifier::All:
            return QStringLiteral("(%1 IS NULL OR %2)").arg(v, cmp);
        }
        return fail(QStringLiteral("unknown modifier"));
    }

    const PredicateSqlResolver& resolver_;
    int aliasCounter_ = 0;
};

}  // namespace

PredicateSqlTranslator::PredicateSqlTranslator(const PredicateSqlResolver& resolver) : resolver_(resolver) { }

std::optional<PredicateSqlClause> PredicateSqlTranslator::translate(const Predicate& predicate, const QString& entity,
                                                                    const QString& alias, QString* whyNot) const
{
    Translation translation(resolver_);
    const auto where = translation.predicate(predicate, entity, alias, false);
    if (!where) {
        if (whyNot)
            *whyNot = translation.failure;
        return std::nullopt;
    }
    // One comparison that finds its rows through such a key is searched
    // that way, not by the object's entity.
    const bool throughKey = predicate.kind() == Predicate::Kind::Comparison && translation.searchedThroughHeldOnceKey;
    return PredicateSqlClause{*where, translation.bindings, translation.relatedEntities,
                              throughKey || selectsThroughIndexes(predicate, entity, alias)};
}

bool PredicateSqlTranslator::selectsThroughIndexes(const Predicate& predicate, const QString& entity,
                                                   const QString& alias) const
{
    // One comparison is left to SQLite, which prefers an equality's index
    // by itself; only alternatives need saying so.
    if (predicate.kind() != Predicate::Kind::Or || predicate.subpredicates().isEmpty())
        return false;
    for (const Predicate& alternative : predicate.subpredicates()) {
        if (alternative.kind() != Predicate::Kind::Comparison || alternative.modifier() != Predicate::Modifier::Direct
            || alternative.options() != 0)
            return false;
        const Expression& left = alternative.leftExpression();
        const Expression& right = alternative.rightExpression();
        if (left.type() != Expression::Type::KeyPath || left.keyPath().contains(u'.')
            || right.type() != Expression::Type::ConstantValue)
            return false;
        const std::optional<PredicateSqlResolver::Attribute> column =
            resolver_.attribute(entity, left.keyPath(), alias);
        if (!column || !column->indexed)
            return false;
        // A constant of another kind makes the alternative a constant
        // false, which no index serves (and which keeps SQLite from using
        // the others'); IN with a text on the right looks for a substring.
        // The indexes hold only rows with a value: a search for empty
        // values reads the table.
        const Kind columnKind = memoryKind(column->kind);
        const auto sameKind = [columnKind](const QVariant& value) {
            return ValueComparison::kindOf(value) == columnKind;
        };
        const auto nil = [](const QVariant& value) { return ValueComparison::kindOf(value) == Kind::Nil; };
        const QVariant& constant = right.constantValue();
        switch (alternative.operatorType()) {
        case Op::EqualTo:
            if (!sameKind(constant))
                return false;
            break;
        case Op::In: {
            if (ValueComparison::kindOf(constant) != Kind::List)
                return false;
            const QVariantList values = ValueComparison::toList(constant);
            if (std::none_of(values.cbegin(), values.cend(), sameKind)
                || std::any_of(values.cbegin(), values.cend(), nil))
                return false;
            break;
        }
        case Op::Between: {
            const QVariantList bounds = ValueComparison::toList(constant);
            if (ValueComparison::kindOf(constant) != Kind::List || bounds.size() != 2
                || !std::all_of(bounds.cbegin(), bounds.cend(), sameKind))
                return false;
            break;
        }
        default:
            return false;
        }
    }
    return true;
}

bool PredicateSqlTranslator::registerFunctions(SqliteDatabase& database)
{
    auto fold = [](std::span<const QVariant> arguments) -> QVariant {
        const QVariant& value = arguments[0];
        if (value.metaType().id() != QMetaType::QString)
            return value;
        return ValueComparison::fold(value.toString(), arguments[1].toInt());
    };
    auto compare = [](std::span<const QVariant> arguments) -> QVariant {
        const auto op = Op(arguments[0].toInt());
        const int options = arguments[1].toInt();
        return qint64(Predicate::compareValues(arguments[2], arguments[3], op, options) ? 1 : 0);
    };
    return database.addFunction(QStringLiteral("ql_fold"), 2, fold)
        && database.addFunction(QStringLiteral("ql_compare"), 4, compare);
}

bool PredicateSqlTranslator::bind(SqliteStatement& statement, const QVariantList& values, int first)
{
    int index = first;
    for (const QVariant& value : values) {
        bool bound = false;
        switch (ValueComparison::kindOf(value)) {
        case Kind::Nil:
            bound = statement.bindNull(index);
            break;
        case Kind::Number:
            if (value.metaType().id() == QMetaType::Double || value.metaType().id() == QMetaType::Float)
                bound = statement.bindDouble(index, value.toDouble());
            else
                bound = statement.bindInt64(index, value.toLongLong());
            break;
        case Kind::String:
            bound = statement.bindText(index, value.toString());
            break;
        case Kind::Data:
            bound = statement.bindBlob(index, value.toByteArray());
            break;
        default:
            return false;
        }
        if (!bound)
            return false;
        ++index;
    }
    return true;
}
