/*
 * Holds the state of one stored object and answers reads and writes by key. A fault holds no
 * values; the first read asks the context to fill it, after which attributes sit either in a
 * packed row or, once something needs to change, in values_. Writes go through setAttribute() and
 * the relationship helpers, which take a snapshot of the saved state, tell the context, change the
 * slot and notify observers and derived keys. To-many lists, snapshot, observers and separately
 * stored states live in a side structure made on demand. clearAfterSave() makes the current state
 * the saved one, and turnIntoFault() drops it.
 */
#include "ManagedObject.h"

#include "AttributeDescription.h"
#include "EntityDescription.h"
#include "ManagedObjectContext.h"
#include "PersistenceLogging.h"
#include "RelationshipDescription.h"
#include "StoredCell.h"
#include "VariantValues.h"

#include <QDebug>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace {

// One counter serves all objects and threads, so an id is not repeated from one object to another.
std::atomic<quint64> nextObserverId{1};

// Derived keys depending on derived keys form chains; a cycle in them is a
// modelling mistake that must not hang the program.
constexpr int MaximumNotificationDepth = 32;

}  // namespace

// Compares by primary key and entity, whether a slot holds the object or still its key. A slot
// with key 7 therefore equals the same slot after resolveToOne() has put object 7 there, and
// merely reading a relationship does not look like a change in changedValues().
bool ManagedObject::ToOneSlot::operator==(const ToOneSlot& other) const
{
    const ManagedObject* mineObject = object();
    const ManagedObject* theirObject = other.object();
    if (mineObject || theirObject) {
        const qint64 mine = mineObject ? mineObject->objectID().primaryKey() : key();
        const qint64 theirs = theirObject ? theirObject->objectID().primaryKey() : other.key();
        const EntityDescription* myEntity = mineObject ? mineObject->entity() : entity();
        const EntityDescription* theirEntity = theirObject ? theirObject->entity() : other.entity();
        return mine == theirs && myEntity == theirEntity;
    }
    return key() == other.key() && entity() == other.entity();
}

// Gives raw memory in one block: the slots, followed in the sparse layout by one quint32 slot
// number for each. Three sparse slots take 3 * sizeof(ToOneSlot) + 12 bytes. Callers must
// construct the slots in it before use.
ManagedObject::ToOneSlot* ManagedObject::ToOneSlots::allocate(size_t count, bool sparse)
{
    const size_t bytes = count * sizeof(ToOneSlot) + (sparse ? count * sizeof(quint32) : 0);
    return static_cast<ToOneSlot*>(FetchMemory::allocate(bytes));
}

ManagedObject::ToOneSlots::ToOneSlots(const ToOneSlots& other)
{
    *this = other;
}

ManagedObject::ToOneSlots& ManagedObject::ToOneSlots::operator=(const ToOneSlots& other)
{
    // Without this test, clear() would release the block that is about to be copied.
    if (this == &other)
        return *this;
    clear();
    if (other.empty())
        return *this;
    // The copy keeps the layout of its source, so a sparse block stays sparse in a snapshot.
    slots_ = allocate(other.count_, other.sparse_);
    count_ = other.count_;
    sparse_ = other.sparse_;
    std::uninitialized_copy_n(other.slots_, count_, slots_);
    if (sparse_)
        std::memcpy(static_cast<void*>(slots_ + count_), other.numbers(), count_ * sizeof(quint32));
    return *this;
}

// The source is left empty, so the block has one owner and is released once.
ManagedObject::ToOneSlots::ToOneSlots(ToOneSlots&& other) noexcept
    : slots_(std::exchange(other.slots_, nullptr)), count_(std::exchange(other.count_, 0)),
      sparse_(std::exchange(other.sparse_, false))
{
}

ManagedObject::ToOneSlots& ManagedObject::ToOneSlots::operator=(ToOneSlots&& other) noexcept
{
    if (this != &other) {
        clear();
        slots_ = std::exchange(other.slots_, nullptr);
        count_ = std::exchange(other.count_, 0);
        sparse_ = std::exchange(other.sparse_, false);
    }
    return *this;
}

// Leaves an empty, dense holder, which at() reads as nil for each slot.
void ManagedObject::ToOneSlots::clear()
{
    // A slot holds a pointer or a key and needs no destruction.
    static_assert(std::is_trivially_destructible_v<ToOneSlot>);
    if (slots_)
        FetchMemory::release(slots_);
    slots_ = nullptr;
    count_ = 0;
    sparse_ = false;
}

// A slot that is not held reads as a shared nil, so asking does not allocate. Dense blocks are
// indexed directly; sparse ones are searched through their slot numbers. The reference is good
// until the block is replaced or cleared.
const ManagedObject::ToOneSlot& ManagedObject::ToOneSlots::at(size_t slot) const
{
    static const ToOneSlot nil;
    if (!sparse_)
        return slot < count_ ? slots_[slot] : nil;
    const quint32* held = numbers();
    for (quint32 i = 0; i < count_; ++i) {
        if (held[i] == slot)
            return slots_[i];
    }
    return nil;
}

