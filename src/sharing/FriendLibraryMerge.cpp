/*
 * Brings the local copies under a friend's shelf in line with a received dump, matching objects by
 * their UUID in the friend's library. start() decodes and prepares the dump on a worker. The
 * context's objects are then changed in short timer slices: load the copies, merge the items,
 * delete leftovers, merge the shelves, save. The order matters, because matched items leave
 * copies_, so that the rest can be deleted, and enter merged_, where the shelves find their
 * members. Success, error and cancellation all end in finish(), which emits finished at most once.
 */
#include "FriendLibraryMerge.h"

#include "AttributeDescription.h"
#include "EntityDescription.h"
#include "FetchRequest.h"
#include "FriendLibraryDecoder.h"
#include "KeyValueCoding.h"
#include "LibraryServices.h"
#include "LocalizedStrings.h"
#include "Predicate.h"
#include "PredicateArchive.h"
#include "QUAbstractAmazonAttributesHolderManagedObject.h"
#include "QUAbstractFriendShelf.h"
#include "QUAllMediaOfASingleEntityTypeShelf.h"
#include "QUBorrowedItemsShelfManagedObject.h"
#include "QUCoverImageManagedObject.h"
#include "QULibraryManagedObjectContext.h"
#include "QUMedia.h"
#include "QUMediaSortKeys.h"
#include "QUSmartShelf.h"
#include "QUYourShelf.h"
#include "UserInterface.h"
#include "VariantValues.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <QTimer>

#include <cmath>
#include <exception>

