#include "ArrayController.h"

#include "EndOfEventHook.h"
#include "FetchRequest.h"
#include "ManagedObject.h"
#include "ManagedObjectContext.h"
#include "ObjectChanges.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace {

void collectKeyPaths(const Expression& expression, QStringList* paths)
{
    if (expression.type() == Expression::Type::KeyPath) {
        if (!paths->contains(expression.keyPath()))
            paths->append(expression.keyPath());
    } else if (expression.type() == Expression::Type::Function) {
        collectKeyPaths(expression.operand(), paths);
        for (const Expression& argument : expression.arguments())
            collectKeyPaths(argument, paths);
    }
}

void collectKeyPaths(const Predicate& predicate, QStringList* paths)
{
    if (predicate.kind() == Predicate::Kind::Comparison) {
        collectKeyPaths(predicate.leftExpression(), paths);
        collectKeyPaths(predicate.rightExpression(), paths);
    }
    for (const Predicate& sub : predicate.subpredicates())
        collectKeyPaths(sub, paths);
}

}  // namespace

ArrayController::ArrayController(QObject* parent) : QObject(parent) { }

ArrayController::~ArrayController()
{
    disconnect(connection_);
    if (rearrangeHook_ != 0)
        EndOfEventHook::remove(rearrangeHook_);
}

void ArrayController::setManagedObjectContext(ManagedObjectContext* context)
{
    if (context_ == context)
        return;
    disconnect(connection_);
    context_ = context;
    if (context)
        connection_ =
            connect(context, &ManagedObjectContext::objectsDidChange, this, &ArrayController::objectsDidChange);
}

bool ArrayController::fetch(Error* error)
{
    if (!context_ || entityName_.isEmpty()) {
        if (error) {
            *error = Error::make(Error::CocoaErrorDomain, Error::FileReadUnknownError,
                                 QStringLiteral("The objects could not be fetched."),
                                 QStringLiteral("the controller has no context or no entity"));
        }
        return false;
    }
    FetchRequest request(entityName_);
    request.setIncludesSubentities(includesSubentities_);
    request.setPredicate(fetchPredicate_);
    Error fetchError;
    const QList<ManagedObject*> objects = context_->executeFetchRequest(request, &fetchError);
    if (fetchError) {
        if (error)
            *error = fetchError;
        return false;
    }
    owner_ = nullptr;
    fetched_ = true;
    replaceContent(objects);
    return true;
}

void ArrayController::setContentRelationship(ManagedObject* owner, const QString& key)
{
    owner_ = owner;
    ownerKey_ = key;
    fetched_ = false;
    replaceContent(owner ? owner->toMany(key) : QList<ManagedObject*>());
}

void ArrayController::setContent(const QList<ManagedObject*>& objects)
{
    owner_ = nullptr;
    fetched_ = false;
    replaceContent(objects);
}

void ArrayController::replaceContent(const QList<ManagedObject*>& objects)
{
    setContentList(objects);
    emit contentChanged();
    rearrangeObjects();
}

void ArrayController::setFilterPredicate(const Predicate& predicate)
{
    if (predicate == filterPredicate_)
        return;
    filterPredicate_ = predicate;
    rearrangeObjects();
}

void ArrayController::setSortDescriptors(const QList<SortDescriptor>& descriptors)
{
    if (descriptors == sortDescriptors_)
        return;
    sortDescriptors_ = descriptors;
    rearrangeObjects();
}

namespace {

// QList's own comparison hands memcmp the null data of an empty list,
// which the sanitizer rightly reports; compare the elements ourselves.
bool sameObjects(const QList<ManagedObject*>& a, const QList<ManagedObject*>& b)
{
    return a.size() == b.size() && (a.isEmpty() || std::equal(a.cbegin(), a.cend(), b.cbegin()));
}

}  // namespace

QList<ManagedObject*> ArrayController::arrangeObjects(const QList<ManagedObject*>& objects) const
{
    QList<ManagedObject*> arranged;
    arranged.reserve(objects.size());
    for (ManagedObject* object : objects) {
        if (filterPredicate_.evaluate(object))
            arranged.append(object);
    }
    SortDescriptor::sort(arranged, sortDescriptors_);
    return arranged;
}