// Gives a writable slot, growing the block when the slot is not held; slot must be below
// slotCount. A sparse block with slots 1 and 4 of 6, asked for 2, becomes a dense block of 6: 1
// and 4 are copied, the rest are nil. References from at() then no longer hold.
ManagedObject::ToOneSlot& ManagedObject::ToOneSlots::place(size_t slot, size_t slotCount)
{
    // A slot that is already held can be written where it is, without giving up the sparse layout.
    if (sparse_) {
        const quint32* held = numbers();
        for (quint32 i = 0; i < count_; ++i) {
            if (held[i] == slot)
                return slots_[i];
        }
    }
    if (sparse_ || count_ < slotCount) {
        ToOneSlot* full = allocate(slotCount, false);
        // The memory is raw, so each slot is constructed as nil before values are assigned over
        // it.
        std::uninitialized_fill_n(full, slotCount, ToOneSlot());
        if (sparse_) {
            const quint32* held = numbers();
            for (quint32 i = 0; i < count_; ++i)
                full[held[i]] = slots_[i];
        } else {
            std::copy_n(slots_, count_, full);
        }
        // Comes after the copying, because the slots and their numbers are read from the old
        // block.
        clear();
        slots_ = full;
        count_ = quint32(slotCount);
    }
    return slots_[slot];
}

// Takes count pairs of slot number and value, in whatever order. The old block is released first,
// so the arguments must not point into it.
void ManagedObject::ToOneSlots::assignSparse(const quint32* numbers, const ToOneSlot* values, size_t count)
{
    clear();
    if (count == 0)
        return;
    slots_ = allocate(count, true);
    count_ = quint32(count);
    sparse_ = true;
    std::uninitialized_copy_n(values, count, slots_);
    std::memcpy(static_cast<void*>(slots_ + count_), numbers, count * sizeof(quint32));
}

ManagedObject::ManagedObject() = default;

ManagedObject::~ManagedObject() = default;

// Gives the object its identity. The key-based methods use entity_ unchecked, so this has to run
// before them.
void ManagedObject::setUp(ManagedObjectContext* context, const EntityDescription* entity, const ManagedObjectID& id)
{
    context_ = context;
    entity_ = entity;
    id_ = id;
    toOne_.clear();
}

const ManagedObject::ToOneSlot& ManagedObject::toOneSlotIn(const ToOneSlots& held, size_t slot)
{
    return held.at(slot);
}

// For writing. It may replace a sparse block by a dense one, so a reference from an earlier read
// must not be used afterwards.
ManagedObject::ToOneSlot& ManagedObject::toOneSlot(size_t slot) const
{
    return toOne_.place(slot, entity_->toOneRelationships().size());
}

// Made at the first need, so an object that is only read for its attributes does not pay for it.
ManagedObject::Kept& ManagedObject::kept() const
{
    if (!kept_)
        kept_ = std::make_unique<Kept>();
    return *kept_;
}

// Sized once for all to-many relationships of the entity. The vector does not grow later, so the
// reference stays good until turnIntoFault() discards it.
ManagedObject::ToManySlot& ManagedObject::toManySlot(size_t slot) const
{
    std::vector<ToManySlot>& toMany = kept().toMany;
    if (toMany.empty())
        toMany.resize(entity_->toManyRelationships().size());
    return toMany[slot];
}

// The reading counterpart of toManySlot(): it answers an empty shared slot and does not allocate.
const ManagedObject::ToManySlot& ManagedObject::toManySlotIfAny(size_t slot) const
{
    static const ToManySlot unused;
    return !kept_ || kept_->toMany.empty() ? unused : kept_->toMany[slot];
}

// The index counts the entity's separately stored attributes, not its attribute slots. No state
// array means that none is loaded.
quint8 ManagedObject::separateState(size_t index) const
{
    return !kept_ || kept_->separate.empty() ? quint8(SeparateUnloaded) : kept_->separate[index];
}

void ManagedObject::setSeparateState(size_t index, quint8 state) const
{
    if (!kept_ || kept_->separate.empty()) {
        // Unloaded is what a missing array already means, so nothing is allocated to say so.
        if (state == SeparateUnloaded)
            return;
        kept().separate.assign(entity_->separateAttributes().size(), SeparateUnloaded);
    }
    kept_->separate[index] = state;
}

QString ManagedObject::entityName() const
{
    return entity_ ? entity_->name() : QString();
}

bool ManagedObject::isKindOfEntity(const QString& name) const
{
    return entity_ && entity_->isKindOfEntity(name);
}

// Loading does not change what the object stands for, so const readers may trigger it; hence the
// cast. Without a context the object stays a fault.
void ManagedObject::fireFault() const
{
    if (fault_ && context_)
        context_->fulfillFault(const_cast<ManagedObject*>(this));
}

// Finds the attribute whose stored cell is the answer to valueForKey(). Transient and separately
// stored attributes have no cell in the row, and a derived key that is not stored has to go
// through its getter, so these give null.
const AttributeDescription* ManagedObject::attributeAnsweringKey(const QString& key) const
{
    const AttributeDescription* attribute = entity_->attributeNamed(key);
    if (!attribute || attribute->isTransient() || attribute->isStoredSeparately())
        return nullptr;
    if (entity_->derivedGetter(key) && !entity_->isStoredDerivedKey(key))
        return nullptr;
    return attribute;
}

// Looks the key up once per entity, so a read repeated over many objects of one kind skips it. The
// serial is compared as well as the address, which alone could belong to another description by
// then. A slot of -1 remembers that the key cannot be read this way.
void ManagedObject::learnStoredRead(StoredRead& read) const
{
    if (read.kind != entity_ || read.kindSerial != entity_->serial()) {
        read.kind = entity_;
        read.kindSerial = entity_->serial();
        read.attribute = attributeAnsweringKey(read.key);
        read.slot = read.attribute ? read.attribute->slot() : -1;
    }
}

// The fast way to read a row without building a QVariant. False means the caller has to read the
// key another way. Text and blob cells point into the packed row, as packedCell() explains.
bool ManagedObject::storedCellForKey(StoredRead& read, StoredCell& cell) const
{
    learnStoredRead(read);
    // A fault holds no row.
    if (read.slot < 0 || packed_.isEmpty())
        return false;
    cell = packedCell(size_t(read.slot));
    return true;
}

