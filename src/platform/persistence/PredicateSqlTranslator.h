#pragma once

#include "Predicate.h"
#include "PredicateSqlResolver.h"

#include <QSet>
#include <QString>
#include <QVariantList>

#include <optional>

class SqliteDatabase;
class SqliteStatement;

// A WHERE clause for a predicate, with its values to bind in order.
struct PredicateSqlClause {
    QString where;
    QVariantList bindings;
    // The entities whose rows the clause reads values of besides the
    // object's own (an attribute of a related object, or a relationship of
    // one): only a change to an object of these can change the answer for
    // another. Comparing a relationship's own target with an object reads
    // none.
    QSet<QString> relatedEntities;
    // The clause is alternatives that each compare an indexed column with
    // constants, or one comparison through a to-one whose destination
    // only one object holds (an item's loan): its indexes alone find the
    // few rows it selects, and a test of the entity beside it must not
    // lead the query (SQLite, knowing nothing of how many rows an entity
    // has, would otherwise step through every row of the entity).
    bool selectsThroughIndexes = false;
};

// Translates predicates into SQL over a store's schema as a speed-up. A
// translation selects exactly the rows whose objects the predicate holds
// for in memory; whatever cannot be translated that exactly (functions,
// variables, objects without a row, mixed paths whose nil steps SQL cannot
// mirror) is reported as not translatable, and the caller evaluates in
// memory instead.
//
// Folding and string operators run through SQL functions that call the
// same code as evaluation in memory; `registerFunctions` must have been
// called on the connection that runs the clause.
class PredicateSqlTranslator {
public:
    explicit PredicateSqlTranslator(const PredicateSqlResolver& resolver);

    // The clause for objects of `entity` in the row aliased `alias`, or
    // nullopt when not translatable (`whyNot` says why, for logs).
    std::optional<PredicateSqlClause> translate(const Predicate& predicate, const QString& entity, const QString& alias,
                                                QString* whyNot = nullptr) const;

    // Adds ql_fold(text, options) and ql_compare(operator, options, value,
    // constant) to the connection.
    static bool registerFunctions(SqliteDatabase& database);

    // Binds `values` to `statement` from parameter `first` on: numbers,
    // booleans (0/1), text, data and nil.
    static bool bind(SqliteStatement& statement, const QVariantList& values, int first = 1);

private:
    bool selectsThroughIndexes(const Predicate& predicate, const QString& entity, const QString& alias) const;

    const PredicateSqlResolver& resolver_;
};