namespace {

Q_LOGGING_CATEGORY(lcMerge, "ql.sharing.merge")

// Copies loaded per batch: one query each.
constexpr qsizetype LoadBatch = 500;
// A smart shelf's query is a few hundred bytes; anything far longer is
// not read at all.
constexpr qsizetype MaximumPredicateLength = 64 * 1024;
// Also the limit for UUIDs: a name that is too long is cut, while a UUID that is too long drops
// its item or shelf.
constexpr qsizetype MaximumShelfNameLength = 1024;

Predicate rootShelfIs(const ManagedObject* root)
{
    return Predicate::comparison(Expression::keyPath(QUShelfRootShelfRelationshipKey),
                                 Expression::constant(KeyValueCoding::variantForObject(root)),
                                 Predicate::Operator::EqualTo);
}

// Tells whether a value is one the dump would leave out. An absent key and a stored 0 or empty
// text therefore mean the same, and mergeItem() does not clear such a value again at each merge.
bool isBlank(const QVariant& value)
{
    if (VariantValues::isNil(value))
        return true;
    switch (value.typeId()) {
    case QMetaType::QString:
        return value.toString().isEmpty();
    case QMetaType::QByteArray:
        return value.toByteArray().isEmpty();
    case QMetaType::QVariantList:
        return value.toList().isEmpty();
    default:
        break;
    }
    // What the dump leaves out: a number equal to 0 (not NaN).
    return VariantValues::isNumber(value) && value.toDouble() == 0.0;
}

// Decides whether a write is needed, and is looser than ==. Nil equals an empty text, an integer 3
// equals a double 3.0, and NaN equals NaN, which == would deny and so rewrite at every merge.
// Dates are compared as milliseconds since the epoch, so the same instant in two time zones is no
// change.
bool sameValue(const QVariant& current, const QVariant& wanted)
{
    if (isBlank(current) && isBlank(wanted))
        return true;
    if (VariantValues::isNumber(current) && VariantValues::isNumber(wanted)) {
        const double a = current.toDouble();
        const double b = wanted.toDouble();
        return a == b || (std::isnan(a) && std::isnan(b));
    }
    if (current.typeId() == QMetaType::QDateTime && wanted.typeId() == QMetaType::QDateTime)
        return current.toDateTime().toMSecsSinceEpoch() == wanted.toDateTime().toMSecsSinceEpoch();
    return current == wanted;
}

// A value a copy may take: texts and data within their bounds.
bool isWithinBounds(const QVariant& value)
{
    if (value.typeId() == QMetaType::QString)
        return value.toString().size() <= FriendLibraryMerge::MaximumTextLength;
    if (value.typeId() == QMetaType::QByteArray)
        return value.toByteArray().size() <= FriendLibraryMerge::MaximumDataLength;
    return true;
}

// Drops and counts single values that are too large; the rest of the record is kept.
QVariantMap boundedRecord(const QVariantMap& record, qsizetype& dropped)
{
    QVariantMap kept;
    for (auto it = record.cbegin(); it != record.cend(); ++it) {
        if (isWithinBounds(it.value()))
            kept.insert(it.key(), it.value());
        else
            ++dropped;
    }
    return kept;
}

// The cover's values; its picture only where the dump's own rule lets it
// travel: a picture the owner dragged in, of at most the published size.
QVariantMap preparedCover(const QVariantMap& record, qsizetype& dropped)
{
    QVariantMap cover = record;
    cover.remove(QUAbstractManagedObjectUUIDStringAttributeKey);
    // Taken out before boundedRecord() runs, since the picture has a limit of its own. It is put
    // back below only if it passes; a refused picture counts as one dropped value and the cover's
    // other values stay.
    const QByteArray picture = cover.take(QUCoverLazyCoverImageDataTransientAttributeKey).toByteArray();
    cover = boundedRecord(cover, dropped);
    const bool draggedIn = cover.value(QUCoverImageIsCoverImageDraggedInAttributeKey).toBool();
    if (!picture.isEmpty()) {
        if (draggedIn && picture.size() <= QUMedia::LargestPublishedCoverImageDataLength)
            cover.insert(QUCoverLazyCoverImageDataTransientAttributeKey, picture);
        else
            ++dropped;
    }
    return cover;
}

// Keys a copy never takes from the dump nor clears: its own identity, the
// type (the dump's grouping says it), when the copy itself last changed,
// and the sort keys made from the values they sort.
const QSet<QString>& ownKeys()
{
    // Built once. Both prepare() on the worker and mergeItem() use the set; C++ makes the
    // initialisation of a local static thread-safe, and the set is not changed afterwards.
    static const QSet<QString> keys = [] {
        QSet<QString> set{QUAbstractManagedObjectUUIDStringAttributeKey, QUMediaForeignUUIDStringAttributeKey,
                          QStringLiteral("type"), QUAbstractManagedObjectLastModificationDateAttributeKey};
        for (const QString& key : QUMediaSortKeys::storedKeys())
            set.insert(key);
        return set;
    }();
    return keys;
}

// The cover values that tell whether a friend's cover changed: where its
// picture comes from and whose it is. The rest is made from the picture.
const QStringList& comparedCoverKeys()
{
    static const QStringList keys{QUCoverImageIsCoverImageDraggedInAttributeKey,
                                  QStringLiteral("largestImageHeightInPixels"),
                                  QStringLiteral("largestImageWidthInPixels"),
                                  QUCoverImageSmallImageURLAttributeKey,
                                  QUCoverImageMediumImageURLAttributeKey,
                                  QUCoverImageLargeImageURLAttributeKey};
    return keys;
}

// What an attribute is set to when the friend's value is gone: 0 in the attribute's own numeric
// type, or nil if validation refuses 0, false for a boolean, and nil for the rest.
QVariant clearedValue(const AttributeDescription& attribute)
{
    if (attribute.isNumeric() && attribute.type() != AttributeDescription::Type::Boolean)
        return attribute.validatedValue(QVariant(0)).value_or(QVariant());
    if (attribute.type() == AttributeDescription::Type::Boolean)
        return QVariant(false);
    return QVariant();
}

}  // namespace