// The counterpart of storedCellForKey() for objects that are already unpacked. The pointer leads
// into values_, so it must not be kept past a change, a resize or turnIntoFault().
const QVariant* ManagedObject::heldValueForKey(StoredRead& read) const
{
    learnStoredRead(read);
    // A fault must fire first, and a packed row answers by its cell.
    if (read.slot < 0 || fault_ || !packed_.isEmpty() || size_t(read.slot) >= values_.size())
        return nullptr;
    return &values_[size_t(read.slot)];
}

// Hints to the processor cache, without effect on results. A first pass with cell false fetches
// the start of the row and the part after its bitmap; a later pass with cell true uses these to
// find the cell and fetches that.
void ManagedObject::prefetchStoredCell(const StoredRead& read, bool cell) const
{
    if (packed_.isEmpty())
        return;
    const char* base = packed_.constData();
    // The read has not been learnt for this entity, so the slot is unknown and the start of the
    // row is the best guess.
    if (read.kind != entity_ || read.kindSerial != entity_->serial() || read.slot < 0) {
        __builtin_prefetch(base);
        return;
    }
    const size_t slot = size_t(read.slot);
    const size_t slotCount = entity_->attributes().size();
    if (!cell) {
        __builtin_prefetch(base);
        __builtin_prefetch(base + PackedRow::bitmapBytes(slotCount));
        return;
    }
    const quint32 offset = PackedRow::offset(base, packed_.size(), slotCount, slot);
    if (offset != 0) {
        // A short text often crosses into the next line.
        __builtin_prefetch(base + offset);
        __builtin_prefetch(base + offset + 32);
    }
}

// Reads one cell: a kind byte, then 8 bytes for a number, or a 4-byte length and the bytes
// themselves. Offset 0 means the row has no such cell, and the default cell is returned. Text and
// blob data are not copied; they point into packed_ and end with it, for example at unpack().
StoredCell ManagedObject::packedCell(size_t slot) const
{
    StoredCell cell;
    const char* base = packed_.constData();
    quint32 offset = PackedRow::offset(base, packed_.size(), entity_->attributes().size(), slot);
    if (offset == 0)
        return cell;
    cell.kind = StoredCell::Kind(quint8(base[offset++]));
    switch (cell.kind) {
    case StoredCell::Integer:
        // Copied byte by byte because the number follows a one-byte kind and may be unaligned.
        std::memcpy(&cell.integer, base + offset, 8);
        break;
    case StoredCell::Real:
        std::memcpy(&cell.real, base + offset, 8);
        break;
    case StoredCell::Text:
    case StoredCell::Blob: {
        quint32 length = 0;
        // For "abc" with its kind byte at 20, the length 3 lies at 21 to 24 and the text starts at
        // 25.
        std::memcpy(&length, base + offset, 4);
        cell.data = base + offset + 4;
        cell.size = qsizetype(length);
        break;
    }
    case StoredCell::Null:
        break;
    }
    return cell;
}

// A transient attribute is not stored, so its default stands in for a cell.
QVariant ManagedObject::packedValue(size_t slot) const
{
    const AttributeDescription* attribute = entity_->attributes()[slot];
    if (attribute->isTransient())
        return attribute->defaultValue();
    return storedCellValue(attribute, packedCell(slot));
}

// Moves the row into values_, one variant per attribute. After this, packed_ is empty and reads
// come from values_; an object does not use both at once. Separately stored attributes stay
// invalid until ensureSeparateLoaded() fetches them.
void ManagedObject::unpack() const
{
    if (packed_.isEmpty())
        return;
    const size_t count = entity_->attributes().size();
    values_.resize(count);
    for (size_t slot = 0; slot < count; ++slot)
        values_[slot] = entity_->attributes()[slot]->isStoredSeparately() ? QVariant() : packedValue(slot);
    // Cleared last, since packedValue() reads from it. Cells handed out earlier lose their data
    // here.
    packed_.clear();
}

// Loads a large value at its first use. The fault has to be fired before, so that values_ has its
// slots once the row is unpacked. A dirty value is not Unloaded, so an unsaved change is not
// overwritten by the stored one.
void ManagedObject::ensureSeparateLoaded(const AttributeDescription* attribute) const
{
    const int index = entity_->separateSlot(attribute);
    if (index < 0 || separateState(size_t(index)) != SeparateUnloaded)
        return;
    unpack();
    // A new object has nothing in the store to load; it is just marked as loaded.
    if (!inserted_ && context_)
        values_[size_t(attribute->slot())] = context_->loadSeparate(this, attribute);
    setSeparateState(size_t(index), SeparateLoaded);
}

// Turns a stored key into an object at the first read and keeps the pointer in the slot, so later
// reads skip the context.
ManagedObject* ManagedObject::resolveToOne(int slot) const
{
    fireFault();
    const ToOneSlot& target = toOneSlotIfAny(size_t(slot));
    if (target.key() > 0 && context_) {
        ManagedObject* object = context_->objectFor(target.entity(), target.key());
        toOneSlot(size_t(slot)) = ToOneSlot(object);
        // Returns the local pointer, because toOneSlot() may have moved the block that target
        // refers to.
        return object;
    }
    return target.object();
}

