#pragma once

#include "Expression.h"

#include <QList>
#include <QString>
#include <QVariantMap>

#include <memory>

class KeyValueCoding;

// A query over objects with key-value access: comparisons of expressions,
// AND/OR/NOT compounds, TRUEPREDICATE/FALSEPREDICATE and a test of the
// object's entity. Immutable; copies share their nodes. Evaluation in memory
// is what a predicate means; SQL translation only speeds it up.
//
// A default-constructed Predicate is null: "no predicate", which every
// object satisfies.
//
// How values compare: numbers numerically across integers, doubles and
// booleans; strings by code point (the same order as UTF-8 bytes), after
// case folding and/or removal of marks with [c]/[d]; dates by time; nil
// equals only nil and orders against nothing; values of different kinds are
// unequal. String operators read numbers as their text. A collection on the
// left (a to-many key path) is tested element by element, ANY unless ALL is
// asked for; ALL holds for an empty collection. NOT of several
// subpredicates holds when none of them does.
class Predicate {
public:
    enum class Kind { Null, True, False, Comparison, And, Or, Not, EntityTest };

    // The values are those of archived predicates.
    enum class Operator {
        LessThan = 0,
        LessThanOrEqualTo = 1,
        GreaterThan = 2,
        GreaterThanOrEqualTo = 3,
        EqualTo = 4,
        NotEqualTo = 5,
        Matches = 6,
        Like = 7,
        BeginsWith = 8,
        EndsWith = 9,
        In = 10,
        Contains = 99,
        Between = 100,
    };
    enum class Modifier { Direct = 0, All = 1, Any = 2 };
    enum Option : int { CaseInsensitive = 1, DiacriticInsensitive = 2 };

    Predicate();

    static Predicate truePredicate();
    static Predicate falsePredicate();
    static Predicate comparison(const Expression& left, const Expression& right, Operator op,
                                Modifier modifier = Modifier::Direct, int options = 0);
    // `keyPath op value`, the common case.
    static Predicate compare(const QString& keyPath, Operator op, const QVariant& value, int options = 0);
    static Predicate andPredicate(const QList<Predicate>& subpredicates);
    static Predicate orPredicate(const QList<Predicate>& subpredicates);
    // True when none of the subpredicates holds ("not A nor B").
    static Predicate notPredicate(const QList<Predicate>& subpredicates);
    static Predicate notPredicate(const Predicate& subpredicate);
    // The object's entity is `entityName`, or with `includeSubentities` is
    // a kind of it.
    static Predicate entityTest(const QString& entityName, bool includeSubentities = true);

    Kind kind() const;
    bool isNull() const { return kind() == Kind::Null; }
    bool isCompound() const;

    Expression leftExpression() const;
    Expression rightExpression() const;
    Operator operatorType() const;
    Modifier modifier() const;
    int options() const;
    QList<Predicate> subpredicates() const;
    QString entityName() const;
    bool includesSubentities() const;

    bool evaluate(const KeyValueCoding* object, const QVariantMap& variables = {}) const;

    // One comparison of two values, without modifiers: what `evaluate`
    // applies to each element of a collection.
    static bool compareValues(const QVariant& left, const QVariant& right, Operator op, int options);

    // Every variable found in `variables` replaced by a constant.
    Predicate withSubstitutionVariables(const QVariantMap& variables) const;
    bool hasVariables() const;

    // The predicate-format text, for logs and tests:
    // `title CONTAINS[cd] "wall" AND (rating >= 4 OR ANY tags ==[c] "x")`.
    QString description() const;
    static QString operatorName(Operator op);

    bool operator==(const Predicate& other) const;
    bool operator!=(const Predicate& other) const { return !(*this == other); }

private:
    struct Data;
    explicit Predicate(std::shared_ptr<const Data> data);
    std::shared_ptr<const Data> d_;
};
