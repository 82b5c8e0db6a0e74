/*
 * Gives library objects an identity that outlives their pointers: a UUID string, kept in step with
 * the library context's map, through which relationships, undo steps and deletion records refer to
 * objects. A new object gets its UUID on insertion; a fetched one is registered later, and missing
 * or doubled UUIDs are mended after the reading is over. Undo closures hold an entity and a UUID
 * and look the object up again when they run. Changes to a UUID must pass through setUuidString(),
 * or the map and the stored value drift apart. The rest resolves scripting names and gathers
 * autocompletion candidates.
 */
#include "QUAbstractManagedObject.h"

#include "AttributeDescription.h"
#include "EntityDescription.h"
#include "FetchRequest.h"
#include "LibraryServices.h"
#include "ManagedObjectContext.h"
#include "ManagedObjectModel.h"
#include "ModelLogging.h"
#include "PersistentStoreCoordinator.h"
#include "Predicate.h"
#include "PropertyList.h"
#include "QUColorList.h"
#include "QUCoverImageManagedObject.h"
#include "QUFriend.h"
#include "QUHelpWithSorting.h"
#include "QULibraryExtras.h"
#include "QULibraryManagedObject.h"
#include "QULibraryManagedObjectContext.h"
#include "QULoan.h"
#include "QUMedia.h"
#include "QUShelf.h"
#include "QUYourShelf.h"
#include "QUiTunesShelvesHeaderShelf.h"
#include "RelationshipDescription.h"
#include "SortDescriptor.h"
#include "UndoManager.h"
#include "VariantValues.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QHash>
#include <QLocale>
#include <QMutex>
#include <QSet>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <memory>
#include <stdexcept>

#include <pthread.h>
#include <sys/random.h>

