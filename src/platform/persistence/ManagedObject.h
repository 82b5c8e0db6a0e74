#pragma once

#include "FetchMemory.h"
#include "KeyValueCoding.h"
#include "ManagedObjectID.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <vector>

class AttributeDescription;
class EntityDescription;
class ManagedObjectContext;
class PersistentStore;
class RelationshipDescription;

// An object of the store. Its values sit in a compact vector indexed by the
// entity's attribute slots; relationships are kept as objects, a to-one as
// a stored key until first read, a to-many as a fault until first read.
//
// Subclasses stand for entities (registered with
// EntityDescription::setFactory); their derived keys and custom setters go
// in the entity's behaviour table, not in overrides of valueForKey().
class ManagedObject : public KeyValueCoding {
public:
    using ObserverId = quint64;
    // Told the key that changed (a stored key or a derived key depending on it).
    using Observer = std::function<void(ManagedObject* object, const QString& key)>;

    ManagedObject();
    ~ManagedObject() override;
    ManagedObject(const ManagedObject&) = delete;
    ManagedObject& operator=(const ManagedObject&) = delete;
    // Objects made while a fetch reads its rows share its blocks (see
    // FetchMemory).
    static void* operator new(std::size_t size) { return FetchMemory::allocate(size); }
    static void operator delete(void* pointer) noexcept { FetchMemory::release(pointer); }

    const EntityDescription* entity() const { return entity_; }
    ManagedObjectContext* managedObjectContext() const { return context_; }
    const ManagedObjectID& objectID() const { return id_; }

    QString entityName() const override;
    bool isKindOfEntity(const QString& name) const override;

    // Derived keys first, then attributes and relationships; nil for an
    // unknown key.
    QVariant valueForKey(const QString& key) const override;
    // The stored cell while the object holds its row as fetched (not
    // changed since, not a fault), for a key that attributeAnsweringKey()
    // names.
    bool storedCellForKey(StoredRead& read, StoredCell& cell) const override;
    const QVariant* heldValueForKey(StoredRead& read) const override;
    void prefetchStoredCell(const StoredRead& read, bool cell) const override;
    // The attribute whose stored value valueForKey(key) answers as it is
    // (an attribute that no derived key works out, or a key added by
    // EntityDescription::addStoredDerivedKey), kept in the row; nullptr
    // otherwise. A class whose valueForKey changes the value of a stored
    // key on the way overrides this as well.
    virtual const AttributeDescription* attributeAnsweringKey(const QString& key) const;
    // Custom setter first, otherwise the stored value with change
    // notification (and inverse upkeep for relationships). Nil for a
    // number or flag goes to setNilValueForKey, a key the entity has
    // neither setter, attribute nor relationship for to
    // setValueForUndefinedKey.
    void setValueForKey(const QVariant& value, const QString& key);
    void setValueForKeyPath(const QVariant& value, const QString& keyPath);
    void setValuesForKeys(const QVariantMap& values);
    // The stored value with notification, bypassing custom setters: what a
    // custom setter calls once it has done its own work.
    void setStoredValueForKey(const QVariant& value, const QString& key);

    // Hooks of setValueForKey for subclasses. By default nil is stored,
    // and a value for an undefined key is dropped, with a log line naming
    // the key.
    virtual void setNilValueForKey(const QString& key);
    virtual void setValueForUndefinedKey(const QVariant& value, const QString& key);

    // Stored values without notification. Changes are still recorded and
    // saved.
    QVariant primitiveValueForKey(const QString& key) const;
    void setPrimitiveValueForKey(const QVariant& value, const QString& key);
    // A stored attribute's value set while a new object is being saved
    // (from willSave): it is saved with the object, whose insertion the
    // save has announced already, so the object is not announced again as
    // changed. On any other object, or for a key that is no stored
    // attribute, as setPrimitiveValueForKey.
    void setPrimitiveValueForKeyOfNewObject(const QVariant& value, const QString& key);

