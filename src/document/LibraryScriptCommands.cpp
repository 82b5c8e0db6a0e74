/*
 * Carries out the script commands that add items to a shelf, remove them from it, or look up an
 * item by a string. Adding and removing share one path: the objects are filtered down to items,
 * the shelf's media relation is changed, an undo step is registered and named, and a delayed write
 * is scheduled. Undo and redo come back through changeShelfMembership(), so they follow the same
 * rules as the command. Looking up only checks its arguments and passes the string to the subject.
 */
#include "LibraryScriptCommands.h"

#include <QPointer>

#include "LibraryDocument.h"
#include "LocalizedStrings.h"
#include "ManagedObject.h"
#include "QULibraryManagedObjectContext.h"
#include "QUMedia.h"
#include "QUYourShelf.h"
#include "QUiTunesShelvesHeaderShelf.h"
#include "UndoManager.h"

namespace {

const QString ShelfMediaKey = QStringLiteral("media");

}  // namespace

// True means the command name was recognised, not that anything changed: a command with unusable
// arguments does nothing and still returns true.
bool LibraryScriptCommands::performDefaultImplementation(const QString& commandName, const Arguments& arguments)
{
    if (commandName == LibraryAddScriptCommand || commandName == LibraryRemoveScriptCommand) {
        performAddOrRemove(commandName == LibraryAddScriptCommand, arguments);
        return true;
    }
    if (commandName == LibraryLookUpScriptCommand) {
        performLookup(arguments);
        return true;
    }
    return false;
}

// Keeps the order and the first of any duplicates: A, a shelf, A, B becomes A, B. A null entry
// fails the cast and is skipped like any other object that is not an item. Deleted items and
// collections are left out as well.
QList<QUMedia*> LibraryScriptCommands::evaluatedMedia(const QList<ManagedObject*>& objects)
{
    QList<QUMedia*> media;
    for (ManagedObject* object : objects) {
        auto* medium = dynamic_cast<QUMedia*>(object);
        if (!medium || medium->isDeleted() || medium->isKindOfEntity(QUiTunesAbstractCollectionEntityName))
            continue;
        if (!media.contains(medium))
            media.append(medium);
    }
    return media;
}

// Adds or removes the items, registering the opposite change as the undo
// step (whose own run registers the redo). The step names the shelf and
// the items by UUID, as the document's other undo steps do, so it holds
// across deletes and re-inserts.
void LibraryScriptCommands::changeShelfMembership(ManagedObject* shelf, const QList<QUMedia*>& media, bool add,
                                                  UndoManager* undoManager)
{
    // Holds only the items this call really changed, since undo must not touch the others. Adding
    // A and B to a shelf that already has A records just B, and undo then removes B and leaves A.
    QStringList changed;
    for (QUMedia* medium : media) {
        // One test serves both directions: adding skips items already on the shelf, removing skips
        // items that are not on it.
        if (medium->isDeleted() || shelf->toMany(ShelfMediaKey).contains(medium) == add)
            continue;
        if (add)
            shelf->addToMany(medium, ShelfMediaKey);
        else
            shelf->removeFromMany(medium, ShelfMediaKey);
        changed.append(medium->uuidString());
    }
    auto* shelfObject = dynamic_cast<QUAbstractManagedObject*>(shelf);
    auto* context = qobject_cast<QULibraryManagedObjectContext*>(shelf->managedObjectContext());
    // Without an undo manager or a library context the change above stands, but no step is
    // registered. A non-empty `changed` also guarantees that media.first() below exists.
    if (!undoManager || changed.isEmpty() || !shelfObject || !context)
        return;
    const QString shelfUUID = shelfObject->uuidString();
    const EntityDescription* shelfEntity = shelf->entity();
    const EntityDescription* itemEntity = media.first()->entity();
    QPointer<QULibraryManagedObjectContext> guardedContext(context);
    undoManager->registerUndo(const_cast<EntityDescription*>(shelfEntity),
                              [guardedContext, shelfUUID, shelfEntity, itemEntity, changed, add, undoManager] {
                                  // The step can outlive the context; the guarded pointer is then
                                  // null and the step does nothing.
                                  if (!guardedContext)
                                      return;
                                  ManagedObject* shelf =
                                      guardedContext->managedObjectWithUUIDString(shelfUUID, shelfEntity);
                                  if (!shelf)
                                      return;
                                  QList<QUMedia*> media;
                                  // Items that can no longer be found are left out and the rest
                                  // are still handled. If none is left, the call below changes
                                  // nothing and registers no opposite step.
                                  for (const QString& uuid : changed)
                                      if (auto* medium = dynamic_cast<QUMedia*>(
                                              guardedContext->managedObjectWithUUIDString(uuid, itemEntity)))
                                          media.append(medium);
                                  changeShelfMembership(shelf, media, !add, undoManager);
                              });
}

void LibraryScriptCommands::performAddOrRemove(bool add, const Arguments& arguments)
{
    // Both commands name their shelf in toLocation, removal too. Anything that is not a live shelf
    // of this entity ends the command without a change.
    ManagedObject* shelf = arguments.toLocation;
    if (!shelf || shelf->isDeleted() || !shelf->isKindOfEntity(QUYourShelfEntityName))
        return;
    const QList<QUMedia*> media = evaluatedMedia(arguments.directObjects);
    if (media.isEmpty())
        return;

    QList<const QUMedia*> constMedia(media.begin(), media.end());
    const QSet<QString> types = QUMedia::mediaTypesRepresentedInMedia(constMedia);
    // Items of one type are named by it; a mix, such as two types among three items, falls back to
    // "type". Singular or plural follows the number of items, not of types.
    const QString type = types.size() == 1 ? *types.begin() : QStringLiteral("type");
    const QString typeName = media.size() == 1 ? QUMedia::humanReadableNameForMediumType(type)
                                               : QUMedia::humanReadablePluralNameForMediumType(type);

    // A shelf in another kind of context has no document here: its membership still changes, but
    // without undo, action name or scheduled write.
    auto* context = qobject_cast<QULibraryManagedObjectContext*>(shelf->managedObjectContext());
    LibraryServices* document = context ? context->libraryDocument() : nullptr;
    changeShelfMembership(shelf, media, add, document ? document->undoManager() : nullptr);

    // The plain name is used only when the first value is missing or empty.
    QString shelfName = shelf->valueForKey(QStringLiteral("nameAndIconAndCount")).toString();
    if (shelfName.isEmpty())
        shelfName = shelf->valueForKey(QStringLiteral("name")).toString();
    const QString format = add ? QULocalizedString("Add %@ to shelf %@") : QULocalizedString("Remove %@ from shelf %@");
    // The step is named here because changeShelfMembership() also runs for undo and redo, where
    // the type and shelf names are not at hand.
    if (document && document->undoManager())
        document->undoManager()->setActionName(LocalizedStrings::stringWithFormat(format, {typeName, shelfName}));
    if (context)
        context->scheduleWriteDataAfterSlightDelay();
}

void LibraryScriptCommands::performLookup(const Arguments& arguments)
{
    // Lengths from 10 to 13 characters go on, both ends included. A string of 9 or 14, or a
    // missing subject, ends the command without a lookup.
    const qsizetype length = arguments.directString.size();
    if (length < 10 || length > 13 || !arguments.subject)
        return;
    arguments.subject->lookupNewUnknownMediumWithNumericIdentifierString(arguments.directString, QString());
}