// Loads the stored members and then applies the unsaved edits. Stored A, B, C with B removed and D
// added gives A, C, D. Edits made before loading are therefore kept, and an added object that the
// store already lists appears once.
ManagedObject::ToManySlot& ManagedObject::loadedToMany(int slot) const
{
    ToManySlot& members = toManySlot(size_t(slot));
    if (!members.loaded) {
        QList<ManagedObject*> loaded;
        if (!inserted_ && context_)
            loaded = context_->loadToMany(this, entity_->toManyRelationships()[size_t(slot)]);
        for (ManagedObject* removed : std::as_const(members.removed))
            loaded.removeAll(removed);
        for (ManagedObject* added : std::as_const(members.added)) {
            if (!loaded.contains(added))
                loaded.append(added);
        }
        members.objects = loaded;
        members.loaded = true;
    }
    return members;
}

// A derived getter takes precedence over stored values. A getter that needs the stored value of
// its own key has to use primitiveValueForKey(), or it would call itself.
QVariant ManagedObject::valueForKey(const QString& key) const
{
    if (const EntityDescription::Getter* getter = entity_->derivedGetter(key))
        return (*getter)(*this);
    return primitiveValueForKey(key);
}

// Reads past getters. Relationships come back as object variants or a list of them, loaded if
// needed; an unknown key gives an invalid variant without a warning.
QVariant ManagedObject::primitiveValueForKey(const QString& key) const
{
    if (const AttributeDescription* attribute = entity_->attributeNamed(key)) {
        fireFault();
        if (attribute->isStoredSeparately())
            ensureSeparateLoaded(attribute);
        const size_t slot = size_t(attribute->slot());
        // Reading leaves the row packed; just the one value is converted.
        if (!packed_.isEmpty())
            return packedValue(slot);
        return slot < values_.size() ? values_[slot] : QVariant();
    }
    if (const RelationshipDescription* relationship = entity_->relationshipNamed(key)) {
        if (!relationship->isToMany())
            return variantForObject(resolveToOne(relationship->slot()));
        QVariantList list;
        for (ManagedObject* object : loadedToMany(relationship->slot()).objects)
            list.append(variantForObject(object));
        return list;
    }
    return {};
}

// Tries a custom setter first, then attributes, then relationships. A custom setter has to store
// through setStoredValueForKey() or setPrimitiveValueForKey(), since calling this with its own key
// would recurse.
void ManagedObject::setValueForKey(const QVariant& value, const QString& key)
{
    if (const EntityDescription::Setter* setter = entity_->customSetter(key)) {
        (*setter)(*this, value);
        return;
    }
    if (const AttributeDescription* attribute = entity_->attributeNamed(key)) {
        // Nil for a number takes its own route, apart from ordinary values.
        if (attribute->isNumeric() && VariantValues::isNil(value))
            setNilValueForKey(key);
        else
            setAttribute(attribute, value, true);
        return;
    }
    if (!entity_->relationshipNamed(key)) {
        setValueForUndefinedKey(value, key);
        return;
    }
    setStoredValueForKey(value, key);
}

void ManagedObject::setNilValueForKey(const QString& key)
{
    setStoredValueForKey(QVariant(), key);
}

void ManagedObject::setValueForUndefinedKey(const QVariant&, const QString& key)
{
    qCWarning(lcPersistence, "ManagedObject: %s has no key %s", qPrintable(entityName()), qPrintable(key));
}

namespace {

ManagedObject* managedObjectFromVariant(const QVariant& value)
{
    return dynamic_cast<ManagedObject*>(KeyValueCoding::objectFromVariant(value));
}

// Elements that are not managed objects are left out without a warning.
QList<ManagedObject*> managedObjectsFromList(const QVariant& value)
{
    QList<ManagedObject*> objects;
    for (const QVariant& element : value.toList()) {
        if (ManagedObject* object = managedObjectFromVariant(element))
            objects.append(object);
    }
    return objects;
}

}  // namespace

// Skips custom setters but otherwise acts in full: it records the change, notifies, and keeps
// inverse relationships in step.
void ManagedObject::setStoredValueForKey(const QVariant& value, const QString& key)
{
    if (const AttributeDescription* attribute = entity_->attributeNamed(key)) {
        setAttribute(attribute, value, true);
        return;
    }
    if (const RelationshipDescription* relationship = entity_->relationshipNamed(key)) {
        if (!relationship->isToMany()) {
            setToOneSlot(relationship, managedObjectFromVariant(value), true, true);
            return;
        }
        setToMany(managedObjectsFromList(value), key);
        return;
    }
    qCWarning(lcPersistence, "ManagedObject: %s has no key %s", qPrintable(entityName()), qPrintable(key));
}

// Splits at the last dot: for "a.b.c" it reads "a.b" and sets "c" on what it finds. If that is a
// list, each managed object in it gets the value; other results are passed over.
void ManagedObject::setValueForKeyPath(const QVariant& value, const QString& keyPath)
{
    const int dot = keyPath.lastIndexOf(u'.');
    if (dot < 0) {
        setValueForKey(value, keyPath);
        return;
    }
    const QVariant target = valueForKeyPath(keyPath.left(dot));
    const QString key = keyPath.mid(dot + 1);
    const QVariantList targets =
        target.metaType().id() == QMetaType::QVariantList ? target.toList() : QVariantList{target};
    for (const QVariant& element : targets) {
        if (ManagedObject* object = managedObjectFromVariant(element))
            object->setValueForKey(value, key);
    }
}

// QVariantMap iterates in key order, so the setters run sorted by key, not in the order in which
// the caller inserted the values.
void ManagedObject::setValuesForKeys(const QVariantMap& values)
{
    for (auto it = values.constBegin(); it != values.constEnd(); ++it)
        setValueForKey(it.value(), it.key());
}