namespace {

// Counts the forks of this process: a child starts on a pool of its own
// rather than hand out the UUIDs its parent will.
std::atomic<unsigned> uuidPoolForks{0};

// A random (version 4) UUID in upper case. The bytes come from the
// kernel's generator a few hundred UUIDs' worth at a time: QUuid asks the
// processor's random instruction for each one, which costs microseconds on
// current processors, and an import makes a hundred thousand items.
QString newUUIDString()
{
    // Registered once, on the first call. The handler runs in the child, in the thread that
    // forked, before fork() returns there, so the child sees the raised count the next time it
    // asks for a UUID.
    static const bool forksFollowed = pthread_atfork(nullptr, nullptr, [] { ++uuidPoolForks; }) == 0;
    constexpr size_t kUUIDBytes = 16;
    // 16 × 256 = 4096 bytes, enough for 256 UUIDs between two reads of the kernel's generator.
    // Being per thread, the pool needs no lock.
    thread_local std::array<unsigned char, kUUIDBytes * 256> pool;
    // Offset of the first unused byte. It starts at the end, which means an empty pool, so the
    // first call in a thread fills it.
    thread_local size_t taken = pool.size();
    thread_local unsigned poolFork = 0;
    if (!forksFollowed)
        return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // After a fork the child holds a copy of the parent's unused bytes. Moving the offset to the
    // end throws them away and forces a refill below.
    if (poolFork != uuidPoolForks.load(std::memory_order_relaxed)) {
        poolFork = uuidPoolForks.load(std::memory_order_relaxed);
        taken = pool.size();
    }
    if (taken == pool.size()) {
        size_t filled = 0;
        while (filled < pool.size()) {
            // A request this large may return fewer bytes than asked for, or be interrupted by a
            // signal, hence the loop with its running total.
            const ssize_t got = getrandom(pool.data() + filled, pool.size() - filled, 0);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            filled += size_t(got);
        }
        // The offset stays at the end here, so a partly filled pool is not used and the next call
        // tries the kernel again.
        if (filled < pool.size())
            return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        taken = 0;
    }
    unsigned char* bytes = pool.data() + taken;
    taken += kUUIDBytes;
    // The upper four bits are replaced and the lower four stay random: 0xAB becomes 0x0B, then
    // 0x4B, so the third group of the text starts with 4.
    bytes[6] = (bytes[6] & 0x0F) | 0x40;  // version 4: random
    // Here two bits are fixed and six stay random: 0xFF becomes 0x3F, then 0xBF. The fourth group
    // therefore starts with 8, 9, A or B.
    bytes[8] = (bytes[8] & 0x3F) | 0x80;  // the RFC 4122 variant
    static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    // 32 hexadecimal digits and 4 hyphens. The text starts uninitialized, so the loop below has to
    // write exactly 36 characters.
    QString text(36, Qt::Uninitialized);
    QChar* out = text.data();
    for (size_t i = 0; i < kUUIDBytes; ++i) {
        // Hyphens go before bytes 4, 6, 8 and 10, which gives the groups of 8, 4, 4, 4 and 12
        // digits.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            *out++ = u'-';
        *out++ = QChar(kDigits[bytes[i] >> 4]);
        *out++ = QChar(kDigits[bytes[i] & 0x0F]);
    }
    // Nothing of a UUID handed out stays behind to be read again.
    std::fill_n(bytes, kUUIDBytes, 0);
    return text;
}

// The UUID string(s) of the object(s) in a relationship value.
QVariant uuidStringsOfValue(const QVariant& value)
{
    // A list is taken as a to-many value. Elements that are no QUAbstractManagedObject are left
    // out.
    if (value.metaType().id() == QMetaType::QVariantList) {
        QStringList uuids;
        for (const QVariant& element : value.toList()) {
            if (auto* object = dynamic_cast<QUAbstractManagedObject*>(KeyValueCoding::objectFromVariant(element)))
                uuids.append(object->uuidString());
        }
        // Sorted like the result of relationshipAsUUIDStrings(), so that two lists of the same
        // objects compare equal whatever order the relationship gave them in.
        uuids.sort();
        return uuids;
    }
    if (auto* object = dynamic_cast<QUAbstractManagedObject*>(KeyValueCoding::objectFromVariant(value)))
        return object->uuidString();
    return {};
}

// Lookup by UUID in any context: the library context's map, or a plain
// fetch in the read contexts, which have no map.
QUAbstractManagedObject* objectWithUUIDString(ManagedObjectContext* context, const QString& uuidString,
                                              const EntityDescription* entity)
{
    if (!context || uuidString.isEmpty() || !entity)
        return nullptr;
    // The map is the authority in the library context; the fetch below is for contexts of another
    // class. In both cases the entity limits what may be found.
    if (auto* library = qobject_cast<QULibraryManagedObjectContext*>(context))
        return library->managedObjectWithUUIDString(uuidString, entity);
    FetchRequest request(entity->name());
    request.setPredicate(
        Predicate::compare(QUAbstractManagedObjectUUIDStringAttributeKey, Predicate::Operator::EqualTo, uuidString));
    const QList<ManagedObject*> found = context->executeFetchRequest(request);
    return found.isEmpty() ? nullptr : dynamic_cast<QUAbstractManagedObject*>(found.first());
}

// The generic class names "medium" and "iTunes medium" have no entry, as they stand for no single
// media type; looking them up gives an empty string. classNameToEntityName() does know them.
const QHash<QString, QString>& classNameToMediaType()
{
    static const QHash<QString, QString> table = {
        {QStringLiteral("book"), QStringLiteral("Book")},
        {QStringLiteral("movie"), QStringLiteral("Movie")},
        {QStringLiteral("music"), QStringLiteral("Music")},
        {QStringLiteral("video game"), QStringLiteral("VideoGame")},
        {QStringLiteral("software"), QStringLiteral("Software")},
        {QStringLiteral("toy"), QStringLiteral("Toy")},
        {QStringLiteral("gadget"), QStringLiteral("Gadget")},
        {QStringLiteral("tool"), QStringLiteral("Tool")},
        {QStringLiteral("apparel"), QStringLiteral("Apparel")},
        {QStringLiteral("iTunes audiobook"), QStringLiteral("iTunesAudiobook")},
        {QStringLiteral("iTunes music"), QStringLiteral("iTunesAlbum")},
        {QStringLiteral("iTunes movie"), QStringLiteral("iTunesMovie")},
        {QStringLiteral("iTunes show"), QStringLiteral("iTunesShow")},
    };
    return table;
}

// Many class names share an entity: "book" and "toy" both lead to QUMediumEntityName. Telling them
// apart takes the media type from classNameToMediaType() as well.
const QHash<QString, QString>& classNameToEntityName()
{
    static const QHash<QString, QString> table = [] {
        QHash<QString, QString> result;
        for (const char* name :
             {"book", "movie", "music", "video game", "software", "toy", "gadget", "tool", "apparel", "medium"})
            result.insert(QString::fromLatin1(name), QUMediumEntityName);
        for (const char* name : {"iTunes audiobook", "iTunes music", "iTunes movie", "iTunes show", "iTunes medium"})
            result.insert(QString::fromLatin1(name), QUiTunesAbstractCollectionEntityName);
        result.insert(QStringLiteral("shelf"), QUShelfEntityName);
        result.insert(QStringLiteral("user shelf"), QUYourShelfEntityName);
        result.insert(QStringLiteral("friend"), QUFriendEntityName);
        result.insert(QStringLiteral("loan"), QULoanEntityName);
        return result;
    }();
    return table;
}

// Maps the scripting keys to the same media type strings as classNameToMediaType() does for class
// names; the two tables have to agree when a media type is added or renamed.
const QHash<QString, QString>& keyNameToMediaType()
{
    static const QHash<QString, QString> table = {
        {QUBooksForAppleScriptKey, QStringLiteral("Book")},
        {QUMoviesForAppleScriptKey, QStringLiteral("Movie")},
        {QUMusicForAppleScriptKey, QStringLiteral("Music")},
        {QUVideoGamesForAppleScriptKey, QStringLiteral("VideoGame")},
        {QUSoftwareForAppleScriptKey, QStringLiteral("Software")},
        {QUToysForAppleScriptKey, QStringLiteral("Toy")},
        {QUGadgetsForAppleScriptKey, QStringLiteral("Gadget")},
        {QUToolsForAppleScriptKey, QStringLiteral("Tool")},
        {QUApparelForAppleScriptKey, QStringLiteral("Apparel")},
        {QUiTunesAudiobooksForAppleScriptKey, QStringLiteral("iTunesAudiobook")},
        {QUiTunesAlbumsForAppleScriptKey, QStringLiteral("iTunesAlbum")},
        {QUiTunesMoviesForAppleScriptKey, QStringLiteral("iTunesMovie")},
        {QUiTunesShowsForAppleScriptKey, QStringLiteral("iTunesShow")},
    };
    return table;
}

// The user's own library (the one object of exactly the entity "Library")
// when objects of `entity` belong to root shelves; nil otherwise, and while
// there is none.
const ManagedObject* usersLibrary(ManagedObjectContext* context, const EntityDescription* entity)
{
    const RelationshipDescription* root = entity->relationshipNamed(QUShelfRootShelfRelationshipKey);
    // Without a to-one root shelf relationship the caller could not compare it with a library, so
    // its fetch stays unrestricted. The same goes for a model that has no library entity.
    if (!root || root->isToMany() || !entity->model()->entityNamed(QULibraryEntityName))
        return nullptr;
    FetchRequest request(QULibraryEntityName);
    // Libraries of derived entities would otherwise be found too, and the first result might be
    // one of those.
    request.setIncludesSubentities(false);
    const QList<ManagedObject*> libraries = context->executeFetchRequest(request);
    return libraries.isEmpty() ? nullptr : libraries.first();
}

}  // namespace