// Remembers the shelf by object ID and not by pointer, because it can be deleted while the worker
// or a later slice is still to come.
FriendLibraryMerge::FriendLibraryMerge(QUAbstractFriendShelf& shelf, QByteArray data, Form form, QObject* parent)
    : QObject(parent), context_(shelf.managedObjectContext()), shelfID_(shelf.objectID()), data_(std::move(data)),
      form_(form)
{
}

FriendLibraryMerge::~FriendLibraryMerge()
{
    *alive_ = false;
}

// Works on the dump alone and touches no managed object, which is why it can run on the worker.
// Afterwards item UUIDs are unique and not empty, and each shelf member names an item that was
// kept. The count of dropped things starts from what the reader already left out.
FriendLibraryMerge::Prepared FriendLibraryMerge::prepare(const SharedLibraryDump& dump)
{
    Prepared prepared;
    prepared.dropped = dump.droppedEntries + dump.droppedValues;
    QSet<QString> seen;
    for (auto type = dump.media.cbegin(); type != dump.media.cend(); ++type) {
        for (const QVariantMap& record : type.value()) {
            Entry entry;
            entry.foreignUUID = record.value(QUAbstractManagedObjectUUIDStringAttributeKey).toString();
            // One copy per foreign object: a UUID listed twice is taken once.
            if (entry.foreignUUID.isEmpty() || entry.foreignUUID.size() > MaximumShelfNameLength
                || seen.contains(entry.foreignUUID)) {
                ++prepared.dropped;
                continue;
            }
            seen.insert(entry.foreignUUID);
            entry.type = type.key();
            QVariantMap values = record;
            values.remove(QUAbstractManagedObjectUUIDStringAttributeKey);
            // The cover becomes an object of its own, so it leaves the plain values. Anything but
            // a map leaves entry.cover unset, which mergeCover() takes as an item without a cover.
            const QVariant cover = values.take(QUSharedLibraryItemCoverImageKey);
            for (const QString& key : ownKeys())
                values.remove(key);
            entry.values = boundedRecord(values, prepared.dropped);
            if (cover.typeId() == QMetaType::QVariantMap)
                entry.cover = preparedCover(cover.toMap(), prepared.dropped);
            prepared.items.append(std::move(entry));
        }
    }
    QSet<QString> seenShelves;
    for (const SharedLibraryShelf& from : dump.shelves) {
        // The entity name is part of the key, so an ordinary shelf and a smart shelf may share a
        // UUID. mergeShelves() builds the same key to find the local copies.
        const QString key = from.entityName + QLatin1Char('/') + from.uuidString;
        if (seenShelves.contains(key) || from.uuidString.size() > MaximumShelfNameLength) {
            ++prepared.dropped;
            continue;
        }
        Shelf shelf;
        shelf.entityName = from.entityName;
        shelf.foreignUUID = from.uuidString;
        shelf.name = from.name.left(MaximumShelfNameLength);
        if (from.entityName == QUSmartShelfEntityName) {
            // Only a query the model reads back is kept: a shelf whose
            // query cannot be read would show nothing, or the wrong items.
            if (!from.predicateString.isEmpty()) {
                // The length is tested first so that an oversized query is not parsed at all. An
                // empty query skips both tests and its shelf is kept.
                const bool readable = from.predicateString.size() <= MaximumPredicateLength
                    && PredicateArchive::unarchive(from.predicateString.toUtf8()).has_value();
                if (!readable) {
                    ++prepared.dropped;
                    continue;
                }
            }
            shelf.predicateString = from.predicateString;
        } else {
            for (const QString& uuid : from.mediaUUIDStrings) {
                // Needs the finished set of item UUIDs, so the items come before the shelves.
                // Members that are not in it are left out without being counted as dropped.
                if (seen.contains(uuid))
                    shelf.mediaForeignUUIDs.append(uuid);
            }
        }
        // Recorded only once the shelf is accepted: a smart shelf refused for its query does not
        // shut out a later entry with the same key.
        seenShelves.insert(key);
        prepared.shelves.append(std::move(shelf));
    }
    return prepared;
}

