#include "QUMediaArrayController.h"

#include "ManagedObject.h"
#include "ManagedObjectContext.h"
#include "MediaSearchIndex.h"
#include "QUAbstractAmazonAttributesHolderManagedObject.h"
#include "QUAbstractManagedObject.h"

#include <QScopedValueRollback>
#include <QSet>

#include <algorithm>

namespace {

const QString TitleKey = QStringLiteral("title");

// Every one of `matches` told apart by the rows shown, as the search index
// does for its matches.
MediaSearchIndex::Split splitByShown(const QList<ManagedObject*>& matches, const QList<ManagedObject*>& shown)
{
    const QSet<ManagedObject*> matching(matches.cbegin(), matches.cend());
    MediaSearchIndex::Split split;
    QSet<ManagedObject*> kept;
    for (ManagedObject* object : shown) {
        if (matching.contains(object)) {
            split.kept.append(object);
            kept.insert(object);
        }
    }
    for (ManagedObject* object : matches) {
        if (!kept.contains(object))
            split.joining.append(object);
    }
    return split;
}

}  // namespace

QUMediaArrayController::QUMediaArrayController(QObject* parent) : ArrayController(parent) { }

void QUMediaArrayController::setContent(const QList<ManagedObject*>& objects)
{
    const QScopedValueRollback<bool> setting(settingContent_, true);
    ArrayController::setContent(objects);
}

QString QUMediaArrayController::firstSortDescriptorKey() const
{
    return sortDescriptors().isEmpty() ? TitleKey : sortDescriptors().first().keyPath();
}

void QUMediaArrayController::setSearchIndex(MediaSearchIndex* index)
{
    if (searchIndex_)
        disconnect(searchIndex_, nullptr, this, nullptr);
    searchIndex_ = index;
    if (!index)
        return;
    connect(index, &MediaSearchIndex::waitingQueryAnswered, this, [this] {
        if (filterPredicate().isNull() || !searchIndex_->answers(filterPredicate()))
            return;
        // The rows shown are those before the search: only the filter
        // changed since.
        const QScopedValueRollback<bool> changing(filterChanging_, true);
        rearrangeObjects();
    });
}

void QUMediaArrayController::setFilterPredicate(const Predicate& predicate)
{
    const QScopedValueRollback<bool> changing(filterChanging_, true);
    ArrayController::setFilterPredicate(predicate);
}

QList<ManagedObject*> QUMediaArrayController::arrangeObjects(const QList<ManagedObject*>& objects) const
{
    if (filterChanging_ && searchIndex_ && !filterPredicate().isNull() && searchIndex_->isQueryWaitingForPreparation()
        && filterPredicate() == searchIndex_->queryPredicate())
        return arrangedObjects();
    const bool indexed = searchIndex_ && !filterPredicate().isNull() && searchIndex_->answers(filterPredicate());
    const bool cleared = filterChanging_ && filterPredicate().isNull();
    if (!indexed && !cleared)
        return ArrayController::arrangeObjects(objects);
    const QList<SortDescriptor>& descriptors = arrangingSortDescriptors();
    if (!filterChanging_ || descriptors.isEmpty()) {
        QList<ManagedObject*> matches = indexed ? searchIndex_->filteredObjects(objects) : objects;
        if (!descriptors.isEmpty())
            fireFaultsTogether(matches);
        SortDescriptor::sort(matches, descriptors);
        return matches;
    }
    // Only the filter changed: the items shown are in order already. Those
    // that still match keep it; the few that join are sorted and merged in.
    MediaSearchIndex::Split split = searchIndex_
        ? searchIndex_->splitFilteredObjects(objects, arrangedObjects(), cleared)
        : splitByShown(objects, arrangedObjects());
    if (split.joining.isEmpty())
        return split.kept;
    fireFaultsTogether(split.joining);
    // Merging a few stops comparing at the last of them.
    if (split.joining.size() * 8 >= split.kept.size())
        fireFaultsTogether(split.kept);
    SortDescriptor::sort(split.joining, descriptors);
    QList<ManagedObject*> merged;
    merged.reserve(split.kept.size() + split.joining.size());
    std::merge(split.kept.cbegin(), split.kept.cend(), split.joining.cbegin(), split.joining.cend(),
               std::back_inserter(merged), [&descriptors](const ManagedObject* a, const ManagedObject* b) {
                   return SortDescriptor::compare(a, b, descriptors) < 0;
               });
    return merged;
}

QList<SortDescriptor>
QUMediaArrayController::arrangingSortDescriptorsFor(const QList<SortDescriptor>& descriptors) const
{
    using Holder = QUAbstractAmazonAttributesHolderManagedObject;
    QList<SortDescriptor> arranging = Holder::forSortingSuffixedSortDescriptorsFromSortDescriptors(descriptors);
    // An item reads a sorting key it has no form of as the plain key, after
    // looking the suffixed one up in vain; asking for the plain key spares
    // every item those lookups (a date sort of a large list reads it for
    // every item that ties on the first key).
    const QStringList forms = Holder::sortingKeys();
    for (SortDescriptor& descriptor : arranging) {
        const QString& key = descriptor.keyPath();
        if (key.endsWith(QUMediaForSortingAttributeKeySuffix) && !key.contains(u'.') && !forms.contains(key))
            descriptor = SortDescriptor(key.chopped(QUMediaForSortingAttributeKeySuffix.size()), descriptor.ascending(),
                                        descriptor.comparator());
    }
    return arranging;
}

bool QUMediaArrayController::setValueForKeyPath(const QVariant& value, const QString& keyPath)
{
    if (!keyPath.startsWith(SelectionKeyPathPrefix))
        return ArrayController::setValueForKeyPath(value, keyPath);
    const QString rest = keyPath.mid(SelectionKeyPathPrefix.size());
    QStringList keys = rest.split(u'.');
    const QString lastKey = keys.takeLast();
    const QList<ManagedObject*> objects = selectedObjects();
    for (ManagedObject* object : objects) {
        KeyValueCoding* reached = object;
        for (const QString& key : std::as_const(keys)) {
            reached = reached ? KeyValueCoding::objectFromVariant(reached->valueForKey(key)) : nullptr;
        }
        if (auto* undoable = dynamic_cast<QUAbstractManagedObject*>(reached))
            undoable->setValueForKeyWithUndo(value, lastKey, true);
        else
            object->setValueForKeyPath(value, rest);
    }
    return true;
}