QUAbstractManagedObject::QUAbstractManagedObject() = default;
QUAbstractManagedObject::~QUAbstractManagedObject() = default;

// The attributes are declared here, while registerBehaviour() attaches code to them and looks this
// entity up by name, so this has to run first. The UUID is indexed because objects are looked up
// by it.
void QUAbstractManagedObject::defineEntity(ManagedObjectModel& model)
{
    EntityDescription& entity = model.addEntity(QUAbstractManagedObjectEntityName);
    entity.setAbstract(true);
    entity.addAttribute(QUAbstractManagedObjectUUIDStringAttributeKey, AttributeDescription::Type::String)
        .setIndexed(true);
    entity.addAttribute(QUAbstractManagedObjectLastModificationDateAttributeKey, AttributeDescription::Type::Date);
}

// Walks the entities once, so a relationship added to the model after this call gets no UUID key.
// Entities outside the base entity's hierarchy are passed over.
void QUAbstractManagedObject::registerBehaviour(ManagedObjectModel& model)
{
    EntityDescription* base = model.entityNamed(QUAbstractManagedObjectEntityName);
    if (!base)
        throw std::logic_error("the library model lacks its base entity");
    // The default class of every entity; entity classes set their own.
    base->setFactory([] { return new QUAbstractManagedObject; });
    // Key-value writes of the UUID are sent through setUuidString(), so that setting it from a
    // record updates the context's map just like a direct call. An object of another class has no
    // such map entry and simply stores the value.
    base->setCustomSetter(QUAbstractManagedObjectUUIDStringAttributeKey,
                          [](ManagedObject& object, const QVariant& value) {
                              if (auto* managed = dynamic_cast<QUAbstractManagedObject*>(&object))
                                  managed->setUuidString(value.toString());
                              else
                                  object.setStoredValueForKey(value, QUAbstractManagedObjectUUIDStringAttributeKey);
                          });
    // Every relationship, read and written as UUID strings. Behaviour is
    // looked up through the superentities, so each relationship is
    // registered once, on the entity that declares it.
    for (EntityDescription* entity : model.entities()) {
        if (!entity->isKindOfEntity(base))
            continue;
        for (const RelationshipDescription* relationship : entity->relationships()) {
            // relationships() also yields inherited ones; those are handled when the loop reaches
            // the entity that declares them.
            if (relationship->entity() != entity)
                continue;
            const QString name = relationship->name();
            const QString key = name + QUAbstractManagedObjectUUIDStringAttributeKeySuffix;
            // The name is captured by value because the closure lives on in the model long after
            // this loop. An object of another class reads as an empty value.
            entity->addDerivedKey(key, [name](const ManagedObject& object) -> QVariant {
                if (auto* managed = dynamic_cast<const QUAbstractManagedObject*>(&object))
                    return managed->relationshipAsUUIDStrings(name);
                return {};
            });
            // This setter is what lets a record or an undo step restore a relationship with an
            // ordinary setValueForKey() on the suffixed key.
            entity->setCustomSetter(key, [name](ManagedObject& object, const QVariant& value) {
                if (auto* managed = dynamic_cast<QUAbstractManagedObject*>(&object))
                    managed->setRelationshipFromUUIDStrings(name, value);
            });
        }
    }
}

QList<SortDescriptor> QUAbstractManagedObject::defaultSortDescriptors()
{
    return {};
}

// A missing UUID is written as an explicit null, so the key is present either way.
// insertManagedObjectWithAttributeDictionary() turns such a record down, since it demands a
// non-empty string.
QVariantMap QUAbstractManagedObject::attributeDictionary() const
{
    const QString uuid = uuidString();
    QVariantMap record;
    record.insert(QUAbstractManagedObjectUUIDStringAttributeKey,
                  uuid.isEmpty() ? QVariant::fromValue(nullptr) : QVariant(uuid));
    return record;
}

QUAbstractManagedObject::DeletionRecord QUAbstractManagedObject::deletionRecord() const
{
    DeletionRecord record;
    record.before = attributeDictionary();
    return record;
}

// Builds the record in layers, later ones winning: before, then the attribute values, then after,
// and last the keys to remove. If before has a = 1, the values a = 2 and after a = 3, the result
// has a = 3; if a is also in removed, it has no a.
QVariantMap QUAbstractManagedObject::DeletionRecord::dictionary() const
{
    QVariantMap record = before;
    if (entity) {
        const std::vector<const AttributeDescription*>& attributes = entity->attributes();
        // Values are matched to attributes by position, so they must have been gathered in the
        // order of entity->attributes(). Stopping at the shorter of the two leaves surplus entries
        // on either side unused.
        for (size_t i = 0; i < values.size() && i < attributes.size(); ++i)
            record.insert(attributes[i]->name(), values[i]);
    }
    for (auto it = after.cbegin(); it != after.cend(); ++it)
        record.insert(it.key(), it.value());
    for (const QString& key : removed)
        record.remove(key);
    return record;
}

// Relationships are entered under their suffixed keys as UUID strings, the form the setters from
// registerBehaviour() read back. The record thus holds no object pointers for them.
void QUAbstractManagedObject::addToAttributeDictionary(QVariantMap& record, const QStringList& attributeKeys,
                                                       const QStringList& relationshipNames) const
{
    for (const QString& key : attributeKeys)
        record.insert(key, valueForKey(key));
    for (const QString& name : relationshipNames)
        record.insert(name + QUAbstractManagedObjectUUIDStringAttributeKeySuffix, relationshipAsUUIDStrings(name));
}

