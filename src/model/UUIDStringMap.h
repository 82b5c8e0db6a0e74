#pragma once

#include <QHash>
#include <QString>

#include <optional>

class QUAbstractManagedObject;

// Objects by UUID string, as the library context keeps every object it
// has read. Nearly every UUID of a library is in the form the model makes
// (36 upper-case hexadecimal digits and hyphens): such a key is kept as
// the sixteen bytes it spells, a fraction of a string of its own and of
// the larger node it would take. Any other string is kept as it is. Keys
// are the exact strings: another spelling of the same UUID (lower case,
// braces) is another key.
class UUIDStringMap {
public:
    QUAbstractManagedObject* value(const QString& uuidString) const;
    bool contains(const QString& uuidString) const { return value(uuidString) != nullptr; }
    // Maps `uuidString` to `object`, in place of what it mapped to.
    void insert(const QString& uuidString, QUAbstractManagedObject* object);
    // Maps `uuidString` to `object` unless it maps to another object:
    // answers that object, or nil when `object` has the entry now. One
    // lookup, where value() and insert() take two: a library's hundred
    // thousand items are mapped at once.
    QUAbstractManagedObject* insertIfAbsent(const QString& uuidString, QUAbstractManagedObject* object);
    // Forgets the entry of `uuidString` when it is `object`'s.
    void removeIfMapsTo(const QString& uuidString, const QUAbstractManagedObject* object);
    qsizetype size() const { return packed_.size() + others_.size(); }
    bool isEmpty() const { return size() == 0; }
    void reserve(qsizetype size) { packed_.reserve(size); }
    void clear();

    // A UUID in the model's form, as its two halves.
    struct Packed {
        quint64 high = 0;
        quint64 low = 0;
        friend bool operator==(const Packed& a, const Packed& b) { return a.high == b.high && a.low == b.low; }
        friend size_t qHash(const Packed& key, size_t seed = 0) noexcept
        {
            return qHashMulti(seed, key.high, key.low);
        }
    };
    // The packed form of `uuidString`, when it is in the model's form.
    static std::optional<Packed> packed(const QString& uuidString);

private:
    QHash<Packed, QUAbstractManagedObject*> packed_;
    QHash<QString, QUAbstractManagedObject*> others_;
};
