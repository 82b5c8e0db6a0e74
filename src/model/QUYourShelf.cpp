/*
 * Implements a shelf whose items are a stored relationship, which reading, copying and scripting
 * all use directly. A rename is an undoable step, while an insertion by a script is followed by a
 * save.
 */
#include "QUYourShelf.h"

#include "LibraryServices.h"
#include "LocalizedStrings.h"
#include "QULibraryManagedObjectContext.h"
#include "QUMedia.h"
#include "QURootShelfManagedObject.h"
#include "UndoManager.h"

quint32 QUYourShelf::appleScriptClassCode() const
{
    return QUFourCharCode("USHL");
}

QSet<ManagedObject*> QUYourShelf::media()
{
    const QList<ManagedObject*> members = toMany(QUShelfMediaRelationshipKey);
    return QSet<ManagedObject*>(members.cbegin(), members.cend());
}

void QUYourShelf::setNameAndIconAndCount(const QVariant& value)
{
    if (value.metaType().id() != QMetaType::QString)
        return;
    const QString newName = value.toString();
    // Read before the change, because the undo step is named after the old name.
    const QString oldName = name();
    if (newName == oldName)
        return;
    setValueForKeyWithUndo(newName, QUShelfNameAttributeKey, true);
    // Named once the step is registered, so that the name is the step's.
    if (LibraryServices* document = libraryDocument(); document && document->undoManager()) {
        document->undoManager()->setActionName(LocalizedStrings::stringWithFormat(
            LocalizedStrings::localizedString(QStringLiteral("Rename \"%@\" Shelf")), {oldName}));
    }
}

int QUYourShelf::compareNamesWithYourShelf(const QUYourShelf* other) const
{
    // A null shelf is compared as one with an empty name, so a shelf that has a name comes after
    // it.
    return name().compare(other ? other->name() : QString());
}

QVariantMap QUYourShelf::attributeDictionary() const
{
    QVariantMap record = QUShelf::attributeDictionary();
    addToAttributeDictionary(record, {QUShelfNameAttributeKey}, {QUShelfMediaRelationshipKey});
    return record;
}

QUYourShelf* QUYourShelf::copy() const
{
    auto* shelf = newShelfInRootShelf<QUYourShelf>(rootShelf());
    shelf->setName(name());
    // The copy refers to the same items; the items themselves are not duplicated.
    shelf->setToMany(toMany(QUShelfMediaRelationshipKey), QUShelfMediaRelationshipKey);
    return shelf;
}

void QUYourShelf::insertInMediaForAppleScript(ManagedObject* object)
{
    // Null and objects that are not media leave here, before the relationship is touched and
    // without a save.
    if (!object || !object->isKindOfEntity(QUMediumEntityName))
        return;
    addToMany(object, QUShelfMediaRelationshipKey);
    if (QULibraryManagedObjectContext* context = libraryManagedObjectContext())
        context->processPendingChangesAndSave();
}