QString QUAbstractManagedObject::uuidString() const
{
    return primitiveValueForKey(QUAbstractManagedObjectUUIDStringAttributeKey).toString();
}

// Replaces the UUID and its map entry together. An empty string does not leave the object without
// a UUID: nil is stored, registerUUID() finds it empty and calls back here with a fresh one. A
// UUID that another live object holds makes registerUUID() throw.
void QUAbstractManagedObject::setUuidString(const QString& uuidString)
{
    QULibraryManagedObjectContext* context = libraryManagedObjectContext();
    const QString old = this->uuidString();
    // The old entry has to go before the value is overwritten, because afterwards the key it is
    // filed under is no longer known.
    if (context && !old.isEmpty())
        context->unmapUUID(old, this);
    setStoredValueForKey(uuidString.isEmpty() ? QVariant() : QVariant(uuidString),
                         QUAbstractManagedObjectUUIDStringAttributeKey);
    registerUUID(false);
}

// Text that is no well-formed UUID gives a null QUuid, even though the object keeps and is found
// by that text.
QUuid QUAbstractManagedObject::uuid() const
{
    return QUuid::fromString(uuidString());
}

// Enters the object in the context's map, or first sees to it that there is a UUID to enter. The
// flag decides how trouble is met: data from the store is noted for repairAfterFetch(), as nothing
// may change during reading, whereas a new or changed object is dealt with at once.
void QUAbstractManagedObject::registerUUID(bool fromStore)
{
    const QString uuid = uuidString();
    QULibraryManagedObjectContext* context = libraryManagedObjectContext();
    if (uuid.isEmpty()) {
        // Setting a UUID here would change an object in the middle of a fetch, so it is put off.
        // Otherwise setUuidString() calls this method again, this time with a UUID, and the
        // recursion ends there.
        if (fromStore && context)
            context->scheduleRepair(this);
        else
            setUuidString(newUUIDString());
        return;
    }
    if (!context || isDeleted())
        return;
    QUAbstractManagedObject* other = context->mapUUIDUnlessMapped(uuid, this);
    if (!other)
        return;
    // A deleted holder does not count as a duplicate: its entry is taken over at the end of the
    // method. That allows a deletion to be undone under the old UUID while the deleted object is
    // still around.
    if (!other->isDeleted()) {
        if (!fromStore) {
            throw std::logic_error(
                QStringLiteral("Tried to insert duplicate uuid %1 (%2).  Old object was of class %3.")
                    .arg(uuid, entityName(), other->entityName())
                    .toStdString());
        }
        // Stored data holds the UUID twice: the object with the lowest
        // primary key keeps it, the other is given a new one once the
        // reading is over.
        QUAbstractManagedObject* keeper = this;
        QUAbstractManagedObject* loser = other;
        // With primary keys 7 for this object and 3 for the other, the two are swapped and the
        // other keeps the UUID. The outcome does not depend on which was read first.
        if (other->objectID().primaryKey() < objectID().primaryKey())
            std::swap(keeper, loser);
        qCWarning(lcModel).noquote() << QStringLiteral("The UUID %1 is held by %2 and %3; the second gets a new UUID")
                                            .arg(uuid, keeper->objectID().uriString(), loser->objectID().uriString());
        // The entry is written even if the keeper held it already, since this object may be the
        // keeper. The loser is then recognized in repairAfterFetch() by the entry pointing
        // elsewhere.
        context->mapUUID(uuid, keeper);
        context->scheduleRepair(loser);
        return;
    }
    context->mapUUID(uuid, this);
}

QString QUAbstractManagedObject::objectIDString() const
{
    return objectID().uriString();
}

// Gives null for anything that is no string, names no object ID in this store, or belongs to an
// object that is deleted or not registered in the context. It asks for registered objects and
// makes no fetch.
ManagedObject* QUAbstractManagedObject::managedObjectWithObjectIDString(const QVariant& objectIDString,
                                                                        ManagedObjectContext* context)
{
    if (!context || !context->persistentStoreCoordinator() || objectIDString.metaType().id() != QMetaType::QString)
        return nullptr;
    const QString string = objectIDString.toString();
    if (string.isEmpty())
        return nullptr;
    const ManagedObjectID id = context->persistentStoreCoordinator()->managedObjectIDForURIRepresentation(string);
    if (id.isNull())
        return nullptr;
    ManagedObject* object = context->objectRegisteredForID(id);
    return object && !object->isDeleted() ? object : nullptr;
}

// Null for a context of another class. The other methods use this as their test for whether there
// is a UUID map to maintain.
QULibraryManagedObjectContext* QUAbstractManagedObject::libraryManagedObjectContext() const
{
    return qobject_cast<QULibraryManagedObjectContext*>(managedObjectContext());
}

LibraryServices* QUAbstractManagedObject::libraryDocument() const
{
    QULibraryManagedObjectContext* context = libraryManagedObjectContext();
    return context ? context->libraryDocument() : nullptr;
}

// An empty to-many relationship gives an empty list, while an empty to-one relationship, like an
// unknown name, gives an empty QVariant.
QVariant QUAbstractManagedObject::relationshipAsUUIDStrings(const QString& relationshipName) const
{
    const RelationshipDescription* relationship = entity()->relationshipNamed(relationshipName);
    if (!relationship)
        return {};
    if (relationship->isToMany()) {
        QStringList uuids;
        for (const ManagedObject* object : toMany(relationshipName)) {
            if (auto* managed = dynamic_cast<const QUAbstractManagedObject*>(object))
                uuids.append(managed->uuidString());
        }
        // The order of a to-many relationship carries no meaning here; sorting makes equal sets
        // give equal values, which the comparison in setValueForKeyWithUndo() relies on to spot a
        // change that changes nothing.
        uuids.sort();
        return uuids;
    }
    auto* target = dynamic_cast<const QUAbstractManagedObject*>(toOne(relationshipName));
    return target ? QVariant(target->uuidString()) : QVariant();
}

