/*
 * Resolves dotted key paths over objects, lists and plain values. valueForKeyPath() asks the
 * object for the first key, then stepInto() and valueForPathParts() call each other: the first
 * spreads a list over its elements, the second resolves one key. Keys of plain values come from a
 * process-wide table behind a read-write lock.
 */
#include "KeyValueCoding.h"

#include <QHash>
#include <QReadWriteLock>

namespace {

struct ValueKeys {
    QReadWriteLock lock;
    QHash<QString, KeyValueCoding::ValueKey> functions;
};

ValueKeys& valueKeys()
{
    static ValueKeys keys;
    return keys;
}

QVariant valueKeyOf(const QVariant& value, const QString& key)
{
    ValueKeys& keys = valueKeys();
    KeyValueCoding::ValueKey function;
    {
        QReadLocker locker(&keys.lock);
        // Copied out so that the function runs without the lock: one that registers a key itself
        // would otherwise deadlock.
        function = keys.functions.value(key);
    }
    return function ? function(value) : QVariant();
}

QVariant valueForPathParts(const QVariant& start, const QStringList& parts, qsizetype from);

QVariant stepInto(const QVariant& value, const QStringList& parts, qsizetype index)
{
    if (index >= parts.size())
        return value;
    if (value.metaType().id() == QMetaType::QVariantList) {
        // Elements giving 1, nil and {2, 3} gather as {1, 2, 3}: nil is dropped and inner lists
        // are flattened. An empty list stays an empty list, not nil.
        QVariantList gathered;
        for (const QVariant& element : value.toList()) {
            const QVariant sub = valueForPathParts(element, parts, index);
            if (sub.metaType().id() == QMetaType::QVariantList || sub.metaType().id() == QMetaType::QStringList)
                gathered.append(sub.toList());
            else if (sub.isValid())
                gathered.append(sub);
        }
        return gathered;
    }
    return valueForPathParts(value, parts, index);
}

QVariant valueForPathParts(const QVariant& start, const QStringList& parts, qsizetype from)
{
    KeyValueCoding* object = KeyValueCoding::objectFromVariant(start);
    if (!object && !start.isValid())
        return {};
    const QVariant next = object ? object->valueForKey(parts.at(from)) : valueKeyOf(start, parts.at(from));
    if (!next.isValid())
        return {};
    return stepInto(next, parts, from + 1);
}

}  // namespace

QVariant KeyValueCoding::valueForKeyPath(const QString& keyPath) const
{
    const int dot = keyPath.indexOf(u'.');
    if (dot < 0)
        return valueForKey(keyPath);
    const QStringList parts = keyPath.split(u'.');
    const QVariant first = valueForKey(parts.first());
    if (!first.isValid())
        return {};
    return stepInto(first, parts, 1);
}

void KeyValueCoding::registerValueKey(const QString& key, ValueKey function)
{
    ValueKeys& keys = valueKeys();
    QWriteLocker locker(&keys.lock);
    // A second registration under the same key replaces the first; an empty function removes the
    // key.
    if (function)
        keys.functions.emplace(key, std::move(function));
    else
        keys.functions.remove(key);
}

KeyValueCoding* KeyValueCoding::objectFromVariant(const QVariant& value)
{
    // The type must match exactly: a variant holding a pointer to a derived class gives nullptr,
    // so objects are wrapped with variantForObject().
    if (value.metaType() == QMetaType::fromType<KeyValueCoding*>())
        return value.value<KeyValueCoding*>();
    return nullptr;
}

QVariant KeyValueCoding::variantForObject(const KeyValueCoding* object)
{
    if (!object)
        return {};
    return QVariant::fromValue(const_cast<KeyValueCoding*>(object));
}