void ArrayController::rearrangeObjects()
{
    const qsizetype firstIndex = selectionIndex();
    QList<ManagedObject*> arranged = arrangeObjects(content_);
    if (!sameObjects(arranged, arranged_)) {
        arranged_ = std::move(arranged);
        emit arrangedObjectsChanged();
    }
    // The selection keeps what is still shown; when nothing is left it
    // moves to the object now at its old place.
    applySelection(selected_, firstIndex);
}

void ArrayController::rearrangeObjectsAfterCurrentEvent()
{
    if (rearrangeHook_ != 0 && EndOfEventHook::isPending(rearrangeHook_))
        return;
    rearrangeHook_ = EndOfEventHook::add([this] {
        rearrangeHook_ = 0;
        rearrangeObjects();
    });
}

void ArrayController::applySelection(const QList<ManagedObject*>& objects, qsizetype fallbackIndex)
{
    const QSet<ManagedObject*> wanted(objects.cbegin(), objects.cend());
    QList<ManagedObject*> selection;
    for (ManagedObject* object : arranged_) {
        if (wanted.contains(object))
            selection.append(object);
    }
    if (selection.isEmpty() && avoidsEmptySelection_ && !arranged_.isEmpty())
        selection.append(arranged_.at(std::clamp<qsizetype>(fallbackIndex, 0, arranged_.size() - 1)));
    if (!sameObjects(selection, selected_)) {
        selected_ = selection;
        emit selectionChanged();
    }
}

void ArrayController::addObject(ManagedObject* object)
{
    if (!object)
        return;
    if (clearsFilterOnInsertion_)
        filterPredicate_ = Predicate();
    if (owner_) {
        owner_->addToMany(object, ownerKey_);
        setContentList(owner_->toMany(ownerKey_));
    } else if (!contentSet_.contains(object)) {
        content_.append(object);
        contentSet_.insert(object);
    }
    emit contentChanged();
    rearrangeObjects();
    if (selectsInsertedObjects_)
        setSelectedObjects({object});
}

void ArrayController::removeObject(ManagedObject* object)
{
    if (owner_)
        owner_->removeFromMany(object, ownerKey_);
    if (content_.removeAll(object) == 0)
        return;
    contentSet_.remove(object);
    emit contentChanged();
    rearrangeObjects();
}

bool ArrayController::setSelectedObjects(const QList<ManagedObject*>& objects)
{
    const QList<ManagedObject*> before = selected_;
    applySelection(objects);
    return selected_ != before;
}

QList<qsizetype> ArrayController::selectionIndexes() const
{
    QList<qsizetype> indexes;
    const QSet<ManagedObject*> selected(selected_.cbegin(), selected_.cend());
    for (qsizetype i = 0; i < arranged_.size(); ++i) {
        if (selected.contains(arranged_.at(i)))
            indexes.append(i);
    }
    return indexes;
}

bool ArrayController::setSelectionIndexes(const QList<qsizetype>& indexes)
{
    QList<ManagedObject*> objects;
    for (qsizetype index : indexes) {
        if (index >= 0 && index < arranged_.size())
            objects.append(arranged_.at(index));
    }
    return setSelectedObjects(objects);
}

qsizetype ArrayController::selectionIndex() const
{
    return selected_.isEmpty() ? -1 : arranged_.indexOf(selected_.first());
}

bool ArrayController::setSelectionIndex(qsizetype index)
{
    return setSelectionIndexes(index < 0 ? QList<qsizetype>() : QList<qsizetype>{index});
}

bool ArrayController::canSelectPrevious() const
{
    return selectionIndex() > 0;
}

bool ArrayController::canSelectNext() const
{
    if (selected_.isEmpty())
        return false;
    return arranged_.indexOf(selected_.last()) + 1 < arranged_.size();
}

void ArrayController::selectPrevious()
{
    if (canSelectPrevious())
        setSelectionIndex(selectionIndex() - 1);
}

void ArrayController::selectNext()
{
    if (canSelectNext())
        setSelectionIndex(arranged_.indexOf(selected_.last()) + 1);
}

QStringList ArrayController::automaticRearrangementKeyPaths() const
{
    return automaticallyRearranges_ ? rearrangingKeyPaths() : QStringList();
}

