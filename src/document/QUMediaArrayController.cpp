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

void QUMediaArrayController::setFilterPredicate(const Predicate& predicate)
{
    const QScopedValueRollback<bool> changing(filterChanging_, true);
    ArrayController::setFilterPredicate(predicate);
}

QList<ManagedObject*> QUMediaArrayController::arrangeObjects(const QList<ManagedObject*>& objects) const
{
    const bool indexed = searchIndex_ && !filterPredicate().isNull() && searchIndex_->answers(filterPredicate());
    const bool cleared = filterChanging_ && filterPredicate().isNull();
    if (!indexed && !cleared)
        return ArrayController::arrangeObjects(objects);
    QList<ManagedObject*> matches = indexed ? searchIndex_->filteredObjects(objects) : objects;
    const QList<SortDescriptor>& descriptors = arrangingSortDescriptors();
    if (!filterChanging_ || descriptors.isEmpty()) {
        SortDescriptor::sort(matches, descriptors);
        return matches;
    }
    // Only the filter changed: the items shown are in order already. Those
    // that still match keep it; the few that join are sorted and merged in.
    const QSet<ManagedObject*> matching(matches.cbegin(), matches.cend());
    QList<ManagedObject*> kept;
    kept.reserve(matches.size());
    QSet<ManagedObject*> keptSet;
    for (ManagedObject* object : arrangedObjects()) {
        if (matching.contains(object)) {
            kept.append(object);
            keptSet.insert(object);
        }
    }
    if (kept.size() == matches.size())
        return kept;
    QList<ManagedObject*> joining;
    for (ManagedObject* object : std::as_const(matches)) {
        if (!keptSet.contains(object))
            joining.append(object);
    }
    SortDescriptor::sort(joining, descriptors);
    QList<ManagedObject*> merged;
    merged.reserve(matches.size());
    std::merge(kept.cbegin(), kept.cend(), joining.cbegin(), joining.cend(), std::back_inserter(merged),
               [&descriptors](const ManagedObject* a, const ManagedObject* b) {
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