// Stores without notifying and without touching the inverse side, so the caller has to set the
// other end of a relationship and announce the change.
void ManagedObject::setPrimitiveValueForKey(const QVariant& value, const QString& key)
{
    if (const AttributeDescription* attribute = entity_->attributeNamed(key)) {
        setAttribute(attribute, value, false);
        return;
    }
    if (const RelationshipDescription* relationship = entity_->relationshipNamed(key)) {
        if (!relationship->isToMany()) {
            setToOneSlot(relationship, managedObjectFromVariant(value), false, false);
            return;
        }
        const QList<ManagedObject*> wanted = managedObjectsFromList(value);
        // A copy, because eraseFromToMany() changes the list during the loop.
        const QList<ManagedObject*> current = loadedToMany(relationship->slot()).objects;
        for (ManagedObject* object : current) {
            if (!wanted.contains(object))
                eraseFromToMany(relationship, object, false, false);
        }
        for (ManagedObject* object : std::as_const(wanted))
            insertIntoToMany(relationship, object, false, false);
        return;
    }
    qCWarning(lcPersistence, "ManagedObject: %s has no key %s", qPrintable(entityName()), qPrintable(key));
}

void ManagedObject::setPrimitiveValueForKeyOfNewObject(const QVariant& value, const QString& key)
{
    const AttributeDescription* attribute = entity_->attributeNamed(key);
    // Existing or deleted objects, objects without a context and keys that are not attributes go
    // the ordinary way, where the change is recorded.
    if (!attribute || !inserted_ || deleted_ || !context_) {
        setPrimitiveValueForKey(value, key);
        return;
    }
    // A new object is saved whole: the value needs no note of its own.
    setAttribute(attribute, value, false, false);
}

// Keeps the saved state once, at the first change after a save; later changes find a snapshot and
// leave it alone. New objects have no saved state to keep. The row is unpacked first, so that
// values_ is filled when it is copied.
void ManagedObject::takeSnapshot()
{
    if (snapshot() || inserted_)
        return;
    fireFault();
    unpack();
    auto made = std::make_unique<Snapshot>();
    made->values = values_;
    made->toOne = toOne_;
    kept().snapshot = std::move(made);
}

// Has to run before the new value is written, or the snapshot would hold that value as the saved
// one.
void ManagedObject::recordChange()
{
    if (!context_ || deleted_)
        return;
    takeSnapshot();
    context_->noteUpdated(this);
}

// The common path for attribute writes. A value that cannot be coerced is logged and dropped.
// notify controls the change callbacks, announce whether the context is told.
void ManagedObject::setAttribute(const AttributeDescription* attribute, const QVariant& value, bool notify,
                                 bool announce)
{
    bool ok = true;
    const QVariant coerced = attribute->coerce(value, &ok);
    if (!ok) {
        qCWarning(lcPersistence, "ManagedObject: %s.%s cannot hold a value of type %s; left unchanged",
                  qPrintable(entityName()), qPrintable(attribute->name()), value.typeName());
        return;
    }
    // The current value has to be in place first: it is compared with the new one, and the
    // snapshot copies it.
    fireFault();
    unpack();
    if (attribute->isStoredSeparately())
        ensureSeparateLoaded(attribute);
    const size_t slot = size_t(attribute->slot());
    if (values_.size() <= slot)
        values_.resize(entity_->attributes().size());
    // An equal value is no change: no snapshot, no note, no notification. Validity is compared
    // too, so a step between nil and a set value is not missed.
    if (values_[slot] == coerced && values_[slot].isValid() == coerced.isValid())
        return;
    if (notify)
        willChangeValueForKey(attribute->name());
    // Transient values are not saved, so changing one does not mark the object as updated.
    if (!attribute->isTransient() && announce)
        recordChange();
    values_[slot] = coerced;
    if (attribute->isStoredSeparately()) {
        const int index = entity_->separateSlot(attribute);
        // Dirty keeps dropSeparateValues() from discarding the value before it is saved.
        if (index >= 0)
            setSeparateState(size_t(index), SeparateDirty);
    }
    if (notify)
        didChangeValueForKey(attribute->name());
}

// Null stands for an empty relationship as well as for a key that names no to-one relationship.
ManagedObject* ManagedObject::toOne(const QString& key) const
{
    const RelationshipDescription* relationship = entity_->relationshipNamed(key);
    if (!relationship || relationship->isToMany())
        return nullptr;
    return resolveToOne(relationship->slot());
}

// Goes through setValueForKey(), so a custom setter for the key runs.
void ManagedObject::setToOne(ManagedObject* object, const QString& key)
{
    setValueForKey(variantForObject(object), key);
}

QList<ManagedObject*> ManagedObject::toMany(const QString& key) const
{
    const RelationshipDescription* relationship = entity_->relationshipNamed(key);
    if (!relationship || !relationship->isToMany())
        return {};
    return loadedToMany(relationship->slot()).objects;
}

// Applies the difference: members not in the new list are removed, then missing ones are added.
// Objects in both lists are left alone and cause no notification, and the order of the given list
// is not imposed on members that stay.
void ManagedObject::setToMany(const QList<ManagedObject*>& objects, const QString& key)
{
    const RelationshipDescription* relationship = entity_->relationshipNamed(key);
    if (!relationship || !relationship->isToMany()) {
        qCWarning(lcPersistence, "ManagedObject: %s has no to-many relationship %s", qPrintable(entityName()),
                  qPrintable(key));
        return;
    }
    // A copy, since the loop below removes from the slot's own list.
    const QList<ManagedObject*> current = loadedToMany(relationship->slot()).objects;
    for (ManagedObject* object : current) {
        if (!objects.contains(object))
            eraseFromToMany(relationship, object, true, true);
    }
    for (ManagedObject* object : objects)
        insertIntoToMany(relationship, object, true, true);
}