QStringList ArrayController::rearrangingKeyPaths() const
{
    QStringList paths;
    collectKeyPaths(filterPredicate_, &paths);
    for (const SortDescriptor& descriptor : sortDescriptors_) {
        if (!paths.contains(descriptor.keyPath()))
            paths.append(descriptor.keyPath());
    }
    return paths;
}

void ArrayController::setContentList(const QList<ManagedObject*>& objects)
{
    content_ = objects;
    contentSet_ = QSet<ManagedObject*>(objects.cbegin(), objects.cend());
}

bool ArrayController::belongsToFetch(const ManagedObject* object) const
{
    if (object->isDeleted())
        return false;
    const bool kind = includesSubentities_ ? object->isKindOfEntity(entityName_) : object->entityName() == entityName_;
    return kind && fetchPredicate_.evaluate(object);
}

void ArrayController::objectsDidChange(const ObjectChanges& changes)
{
    bool changed = false;
    // Deleted objects go at once: they are freed soon after this signal.
    if (!changes.deleted.isEmpty()) {
        const QSet<ManagedObject*> deleted(changes.deleted.cbegin(), changes.deleted.cend());
        if (owner_ && deleted.contains(owner_)) {
            owner_ = nullptr;
            changed = !content_.isEmpty();
            setContentList({});
        }
        bool shown = false;
        for (ManagedObject* object : changes.deleted)
            shown = contentSet_.remove(object) || shown;
        if (shown) {
            content_.removeIf([&](ManagedObject* object) { return deleted.contains(object); });
            changed = true;
        }
    }
    if (owner_) {
        if (changes.updated.contains(owner_) || changes.inserted.contains(owner_)) {
            const QList<ManagedObject*> now = owner_->toMany(ownerKey_);
            if (now != content_) {
                setContentList(now);
                changed = true;
            }
        }
    } else if (fetched_) {
        for (ManagedObject* object : changes.inserted) {
            if (!contentSet_.contains(object) && belongsToFetch(object)) {
                content_.append(object);
                contentSet_.insert(object);
                changed = true;
            }
        }
        for (ManagedObject* object : changes.updated) {
            const bool in = contentSet_.contains(object);
            if (in == belongsToFetch(object))
                continue;
            if (in) {
                content_.removeAll(object);
                contentSet_.remove(object);
            } else {
                content_.append(object);
                contentSet_.insert(object);
            }
            changed = true;
        }
    }
    if (changed) {
        emit contentChanged();
        rearrangeObjects();
    } else if (automaticallyRearranges_ && needsRearranging(changes)) {
        rearrangeObjects();
    }
}

bool ArrayController::needsRearranging(const ObjectChanges& changes) const
{
    if (changes.updated.isEmpty() || (filterPredicate_.isNull() && sortDescriptors_.isEmpty()))
        return false;
    bool throughRelationships = false;
    for (const QString& path : rearrangingKeyPaths())
        throughRelationships = throughRelationships || path.contains(u'.');
    // Where each changed object stands: looked up one by one for a few
    // changes, through an index for many.
    QHash<ManagedObject*, qsizetype> positions;
    const bool indexed = changes.updated.size() > 8;
    if (indexed) {
        positions.reserve(arranged_.size());
        for (qsizetype i = 0; i < arranged_.size(); ++i)
            positions.insert(arranged_.at(i), i);
    }
    for (ManagedObject* object : changes.updated) {
        if (!contentSet_.contains(object)) {
            // A related object changed: a key path through it may order or
            // filter differently now.
            if (throughRelationships)
                return true;
            continue;
        }
        const qsizetype at = indexed ? positions.value(object, -1) : arranged_.indexOf(object);
        const bool shown = at >= 0;
        if (shown != filterPredicate_.evaluate(object))
            return true;
        if (!shown || sortDescriptors_.isEmpty())
            continue;
        if (at > 0 && SortDescriptor::compare(arranged_.at(at - 1), object, sortDescriptors_) > 0)
            return true;
        if (at + 1 < arranged_.size() && SortDescriptor::compare(object, arranged_.at(at + 1), sortDescriptors_) > 0)
            return true;
    }
    return false;
}