// Looks the shelf up afresh at each call. It returns null when the context is gone or when the
// shelf is no longer registered or has been deleted, so callers must test the result.
QUAbstractFriendShelf* FriendLibraryMerge::friendShelf() const
{
    if (!context_)
        return nullptr;
    auto* shelf = dynamic_cast<QUAbstractFriendShelf*>(context_->objectRegisteredForID(shelfID_));
    return shelf && !shelf->isDeleted() ? shelf : nullptr;
}

// Only the first call has an effect, since it moves the data out of the object.
void FriendLibraryMerge::start()
{
    if (started_)
        return;
    started_ = true;
    struct Decoded {
        std::optional<Prepared> prepared;
        bool incompatible = false;
        Error error;
    };
    // The worker can outlive this object, so its function captures the bytes and a flag, never
    // `this`. Sharing the QByteArray does not copy its contents.
    QByteArray data = std::move(data_);
    const bool compressed = form_ == Form::Compressed;
    const std::weak_ptr<bool> alive = alive_;
    FriendLibraryDecoder::onWorker<Decoded>(
        this,
        [data, compressed]() {
            Decoded decoded;
            // Turns an exception into a corrupt-file error, so that the merge ends through
            // finish() just as after a failed read.
            try {
                const std::optional<SharedLibraryDump> dump = compressed
                    ? QUReadOnlySharedLibraryReader::readDump(data, FriendLibraryDecoder::limits(), &decoded.error)
                    : QUReadOnlySharedLibraryReader::dumpFromPropertyList(data, &decoded.error);
                if (dump && !dump->isCompatible())
                    decoded.incompatible = true;
                else if (dump)
                    decoded.prepared = prepare(*dump);
            } catch (const std::exception& exception) {
                decoded.error = Error::make(QUReadOnlySharedLibraryReader::ErrorDomain,
                                            QUReadOnlySharedLibraryReader::CorruptFileErrorCode,
                                            QString::fromUtf8(exception.what()));
            }
            return decoded;
        },
        [this, alive](Decoded decoded) {
            // cancel() may have finished the merge while the worker was busy; its result is then
            // thrown away.
            if (alive.expired() || finished_)
                return;
            if (decoded.incompatible) {
                outcome_.incompatible = true;
                finish();
                return;
            }
            if (!decoded.prepared) {
                outcome_.error = decoded.error;
                finish();
                return;
            }
            prepared_ = std::move(*decoded.prepared);
            outcome_.dropped = prepared_.dropped;
            scheduleSlice();
        });
}

// Finishes at once, even while the worker is still decoding. Up to the first loaded batch the step
// is Loading and loaded_ is 0, so there is nothing to abort on the shelf; from then on the shelf
// is told to abandon the merge. The outcome is marked before finish(), because listeners read it
// there.
void FriendLibraryMerge::cancel()
{
    if (finished_)
        return;
    cancelled_ = true;
    outcome_.cancelled = true;
    if (step_ != Step::Loading || loaded_ > 0) {
        if (QUAbstractFriendShelf* shelf = friendShelf())
            shelf->abortMergeDatabase();
    }
    finish();
}

// A zero timer goes back to the event loop first, so input and painting get their turn between
// slices. A slice is scheduled only from the end of the one before it, or once by the decoded
// dump, so two never overlap.
void FriendLibraryMerge::scheduleSlice()
{
    const std::weak_ptr<bool> alive = alive_;
    QTimer::singleShot(0, this, [this, alive] {
        if (!alive.expired())
            runSlice();
    });
}

bool FriendLibraryMerge::sliceIsOver() const
{
    return slice_.elapsed() >= sliceMs_;
}