    // Relationships as objects.
    ManagedObject* toOne(const QString& key) const;
    void setToOne(ManagedObject* object, const QString& key);
    QList<ManagedObject*> toMany(const QString& key) const;
    void setToMany(const QList<ManagedObject*>& objects, const QString& key);
    void addToMany(ManagedObject* object, const QString& key);
    void removeFromMany(ManagedObject* object, const QString& key);
    bool isToManyFault(const QString& key) const;

    // Values kept apart from the row (large blobs).
    bool isSeparateValueLoaded(const QString& key) const;
    // Lets go of loaded separate values that have no unsaved change; they
    // load again on the next read.
    void dropSeparateValues();

    // Change notification. willChange is a hook for subclasses; didChange
    // tells the key's observers and those of every derived key depending
    // on it, here and on related objects.
    virtual void willChangeValueForKey(const QString& key);
    virtual void didChangeValueForKey(const QString& key);
    ObserverId addObserver(const QString& key, Observer observer);
    void removeObserver(ObserverId id);

    bool isInserted() const { return inserted_; }
    bool isUpdated() const { return updated_; }
    bool isDeleted() const { return deleted_; }
    bool isFault() const { return fault_; }
    bool hasChanges() const { return inserted_ || updated_ || deleted_; }
    // Changed stored keys with their new values (to-many as object lists).
    QVariantMap changedValues() const;
    // The values as of the last save or fetch.
    QVariantMap committedValuesForKeys(const QStringList& keys) const;

    // Lifecycle hooks.
    virtual void awakeFromInsert() { }
    virtual void awakeFromFetch() { }
    virtual void willSave() { }
    virtual void didSave() { }
    virtual void willTurnIntoFault() { }
    virtual void didTurnIntoFault() { }

private:
    friend class ManagedObjectContext;
    friend class PersistentStore;

    // A to-one relationship's value: nil, the object, or (fetched and not
    // read yet) the primary key and entity of the object stored. Every
    // fetched object has one per to-one relationship, so it takes two
    // words: the key and the object are never held at once.
    class ToOneSlot {
    public:
        ToOneSlot() = default;
        explicit ToOneSlot(ManagedObject* object) : object_(object) { }
        ToOneSlot(qint64 key, const EntityDescription* entity) : key_(key), entity_(entity) { }
        ManagedObject* object() const { return entity_ ? nullptr : object_; }
        // The stored key while not resolved; 0 otherwise.
        qint64 key() const { return entity_ ? key_ : 0; }
        const EntityDescription* entity() const { return entity_; }
        bool isNil() const { return !entity_ && !object_; }
        bool operator==(const ToOneSlot& other) const;

    private:
        union {
            ManagedObject* object_ = nullptr;
            qint64 key_;
        };
        // Set only while the slot holds a stored key.
        const EntityDescription* entity_ = nullptr;
    };
    struct ToManySlot {
        bool loaded = false;
        QList<ManagedObject*> objects;
        // Changes since the last save, kept also while the relationship is
        // a fault and applied when it loads.
        QList<ManagedObject*> added;
        QList<ManagedObject*> removed;
    };
    // The to-one slots an object holds, in one of three forms: none while
    // every slot is nil; as a row was read, only the slots that are not
    // nil, each beside its number (an item refers to one or two of its
    // many to-one relationships); and all of them once a nil slot is set.
    // A slot held in either form is changed in place.
    class ToOneSlots {
    public:
        ToOneSlots() = default;
        ~ToOneSlots() { clear(); }
        ToOneSlots(const ToOneSlots& other);
        ToOneSlots& operator=(const ToOneSlots& other);
        ToOneSlots(ToOneSlots&& other) noexcept;
        ToOneSlots& operator=(ToOneSlots&& other) noexcept;

        bool empty() const { return count_ == 0; }
        bool isSparse() const { return sparse_; }
        // Nil for a slot not held.
        const ToOneSlot& at(size_t slot) const;
        // The slot to change, of `slotCount`; a slot not held makes the
        // full form first.
        ToOneSlot& place(size_t slot, size_t slotCount);
        // The sparse form: `count` slots, their numbers rising.
        void assignSparse(const quint32* numbers, const ToOneSlot* values, size_t count);
        void clear();

