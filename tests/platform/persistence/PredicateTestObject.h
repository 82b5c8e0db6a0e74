/*
 * Answers the KeyValueCoding queries from whatever a test puts in, so a test can build its objects
 * in place; the setters return the object and can be chained.
 */
#pragma once

#include "KeyValueCoding.h"

#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <vector>

// A plain object with key-value access for predicate and sort tests: values
// in a map, an entity name and the names of its super-entities.
class PredicateTestObject : public KeyValueCoding {
public:
    explicit PredicateTestObject(QString entity = {}, QStringList superEntities = {})
        : entity_(std::move(entity)), superEntities_(std::move(superEntities))
    {
    }

    PredicateTestObject& set(const QString& key, const QVariant& value)
    {
        values_.insert(key, value);
        return *this;
    }
    PredicateTestObject& setObject(const QString& key, const KeyValueCoding* object)
    {
        return set(key, variantForObject(object));
    }
    // Keeps the order and the duplicates of the list given; an empty list is stored as an empty
    // list, not as a missing value.
    PredicateTestObject& setObjects(const QString& key, const QList<const KeyValueCoding*>& objects)
    {
        QVariantList list;
        for (const KeyValueCoding* object : objects)
            list.append(variantForObject(object));
        return set(key, list);
    }

    // A key that was not set gives an invalid QVariant.
    QVariant valueForKey(const QString& key) const override { return values_.value(key); }
    QString entityName() const override { return entity_; }
    bool isKindOfEntity(const QString& name) const override
    {
        // An object made without an entity has an empty entity_, which an empty name would
        // otherwise match.
        return !name.isEmpty() && (name == entity_ || superEntities_.contains(name));
    }

private:
    QString entity_;
    QStringList superEntities_;
    QVariantMap values_;
};
