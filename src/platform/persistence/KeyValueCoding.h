#pragma once

#include <QMetaType>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <functional>

class AttributeDescription;
struct StoredCell;

// Key-value access shared by managed objects, predicates, sort descriptors
// and controllers.
//
// How values travel in a QVariant:
// - attributes: their Qt value (int, qint64, double, float, bool, QString,
//   QDateTime, QByteArray, ...), an invalid QVariant for nil;
// - a to-one relationship: QVariant::fromValue<KeyValueCoding*>(object),
//   an invalid QVariant when it is empty;
// - a to-many relationship: a QVariantList whose elements each hold a
//   KeyValueCoding* as above.
class KeyValueCoding {
public:
    virtual ~KeyValueCoding() = default;

    virtual QVariant valueForKey(const QString& key) const = 0;

    // Follows a dotted key path. Through a to-many step the rest of the path
    // is applied to every element and the results are gathered in one
    // flattened QVariantList; a nil step ends the path with nil.
    virtual QVariant valueForKeyPath(const QString& keyPath) const;

    // Readers of one key of many objects (sorting) ask this before
    // valueForKey: an object that still holds the key's value as it was
    // stored answers the stored cell and, in `read`, the attribute it is a
    // cell of, so that no value is made for it; false means ask
    // valueForKey. `read` is the reader's, handed to every object: what
    // one kind of object found out about the key serves the next objects
    // of that kind.
    struct StoredRead {
        QString key;
        const void* kind = nullptr;
        // Which kind, also where one kind was let go of and another took
        // its place in memory: a reader may outlive a model.
        quint64 kindSerial = 0;
        const AttributeDescription* attribute = nullptr;
        int slot = -1;
    };
    virtual bool storedCellForKey(StoredRead& read, StoredCell& cell) const
    {
        Q_UNUSED(read);
        Q_UNUSED(cell);
        return false;
    }
    // The same for an object that holds its values unpacked (made or
    // changed since it was read): the value valueForKey would answer, read
    // in place; nullptr means ask storedCellForKey, then valueForKey.
    virtual const QVariant* heldValueForKey(StoredRead& read) const
    {
        Q_UNUSED(read);
        return nullptr;
    }
    // A hint that the key `read` names is about to be read from this
    // object: readers call it a few objects ahead, first without and then
    // with `cell` (once the memory the first call asked for has come), so
    // that the memory holding the value is on its way before it is needed.
    virtual void prefetchStoredCell(const StoredRead& read, bool cell) const
    {
        Q_UNUSED(read);
        Q_UNUSED(cell);
    }

    // The entity test of predicates. Plain objects have no entity.
    virtual QString entityName() const { return {}; }
    virtual bool isKindOfEntity(const QString& name) const { return !name.isEmpty() && name == entityName(); }

    // Keys that plain values answer inside a key path, as in
    // "genresCompositeString.componentsSeparatedByLinefeed": the layer that
    // defines such a key registers it once, at start-up. A key path step on
    // a value that is no object uses the key registered under its name, and
    // gives nil when there is none. Safe to call from any thread.
    using ValueKey = std::function<QVariant(const QVariant& value)>;
    static void registerValueKey(const QString& key, ValueKey function);

    // Helpers for the representation above.
    static KeyValueCoding* objectFromVariant(const QVariant& value);
    static QVariant variantForObject(const KeyValueCoding* object);
};

Q_DECLARE_METATYPE(KeyValueCoding*)