    private:
        const quint32* numbers() const { return reinterpret_cast<const quint32*>(slots_ + count_); }
        static ToOneSlot* allocate(size_t count, bool sparse);

        // `count_` slots, and in the sparse form their numbers after them.
        ToOneSlot* slots_ = nullptr;
        quint32 count_ = 0;
        bool sparse_ = false;
    };
    struct Snapshot {
        std::vector<QVariant> values;
        ToOneSlots toOne;
    };
    struct ObserverEntry {
        ObserverId id;
        QString key;
        Observer observer;
    };
    enum SeparateState : quint8 { SeparateUnloaded = 0, SeparateLoaded = 1, SeparateDirty = 2 };

    void setUp(ManagedObjectContext* context, const EntityDescription* entity, const ManagedObjectID& id);
    void fireFault() const;
    void unpack() const;
    QVariant packedValue(size_t slot) const;
    // Fills in what `read` learns from this object's kind, once per kind.
    void learnStoredRead(StoredRead& read) const;
    StoredCell packedCell(size_t slot) const;
    void ensureSeparateLoaded(const AttributeDescription* attribute) const;
    ManagedObject* resolveToOne(int slot) const;
    ToManySlot& loadedToMany(int slot) const;
    // The to-one slots, like the to-many ones, exist only once one of them
    // is not nil, and as read only those that are not (see ToOneSlots):
    // a slot not held reads as nil. Snapshots keep them the same way.
    static const ToOneSlot& toOneSlotIn(const ToOneSlots& held, size_t slot);
    ToOneSlot& toOneSlot(size_t slot) const;
    const ToOneSlot& toOneSlotIfAny(size_t slot) const { return toOneSlotIn(toOne_, slot); }
    // The to-many slots and the states of separately stored values exist
    // only once something is kept in them: most fetched objects are read
    // and never touch either, and the open of a large library should not
    // pay an allocation per object for them. Until then every relationship
    // is a fault with no pending change and every separate value unloaded.
    ToManySlot& toManySlot(size_t slot) const;
    const ToManySlot& toManySlotIfAny(size_t slot) const;
    quint8 separateState(size_t index) const;
    void setSeparateState(size_t index, quint8 state) const;
    void recordChange();
    void takeSnapshot();
    // `announce`: the change is noted with the context (see recordChange);
    // without it only recorded for the save.
    void setAttribute(const AttributeDescription* attribute, const QVariant& value, bool notify, bool announce = true);
    void setToOneSlot(const RelationshipDescription* relationship, ManagedObject* object, bool notify,
                      bool keepInverse);
    void insertIntoToMany(const RelationshipDescription* relationship, ManagedObject* object, bool notify,
                          bool keepInverse);
    void eraseFromToMany(const RelationshipDescription* relationship, ManagedObject* object, bool notify,
                         bool keepInverse);
    void notifyObservers(const QString& key);
    void clearAfterSave();
    void turnIntoFault();

    ManagedObjectContext* context_ = nullptr;
    const EntityDescription* entity_ = nullptr;
    ManagedObjectID id_;
    // Either the values, or (fetched and unchanged) the row packed in one
    // buffer that is read value by value.
    mutable std::vector<QVariant> values_;
    mutable FetchMemory::Bytes packed_;
    mutable ToOneSlots toOne_;  // empty while every slot is nil
    // What few objects hold, made the first time any is kept: the to-many
    // slots and the states of separate values (see toManySlot()), the
    // values as of the last save while there are changes, the observers.
    struct Kept {
        std::vector<ToManySlot> toMany;  // empty until first used
        std::vector<quint8> separate;  // empty until first used
        std::unique_ptr<Snapshot> snapshot;
        std::vector<ObserverEntry> observers;
    };
    Kept& kept() const;
    Snapshot* snapshot() const { return kept_ ? kept_->snapshot.get() : nullptr; }
    mutable std::unique_ptr<Kept> kept_;
    mutable bool fault_ = false;
    bool inserted_ = false;
    bool updated_ = false;
    bool deleted_ = false;
    int notifyDepth_ = 0;
};