// Carries the merge on from where the last slice stopped: step_, loaded_, nextItem_ and leftovers_
// hold the position. The shelf is looked up again each time, because events handled between slices
// may have removed it.
void FriendLibraryMerge::runSlice()
{
    if (finished_)
        return;
    QUAbstractFriendShelf* shelf = friendShelf();
    if (!shelf) {
        // The friend went away meanwhile: nothing is left to merge into.
        outcome_.cancelled = true;
        finish();
        return;
    }
    slice_.start();
    bool more = true;
    // The clock is read between steps and inside the item and deletion loops. A batch of copies is
    // loaded whole and mergeShelves() runs in one go, so a slice can last longer than sliceMs_.
    while (more && !sliceIsOver()) {
        switch (step_) {
        case Step::Loading:
            if (!loadSome(*shelf))
                step_ = Step::Items;
            break;
        case Step::Items:
            if (!mergeSomeItems(*shelf)) {
                // mergeItem() takes each matched copy out of the hash, so the copies still here
                // are items the dump did not name.
                for (ManagedObject* copy : std::as_const(copies_))
                    leftovers_.append(copy);
                copies_.clear();
                step_ = Step::Leftovers;
            }
            break;
        case Step::Leftovers:
            if (!deleteSomeLeftovers())
                step_ = Step::Shelves;
            break;
        case Step::Shelves:
            mergeShelves(*shelf);
            step_ = Step::Done;
            break;
        case Step::Done:
            more = false;
            break;
        }
    }
    // Must come before the test of finished_: a listener may call cancel() from here, and going on
    // would save a merge that has just been abandoned.
    emit progressed(nextItem_, prepared_.items.size());
    if (finished_)
        return;  // cancelled by whoever followed the progress
    if (step_ == Step::Done) {
        // The merge saves once, after its last step. If the context is not a library context no
        // save is attempted and the outcome stays merged; a failed save turns it into an error.
        outcome_.merged = true;
        if (auto* library = qobject_cast<QULibraryManagedObjectContext*>(context_.data());
            library && !library->processPendingChangesAndSave()) {
            outcome_.merged = false;
            outcome_.error = Error::make(QUReadOnlySharedLibraryReader::ErrorDomain,
                                         QUReadOnlySharedLibraryReader::CorruptFileErrorCode,
                                         QStringLiteral("The merged library could not be saved."));
        }
        finish();
        return;
    }
    scheduleSlice();
}

// The first call lists the IDs of the copies, and each call loads up to 500 of them; the result
// says whether any remain. With 1200 copies the calls load 500, 500 and 200, and the third returns
// false. An empty list returns false at once.
bool FriendLibraryMerge::loadSome(QUAbstractFriendShelf& shelf)
{
    if (loaded_ == 0 && ownedIDs_.isEmpty()) {
        FetchRequest request(QUMediumEntityName);
        request.setPredicate(rootShelfIs(&shelf));
        Error error;
        ownedIDs_ = context_->fetchObjectIDs(request, &error);
        if (!error.isNull())
            qCWarning(lcMerge).noquote() << "cannot list the friend's items:" << error.toString();
    }
    if (loaded_ >= ownedIDs_.size())
        return false;
    const QList<ManagedObjectID> batch = ownedIDs_.mid(loaded_, LoadBatch);
    // Counts IDs taken from the list, not objects found, so copies deleted in the meantime do not
    // hold up the loading.
    loaded_ += batch.size();
    context_->prefetchObjectsWithIDs(batch);
    for (const ManagedObjectID& id : batch) {
        ManagedObject* copy = context_->existingObjectWithID(id);
        if (!copy || copy->isDeleted())
            continue;
        const QString foreign = copy->primitiveValueForKey(QUMediaForeignUUIDStringAttributeKey).toString();
        // A copy without a foreign UUID, or a second copy of one, is not
        // the friend's any more.
        if (foreign.isEmpty() || copies_.contains(foreign))
            leftovers_.append(copy);
        else
            copies_.insert(foreign, copy);
    }
    return loaded_ < ownedIDs_.size();
}