void ManagedObject::addToMany(ManagedObject* object, const QString& key)
{
    const RelationshipDescription* relationship = entity_->relationshipNamed(key);
    if (!relationship || !relationship->isToMany() || !object) {
        qCWarning(lcPersistence, "ManagedObject: %s has no to-many relationship %s", qPrintable(entityName()),
                  qPrintable(key));
        return;
    }
    insertIntoToMany(relationship, object, true, true);
}

void ManagedObject::removeFromMany(ManagedObject* object, const QString& key)
{
    const RelationshipDescription* relationship = entity_->relationshipNamed(key);
    if (!relationship || !relationship->isToMany() || !object)
        return;
    eraseFromToMany(relationship, object, true, true);
}

// Asks without loading the members. False also covers keys that are not to-many relationships.
bool ManagedObject::isToManyFault(const QString& key) const
{
    const RelationshipDescription* relationship = entity_->relationshipNamed(key);
    return relationship && relationship->isToMany() && !toManySlotIfAny(size_t(relationship->slot())).loaded;
}

namespace {

// Throws before anything has been changed, so a refused object leaves the relationship as it was.
// Null is accepted, as it clears a relationship.
void checkDestination(const ManagedObject* source, const RelationshipDescription* relationship,
                      const ManagedObject* object)
{
    if (!object)
        return;
    if (!object->entity()->isKindOfEntity(relationship->destinationEntity()))
        throw std::invalid_argument(QStringLiteral("%1.%2 cannot hold an object of entity %3")
                                        .arg(source->entityName(), relationship->name(), object->entityName())
                                        .toStdString());
    if (object->managedObjectContext() != source->managedObjectContext())
        throw std::invalid_argument(QStringLiteral("%1.%2: objects of two contexts cannot be related")
                                        .arg(source->entityName(), relationship->name())
                                        .toStdString());
}

}  // namespace

// Sets one side and, with keepInverse, repairs the others. Calls made for the inverse side pass
// keepInverse as false, which stops the two sides from calling each other without end. If a
// pointed to o, b was held by p, and a is now set to b in a one-to-one relationship, then o and p
// both end with nil and b points back to a.
void ManagedObject::setToOneSlot(const RelationshipDescription* relationship, ManagedObject* object, bool notify,
                                 bool keepInverse)
{
    checkDestination(this, relationship, object);
    // Fires the fault too, so the stored slots are present before one is overwritten.
    ManagedObject* old = resolveToOne(relationship->slot());
    if (old == object)
        return;
    if (notify)
        willChangeValueForKey(relationship->name());
    recordChange();
    if (object || !toOne_.empty())
        toOneSlot(size_t(relationship->slot())) = ToOneSlot(object);
    const RelationshipDescription* inverse = relationship->inverseRelationship();
    if (keepInverse && inverse) {
        if (old) {
            // The former target lets go of this object; a to-one inverse is cleared just when it
            // still points here.
            if (inverse->isToMany())
                old->eraseFromToMany(inverse, this, notify, false);
            else if (old->resolveToOne(inverse->slot()) == this)
                old->setToOneSlot(inverse, nullptr, notify, false);
        }
        if (object) {
            if (inverse->isToMany()) {
                object->insertIntoToMany(inverse, this, notify, false);
            } else {
                // With a to-one inverse, the new target can belong to one object at a time, so its
                // previous holder loses it.
                ManagedObject* previous = object->resolveToOne(inverse->slot());
                if (previous && previous != this)
                    previous->setToOneSlot(relationship, nullptr, notify, false);
                object->setToOneSlot(inverse, this, notify, false);
            }
        }
    }
    if (notify)
        didChangeValueForKey(relationship->name());
}

// Adds a member without loading the list: until it is loaded, the object is just noted in `added`,
// and loadedToMany() merges it later. Adding back a stored member that was removed since the last
// save cancels the removal, so B removed and inserted again leaves both edit lists empty.
void ManagedObject::insertIntoToMany(const RelationshipDescription* relationship, ManagedObject* object, bool notify,
                                     bool keepInverse)
{
    checkDestination(this, relationship, object);
    if (!object)
        return;
    ToManySlot& members = toManySlot(size_t(relationship->slot()));
    // A new object is a member only by an insertion since the last save,
    // which `added` holds: asking there rather than going through every
    // member of a loaded list keeps many new objects added to a large one
    // (an import into a library whose items are loaded) from costing time
    // that grows with the square of their number.
    if (members.loaded && !object->inserted_ ? members.objects.contains(object) : members.added.contains(object))
        return;
    if (notify)
        willChangeValueForKey(relationship->name());
    // Before the lists change, as in the other setters.
    recordChange();
    if (members.loaded)
        members.objects.append(object);
    // A new object has no stored membership for a removal to take back.
    if (!members.removed.removeOne(object) || object->inserted_)
        members.added.append(object);
    const RelationshipDescription* inverse = relationship->inverseRelationship();
    if (keepInverse && inverse) {
        if (inverse->isToMany()) {
            object->insertIntoToMany(inverse, this, notify, false);
        } else {
            // A to-one inverse means an object has one owner, so it is taken out of its previous
            // owner's list before it points to this one.
            ManagedObject* previous = object->resolveToOne(inverse->slot());
            if (previous != this) {
                if (previous)
                    previous->eraseFromToMany(relationship, object, notify, false);
                object->setToOneSlot(inverse, this, notify, false);
            }
        }
    }
    if (notify)
        didChangeValueForKey(relationship->name());
}