// Replaces the whole relationship rather than adding to it. UUIDs that lead to no object of the
// destination entity are dropped silently, so objects have to exist before a record that refers to
// them is applied.
void QUAbstractManagedObject::setRelationshipFromUUIDStrings(const QString& relationshipName, const QVariant& value)
{
    const RelationshipDescription* relationship = entity()->relationshipNamed(relationshipName);
    if (!relationship)
        return;
    const EntityDescription* destination = relationship->destinationEntity();
    if (relationship->isToMany()) {
        QList<ManagedObject*> found;
        const QStringList uuids = value.toStringList();
        for (const QString& uuid : uuids) {
            if (QUAbstractManagedObject* object = objectWithUUIDString(managedObjectContext(), uuid, destination)) {
                // A UUID listed twice must not put the same object in the relationship twice.
                if (!found.contains(object))
                    found.append(object);
            }
        }
        setToMany(found, relationshipName);
        return;
    }
    // Anything but a string (a damaged record) finds nothing.
    const QString uuid = value.metaType().id() == QMetaType::QString ? value.toString() : QString();
    // Nil is the regular way to clear a to-one relationship and draws no warning. Other values
    // without a usable UUID clear it too, but are logged.
    if (!VariantValues::isNil(value) && uuid.isEmpty())
        qCWarning(lcModel) << "The value for" << relationshipName << "is no UUID string and finds nothing:" << value;
    setToOne(objectWithUUIDString(managedObjectContext(), uuid, destination), relationshipName);
}

// Returns whether anything was set. Equal values, and nil in place of nil, return early so that
// they leave no empty step on the undo stack and do not mark the object as changed.
bool QUAbstractManagedObject::setValueForKeyWithUndo(const QVariant& value, const QString& key, bool withUndo)
{
    // Undo must never hold an object: relationships travel as UUIDs.
    QString undoKey = key;
    QVariant undoValue;
    const QVariant old = valueForKey(key);
    if (VariantValues::isNil(value) && VariantValues::isNil(old))
        return false;
    if (!VariantValues::isNil(value) && value == old)
        return false;
    // A change of a relationship is undone through its suffixed key. When the undo runs, that key
    // is no relationship name, so the UUID strings are then compared and recorded as plain values.
    if (entity()->relationshipNamed(key)) {
        undoKey = key + QUAbstractManagedObjectUUIDStringAttributeKeySuffix;
        undoValue = uuidStringsOfValue(old);
    } else {
        undoValue = old;
    }
    if (withUndo) {
        LibraryServices* document = libraryDocument();
        if (document && document->undoManager()) {
            const EntityDescription* target = entity();
            const QString uuid = uuidString();
            // The closure captures the entity and the UUID instead of this object, which may be
            // gone or replaced by a newly inserted one when the undo runs. The entity, which
            // belongs to the model, serves as the undo target for the same reason.
            document->undoManager()->registerUndo(
                const_cast<EntityDescription*>(target), [target, uuid, document, undoValue, undoKey] {
                    managedObjectUUIDString(target, uuid, document, undoValue, undoKey);
                });
        }
    }
    setValueForKey(value, key);
    return true;
}

// Runs as an undo step. Setting the value with undo registers the opposite step, which becomes the
// redo: after a change from "A" to "B", undoing sets "A" and records "B". If the object no longer
// exists nothing is set, but pending changes are still saved.
void QUAbstractManagedObject::managedObjectUUIDString(const EntityDescription* entity, const QString& uuidString,
                                                      LibraryServices* document, const QVariant& value,
                                                      const QString& key)
{
    QULibraryManagedObjectContext* context = document ? document->libraryManagedObjectContext() : nullptr;
    if (!context)
        return;
    if (QUAbstractManagedObject* object = context->managedObjectWithUUIDString(uuidString, entity))
        object->setValueForKeyWithUndo(value, key, true);
    context->processPendingChangesAndSave();
}

void QUAbstractManagedObject::deleteManagedObjectWithUUIDString(const EntityDescription* entity,
                                                                const QString& uuidString, LibraryServices* document)
{
    deleteManagedObjectsWithUUIDStrings(entity, {uuidString}, document);
}

// Runs as the undo of an insertion. userRequestsDelete() records the deletion of each object it
// accepts, so a redo can insert them again; UUIDs that lead to no object are skipped.
void QUAbstractManagedObject::deleteManagedObjectsWithUUIDStrings(const EntityDescription* entity,
                                                                  const QStringList& uuidStrings,
                                                                  LibraryServices* document)
{
    QULibraryManagedObjectContext* context = document ? document->libraryManagedObjectContext() : nullptr;
    if (!context)
        return;
    for (const QString& uuidString : uuidStrings) {
        if (QUAbstractManagedObject* object = context->managedObjectWithUUIDString(uuidString, entity))
            object->userRequestsDelete();
    }
    // One processing and save for all: each processing of deletions looks
    // at every object the context holds, so a save per object would make
    // undoing a large import take many minutes.
    context->processPendingChangesAndSave();
}

