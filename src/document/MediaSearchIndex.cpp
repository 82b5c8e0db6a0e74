#include "MediaSearchIndex.h"

#include "AttributeDescription.h"
#include "DocumentLogging.h"
#include "EntityDescription.h"
#include "Error.h"
#include "FetchRequest.h"
#include "FreedMemory.h"
#include "KeyValueCoding.h"
#include "ManagedObject.h"
#include "ManagedObjectContext.h"
#include "ObjectChanges.h"
#include "PersistentStore.h"
#include "PersistentStoreCoordinator.h"
#include "QUTargetForMediaSearchField.h"
#include "RelationshipDescription.h"
#include "StoredCell.h"
#include "ValueComparison.h"

#include <QScopeGuard>
#include <QThread>

#include <algorithm>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

namespace {

using Op = Predicate::Operator;

// Stands before every text of a group, and after the last: a word found
// right after it begins a text, one found between two of them is a whole
// text. A text or a word that holds it is left to the predicate.
const QChar kSeparator(u'\0');

// The comparisons of one category that fold alike and compare alike.
struct Group {
    Op op;
    int options;
    QList<Expression> leftExpressions;
};

struct Plan {
    bool indexable = true;
    QList<Group> groups;
};

const QList<Plan>& plans()
{
    static const QList<Plan> all = [] {
        QList<Plan> result;
        for (const auto& category : QUTargetForMediaSearchField::searchCategoryDictionaries()) {
            Plan plan;
            for (const Predicate& predicate : category.attributePredicates) {
                const Op op = predicate.operatorType();
                const bool supported = predicate.kind() == Predicate::Kind::Comparison
                    && predicate.modifier() == Predicate::Modifier::Direct
                    && predicate.rightExpression().type() == Expression::Type::Variable
                    && (op == Op::Contains || op == Op::BeginsWith || op == Op::EqualTo);
                if (!supported) {
                    plan.indexable = false;
                    continue;
                }
                const int options =
                    predicate.options() & (Predicate::CaseInsensitive | Predicate::DiacriticInsensitive);
                auto group = std::find_if(plan.groups.begin(), plan.groups.end(),
                                          [&](const Group& g) { return g.op == op && g.options == options; });
                if (group == plan.groups.end())
                    group = plan.groups.insert(plan.groups.end(), Group{op, options, {}});
                group->leftExpressions.append(predicate.leftExpression());
            }
            result.append(plan);
        }
        return result;
    }();
    return all;
}

const Plan* planOf(int category)
{
    return category >= 0 && category < plans().size() ? &plans().at(category) : nullptr;
}

// The text a comparison reads from one value: string operators read text
// and numbers' text, equality only text (a number's text is asked for with
// the stringValue function). Anything else compares false with a word.
std::optional<QString> comparedText(const QVariant& value, Op op)
{
    switch (ValueComparison::kindOf(value)) {
    case ValueComparison::Kind::String:
        return value.toString();
    case ValueComparison::Kind::Number:
        if (op != Op::EqualTo)
            return ValueComparison::numberString(value);
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

QString equalityKey(qsizetype group, const QString& foldedText)
{
    return QChar(char16_t(group + 1)) + foldedText;
}

// What a group's texts hold when `foldedWord` matches there: the word
// anywhere, at a text's beginning (after a separator), or as a whole text.
QString needleFor(Op op, const QString& foldedWord)
{
    switch (op) {
    case Op::BeginsWith:
        return kSeparator + foldedWord;
    case Op::EqualTo:
        return kSeparator + foldedWord + kSeparator;
    default:
        return foldedWord;
    }
}

// Whether `texts` holds `needle` (never empty): its first character is
// looked for with the vectorised search for one character, and only where
// that is found is the rest compared.
bool holds(QStringView texts, QStringView needle)
{
    const qsizetype last = texts.size() - needle.size();
    const QChar first = needle.front();
    const QStringView rest = needle.sliced(1);
    for (qsizetype from = 0; from <= last;) {
        const qsizetype at = texts.indexOf(first, from);
        if (at < 0 || at > last)
            return false;
        if (texts.sliced(at + 1, rest.size()) == rest)
            return true;
        from = at + 1;
    }
    return false;
}

}  // namespace

const QStringList& MediaSearchIndex::Entry::equalityKeys(int category) const
{
    static const QStringList none;
    return equality ? (*equality)[size_t(category)] : none;
}

void MediaSearchIndex::Entry::setEqualityKeys(int category, QStringList keys)
{
    if (!equality) {
        if (keys.isEmpty())
            return;
        equality = std::make_unique<std::array<QStringList, kCategories>>();
    }
    (*equality)[size_t(category)] = std::move(keys);
    if (std::all_of(equality->cbegin(), equality->cend(), [](const QStringList& held) { return held.isEmpty(); }))
        equality.reset();
}

MediaSearchIndex::MediaSearchIndex(QObject* parent) : QObject(parent) { }

MediaSearchIndex::~MediaSearchIndex()
{
    stopPreparation();
}

void MediaSearchIndex::setManagedObjectContext(ManagedObjectContext* context, const QString& entityName)
{
    stopPreparation();
    QObject::disconnect(connection_);
    removeAllObjects();
    context_ = context;
    entityName_ = entityName;
    contextObjectsDeferred_ = context != nullptr;
    if (!context)
        return;
    connection_ = connect(context, &ManagedObjectContext::objectsDidChange, this, &MediaSearchIndex::objectsDidChange);
}

// Makes the texts of the objects the context's read in parts reads, on
// its threads (one PreparedItems per part), for the preparation that
// waits for them.
class MediaSearchIndex::ReadAlong : public ManagedObjectContext::ReadInPartsObserver {
public:
    ReadAlong(Preparation* preparation, const EntityDescription* entity) : preparation_(preparation), entity_(entity)
    {
    }

    // The preparation goes: nothing is told to it any more.
    void detach()
    {
        preparation_ = nullptr;
    }

    bool beginRead(const QList<const EntityDescription*>& entities, int parts) override
    {
        if (!preparation_ || !readsEveryItem(entities)
            || !readsOwnAttributesOnly(preparation_->category, entities))
            return false;
        const std::lock_guard lock(preparation_->mutex);
        if (preparation_->along != Preparation::Along::Awaiting)
            return false;
        preparation_->along = Preparation::Along::Reading;
        preparation_->alongItems.assign(size_t(parts), PreparedItems());
        reads_.assign(size_t(parts), TextReads());
        const qsizetype groups = planOf(preparation_->category)->groups.size();
        for (PreparedItems& items : preparation_->alongItems)
            items.texts.groups = groups;
        reading_ = preparation_;
        return true;
    }

    void readObject(int part, const ManagedObject* object) noexcept override
    {
        // Only this part's thread touches its items until the parts are
        // done.
        if (!reading_)
            return;
        PreparedItems& items = reading_->alongItems[size_t(part)];
        try {
            Texts& texts = items.texts;
            const qsizetype slot = qsizetype(items.ids.size());
            texts.spans.resize(size_t((slot + 1) * texts.groups));
            bool irregular = false;
            QStringList equalityKeys;
            appendTexts(object, reading_->category, texts, slot, &irregular, &equalityKeys, &reads_[size_t(part)]);
            // The store's name is put in once the parts are done: copied
            // here, its count of users would go back and forth between
            // the parts' cores.
            const ManagedObjectID& id = object->objectID();
            items.ids.emplace_back(QString(), id.entity(), id.primaryKey());
            items.objects.push_back(object);
            items.irregular.push_back(irregular);
            items.appendEqualityKeys(std::move(equalityKeys));
        } catch (...) {
            // The spans stay those of the items kept: an item more than
            // the spans tell would be read apart; this one is, as the
            // counts then differ.
            items.texts.spans.resize(items.ids.size() * size_t(items.texts.groups));
        }
    }

    void endRead(bool read) override
    {
        Preparation* preparation = std::exchange(reading_, nullptr);
        if (!preparation || preparation != preparation_)
            return;
        {
            const std::lock_guard lock(preparation->mutex);
            if (read) {
                preparation->along = Preparation::Along::Read;
            } else {
                preparation->along = Preparation::Along::Apart;
                preparation->alongItems.clear();
            }
        }
        preparation->alongChanged.notify_all();
    }

private:
    // Whether the read is of every kind of item: no kind left out.
    bool readsEveryItem(const QList<const EntityDescription*>& entities) const
    {
        const QList<const EntityDescription*> kinds = entity_->selfAndDescendants();
        return entities.size() == kinds.size()
            && std::all_of(kinds.cbegin(), kinds.cend(),
                           [&](const EntityDescription* kind) { return entities.contains(kind); });
    }

    Preparation* preparation_;
    Preparation* reading_ = nullptr;
    // Per part.
    std::vector<TextReads> reads_;
    const EntityDescription* entity_;
};

bool MediaSearchIndex::readsOwnAttributesOnly(int category, const QList<const EntityDescription*>& entities)
{
    // A plain stored attribute is read from the object's own row; a
    // derived key, a relationship or an attribute stored apart may reach
    // other objects or the context.
    const Plan* plan = planOf(category);
    if (!plan || !plan->indexable)
        return false;
    for (const Group& group : plan->groups) {
        for (Expression left : group.leftExpressions) {
            while (left.type() == Expression::Type::Function)
                left = left.operand();
            if (left.type() != Expression::Type::KeyPath)
                return false;
            const QString key = left.keyPath();
            if (key.contains(u'.'))
                return false;
            for (const EntityDescription* entity : entities) {
                const AttributeDescription* attribute = entity->attributeNamed(key);
                if (!attribute || attribute->isStoredSeparately() || entity->derivedGetter(key)
                    || entity->relationshipNamed(key))
                    return false;
            }
        }
    }
    return true;
}

void MediaSearchIndex::prepareInBackground(int categoryIndex, bool fromReadInParts)
{
    const Plan* plan = planOf(categoryIndex);
    if (!contextObjectsDeferred_ || preparation_ || !context_ || !plan || !plan->indexable)
        return;
    PersistentStoreCoordinator* coordinator = context_->persistentStoreCoordinator();
    if (!coordinator || !coordinator->persistentStore())
        return;
    preparation_ = std::make_unique<Preparation>();
    Preparation* preparation = preparation_.get();
    preparation->category = categoryIndex;
    lastPreparationReadAlong_ = false;
    const EntityDescription* entity =
        coordinator->managedObjectModel() ? coordinator->managedObjectModel()->entityNamed(entityName_) : nullptr;
    // A category whose texts reach other objects is read apart at once.
    if (fromReadInParts && entity && readsOwnAttributesOnly(categoryIndex, entity->selfAndDescendants())) {
        preparation->along = Preparation::Along::Awaiting;
        preparation->observer = std::make_shared<ReadAlong>(preparation, entity);
        context_->setReadInPartsObserver(preparation->observer);
    }
    // What the store does not hold yet is read again from the objects.
    noteChangedDuringPreparation(
        ObjectChanges{context_->insertedObjects(), context_->updatedObjects(), context_->deletedObjects()});
    preparation->thread = std::thread([this, preparation, coordinator, entityName = entityName_] {
        prepare(*preparation, coordinator, entityName);
        preparation->finished = true;
        // This object outlives the thread: stopPreparation() joins it.
        QMetaObject::invokeMethod(
            this,
            [this, preparation] {
                if (preparation_.get() == preparation)
                    finishPreparation();
            },
            Qt::QueuedConnection);
    });
}

void MediaSearchIndex::stopAwaitingReadInParts()
{
    if (preparation_)
        stopReadingAlong();
}

void MediaSearchIndex::stopReadingAlong()
{
    Preparation& preparation = *preparation_;
    if (!preparation.observer)
        return;
    {
        const std::lock_guard lock(preparation.mutex);
        if (preparation.along == Preparation::Along::Awaiting)
            preparation.along = Preparation::Along::Apart;
    }
    preparation.alongChanged.notify_all();
    if (context_ && context_->readInPartsObserver() == preparation.observer)
        context_->setReadInPartsObserver(nullptr);
    static_cast<ReadAlong*>(preparation.observer.get())->detach();
}

void MediaSearchIndex::PreparedItems::append(PreparedItems&& other)
{
    if (ids.empty()) {
        *this = std::move(other);
        return;
    }
    const qsizetype offset = texts.size();
    texts.appendCharacters(other.texts);
    texts.spans.reserve(texts.spans.size() + other.texts.spans.size());
    for (const Texts::Span& span : other.texts.spans)
        texts.spans.push_back({span.begin + offset, span.length});
    ids.insert(ids.end(), other.ids.cbegin(), other.ids.cend());
    objects.insert(objects.end(), other.objects.cbegin(), other.objects.cend());
    irregular.insert(irregular.end(), other.irregular.cbegin(), other.irregular.cend());
    equalityKeys.insert(equalityKeys.end(), std::make_move_iterator(other.equalityKeys.begin()),
                        std::make_move_iterator(other.equalityKeys.end()));
    other = PreparedItems();
}

void MediaSearchIndex::PreparedItems::appendEqualityKeys(QStringList keys)
{
    if (!equalityKeys.empty() && equalityKeys.back() == keys)
        equalityKeys.push_back(equalityKeys.back());
    else
        equalityKeys.push_back(std::move(keys));
}

bool MediaSearchIndex::prepareItems(ManagedObjectContext& context, const QList<ManagedObjectID>& ids, int category,
                                    const std::atomic_bool& cancelled, PreparedItems& items)
{
    Texts& texts = items.texts;
    texts.groups = planOf(category)->groups.size();
    texts.spans.assign(size_t(ids.size() * texts.groups), Texts::Span());
    items.ids.reserve(size_t(ids.size()));
    items.objects.reserve(size_t(ids.size()));
    items.irregular.reserve(size_t(ids.size()));
    items.equalityKeys.reserve(size_t(ids.size()));
    constexpr qsizetype kBatch = 512;
    TextReads reads;
    for (qsizetype from = 0; from < ids.size(); from += kBatch) {
        if (cancelled)
            return false;
        const QList<ManagedObjectID> batch = ids.mid(from, kBatch);
        Error error;
        if (!context.prefetchObjectsWithIDs(batch, &error)) {
            qCWarning(lcDocument) << "search index could not read the items:" << error.toString();
            return false;
        }
        for (const ManagedObjectID& id : batch) {
            const ManagedObject* object = context.existingObjectWithID(id);
            if (!object)
                continue;
            const qsizetype slot = qsizetype(items.ids.size());
            bool irregular = false;
            QStringList equalityKeys;
            appendTexts(object, category, texts, slot, &irregular, &equalityKeys, &reads);
            items.ids.push_back(id);
            items.objects.push_back(nullptr);
            items.irregular.push_back(irregular);
            items.appendEqualityKeys(std::move(equalityKeys));
        }
        context.reset();
    }
    texts.spans.resize(items.ids.size() * size_t(texts.groups));
    return true;
}

bool MediaSearchIndex::readItemsApart(Preparation& preparation, PersistentStoreCoordinator* coordinator,
                                      ManagedObjectContext& context, const QList<ManagedObjectID>& ids,
                                      PreparedItems& items)
{
    // A large library is read in parts, each by a thread and a read
    // connection of its own, so that the index is made while the
    // window opens; the parts join in the store's order. A few
    // cores are left to the window.
    constexpr qsizetype kLeastPart = 1024;
    const qsizetype parts =
        std::clamp<qsizetype>(std::min<qsizetype>(QThread::idealThreadCount() / 2, ids.size() / kLeastPart), 1, 4);
    const qsizetype partSize = (ids.size() + parts - 1) / parts;
    std::vector<PreparedItems> read(static_cast<size_t>(parts));
    // Per part (the first one aside): read to its end. Seen after the join.
    std::vector<char> readWell(size_t(parts), 0);
    std::vector<std::thread> helpers;
    for (qsizetype part = 1; part < parts; ++part) {
        helpers.emplace_back([&, part] {
            try {
                ManagedObjectContext partContext(coordinator, ManagedObjectContext::Connection::OwnReadConnection);
                readWell[size_t(part)] = prepareItems(partContext, ids.mid(part * partSize, partSize),
                                                      preparation.category, preparation.cancelled, read[size_t(part)]);
            } catch (const std::exception& exception) {
                qCWarning(lcDocument) << "search index could not be prepared:" << exception.what();
            } catch (...) {
                qCWarning(lcDocument) << "search index could not be prepared";
            }
        });
    }
    bool succeeded = false;
    try {
        succeeded = prepareItems(context, ids.mid(0, partSize), preparation.category, preparation.cancelled, read[0]);
    } catch (...) {
        // The helpers are joined before this is thrown on.
        preparation.cancelled = true;
        for (std::thread& helper : helpers)
            helper.join();
        throw;
    }
    for (std::thread& helper : helpers)
        helper.join();
    for (qsizetype part = 1; part < parts; ++part)
        succeeded = succeeded && readWell[size_t(part)];
    if (!succeeded)
        return false;
    for (PreparedItems& part : read)
        items.append(std::move(part));
    return true;
}

void MediaSearchIndex::prepare(Preparation& preparation, PersistentStoreCoordinator* coordinator,
                               const QString& entityName)
{
    // Nothing may leave the thread: a failure leaves the objects to be
    // read on the GUI thread as before.
    try {
        // A context of this read's own: it sees the store as saved, and its
        // objects go with it, a batch at a time.
        ManagedObjectContext context(coordinator, ManagedObjectContext::Connection::OwnReadConnection);
        const FetchRequest request(entityName);
        Error error;
        // A library large enough to be read in parts is not read here: the
        // texts are made by the threads of the context's read of its items
        // (the window's), as they read them. Its count tells whether that
        // read held every item.
        qint64 stored = -1;
        bool along = false;
        {
            std::unique_lock lock(preparation.mutex);
            if (preparation.along == Preparation::Along::Awaiting) {
                lock.unlock();
                stored = context.countForFetchRequest(request, &error);
                lock.lock();
                if (preparation.along == Preparation::Along::Awaiting
                    && (stored < 0 || !PersistentStore::mayReadInParts(stored)))
                    preparation.along = Preparation::Along::Apart;
            }
            preparation.alongChanged.wait(lock, [&] {
                return preparation.cancelled || preparation.along == Preparation::Along::None
                    || preparation.along == Preparation::Along::Read || preparation.along == Preparation::Along::Apart;
            });
            along = preparation.along == Preparation::Along::Read;
        }
        if (preparation.cancelled)
            return;
        PreparedItems read;
        if (along) {
            for (PreparedItems& items : preparation.alongItems)
                read.append(std::move(items));
            preparation.alongItems = {};
            preparation.readAlong = !read.ids.empty();
            const QString& store = coordinator->persistentStore()->identifier();
            for (ManagedObjectID& id : read.ids)
                id = ManagedObjectID(store, id.entity(), id.primaryKey());
        }
        // The items the context's read left out (all of them without it).
        if (!along || qint64(read.ids.size()) != stored) {
            QList<ManagedObjectID> ids = context.fetchObjectIDs(request, &error);
            if (error) {
                qCWarning(lcDocument) << "search index could not list the items:" << error.toString();
                return;
            }
            if (!read.ids.empty()) {
                QSet<qint64> readAlong;
                readAlong.reserve(qsizetype(read.ids.size()));
                for (const ManagedObjectID& id : read.ids)
                    readAlong.insert(id.primaryKey());
                ids.removeIf([&](const ManagedObjectID& id) { return readAlong.contains(id.primaryKey()); });
            }
            PreparedItems apart;
            if (!readItemsApart(preparation, coordinator, context, ids, apart))
                return;
            read.append(std::move(apart));
        }
        static_cast<PreparedItems&>(preparation) = std::move(read);
        preparation.entries.resize(preparation.ids.size());
        for (size_t slot = 0; slot < preparation.ids.size(); ++slot) {
            Entry& entry = preparation.entries[slot];
            entry.irregular[size_t(preparation.category)] = preparation.irregular[slot];
            if (preparation.irregular[slot])
                entry.setEqualityKeys(preparation.category, preparation.equalityKeys[slot]);
        }
        preparation.irregular = {};
        // The objects read along are known already: their slots and
        // equality texts are made here, not on the GUI thread.
        if (preparation.readAlong) {
            preparation.objectSlots.reserve(qsizetype(preparation.ids.size()));
            QString lastKey;
            QSet<const KeyValueCoding*>* lastObjects = nullptr;
            for (size_t slot = 0; slot < preparation.ids.size(); ++slot) {
                const ManagedObject* object = preparation.objects[slot];
                if (!object)
                    continue;
                preparation.objectSlots.insert(object, int(slot));
                for (const QString& key : std::as_const(preparation.equalityKeys[slot])) {
                    if (!lastObjects || lastKey != key) {
                        lastKey = key;
                        lastObjects = &preparation.equalityTexts[key];
                    }
                    lastObjects->insert(object);
                }
            }
        }
        Texts& texts = preparation.texts;
        texts.groups = planOf(preparation.category)->groups.size();
        // Kept for as long as the library is open: without the room the
        // buffer grew into.
        texts.narrow.shrink_to_fit();
        texts.wide.shrink_to_fit();
        texts.spans.shrink_to_fit();
        preparation.succeeded = true;
    } catch (const std::exception& exception) {
        qCWarning(lcDocument) << "search index could not be prepared:" << exception.what();
    } catch (...) {
        qCWarning(lcDocument) << "search index could not be prepared";
    }
}

void MediaSearchIndex::noteChangedDuringPreparation(const ObjectChanges& changes)
{
    QSet<ManagedObjectID>& changed = preparation_->changed;
    for (const QList<ManagedObject*>* list : {&changes.inserted, &changes.updated, &changes.deleted}) {
        for (ManagedObject* object : *list) {
            if (object->isKindOfEntity(entityName_)) {
                changed.insert(object->objectID());
                continue;
            }
            for (const ManagedObject* item : itemsReadingFrom(object, false))
                changed.insert(item->objectID());
        }
    }
}

void MediaSearchIndex::stopPreparation()
{
    queryWaiting_ = false;
    if (!preparation_)
        return;
    preparation_->cancelled = true;
    stopReadingAlong();
    {
        // Wakes a thread that waits for the context's read.
        const std::lock_guard lock(preparation_->mutex);
    }
    preparation_->alongChanged.notify_all();
    preparation_->thread.join();
    preparation_.reset();
}

void MediaSearchIndex::finishPreparation()
{
    if (!preparation_)
        return;
    // A read the thread still waits for is not waited for here.
    stopReadingAlong();
    const std::unique_ptr<Preparation> preparation = std::move(preparation_);
    preparation->thread.join();
    // The threads' reads (their objects, SQLite's caches, the parts before
    // they were joined) were let go of in their arenas, and the
    // preparation goes at the end of this call.
    FreedMemory::releaseSoon();
    // A query that came meanwhile is made now, from the index taken in
    // (or, should the thread have failed, from the objects read here).
    const auto takeUpWaitingQuery = qScopeGuard([this] {
        if (std::exchange(queryWaiting_, false)) {
            setQuery(category_, text_);
            emit waitingQueryAnswered();
        }
    });
    if (!preparation->succeeded || !context_ || !contextObjectsDeferred_)
        return;
    contextObjectsDeferred_ = false;
    const int category = preparation->category;
    const size_t count = preparation->ids.size();
    removeAllObjects();
    entries_ = std::move(preparation->entries);
    matching_.assign(count, 0);
    slots_ = std::move(preparation->objectSlots);
    slots_.reserve(qsizetype(count));
    Texts& texts = texts_[category];
    texts = std::move(preparation->texts);
    auto& equalityTexts = equalityTexts_[category];
    equalityTexts = std::move(preparation->equalityTexts);
    for (int c = 0; c < kCategories; ++c) {
        built_[c] = c == category;
        unbuiltFrom_[c] = c == category ? count : 0;
    }
    lastPreparationReadAlong_ = preparation->readAlong;
    // The items that changed meanwhile are read again below; the others
    // are the objects of the GUI thread's context for the same rows (those
    // read along have their slots already).
    QString lastKey;
    QSet<const KeyValueCoding*>* lastObjects = nullptr;
    const bool anyChanged = !preparation->changed.isEmpty();
    for (size_t slot = 0; slot < count; ++slot) {
        const ManagedObjectID& id = preparation->ids[slot];
        const bool changed = anyChanged && preparation->changed.contains(id);
        if (const ManagedObject* along = preparation->objects[slot]) {
            // A changed object may be gone: not looked at.
            if (!changed && !along->isDeleted()) {
                entries_[slot].object = along;
                continue;
            }
            slots_.remove(along);
            for (const QString& key : std::as_const(preparation->equalityKeys[slot])) {
                const auto found = equalityTexts.find(key);
                if (found != equalityTexts.end() && found->remove(along) && found->isEmpty()) {
                    equalityTexts.erase(found);
                    // Erasing may move the others.
                    lastObjects = nullptr;
                }
            }
            texts.release(qsizetype(slot));
            entries_[slot] = Entry();
            freeSlots_.push_back(int(slot));
            continue;
        }
        ManagedObject* object = changed ? nullptr : context_->objectWithID(id);
        Entry& entry = entries_[slot];
        if (!object || object->isDeleted() || slots_.contains(object)) {
            texts.release(qsizetype(slot));
            entry = Entry();
            freeSlots_.push_back(int(slot));
            continue;
        }
        entry.object = object;
        // The same few texts (numbers) come again and again: looked up
        // once for a run of equal ones.
        for (const QString& key : std::as_const(preparation->equalityKeys[slot])) {
            if (!lastObjects || lastKey != key) {
                lastKey = key;
                lastObjects = &equalityTexts[key];
            }
            lastObjects->insert(object);
        }
        slots_.insert(object, int(slot));
    }
    // Free slots are given from the back: the first ones first.
    std::reverse(freeSlots_.begin(), freeSlots_.end());
    for (const ManagedObjectID& id : std::as_const(preparation->changed)) {
        ManagedObject* object = context_->objectRegisteredForID(id);
        if (object && !object->isDeleted() && object->isKindOfEntity(entityName_))
            insertObject(object);
    }
    if (queried_) {
        for (size_t slot = 0; slot < entries_.size(); ++slot)
            refreshMatch(int(slot));
    }
}

void MediaSearchIndex::readContextObjectsIfDeferred()
{
    finishPreparation();
    if (!contextObjectsDeferred_)
        return;
    contextObjectsDeferred_ = false;
    if (!context_)
        return;
    Error error;
    const QList<ManagedObject*> objects = context_->executeFetchRequest(FetchRequest(entityName_), &error);
    if (error)
        qCWarning(lcDocument) << "search index could not read the items:" << error.toString();
    entries_.reserve(entries_.size() + size_t(objects.size()));
    slots_.reserve(slots_.size() + objects.size());
    for (ManagedObject* object : objects)
        insertObject(object);
}

bool MediaSearchIndex::containsObject(const KeyValueCoding* object)
{
    readContextObjectsIfDeferred();
    return slots_.contains(object);
}

qsizetype MediaSearchIndex::count()
{
    readContextObjectsIfDeferred();
    return slots_.size();
}

namespace {

// The keys of the items that the categories read: the key paths' first
// keys ("userSynopsis" of "userSynopsis.string", "pages" of its function).
const QSet<QString>& textKeys()
{
    static const QSet<QString> keys = [] {
        QSet<QString> result;
        for (const auto& category : QUTargetForMediaSearchField::searchCategoryDictionaries()) {
            for (const Predicate& predicate : category.attributePredicates) {
                Expression left = predicate.leftExpression();
                while (left.type() == Expression::Type::Function)
                    left = left.operand();
                result.insert(left.keyPath().section(QLatin1Char('.'), 0, 0));
            }
        }
        return result;
    }();
    return keys;
}

QList<const ManagedObject*> objectsAlong(const ManagedObject* from, const RelationshipDescription* step)
{
    QList<const ManagedObject*> objects;
    const QVariant value = from->valueForKey(step->name());
    const QVariantList elements = ValueComparison::isList(value) ? ValueComparison::toList(value) : QVariantList{value};
    for (const QVariant& element : elements) {
        if (const auto* object = dynamic_cast<const ManagedObject*>(KeyValueCoding::objectFromVariant(element)))
            objects.append(object);
    }
    return objects;
}

// Below this many objects a list's slots are looked up, not remembered: a
// few placed objects must not push a controller's content out.
constexpr qsizetype kRememberedListLength = 256;

}  // namespace

QList<const ManagedObject*> MediaSearchIndex::itemsReadingFrom(const ManagedObject* object, bool indexedOnly) const
{
    // Texts of an item may live in objects it points to: its own synopsis
    // and review and its cover ("userSynopsis.string"), or the catalogue's
    // synopses behind a derived key (primaryDescriptionString). Only those
    // ways lead back to items; a shelf's change reads no item again.
    QList<const ManagedObject*> items;
    const EntityDescription* entity = object->entity();
    if (!entity)
        return items;
    const auto take = [&](const QList<const ManagedObject*>& found) {
        for (const ManagedObject* item : found) {
            const bool wanted = indexedOnly ? slots_.contains(item) : item->isKindOfEntity(entityName_);
            if (wanted && !items.contains(item))
                items.append(item);
        }
    };
    for (const RelationshipDescription* relationship : entity->relationships()) {
        const RelationshipDescription* inverse = relationship->inverseRelationship();
        if (inverse && !inverse->isToMany() && textKeys().contains(inverse->name()))
            take(objectsAlong(object, relationship));
    }
    QStringList keys;
    for (const AttributeDescription* attribute : entity->attributes())
        keys.append(attribute->name());
    for (const RelationshipDescription* relationship : entity->relationships())
        keys.append(relationship->name());
    for (const QString& key : std::as_const(keys)) {
        for (const EntityDescription::Dependent& dependent : entity->dependentsOfKey(key)) {
            if (!textKeys().contains(dependent.dependentKey))
                continue;
            QList<const ManagedObject*> targets{object};
            for (const RelationshipDescription* step : dependent.reversePath) {
                QList<const ManagedObject*> next;
                for (const ManagedObject* target : std::as_const(targets)) {
                    if (target->isKindOfEntity(step->entity()->name()))
                        next += objectsAlong(target, step);
                }
                targets = next;
            }
            take(targets);
        }
    }
    return items;
}

void MediaSearchIndex::objectsDidChange(const ObjectChanges& changes)
{
    if (contextObjectsDeferred_) {
        if (preparation_)
            noteChangedDuringPreparation(changes);
        return;
    }
    QList<const ManagedObject*> owners;
    QSet<const KeyValueCoding*> deleted;
    for (ManagedObject* object : changes.deleted) {
        deleted.insert(object);
        if (slots_.contains(object))
            removeObject(object);
        else
            owners += itemsReadingFrom(object);
    }
    for (const QList<ManagedObject*>* list : {&changes.inserted, &changes.updated}) {
        for (ManagedObject* object : *list) {
            if (slots_.contains(object) || object->isKindOfEntity(entityName_))
                updateObject(object);
            else
                owners += itemsReadingFrom(object);
        }
    }
    QSet<const KeyValueCoding*> read;
    for (const ManagedObject* owner : std::as_const(owners)) {
        if (!deleted.contains(owner) && !read.contains(owner)) {
            read.insert(owner);
            updateObject(owner);
        }
    }
}

void MediaSearchIndex::insertObject(const KeyValueCoding* object)
{
    if (!object)
        return;
    if (slots_.contains(object)) {
        updateObject(object);
        return;
    }
    int slot;
    if (!freeSlots_.empty()) {
        slot = freeSlots_.back();
        freeSlots_.pop_back();
    } else {
        slot = int(entries_.size());
        entries_.emplace_back();
        matching_.push_back(0);
    }
    ++generation_;
    entries_[size_t(slot)].object = object;
    slots_.insert(object, slot);
    for (int category = 0; category < kCategories; ++category) {
        if (!built_[category])
            continue;
        fillEntry(slot, category);
        // Made now, behind every slot already made: it stays made. Left
        // unbuilt, an import's items would all be read again at the next
        // query, each one a fault by then, read back from the file.
        if (unbuiltFrom_[category] == size_t(slot))
            ++unbuiltFrom_[category];
    }
    refreshMatch(slot);
}

void MediaSearchIndex::updateObject(const KeyValueCoding* object)
{
    const int slot = slotOf(object);
    if (slot < 0) {
        insertObject(object);
        return;
    }
    for (int category = 0; category < kCategories; ++category) {
        if (!built_[category])
            continue;
        forgetEqualityTexts(slot, category);
        fillEntry(slot, category);
    }
    refreshMatch(slot);
}

void MediaSearchIndex::removeObject(const KeyValueCoding* object)
{
    const int slot = slotOf(object);
    if (slot < 0)
        return;
    for (int category = 0; category < kCategories; ++category) {
        forgetEqualityTexts(slot, category);
        if (built_[category])
            texts_[category].release(slot);
    }
    entries_[size_t(slot)] = Entry();
    matching_[size_t(slot)] = 0;
    slots_.remove(object);
    freeSlots_.push_back(slot);
    ++generation_;
}

void MediaSearchIndex::removeAllObjects()
{
    entries_.clear();
    slots_.clear();
    freeSlots_.clear();
    matching_.clear();
    ++generation_;
    for (Texts& texts : texts_) {
        texts.clearCharacters();
        texts.spans.clear();
        texts.stale = 0;
    }
    for (auto& texts : equalityTexts_)
        texts.clear();
}

void MediaSearchIndex::Texts::release(qsizetype slot)
{
    for (qsizetype group = 0; group < groups; ++group) {
        Span& span = spans[size_t(slot * groups + group)];
        stale += span.length;
        span = Span();
    }
}

bool MediaSearchIndex::Texts::holds(qsizetype slot, qsizetype group, const Needle& needle) const
{
    const Span& span = spans[size_t(slot * groups + group)];
    if (isWide)
        return ::holds(QStringView(wide.data() + span.begin, span.length), needle.wide);
    if (needle.narrow.isNull())
        return false;
    const std::string_view texts(narrow.data() + span.begin, size_t(span.length));
    return texts.find(std::string_view(needle.narrow.constData(), size_t(needle.narrow.size())))
        != std::string_view::npos;
}

QString MediaSearchIndex::Texts::text(qsizetype slot, qsizetype group) const
{
    const Span& span = spans[size_t(slot * groups + group)];
    if (isWide)
        return QString(reinterpret_cast<const QChar*>(wide.data() + span.begin), span.length);
    return QString::fromLatin1(narrow.data() + span.begin, span.length);
}

void MediaSearchIndex::Texts::appendSeparator()
{
    if (isWide)
        wide.push_back(kSeparator.unicode());
    else
        narrow.push_back(char(kSeparator.unicode()));
}

void MediaSearchIndex::Texts::append(QStringView folded)
{
    if (!isWide && std::any_of(folded.cbegin(), folded.cend(), [](QChar c) { return c.unicode() > 0xff; }))
        widen();
    appendSeparator();
    if (isWide) {
        wide.insert(wide.end(), folded.utf16(), folded.utf16() + folded.size());
        return;
    }
    for (QChar c : folded)
        narrow.push_back(char(c.unicode()));
}

bool MediaSearchIndex::Texts::appendAscii(const char* text, qsizetype size, bool lower)
{
    // Folded, an ASCII text is itself, its capitals made small with case
    // folding; the separator in it is left to the predicate.
    if (!std::all_of(text, text + size, [](char c) { return c > 0; }))
        return false;
    appendSeparator();
    const auto folded = [lower](char c) { return lower && c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (isWide) {
        for (qsizetype i = 0; i < size; ++i)
            wide.push_back(char16_t(folded(text[i])));
    } else {
        for (qsizetype i = 0; i < size; ++i)
            narrow.push_back(folded(text[i]));
    }
    return true;
}

void MediaSearchIndex::Texts::appendCharacters(const Texts& other)
{
    if (other.isWide)
        widen();
    if (isWide && !other.isWide) {
        for (char c : other.narrow)
            wide.push_back(char16_t(static_cast<unsigned char>(c)));
    } else if (isWide) {
        wide.insert(wide.end(), other.wide.cbegin(), other.wide.cend());
    } else {
        narrow.insert(narrow.end(), other.narrow.cbegin(), other.narrow.cend());
    }
}

void MediaSearchIndex::Texts::clearCharacters()
{
    narrow.clear();
    wide.clear();
    isWide = false;
}

void MediaSearchIndex::Texts::widen()
{
    if (isWide)
        return;
    wide.reserve(narrow.size() + narrow.size() / 8);
    for (char c : narrow)
        wide.push_back(char16_t(static_cast<unsigned char>(c)));
    std::vector<char>().swap(narrow);
    isWide = true;
}

void MediaSearchIndex::Texts::compactIfMostlyStale()
{
    if (stale < size() / 2 || stale < 4096)
        return;
    const auto compact = [this](auto& characters) {
        std::remove_reference_t<decltype(characters)> compacted;
        compacted.reserve(characters.size() - size_t(stale));
        for (Span& span : spans) {
            const auto from = characters.cbegin() + span.begin;
            span.begin = qsizetype(compacted.size());
            compacted.insert(compacted.end(), from, from + span.length);
        }
        characters = std::move(compacted);
    };
    if (isWide)
        compact(wide);
    else
        compact(narrow);
    stale = 0;
}

void MediaSearchIndex::buildCategory(int category)
{
    Texts& texts = texts_[category];
    texts.groups = planOf(category)->groups.size();
    texts.clearCharacters();
    texts.spans.assign(entries_.size() * size_t(texts.groups), Texts::Span());
    texts.stale = 0;
    built_[category] = true;
    unbuiltFrom_[category] = 0;
    finishCategory(category);
}

void MediaSearchIndex::finishCategory(int category, const QElapsedTimer* timer, qint64 budgetMilliseconds)
{
    // Slots made meanwhile (an item inserted or changed) are made again:
    // what they hold is forgotten first.
    size_t& slot = unbuiltFrom_[category];
    for (qsizetype made = 1; slot < entries_.size(); ++made) {
        if (entries_[slot].object) {
            forgetEqualityTexts(int(slot), category);
            fillEntry(int(slot), category);
        }
        ++slot;
        if (timer && made % 256 == 0 && timer->elapsed() >= budgetMilliseconds)
            return;
    }
}

bool MediaSearchIndex::prepareStep(int categoryIndex, qint64 budgetMilliseconds)
{
    QElapsedTimer timer;
    timer.start();
    const Plan* plan = planOf(categoryIndex);
    if (!plan || !plan->indexable)
        return true;
    // The thread makes it: its result comes in by itself.
    if (preparation_ && !preparation_->finished)
        return true;
    readContextObjectsIfDeferred();
    if (!built_[categoryIndex]) {
        Texts& texts = texts_[categoryIndex];
        texts.groups = plan->groups.size();
        texts.clearCharacters();
        texts.spans.assign(entries_.size() * size_t(texts.groups), Texts::Span());
        texts.stale = 0;
        built_[categoryIndex] = true;
        unbuiltFrom_[categoryIndex] = 0;
    }
    finishCategory(categoryIndex, &timer, budgetMilliseconds);
    return unbuiltFrom_[categoryIndex] >= entries_.size();
}

void MediaSearchIndex::appendTexts(const KeyValueCoding* object, int category, Texts& texts, qsizetype slot,
                                   bool* irregular, QStringList* equalityKeys, TextReads* reads)
{
    const Plan* plan = planOf(category);
    if (reads && reads->empty()) {
        for (const Group& group : plan->groups) {
            for (const Expression& left : group.leftExpressions) {
                KeyValueCoding::StoredRead read;
                if (left.type() == Expression::Type::KeyPath)
                    read.key = left.keyPath();
                reads->push_back(read);
            }
        }
    }
    size_t next = 0;
    for (qsizetype g = 0; g < plan->groups.size(); ++g) {
        const Group& group = plan->groups.at(g);
        const qsizetype begin = texts.size();
        const auto appendElement = [&](const QVariant& element) {
            const std::optional<QString> text = comparedText(element, group.op);
            if (!text)
                return;
            const QString folded = ValueComparison::fold(*text, group.options);
            if (folded.contains(kSeparator))
                *irregular = true;
            texts.append(folded);
            if (group.op == Op::EqualTo)
                equalityKeys->append(equalityKey(g, folded));
        };
        const auto appendValue = [&](const QVariant& value) {
            // A to-many path gives a list: any of its elements may match.
            if (!ValueComparison::isList(value)) {
                appendElement(value);
                return;
            }
            for (const QVariant& element : ValueComparison::toList(value))
                appendElement(element);
        };
        for (const Expression& left : group.leftExpressions) {
            KeyValueCoding::StoredRead* read = reads ? &(*reads)[next++] : nullptr;
            // A value the object answers as stored is read from its row: a
            // plain text, nearly every one, goes in without being made.
            StoredCell cell;
            if (read && !read->key.isEmpty() && group.op != Op::EqualTo && object->storedCellForKey(*read, cell)) {
                if (cell.kind == StoredCell::Null)
                    continue;
                if (cell.kind == StoredCell::Text && read->attribute->type() == AttributeDescription::Type::String
                    && texts.appendAscii(cell.data, cell.size, group.options & Predicate::CaseInsensitive))
                    continue;
                appendValue(storedCellValue(read->attribute, cell));
                continue;
            }
            // One made or changed since the read (a slice of an import)
            // holds its values unpacked: read in place.
            if (read && !read->key.isEmpty()) {
                if (const QVariant* held = object->heldValueForKey(*read)) {
                    appendValue(*held);
                    continue;
                }
            }
            appendValue(left.evaluate(object));
        }
        if (texts.size() > begin)
            texts.appendSeparator();
        texts.spans[size_t(slot * texts.groups + g)] = {begin, texts.size() - begin};
    }
}

void MediaSearchIndex::fillEntry(int slot, int category)
{
    Entry& entry = entries_[size_t(slot)];
    entry.irregular[category] = false;
    Texts& texts = texts_[category];
    if (texts.spans.size() < entries_.size() * size_t(texts.groups))
        texts.spans.resize(entries_.size() * size_t(texts.groups));
    texts.release(slot);
    QStringList equalityKeys;
    appendTexts(entry.object, category, texts, slot, &entry.irregular[category], &equalityKeys, &reads_[category]);
    for (const QString& key : std::as_const(equalityKeys))
        equalityTexts_[category][key].insert(entry.object);
    entry.setEqualityKeys(category, entry.irregular[category] ? std::move(equalityKeys) : QStringList());
    texts.compactIfMostlyStale();
}

QStringList MediaSearchIndex::equalityKeysOf(int slot, int category) const
{
    const Entry& entry = entries_[size_t(slot)];
    if (entry.irregular[category])
        return entry.equalityKeys(category);
    // An equality group's texts are the texts its keys hold, each after a
    // separator, with a closing one.
    QStringList keys;
    const Plan* plan = planOf(category);
    const Texts& texts = texts_[category];
    if (!plan || texts.spans.size() < size_t((slot + 1) * texts.groups))
        return keys;
    for (qsizetype g = 0; g < plan->groups.size() && g < texts.groups; ++g) {
        if (plan->groups.at(g).op != Op::EqualTo)
            continue;
        const QString held = texts.text(slot, g);
        if (held.isEmpty())
            continue;
        const QList<QStringView> parts = QStringView(held).split(kSeparator);
        for (qsizetype i = 1; i + 1 < parts.size(); ++i)
            keys.append(equalityKey(g, parts.at(i).toString()));
    }
    return keys;
}

void MediaSearchIndex::forgetEqualityTexts(int slot, int category)
{
    Entry& entry = entries_[size_t(slot)];
    auto& texts = equalityTexts_[category];
    for (const QString& key : equalityKeysOf(slot, category)) {
        const auto found = texts.find(key);
        if (found == texts.end())
            continue;
        found->remove(entry.object);
        if (found->isEmpty())
            texts.erase(found);
    }
    entry.setEqualityKeys(category, {});
}

bool MediaSearchIndex::slotMatches(int slot) const
{
    if (words_.isEmpty())
        return true;
    const Entry& entry = entries_[size_t(slot)];
    if (!indexAnswers_ || entry.irregular[category_])
        return predicate_.evaluate(entry.object);
    const Texts& texts = texts_[category_];
    for (qsizetype w = 0; w < words_.size(); ++w) {
        const QList<Needle>& needles = needles_.at(w);
        if (needles.isEmpty()) {
            if (!wordPredicates_.at(w).evaluate(entry.object))
                return false;
            continue;
        }
        bool any = false;
        for (qsizetype g = 0; g < texts.groups && !any; ++g)
            any = texts.holds(slot, g, needles.at(g));
        if (!any)
            return false;
    }
    return true;
}

QList<int> MediaSearchIndex::slotsJoiningExtendedQuery(int category, const QStringList& words) const
{
    QList<int> joining;
    const qsizetype last = words_.size() - 1;
    if (words.at(last) == words_.at(last))
        return joining;
    // A longer word found in a text was found there before; a whole text
    // equal to the longer word was not, so those objects join the test.
    const Plan* plan = planOf(category);
    for (qsizetype g = 0; g < plan->groups.size(); ++g) {
        const Group& group = plan->groups.at(g);
        if (group.op != Op::EqualTo)
            continue;
        const auto found =
            equalityTexts_[category].constFind(equalityKey(g, ValueComparison::fold(words.at(last), group.options)));
        if (found == equalityTexts_[category].cend())
            continue;
        for (const KeyValueCoding* object : *found)
            joining.append(slotOf(object));
    }
    return joining;
}

void MediaSearchIndex::setQuery(int categoryIndex, const QString& text)
{
    if (preparation_ && !preparation_->finished) {
        // Waiting for the thread here would freeze the window for as long
        // as it still reads: the predicate answers this query (answers()
        // says no), and the index takes it up once the result is in. A
        // read of the context the thread waits for may not come before
        // long: it reads the items itself.
        stopReadingAlong();
        queryWaiting_ = true;
        queried_ = false;
        indexAnswers_ = false;
        category_ = categoryIndex;
        text_ = text;
        words_ = QUTargetForMediaSearchField::searchWords(text);
        predicate_ = QUTargetForMediaSearchField::predicateForSearchString(text, categoryIndex);
        return;
    }
    // A query that waited is answered by this one when the result came in
    // meanwhile and is taken in here: the rows kept for it are filtered
    // again even when this query is the same.
    const bool answersWaitingQuery = std::exchange(queryWaiting_, false);
    const auto answered = qScopeGuard([this, answersWaitingQuery] {
        if (answersWaitingQuery)
            emit waitingQueryAnswered();
    });
    readContextObjectsIfDeferred();
    const QStringList words = QUTargetForMediaSearchField::searchWords(text);
    const Plan* plan = planOf(categoryIndex);

    // The new words extend the previous ones: the same words, the last one
    // longer (also once folded), maybe more words after it.
    bool extends = queried_ && plan && plan->indexable && categoryIndex == category_ && built_[categoryIndex]
        && !words_.isEmpty() && words.size() >= words_.size();
    const qsizetype last = words_.size() - 1;
    for (qsizetype i = 0; extends && i < last; ++i)
        extends = words.at(i) == words_.at(i);
    if (extends && words.at(last) != words_.at(last)) {
        for (const Group& group : plan->groups) {
            if (group.op == Op::EqualTo)
                continue;
            if (!ValueComparison::fold(words.at(last), group.options)
                     .startsWith(ValueComparison::fold(words_.at(last), group.options))) {
                extends = false;
                break;
            }
        }
    }
    // The candidates of an extended query: the previous matches and the
    // objects that join.
    std::vector<quint8> candidates;
    if (extends) {
        candidates = matching_;
        for (int slot : slotsJoiningExtendedQuery(categoryIndex, words)) {
            if (slot >= 0)
                candidates[size_t(slot)] = 1;
        }
    }

    queried_ = true;
    category_ = categoryIndex;
    text_ = text;
    words_ = words;
    predicate_ = QUTargetForMediaSearchField::predicateForSearchString(text, categoryIndex);
    wordPredicates_.clear();
    if (words_.size() == 1)
        wordPredicates_.append(predicate_);
    else if (words_.size() > 1)
        wordPredicates_ = predicate_.subpredicates();
    needles_.clear();
    for (const QString& word : std::as_const(words_)) {
        QList<Needle> needles;
        if (plan) {
            for (const Group& group : plan->groups) {
                const QString folded = ValueComparison::fold(word, group.options);
                // An empty folded word (marks only) or one holding the
                // separator is left to the predicate.
                if (folded.isEmpty() || folded.contains(kSeparator)) {
                    needles.clear();
                    break;
                }
                Needle needle{needleFor(group.op, folded), {}};
                const bool latin1 = std::all_of(needle.wide.cbegin(), needle.wide.cend(),
                                                [](QChar c) { return c.unicode() <= 0xff; });
                if (latin1)
                    needle.narrow = needle.wide.toLatin1();
                needles.append(needle);
            }
        }
        needles_.append(needles);
    }

    indexAnswers_ = false;
    if (!plan || words_.isEmpty()) {
        // The null predicate: everything matches.
        for (size_t slot = 0; slot < entries_.size(); ++slot)
            matching_[slot] = entries_[slot].object ? 1 : 0;
        candidateCount_ = 0;
        return;
    }
    if (plan->indexable && !built_[categoryIndex])
        buildCategory(categoryIndex);
    else if (plan->indexable)
        finishCategory(categoryIndex);
    indexAnswers_ = plan->indexable;

    candidateCount_ = 0;
    for (size_t slot = 0; slot < entries_.size(); ++slot) {
        quint8 match = 0;
        if (entries_[slot].object && (!extends || candidates[slot])) {
            ++candidateCount_;
            match = slotMatches(int(slot)) ? 1 : 0;
        }
        matching_[slot] = match;
    }
}

void MediaSearchIndex::refreshMatch(int slot)
{
    if (queried_)
        matching_[size_t(slot)] = slotMatches(slot) ? 1 : 0;
}

QSet<const KeyValueCoding*> MediaSearchIndex::matchingObjects() const
{
    QSet<const KeyValueCoding*> objects;
    for (size_t slot = 0; slot < entries_.size(); ++slot) {
        if (matching_[slot])
            objects.insert(entries_[slot].object);
    }
    return objects;
}

bool MediaSearchIndex::matches(const KeyValueCoding* object) const
{
    const int slot = queried_ ? slotOf(object) : -1;
    return slot >= 0 ? matching_[size_t(slot)] != 0 : predicate_.evaluate(object);
}

std::shared_ptr<const std::vector<int>> MediaSearchIndex::slotsOfList(const QList<ManagedObject*>& list,
                                                                      ListRole role) const
{
    if (!list.isEmpty()) {
        for (const ListSlots& known : lists_) {
            if (known.generation == generation_ && known.list.constData() == list.constData()
                && known.list.size() == list.size())
                return known.rowSlots;
        }
    }
    // The rows shown after a filter change are often the objects kept
    // (remembered) with others merged in: the kept ones are read from
    // what is remembered, in their order, and only the others looked up.
    const ListSlots& basis = lists_[ShownObjects];
    const bool based = basis.generation == generation_ && basis.rowSlots;
    qsizetype next = 0;
    auto rowSlots = std::make_shared<std::vector<int>>(size_t(list.size()));
    for (qsizetype i = 0; i < list.size(); ++i) {
        ManagedObject* object = list.at(i);
        if (based && next < basis.list.size() && basis.list.at(next) == object)
            (*rowSlots)[size_t(i)] = (*basis.rowSlots)[size_t(next++)];
        else
            (*rowSlots)[size_t(i)] = slotOf(object);
    }
    if (list.size() >= kRememberedListLength)
        lists_[role] = ListSlots{list, rowSlots, generation_};
    return rowSlots;
}

QList<ManagedObject*> MediaSearchIndex::filteredObjects(const QList<ManagedObject*>& objects) const
{
    QList<ManagedObject*> result;
    if (!queried_) {
        for (ManagedObject* object : objects) {
            if (predicate_.evaluate(object))
                result.append(object);
        }
        return result;
    }
    const std::shared_ptr<const std::vector<int>> rowSlots = slotsOfList(objects, ListedObjects);
    for (qsizetype i = 0; i < objects.size(); ++i) {
        const int slot = (*rowSlots)[size_t(i)];
        if (slot >= 0 ? matching_[size_t(slot)] != 0 : predicate_.evaluate(objects.at(i)))
            result.append(objects.at(i));
    }
    return result;
}

MediaSearchIndex::Split MediaSearchIndex::splitFilteredObjects(const QList<ManagedObject*>& objects,
                                                               const QList<ManagedObject*>& shown,
                                                               bool everything) const
{
    // Marks per slot: among `objects` and matching, and shown too.
    constexpr quint8 kListedMatch = 1;
    constexpr quint8 kShownMatch = 2;
    const std::shared_ptr<const std::vector<int>> objectSlots = slotsOfList(objects, ListedObjects);
    const std::shared_ptr<const std::vector<int>> shownSlots = slotsOfList(shown, ShownObjects);
    marks_.resize(entries_.size());
    // Objects without a slot are few, if any: they go by sets.
    QSet<ManagedObject*> unslottedMatches;
    QSet<ManagedObject*> unslottedShown;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        const int slot = (*objectSlots)[size_t(i)];
        if (slot >= 0 && queried_) {
            if (everything || matching_[size_t(slot)])
                marks_[size_t(slot)] = kListedMatch;
        } else if (everything || predicate_.evaluate(objects.at(i))) {
            unslottedMatches.insert(objects.at(i));
        }
    }
    Split split;
    auto keptSlots = std::make_shared<std::vector<int>>();
    for (qsizetype i = 0; i < shown.size(); ++i) {
        ManagedObject* object = shown.at(i);
        const int slot = queried_ ? (*shownSlots)[size_t(i)] : -1;
        if (slot >= 0 ? marks_[size_t(slot)] != 0 : unslottedMatches.contains(object)) {
            split.kept.append(object);
            keptSlots->push_back(slot);
            if (slot >= 0)
                marks_[size_t(slot)] = kShownMatch;
            else
                unslottedShown.insert(object);
        }
    }
    for (qsizetype i = 0; i < objects.size(); ++i) {
        ManagedObject* object = objects.at(i);
        const int slot = queried_ ? (*objectSlots)[size_t(i)] : -1;
        if (slot >= 0 ? marks_[size_t(slot)] == kListedMatch
                      : unslottedMatches.contains(object) && !unslottedShown.contains(object))
            split.joining.append(object);
    }
    for (int slot : *objectSlots) {
        if (slot >= 0)
            marks_[size_t(slot)] = 0;
    }
    // The kept rows are likely the rows shown next, or the most of them.
    if (split.kept.size() >= kRememberedListLength)
        lists_[ShownObjects] = ListSlots{split.kept, keptSlots, generation_};
    return split;
}
