#include "QUMediaArrayController.h"

#include "ManagedObject.h"
#include "ManagedObjectContext.h"
#include "MediaSearchIndex.h"
#include "QUAbstractAmazonAttributesHolderManagedObject.h"
#include "QUAbstractManagedObject.h"

#include <QScopedValueRollback>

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

QList<ManagedObject*> QUMediaArrayController::arrangeObjects(const QList<ManagedObject*>& objects) const
{
    if (!searchIndex_ || filterPredicate().isNull() || !searchIndex_->answers(filterPredicate()))
        return ArrayController::arrangeObjects(objects);
    QList<ManagedObject*> arranged = searchIndex_->filteredObjects(objects);
    SortDescriptor::sort(arranged, arrangingSortDescriptors());
    return arranged;
}

QList<SortDescriptor>
QUMediaArrayController::arrangingSortDescriptorsFor(const QList<SortDescriptor>& descriptors) const
{
    return QUAbstractAmazonAttributesHolderManagedObject::forSortingSuffixedSortDescriptorsFromSortDescriptors(
        descriptors);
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