// Recreates an object from a record, mostly to undo a deletion. The record must hold a non-empty
// UUID string, otherwise nothing is inserted and no undo is registered. Processing and saving the
// changes is left to the caller, unlike in the deleting counterpart.
QUAbstractManagedObject* QUAbstractManagedObject::insertManagedObjectWithAttributeDictionary(
    const EntityDescription* entity, const QVariantMap& record, LibraryServices* document)
{
    const QVariant uuidValue = record.value(QUAbstractManagedObjectUUIDStringAttributeKey);
    if (!entity || uuidValue.metaType().id() != QMetaType::QString || uuidValue.toString().isEmpty())
        return nullptr;
    QULibraryManagedObjectContext* context = document ? document->libraryManagedObjectContext() : nullptr;
    if (!context)
        return nullptr;
    const QString uuid = uuidValue.toString();
    if (UndoManager* undoManager = document->undoManager()) {
        // The opposite step needs just the UUID, so it can be registered before the object exists.
        undoManager->registerUndo(const_cast<EntityDescription*>(entity), [entity, uuid, document] {
            deleteManagedObjectWithUUIDString(entity, uuid, document);
        });
    }
    // An object that already has this UUID is reused and the record written over it; inserting a
    // second one would make registerUUID() throw on the duplicate.
    QUAbstractManagedObject* object = context->managedObjectWithUUIDString(uuid, entity);
    if (!object)
        object = dynamic_cast<QUAbstractManagedObject*>(context->insertNewObject(entity->name()));
    if (!object)
        return nullptr;
    // The UUID first, so that the fresh UUID of a new object never meets
    // the record's relationships.
    object->setUuidString(uuid);
    QVariantMap rest = record;
    rest.remove(QUAbstractManagedObjectUUIDStringAttributeKey);
    for (auto it = rest.begin(); it != rest.end(); ++it) {
        // Records mark missing values with an explicit null; the setters are given an empty
        // QVariant instead.
        if (it.value().metaType().id() == QMetaType::Nullptr)
            it.value() = QVariant();
    }
    // Suffixed relationship keys end up in setRelationshipFromUUIDStrings(), which links to the
    // objects that exist at this moment.
    object->setValuesForKeys(rest);
    return object;
}

// Objects that count as automatically deleted get an undo record but are not deleted here, and for
// them neither isDeletableByUser() nor isDeleted() is asked. Others must be deletable and not yet
// deleted, or nothing happens and the result is false.
bool QUAbstractManagedObject::userRequestsDelete()
{
    const bool automatic = isAutomaticallyDeleted();
    if (!automatic && !(isDeletableByUser() && !isDeleted()))
        return false;
    LibraryServices* document = libraryDocument();
    if (document && document->undoManager()) {
        const EntityDescription* target = entity();
        // Taken before the deletion, while attributes and relationships can still be read. The
        // closure shares the record, and the full dictionary is put together only if the undo
        // really runs.
        auto record = std::make_shared<const DeletionRecord>(deletionRecord());
        document->undoManager()->registerUndo(const_cast<EntityDescription*>(target), [target, record, document] {
            insertManagedObjectWithAttributeDictionary(target, record->dictionary(), document);
        });
    }
    if (!automatic)
        managedObjectContext()->deleteObject(this);
    return true;
}

// Handles removal for keys with the scripting suffix; false tells the caller that the key or the
// index was not accepted. The index may be out of range or lead to a null element.
bool QUAbstractManagedObject::containerRemoveValueAtIndex(const QList<QUAbstractManagedObject*>& elements,
                                                          qsizetype index, const QString& key, bool isMoveCommand)
{
    if (!key.endsWith(QUForAppleScriptSuffix))
        return false;
    if (isMoveCommand)
        return true;  // a move only adds the element elsewhere
    if (index < 0 || index >= elements.size() || !elements.at(index))
        return false;
    QUAbstractManagedObject* element = elements.at(index);
    // Fetched before the deletion, because the element may not be asked for its context
    // afterwards.
    ManagedObjectContext* context = element->managedObjectContext();
    element->userRequestsDelete();
    if (auto* library = qobject_cast<QULibraryManagedObjectContext*>(context))
        library->processPendingChangesAndSave();
    else if (context)
        QULibraryExtras::processPendingChangesAndSave(*context);
    return true;
}

// Keys without the scripting suffix are declined with null, as in containerRemoveValueAtIndex().
// The unique ID is the object ID's URI string that objectIDString() gives out.
ManagedObject* QUAbstractManagedObject::valueWithUniqueID(const QVariant& uniqueID, const QString& key,
                                                          ManagedObjectContext* context)
{
    if (!key.endsWith(QUForAppleScriptSuffix))
        return nullptr;
    return managedObjectWithObjectIDString(uniqueID, context);
}

QString QUAbstractManagedObject::mediaTypeForAppleScriptClassName(const QString& className)
{
    return classNameToMediaType().value(className);
}

// An unknown class name gives an empty string, which callers have to check before using it as an
// entity name.
QString QUAbstractManagedObject::entityNameForAppleScriptClassName(const QString& className)
{
    return classNameToEntityName().value(className);
}

QString QUAbstractManagedObject::mediaTypeForAppleScriptKeyName(const QString& keyName)
{
    return keyNameToMediaType().value(keyName);
}

// The lock covers both the lookup and the insertion, so threads can share the table. Whatever the
// model answers is kept, a null for an unknown name included, so the model has to be complete
// before the first call.
const EntityDescription* QUAbstractManagedObject::cachedEntity(const QString& entityName)
{
    static QMutex mutex;
    static QHash<QString, const EntityDescription*> cache;
    QMutexLocker locker(&mutex);
    auto it = cache.constFind(entityName);
    if (it != cache.constEnd())
        return it.value();
    const EntityDescription* entity = QULibraryManagedObjectContext::managedObjectModel()->entityNamed(entityName);
    cache.insert(entityName, entity);
    return entity;
}