// The mirror of insertIntoToMany(). Removing an object added since the last save just takes it out
// of `added`; removing a stored one notes it in `removed`. D inserted and then erased thus leaves
// nothing to save.
void ManagedObject::eraseFromToMany(const RelationshipDescription* relationship, ManagedObject* object, bool notify,
                                    bool keepInverse)
{
    if (!object)
        return;
    ToManySlot& members = toManySlot(size_t(relationship->slot()));
    if (members.loaded ? !members.objects.contains(object) : members.removed.contains(object))
        return;
    if (notify)
        willChangeValueForKey(relationship->name());
    recordChange();
    if (members.loaded)
        members.objects.removeOne(object);
    if (!members.added.removeOne(object))
        members.removed.append(object);
    const RelationshipDescription* inverse = relationship->inverseRelationship();
    if (keepInverse && inverse) {
        // The object may already point to another owner; then its slot is left alone.
        if (inverse->isToMany())
            object->eraseFromToMany(inverse, this, notify, false);
        else if (object->resolveToOne(inverse->slot()) == this)
            object->setToOneSlot(inverse, nullptr, notify, false);
    }
    if (notify)
        didChangeValueForKey(relationship->name());
}

// For an ordinary attribute this asks whether the object has been loaded at all.
bool ManagedObject::isSeparateValueLoaded(const QString& key) const
{
    const AttributeDescription* attribute = entity_->attributeNamed(key);
    if (!attribute)
        return false;
    const int index = entity_->separateSlot(attribute);
    return index < 0 ? !fault_ : separateState(size_t(index)) != SeparateUnloaded;
}

// Frees separately stored values that can be read again from the store. Dirty ones stay, since the
// store does not have them yet, and new objects are skipped for the same reason.
void ManagedObject::dropSeparateValues()
{
    if (inserted_ || !kept_)
        return;
    const auto& separate = entity_->separateAttributes();
    std::vector<quint8>& states = kept_->separate;
    for (size_t i = 0; i < states.size(); ++i) {
        if (states[i] != SeparateLoaded)
            continue;
        states[i] = SeparateUnloaded;
        const size_t slot = size_t(separate[i]->slot());
        if (slot < values_.size())
            values_[slot] = QVariant();
        // The snapshot may hold the same data, which would keep the memory in use and make the
        // emptied value look changed.
        if (Snapshot* committed = kept_->snapshot.get(); committed && slot < committed->values.size())
            committed->values[slot] = QVariant();
    }
}

void ManagedObject::willChangeValueForKey(const QString& key)
{
    Q_UNUSED(key);
}

// Tells observers of the key, then follows derived keys. reversePath leads from the changed object
// to those whose derived value depends on it: with one step from an item to its owner, a change in
// the item calls this method on the owner with the derived key. An empty path means the key
// belongs to this same object.
void ManagedObject::didChangeValueForKey(const QString& key)
{
    // The depth is counted per object, so a cycle is caught when it has come back to the same
    // object 32 times without returning.
    if (notifyDepth_ >= MaximumNotificationDepth) {
        qCWarning(lcPersistence, "ManagedObject: derived keys of %s depend on each other in a cycle through %s",
                  qPrintable(entityName()), qPrintable(key));
        return;
    }
    ++notifyDepth_;
    notifyObservers(key);
    const QList<EntityDescription::Dependent> dependents = entity_->dependentsOfKey(key);
    for (const EntityDescription::Dependent& dependent : dependents) {
        QList<ManagedObject*> targets{this};
        for (const RelationshipDescription* step : dependent.reversePath) {
            QList<ManagedObject*> next;
            for (ManagedObject* target : std::as_const(targets)) {
                // The slot number belongs to the entity that owns the step, so an object of
                // another kind must not be read with it.
                if (!target->entity_->isKindOfEntity(step->entity()))
                    continue;
                if (step->isToMany()) {
                    // This loads the list if needed, so a notification can cause reads from the
                    // store. Objects reached twice are kept once, so they are told once per
                    // dependent.
                    for (ManagedObject* member : target->loadedToMany(step->slot()).objects) {
                        if (!next.contains(member))
                            next.append(member);
                    }
                } else if (ManagedObject* member = target->resolveToOne(step->slot())) {
                    if (!next.contains(member))
                        next.append(member);
                }
            }
            targets = next;
        }
        // Recursion carries the change through derived keys that depend on other derived keys.
        for (ManagedObject* target : std::as_const(targets))
            target->didChangeValueForKey(dependent.dependentKey);
    }
    --notifyDepth_;
}

// The returned id is the handle for removeObserver(). Several observers may watch one key and are
// called in the order they were added.
ManagedObject::ObserverId ManagedObject::addObserver(const QString& key, Observer observer)
{
    const ObserverId id = nextObserverId++;
    kept().observers.push_back({id, key, std::move(observer)});
    return id;
}

void ManagedObject::removeObserver(ObserverId id)
{
    if (!kept_)
        return;
    std::vector<ObserverEntry>& observers = kept_->observers;
    for (auto it = observers.begin(); it != observers.end(); ++it) {
        if (it->id == id) {
            observers.erase(it);
            return;
        }
    }
}