// Merges entries until the slice is over and returns true while some remain. The clock is read
// after each item, so every call with entries left gets at least one done.
bool FriendLibraryMerge::mergeSomeItems(QUAbstractFriendShelf& shelf)
{
    while (nextItem_ < prepared_.items.size()) {
        // The index moves on before the merge, so an entry that throws is not tried again.
        const Entry& entry = prepared_.items.at(nextItem_++);
        try {
            mergeItem(shelf, entry);
        } catch (const std::exception& exception) {
            // One bad entry costs that entry, never the merge.
            ++outcome_.dropped;
            qCWarning(lcMerge).noquote() << "an item of the friend's library was left out:" << exception.what();
        }
        if (sliceIsOver())
            break;
    }
    return nextItem_ < prepared_.items.size();
}

// Updates the copy of one entry, or inserts a new one under the friend's shelf. Values are written
// only where they differ, so a copy that already agrees is not touched and counts as unchanged.
void FriendLibraryMerge::mergeItem(QUAbstractFriendShelf& shelf, const Entry& entry)
{
    ManagedObject* copy = copies_.take(entry.foreignUUID);
    const bool inserted = !copy;
    if (inserted) {
        copy = context_->insertNewObject(QUMediumEntityName);
        copy->setToOne(&shelf, QUShelfRootShelfRelationshipKey);
        copy->setValueForKey(entry.foreignUUID, QUMediaForeignUUIDStringAttributeKey);
    }
    // Registered before the values are set: if one of them throws, the item can still be found as
    // a member of the friend's shelves.
    merged_.insert(entry.foreignUUID, copy);
    bool changed = false;
    if (copy->primitiveValueForKey(QStringLiteral("type")).toString() != entry.type) {
        copy->setValueForKey(entry.type, QStringLiteral("type"));
        changed = true;
    }
    // Walks the entity's attributes and not the dump's keys. Keys the model does not know are thus
    // ignored, and attributes the dump no longer has are noticed: a stored text that is absent is
    // cleared, while a stored 0 that is absent is left as it is.
    for (const AttributeDescription* attribute : copy->entity()->attributes()) {
        const QString& key = attribute->name();
        if (attribute->isTransient() || ownKeys().contains(key))
            continue;
        const QVariant current = copy->primitiveValueForKey(key);
        const auto wanted = entry.values.constFind(key);
        if (wanted != entry.values.cend()) {
            if (!sameValue(current, *wanted)) {
                copy->setValueForKey(*wanted, key);
                changed = true;
            }
        } else if (!isBlank(current)) {
            // The friend cleared it: the dump leaves out what is empty.
            copy->setValueForKey(clearedValue(*attribute), key);
            changed = true;
        }
    }
    // The call stands on the left of || so that it runs even when an attribute has already
    // changed; the other way round the cover would be skipped.
    changed = mergeCover(*copy, entry.cover) || changed;
    if (inserted)
        ++outcome_.inserted;
    else if (changed)
        ++outcome_.updated;
    else
        ++outcome_.unchanged;
}