// Keeps the order of preference. Region and script are cut off first, so "de-AT" and "de-DE" both
// become "de" and give one name.
QStringList QUAbstractManagedObject::languageNames(const QStringList& preferredLanguages, const QLocale& displayLocale)
{
    QStringList names;
    for (const QString& language : preferredLanguages) {
        const QString code = language.section(QLatin1Char('-'), 0, 0);
        if (code.isEmpty())
            continue;
        // ICU answers the code itself for a language it has no name for.
        const QString name = QUHelpWithSorting::displayLanguage(code, displayLocale.name());
        // A name equal to its code, in whatever case, is the sign of a language without a name and
        // would be a useless suggestion.
        if (!name.isEmpty() && name.compare(code, Qt::CaseInsensitive) != 0 && !names.contains(name))
            names.append(name);
    }
    return names;
}

QStringList QUAbstractManagedObject::autocompletionPresets(const QString& key)
{
    static QMutex mutex;
    static QHash<QString, QStringList> cache;
    const bool languages = key == QLatin1String("languagesCompositeString");
    // Language names are in the current locale, which may change while the
    // program runs.
    const QLocale current;
    const QString cacheKey = languages ? key + QLatin1Char('\n') + current.name() : key;
    QMutexLocker locker(&mutex);
    auto it = cache.constFind(cacheKey);
    if (it != cache.constEnd())
        return it.value();
    QStringList presets;
    if (key == QLatin1String("countryCode")) {
        QSet<QString> codes;
        // Counting starts at 1 because 0 is QLocale::AnyTerritory. The check for two letters drops
        // territories that have a numeric code, such as 001 for the world, and the set removes
        // repeated codes.
        for (int territory = 1; territory <= int(QLocale::LastTerritory); ++territory) {
            const QString code = QLocale::territoryToCode(QLocale::Territory(territory));
            if (code.size() == 2)
                codes.insert(code.toLower());
        }
        presets = QStringList(codes.begin(), codes.end());
        presets.sort();
    } else if (languages) {
        presets = languageNames(QLocale::system().uiLanguages(), current);
    } else if (key == QUCoverImageCommonColorsAttributeKey) {
        presets = QUCoverImageManagedObject::commonColorList()->allKeys();
    } else if (key == QUCoverImageFancyColorsAttributeKey) {
        for (const std::shared_ptr<const QUColorList>& list : QUCoverImageManagedObject::fancyColorLists()) {
            for (const QString& name : list->allKeys()) {
                // Several lists may name the same color; the first occurrence keeps its place.
                if (!presets.contains(name))
                    presets.append(name);
            }
        }
    } else {
        const QString resource = QStringLiteral(":/autocompletion/%1AutocompletionPresets.plist").arg(key);
        // Most keys need no presets, so a missing resource quietly gives an empty list. One that
        // exists but cannot be read as a list is logged.
        if (QFile::exists(resource)) {
            Error error;
            const std::optional<QVariant> list = PropertyList::readFile(resource, &error);
            if (list && list->metaType().id() == QMetaType::QVariantList) {
                for (const QVariant& element : list->toList()) {
                    if (element.metaType().id() == QMetaType::QString)
                        presets.append(element.toString());
                }
            } else {
                qCWarning(lcModel) << "Unreadable autocompletion presets" << resource << error.plainDescription();
            }
        }
    }
    cache.insert(key, presets);
    return presets;
}

// No value means that the key path cannot be completed at all; an empty list means that nothing
// matches. Presets and stored values go into one set of candidates, and the text typed is compared
// with them at the end, so the fetch may return more than is needed.
std::optional<QStringList> QUAbstractManagedObject::possibleCompletionsOfString(const QString& typed,
                                                                                ManagedObjectContext* context,
                                                                                const EntityDescription* entity,
                                                                                const QString& keyPath)
{
    if (!entity)
        return std::nullopt;
    const EntityDescription* reached = entity;
    QString key;
    for (const QString& component : keyPath.split(QLatin1Char('.'))) {
        // Relationships are followed to their destination entity, and the first component that is
        // none is the key. Whatever comes after it is ignored, and a path made up of relationships
        // alone has no key.
        if (const RelationshipDescription* relationship = reached->relationshipNamed(component)) {
            reached = relationship->destinationEntity();
            continue;
        }
        key = component;
        break;
    }
    if (key.isEmpty())
        return std::nullopt;
    const AttributeDescription* attribute = reached->attributeNamed(key);
    // A key that is no attribute passes, since it may still have presets; an attribute of another
    // type than string does not.
    if (attribute && attribute->type() != AttributeDescription::Type::String)
        return std::nullopt;

    const QStringList presets = autocompletionPresets(key);
    QSet<QString> candidates(presets.begin(), presets.end());
    // A transient attribute has no stored values to search, so its completions come from the
    // presets alone.
    if (attribute && !attribute->isTransient() && context) {
        Predicate predicate =
            Predicate::compare(key, Predicate::Operator::BeginsWith, typed, Predicate::CaseInsensitive);
        // Such values can hold several entries, one per line. With "ja" typed, "English\nJapanese"
        // does not begin with it but contains a line break followed by it, so the object is found.
        // Keys ending in "SingularString" are matched at the beginning only.
        if (!key.endsWith(QLatin1String("SingularString")))
            predicate = Predicate::orPredicate(
                {predicate,
                 Predicate::compare(key, Predicate::Operator::Contains, QString(QLatin1Char('\n') + typed),
                                    Predicate::CaseInsensitive)});
        // Only the user's own library: friends' items would offer words
        // the user never typed.
        if (const ManagedObject* library = usersLibrary(context, reached)) {
            predicate = Predicate::andPredicate(
                {predicate,
                 Predicate::comparison(Expression::keyPath(QUShelfRootShelfRelationshipKey),
                                       Expression::constant(KeyValueCoding::variantForObject(library)),
                                       Predicate::Operator::EqualTo)});
        }
        FetchRequest request(reached->name());
        request.setPredicate(predicate);
        Error error;
        // A failed fetch is logged and the presets are still offered.
        const QList<ManagedObject*> found = context->executeFetchRequest(request, &error);
        if (error)
            qCWarning(lcModel).noquote() << "Autocompletion could not read the library:" << error.plainDescription();
        for (const ManagedObject* object : found) {
            // All lines of a found value become candidates, including those that do not match; the
            // filter below sorts them out.
            for (const QString& line : object->valueForKey(key).toString().split(QLatin1Char('\n')))
                candidates.insert(line);
        }
    }

    QSet<QString> result;
    for (const QString& candidate : std::as_const(candidates)) {
        if (candidate.size() < typed.size())
            continue;
        const QString beginning = candidate.left(typed.size());
        // Where only the case differs, the typed text is offered too, so the user can keep that
        // spelling: "jap" gives both "Japanese" and "jap". An empty typed text matches every
        // candidate.
        if (beginning == typed) {
            result.insert(candidate);
        } else if (beginning.compare(typed, Qt::CaseInsensitive) == 0) {
            result.insert(candidate);
            result.insert(typed);
        }
    }
    QStringList sorted(result.begin(), result.end());
    // Entries that differ in case alone compare as equal at first; the second comparison settles
    // their order, which would otherwise follow the set's arbitrary one.
    std::sort(sorted.begin(), sorted.end(), [](const QString& a, const QString& b) {
        const int order = a.compare(b, Qt::CaseInsensitive);
        return order != 0 ? order < 0 : a < b;
    });
    return sorted;
}

