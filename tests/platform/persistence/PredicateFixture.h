#pragma once

#include "Predicate.h"
#include "PredicateSqlResolver.h"
#include "PredicateTestObject.h"
#include "SqliteDatabase.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QStringList>

#include <memory>
#include <vector>

// A small library held twice: as plain objects in memory and as rows of an
// in-memory SQLite database, with a resolver that maps key paths onto the
// tables. Items (entities Book and Music under Item) have a to-one shelf,
// a to-many list of tags and a many-to-many set of lists (shelves); shelves
// have a to-one owner (a person).
class PredicateFixture : public PredicateSqlResolver {
public:
    PredicateFixture();
    ~PredicateFixture() override;

    const KeyValueCoding* item(const QString& name) const;
    const KeyValueCoding* shelf(const QString& name) const;
    const KeyValueCoding* person(const QString& name) const;
    QList<const KeyValueCoding*> items() const;

    // Names of the items that satisfy `predicate`, sorted, in memory.
    QStringList namesInMemory(const Predicate& predicate) const;
    // The same through SQL; nullopt when the predicate is not translatable.
    std::optional<QStringList> namesThroughSql(const Predicate& predicate, QString* whyNot = nullptr) const;

    std::optional<Attribute> attribute(const QString& entity, const QString& key, const QString& alias) const override;
    std::optional<Relationship> relationship(const QString& entity, const QString& key, const QString& alias,
                                             const QString& destinationAlias) const override;
    QString objectKey(const QString& entity, const QString& alias) const override;
    QVariant keyForObject(const KeyValueCoding* object) const override;
    std::optional<QString> entityCondition(const QString& entity, const QString& alias, const QString& name,
                                           bool includeSubentities) const override;

private:
    std::vector<std::unique_ptr<PredicateTestObject>> objects_;
    QHash<QString, PredicateTestObject*> items_;
    QHash<QString, PredicateTestObject*> shelves_;
    QHash<QString, PredicateTestObject*> persons_;
    QHash<const KeyValueCoding*, qint64> keys_;
    mutable SqliteDatabase db_;
};