// Returns whether the item's cover was changed. No cover in the dump unlinks the current one, and
// a cover that differs is replaced by a new object, not edited in place. Items whose entity has no
// cover relationship are left alone.
bool FriendLibraryMerge::mergeCover(ManagedObject& item, const std::optional<QVariantMap>& cover)
{
    const QString& key = QUAbstractAmazonAttributesHolderCoverImageRelationshipKey;
    if (!item.entity()->relationshipNamed(key))
        return false;
    auto* current = dynamic_cast<QUCoverImageManagedObject*>(item.toOne(key));
    if (!cover) {
        if (!current)
            return false;
        item.setToOne(nullptr, key);
        return true;
    }
    if (current) {
        bool same = true;
        const bool travelsWithPicture = cover->contains(QUCoverLazyCoverImageDataTransientAttributeKey);
        for (const QString& name : comparedCoverKeys()) {
            // The size of a picture that travels is the picture's own.
            if (travelsWithPicture && name.startsWith(QLatin1String("largestImage")))
                continue;
            // An attribute the cover's entity lacks is skipped, as it could never match and would
            // force a new cover at every merge.
            if (current->entity()->attributeNamed(name)
                && !sameValue(current->primitiveValueForKey(name), cover->value(name))) {
                same = false;
                break;
            }
        }
        const QByteArray picture = cover->value(QUCoverLazyCoverImageDataTransientAttributeKey).toByteArray();
        // Equal values are not enough when a picture came along: two dragged-in pictures can have
        // the same values, so the bytes are compared too. Without a picture the values decide
        // alone.
        if (same && (picture.isEmpty() || picture == current->plainCoverImageData()))
            return false;
    }
    auto* fresh = dynamic_cast<QUCoverImageManagedObject*>(context_->insertNewObject(QUCoverImageEntityName));
    if (!fresh)
        return false;
    for (auto it = cover->cbegin(); it != cover->cend(); ++it) {
        // The picture is not set as an ordinary value; it goes through its own setter after the
        // loop.
        if (it.key() != QUCoverLazyCoverImageDataTransientAttributeKey)
            fresh->setValueForKey(it.value(), it.key());
    }
    const QByteArray picture = cover->value(QUCoverLazyCoverImageDataTransientAttributeKey).toByteArray();
    if (!picture.isEmpty())
        fresh->setPlainCoverImageData(picture);
    item.setToOne(fresh, key);
    return true;
}

// Deletes surplus copies until the slice is over and returns true while some are left. The list
// holds copies without a foreign UUID, second copies of one, and those that no entry claimed.
bool FriendLibraryMerge::deleteSomeLeftovers()
{
    while (!leftovers_.isEmpty()) {
        ManagedObject* copy = leftovers_.takeLast();
        if (!copy->isDeleted()) {
            context_->deleteObject(copy);
            ++outcome_.deleted;
        }
        if (sliceIsOver())
            break;
    }
    return !leftovers_.isEmpty();
}

// Matches the friend's ordinary and smart shelves as the items were matched, by entity and foreign
// UUID. It needs merged_ complete, so it runs after all items, and it is not divided into slices.
void FriendLibraryMerge::mergeShelves(QUAbstractFriendShelf& shelf)
{
    QHash<QString, ManagedObject*> existing;
    QList<ManagedObject*> leftovers;
    for (const QString& entityName : {QUYourShelfEntityName, QUSmartShelfEntityName}) {
        FetchRequest request(entityName);
        request.setPredicate(rootShelfIs(&shelf));
        for (ManagedObject* found : context_->executeFetchRequest(request)) {
            auto* copy = dynamic_cast<QUShelf*>(found);
            if (!copy || copy->isDeleted())
                continue;
            const QString key = entityName + QLatin1Char('/') + copy->foreignUUIDString();
            // Shelves without a foreign UUID, and second copies of one already found, cannot be
            // matched and are deleted at the end.
            if (copy->foreignUUIDString().isEmpty() || existing.contains(key))
                leftovers.append(copy);
            else
                existing.insert(key, copy);
        }
    }
    for (const Shelf& from : std::as_const(prepared_.shelves)) {
        try {
            // take() removes the match, so what is left in the hash after the loop is no longer in
            // the dump. A shelf whose update throws has already left the hash and is therefore not
            // deleted.
            auto* copy = dynamic_cast<QUShelf*>(existing.take(from.entityName + QLatin1Char('/') + from.foreignUUID));
            if (!copy) {
                copy = QUShelf::newShelfInRootShelf(from.entityName, &shelf);
                if (!copy)
                    continue;
                copy->setValueForKey(from.foreignUUID, QUShelfForeignUUIDStringAttributeKey);
            }
            if (copy->primitiveValueForKey(QUShelfNameAttributeKey).toString() != from.name)
                copy->setName(from.name);
            // A smart shelf gets its query and no member list, so the part below is for the other
            // shelves.
            if (auto* smart = dynamic_cast<QUSmartShelf*>(copy)) {
                if (smart->predicateString() != from.predicateString)
                    smart->setPredicateString(from.predicateString);
                continue;
            }
            QList<ManagedObject*> members;
            for (const QString& uuid : from.mediaForeignUUIDs) {
                // An item whose merge failed before it was registered has no object here and is
                // left out of the shelf.
                if (ManagedObject* item = merged_.value(uuid))
                    members.append(item);
            }
            const QList<ManagedObject*> current = copy->toMany(QUShelfMediaRelationshipKey);
            // Compared as sets, so members in another order, such as A, B against B, A, cause no
            // write.
            if (QSet<ManagedObject*>(current.cbegin(), current.cend())
                != QSet<ManagedObject*>(members.cbegin(), members.cend()))
                copy->setToMany(members, QUShelfMediaRelationshipKey);
        } catch (const std::exception& exception) {
            ++outcome_.dropped;
            qCWarning(lcMerge).noquote() << "a shelf of the friend's library was left out:" << exception.what();
        }
    }
    // Whatever the dump did not claim joins the surplus shelves, and all of them are deleted.
    for (ManagedObject* copy : std::as_const(existing))
        leftovers.append(copy);
    for (ManagedObject* copy : std::as_const(leftovers))
        context_->deleteObject(copy);
    // These shelves are requested by type and do not depend on what the dump lists.
    for (const QString& type : QUMedia::quindleLibraryNativeMediaTypes())
        QUAllMediaOfASingleEntityTypeShelf::loadOrMakeShelfInRootShelf(&shelf, type);
    QUShelf::loadOrMakeShelfInRootShelf<QUBorrowedItemsShelfManagedObject>(&shelf);
}