// Works on a copy, because an observer may add or remove observers and so move the vector. One
// added during the round is first called at the next change.
void ManagedObject::notifyObservers(const QString& key)
{
    if (!kept_ || kept_->observers.empty())
        return;
    std::vector<ObserverEntry> matching;
    for (const ObserverEntry& entry : kept_->observers) {
        if (entry.key == key)
            matching.push_back(entry);
    }
    for (const ObserverEntry& entry : matching) {
        // An observer removed by an earlier one in this round is not called.
        bool stillThere = false;
        // kept_ is looked at again each time: an observer may have turned the object into a fault,
        // which drops it when no observers are left.
        if (kept_) {
            for (const ObserverEntry& current : kept_->observers)
                stillThere = stillThere || current.id == entry.id;
        }
        if (stillThere)
            entry.observer(this, key);
    }
}

// Lists what a save would have to write. A new object reports the values that are set; an existing
// one reports differences from its snapshot, plus dirty separate values and edited to-many
// relationships.
QVariantMap ManagedObject::changedValues() const
{
    QVariantMap changes;
    const Snapshot* held = snapshot();
    if (!inserted_ && !held && !updated_)
        return changes;
    const auto& attributes = entity_->attributes();
    for (size_t slot = 0; slot < attributes.size() && slot < values_.size(); ++slot) {
        if (attributes[slot]->isTransient())
            continue;
        const QVariant& value = values_[slot];
        const bool changed = inserted_
            ? value.isValid()
            : (held && slot < held->values.size()
               && (held->values[slot] != value || held->values[slot].isValid() != value.isValid()));
        const int separate = entity_->separateSlot(attributes[slot]);
        // The flag is asked as well because a snapshot taken before the value was loaded has no
        // copy to compare with.
        const bool dirty = separate >= 0 && separateState(size_t(separate)) == SeparateDirty;
        if (changed || dirty)
            changes.insert(attributes[slot]->name(), value);
    }
    const auto& toOne = entity_->toOneRelationships();
    for (size_t slot = 0; slot < toOne.size(); ++slot) {
        // Slots are compared by key, so a relationship that was merely resolved is not listed.
        const bool changed = inserted_ ? !toOneSlotIfAny(slot).isNil()
                                       : (held && !(toOneSlotIn(held->toOne, slot) == toOneSlotIfAny(slot)));
        if (changed)
            changes.insert(toOne[slot]->name(), variantForObject(resolveToOne(int(slot))));
    }
    const auto& toMany = entity_->toManyRelationships();
    for (size_t slot = 0; slot < toMany.size(); ++slot) {
        const ToManySlot& members = toManySlotIfAny(slot);
        if (members.added.isEmpty() && members.removed.isEmpty())
            continue;
        // The full current list is reported, not just the edits, so this may load the members.
        changes.insert(toMany[slot]->name(), primitiveValueForKey(toMany[slot]->name()));
    }
    return changes;
}

// Answers the values as last saved: from the snapshot if there is one, otherwise from the current
// values, which are then unchanged. New objects give an empty map, and to-many relationships and
// unknown keys are left out.
QVariantMap ManagedObject::committedValuesForKeys(const QStringList& keys) const
{
    QVariantMap result;
    if (inserted_)
        return result;
    fireFault();
    const Snapshot* held = snapshot();
    for (const QString& key : keys) {
        if (const AttributeDescription* attribute = entity_->attributeNamed(key)) {
            const size_t slot = size_t(attribute->slot());
            result.insert(key,
                          held && slot < held->values.size() ? held->values[slot]
                                                                       : primitiveValueForKey(key));
        } else if (const RelationshipDescription* relationship = entity_->relationshipNamed(key)) {
            if (!relationship->isToMany() && held) {
                const ToOneSlot& committed = toOneSlotIn(held->toOne, size_t(relationship->slot()));
                ManagedObject* object = committed.object();
                // The snapshot may still hold just the key. It is resolved through the context
                // without storing the pointer, so the snapshot is not altered.
                if (!object && committed.key() > 0 && context_)
                    object = context_->objectFor(committed.entity(), committed.key());
                result.insert(key, variantForObject(object));
            } else if (!relationship->isToMany()) {
                result.insert(key, primitiveValueForKey(key));
            }
        }
    }
    return result;
}

// The current values become the saved ones: no snapshot, no pending edits. Loaded member lists
// stay, and dirty separate values count as loaded, so dropSeparateValues() may free them from now
// on.
void ManagedObject::clearAfterSave()
{
    inserted_ = false;
    updated_ = false;
    if (!kept_)
        return;
    kept_->snapshot.reset();
    for (ToManySlot& members : kept_->toMany) {
        members.added.clear();
        members.removed.clear();
    }
    for (quint8& state : kept_->separate) {
        if (state == SeparateDirty)
            state = SeparateLoaded;
    }
}

// Drops the values so that the next read loads them again; unsaved changes are lost. A new object
// is left alone because it has no stored row to come back from. References and cells taken from
// this object earlier are no longer good.
void ManagedObject::turnIntoFault()
{
    if (inserted_ || fault_)
        return;
    // Called while the values are still there, so an override can read them.
    willTurnIntoFault();
    values_.clear();
    // clear() keeps the vector's capacity, so the memory is asked back explicitly.
    values_.shrink_to_fit();
    packed_.clear();
    toOne_.clear();
    // Observers stay: they follow the object, not its values.
    if (kept_ && !kept_->observers.empty()) {
        // Moved aside so that the rest of kept_, including the snapshot, to-many lists and
        // separate states, goes with the old structure.
        std::vector<ObserverEntry> observers = std::move(kept_->observers);
        kept_ = std::make_unique<Kept>();
        kept_->observers = std::move(observers);
    } else {
        kept_.reset();
    }
    updated_ = false;
    // Set before the last hook, so a read inside it loads the object afresh and does not find
    // empty values.
    fault_ = true;
    didTurnIntoFault();
}