// A new object has no UUID yet, so registering it creates one and enters it in the map. The date
// is set as well, so that the object has one before its first save.
void QUAbstractManagedObject::awakeFromInsert()
{
    ManagedObject::awakeFromInsert();
    registerUUID(false);
    setValueForKey(QDateTime::currentDateTimeUtc(), QUAbstractManagedObjectLastModificationDateAttributeKey);
}

void QUAbstractManagedObject::awakeFromFetch()
{
    ManagedObject::awakeFromFetch();
    // The read contexts of other threads only read: nothing to register,
    // nothing to mend.
    if (!libraryManagedObjectContext())
        return;
    // Changes wait until the reading is over (see repairAfterFetch()), and
    // the UUID until the context's map is next used.
    libraryManagedObjectContext()->registerUUIDWhenNeeded(this);
    if (VariantValues::isNil(primitiveValueForKey(QUAbstractManagedObjectLastModificationDateAttributeKey)))
        libraryManagedObjectContext()->scheduleRepair(this);
}

// Does the repairs scheduled during a fetch, when changing objects is allowed again. The object
// may have been deleted or have left its context since then, in which case there is nothing to do.
void QUAbstractManagedObject::repairAfterFetch()
{
    QULibraryManagedObjectContext* context = libraryManagedObjectContext();
    if (!context || isDeleted())
        return;
    const QString uuid = uuidString();
    // Covers both reasons for a repair: no UUID at all, or one whose map entry belongs to the
    // keeper chosen in registerUUID().
    if (uuid.isEmpty() || context->mappedObject(uuid) != this)
        setUuidString(newUUIDString());
    if (VariantValues::isNil(primitiveValueForKey(QUAbstractManagedObjectLastModificationDateAttributeKey)))
        setValueForKey(QDateTime::currentDateTimeUtc(), QUAbstractManagedObjectLastModificationDateAttributeKey);
}

// Stamps inserted and changed objects with the time of the save, replacing a date set earlier, for
// instance from a deletion record. Deleted and unchanged objects keep theirs.
void QUAbstractManagedObject::willSave()
{
    ManagedObject::willSave();
    // A new object always has a change to save (its UUID at least): only an
    // updated one needs its changes listed to know.
    if (isDeleted() || (!isInserted() && changedValues().isEmpty()))
        return;
    // The stamp of a new object is part of its insertion, which the save
    // has announced already: announced again, every row of an import's
    // slice would be read again by every view as changed.
    setPrimitiveValueForKeyOfNewObject(QDateTime::currentDateTimeUtc(),
                                       QUAbstractManagedObjectLastModificationDateAttributeKey);
}

// The UUID is read and its entry removed before the base class takes over, while the value is
// still at hand. An entry left behind would lead lookups to an object that has given up its
// values.
void QUAbstractManagedObject::willTurnIntoFault()
{
    if (QULibraryManagedObjectContext* context = libraryManagedObjectContext()) {
        const QString uuid = primitiveValueForKey(QUAbstractManagedObjectUUIDStringAttributeKey).toString();
        if (!uuid.isEmpty())
            context->unmapUUID(uuid, this);
    }
    ManagedObject::willTurnIntoFault();
}

// Blank means nil or an empty string, byte array, list or map. Numbers and booleans are not blank,
// not even 0 or false, and neither is a string of spaces.
bool QUAbstractManagedObject::isBlank(const QVariant& value)
{
    if (VariantValues::isNil(value))
        return true;
    switch (value.metaType().id()) {
    case QMetaType::QString:
        return value.toString().isEmpty();
    case QMetaType::QByteArray:
        return value.toByteArray().isEmpty();
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
        return value.toList().isEmpty();
    case QMetaType::QVariantMap:
        return value.toMap().isEmpty();
    default:
        return false;
    }
}