// Makes this class the merger for friends' shelves. Each request gets a merge of its own, a child
// of the context, which calls done() when it has finished, whether it merged, failed or was
// cancelled.
void FriendLibraryMerge::installAsSharedLibraryMerger()
{
    QUAbstractFriendShelf::setSharedLibraryMerger(
        [](QUAbstractFriendShelf& shelf, const QByteArray& dump, std::function<void()> done) {
            QPointer<ManagedObjectContext> context = shelf.managedObjectContext();
            // Copied now, because the shelf may be gone by the time the name is needed for the
            // message.
            const QString friendName = shelf.name();
            auto* merge = new FriendLibraryMerge(shelf, dump, Form::PropertyList, context);
            QObject::connect(merge, &FriendLibraryMerge::finished, merge, [merge, context, friendName, done] {
                const Outcome& outcome = merge->outcome();
                // A cancelled merge or an incompatible dump carries no error, so neither raises
                // the alert.
                if (!outcome.error.isNull()) {
                    // The friend's library as the user knows it: which one,
                    // and what is wrong with the file.
                    const QString reason = outcome.error.localizedFailureReason().isEmpty()
                        ? outcome.error.localizedDescription()
                        : outcome.error.localizedFailureReason();
                    qCWarning(lcMerge).noquote() << "the library for" << friendName << "is corrupted:" << reason;
                    auto* library = qobject_cast<QULibraryManagedObjectContext*>(context.data());
                    LibraryServices* document = library ? library->libraryDocument() : nullptr;
                    if (UserInterface* ui = document ? document->userInterface() : nullptr)
                        ui->alert(UserInterface::AlertStyle::Warning,
                                  QULocalizedString("The library for %1 is corrupted").arg(friendName), reason,
                                  {QULocalizedString("OK")});
                }
                done();
                // Deferred, because this function runs inside a signal of the merge itself.
                merge->deleteLater();
            });
            merge->start();
        });
}

// The single way out, guarded so that a cancel after the end, or an end after a cancel, emits
// nothing more. Callers fill in outcome_ first. The hashes and the list hold bare object pointers,
// so they are emptied before listeners run and may delete those objects.
void FriendLibraryMerge::finish()
{
    if (finished_)
        return;
    finished_ = true;
    copies_.clear();
    leftovers_.clear();
    merged_.clear();
    emit finished();
}
