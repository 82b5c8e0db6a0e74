/*
 * Carries out the menu commands on selected items: wording the titles, deleting, removing or
 * checking in, duplicating, making a shelf and mailing. The three that change the library take the
 * same path: filter the selection, open an undo group, change the managed objects, name the step,
 * let the group close, then save. Undo steps registered here refer to objects by entity and UUID,
 * and a shelf's step must be registered before its items change. Mailing changes nothing in the
 * library: it writes a page into a private folder and hands a message with that page attached to
 * the mail program.
 */
#include "LibraryMediaCommands.h"

#include "CatalogueStores.h"
#include "DocumentLogging.h"
#include "LibraryDocument.h"
#include "LibraryMediaPasteboard.h"
#include "LocalizedStrings.h"
#include "MailComposer.h"
#include "QUAllMediaOfASingleEntityTypeShelf.h"
#include "QUBorrowedItemsShelfManagedObject.h"
#include "QUFriend.h"
#include "QUFriendsShelvesHeaderShelf.h"
#include "QULibraryManagedObject.h"
#include "QULibraryManagedObjectContext.h"
#include "QUMedia.h"
#include "QUShelf.h"
#include "QUUserShelvesHeaderShelf.h"
#include "QUYourShelf.h"
#include "UndoManager.h"

#include <QPointer>
#include <QSaveFile>

namespace {

// True when each name in `classes` is also in `allowed`. An empty `classes` passes, as there is
// nothing to contradict it.
bool subsetOf(const QSet<QString>& classes, const QSet<QString>& allowed)
{
    for (const QString& name : classes) {
        if (!allowed.contains(name))
            return false;
    }
    return true;
}

QString title(const QUMedia* medium)
{
    return medium->stringValue(QStringLiteral("title"));
}

// False when the document has no context or the context reports that the save failed.
bool save(LibraryDocument* document)
{
    QULibraryManagedObjectContext* context = document->libraryManagedObjectContext();
    return context && context->processPendingChangesAndSave();
}

// Opens one undo group for a command so that its steps undo together.
class UndoGroup {
public:
    // A null undo manager is accepted and makes the group do nothing, so commands also run on
    // documents without undo.
    explicit UndoGroup(UndoManager* undo) : undo_(undo)
    {
        if (undo_)
            undo_->beginUndoGrouping();
    }
    // Closing in the destructor keeps begin and end paired on the early returns inside the
    // commands' blocks too.
    ~UndoGroup()
    {
        if (undo_)
            undo_->endUndoGrouping();
    }
    // A copy would end the same group a second time.
    UndoGroup(const UndoGroup&) = delete;
    UndoGroup& operator=(const UndoGroup&) = delete;

private:
    UndoManager* undo_;
};

}  // namespace

// The title is specific only when all selected shelves are of one family. Two items on a friend's
// shelf give "Check In Items"; with one of the user's shelves selected as well, neither test holds
// and the title falls back to "Delete Items".
QString LibraryMediaCommands::deleteTitle(const QSet<QString>& classes, qsizetype selectedCount)
{
    const bool several = selectedCount > 1;
    if (subsetOf(classes, {QUFriendEntityName, QUFriendsShelvesHeaderShelfEntityName, QUBorrowedItemsShelfEntityName}))
        return several ? QULocalizedString("Check In Items") : QULocalizedString("Check In Item");
    if (subsetOf(classes, {QUYourShelfEntityName, QUUserShelvesHeaderShelfEntityName}))
        return several ? QULocalizedString("Remove Items from Shelf") : QULocalizedString("Remove Item from Shelf");
    return several ? QULocalizedString("Delete Items") : QULocalizedString("Delete Item");
}

QString LibraryMediaCommands::duplicateTitle(qsizetype selectedCount)
{
    return selectedCount > 1 ? QULocalizedString("Duplicate Items") : QULocalizedString("Duplicate Item");
}

// Also the gate of deleteSelectedMedia: when the first item fails here, that command returns
// before it touches the rest of the selection.
bool LibraryMediaCommands::canDeleteAtLeastSomeOfTheSelectedMedia(const QList<QUMedia*>& media)
{
    if (media.isEmpty())
        return false;
    const QUMedia* first = media.first();
    if (first->isInUsersPersonalLibrary())
        return first->isDeletableByUser();
    return first->loan() != nullptr;
}

// duplicateSelectedMedia skips these items one by one, while canDuplicate only asks whether
// something else is in the selection.
bool LibraryMediaCommands::isMirroredMedium(const QUMedia* medium)
{
    return QUMedia::iTunesMediaTypes().contains(medium->stringValue(QStringLiteral("type")));
}

bool LibraryMediaCommands::canDuplicate(const QList<QUMedia*>& media)
{
    return std::any_of(media.begin(), media.end(), [](const QUMedia* medium) { return !isMirroredMedium(medium); });
}

// Call this before changing the shelf: the value captured here is what undo restores, so a call
// made after the change would record the new contents.
void LibraryMediaCommands::registerShelfMediaUndo(QUShelf* shelf, UndoManager* undo)
{
    LibraryServices* services = shelf->libraryDocument();
    if (!undo || !services)
        return;
    // By UUIDs: the shelf and its items may be other objects by the time
    // the step runs.
    const QString key = QUShelfMediaRelationshipKey + QUAbstractManagedObjectUUIDStringAttributeKeySuffix;
    // The suffixed key reads the relationship as UUIDs instead of objects, and the undo step
    // passes the same key back together with the value.
    const QVariant before = shelf->valueForKey(key);
    const EntityDescription* entity = shelf->entity();
    const QString uuid = shelf->uuidString();
    // The target is the entity description and not the shelf, in keeping with a step that finds
    // its shelf by UUID. The cast is there only because registerUndo takes a non-const pointer.
    undo->registerUndo(const_cast<EntityDescription*>(entity), [entity, uuid, services, before, key] {
        QUAbstractManagedObject::managedObjectUUIDString(entity, uuid, services, before, key);
    });
}

// Each item is either marked for deletion or handled shelf by shelf, and the deletions come last.
// An item of the user's own goes from the library only if a shelf standing for the whole library,
// or for all items of its type, is selected; otherwise it just leaves the selected user shelves.
QString LibraryMediaCommands::deleteSelectedMedia(LibraryDocument* document, const QList<QUMedia*>& media,
                                                  const QList<QUShelf*>& shelves, const Effects& effects)
{
    if (!document || !canDeleteAtLeastSomeOfTheSelectedMedia(media))
        return {};
    ManagedObject* library = document->library();
    UndoManager* undo = document->undoManager();
    QList<QUMedia*> toDelete;
    int removed = 0;
    int checkedIn = 0;
    QString name;
    {
        // The block ends the group before the save below, and the steps of all items and shelves
        // fall into this one group.
        UndoGroup group(undo);
        for (QUMedia* medium : media) {
            if (medium->isDeleted())
                continue;
            if (medium->isInUsersPersonalLibrary()) {
                const QString type = medium->stringValue(QStringLiteral("type"));
                // Two kinds of shelf mean deletion: the library itself, and the shelf of one
                // medium type when that type is the item's. Shelves under another root are passed
                // over, so a friend's shelf cannot cause a deletion.
                const bool deletingShelf = std::any_of(shelves.begin(), shelves.end(), [&](QUShelf* shelf) {
                    if (shelf->rootShelf() != library)
                        return false;
                    if (dynamic_cast<QULibraryManagedObject*>(shelf) && shelf == library)
                        return true;
                    return dynamic_cast<QUAllMediaOfASingleEntityTypeShelf*>(shelf) && shelf->mediaType() == type;
                });
                if (deletingShelf && medium->isDeletableByUser()) {
                    // The view is told while the medium still exists, since the deletion itself
                    // waits until the loop is done.
                    if (effects.deleted)
                        effects.deleted(medium);
                    toDelete.append(medium);
                    // A medium about to be deleted is not taken off the selected shelves as well,
                    // so it is counted once, in `toDelete`.
                    continue;
                }
            }
            for (QUShelf* shelf : shelves) {
                const QString entity = shelf->entityName();
                if (auto* yours = dynamic_cast<QUYourShelf*>(shelf); yours && shelf->rootShelf() == library) {
                    // Registered for each removal, each time with the shelf's contents just before
                    // it, so undoing the steps in reverse leads back to the first state.
                    registerShelfMediaUndo(yours, undo);
                    yours->removeFromMany(medium, QUShelfMediaRelationshipKey);
                    ++removed;
                } else if (medium->loan()
                           && (entity == QUFriendEntityName || entity == QUFriendsShelvesHeaderShelfEntityName
                               || entity == QUBorrowedItemsShelfEntityName)) {
                    // Checking in means deleting the loan, not the medium. It counts, and the view
                    // hears of it, only if the loan agreed to be deleted.
                    auto* loan = dynamic_cast<QUAbstractManagedObject*>(medium->loan());
                    if (loan && loan->userRequestsDelete()) {
                        if (effects.checkedIn)
                            effects.checkedIn(medium);
                        ++checkedIn;
                    }
                }
            }
        }
        // Decides whether anything happened and which name the step gets. Deletion takes
        // precedence, then removal: two removals and one check-in make a total of 3 with `removed`
        // at 2, hence "Remove Multiple Items from Your Shelf".
        const qsizetype total = toDelete.size() + removed + checkedIn;
        if (total == 0)
            return {};
        const QString lastTitle = title(media.last());
        if (!toDelete.isEmpty())
            name = toDelete.size() == 1
                ? QULocalizedString("Delete %1").arg(toDelete.first()->bestKnownTitleWithMediumType())
                : QULocalizedString("Delete Multiple Items");
        else if (removed == 0)
            name = total == 1 ? QULocalizedString("Check in %1").arg(lastTitle)
                              : QULocalizedString("Check in Multiple Items");
        else
            name = total == 1 ? QULocalizedString("Remove %1 from Your Shelves").arg(lastTitle)
                              : QULocalizedString("Remove Multiple Items from Your Shelf");
        // Runs after the name is built, because the name reads the title of a medium that is
        // deleted here.
        for (QUMedia* medium : std::as_const(toDelete))
            medium->userRequestsDelete();
        if (undo)
            undo->setActionName(name);
    }
    save(document);
    return name;
}

// Mirrored and deleted items are skipped, and so is a medium that yields no copy. The result
// therefore can be shorter than the selection and need not line up with it.
QList<QUMedia*> LibraryMediaCommands::duplicateSelectedMedia(LibraryDocument* document, const QList<QUMedia*>& media,
                                                             const QList<QUShelf*>& shelves)
{
    if (!document)
        return {};
    UndoManager* undo = document->undoManager();
    QList<QUMedia*> copies;
    {
        UndoGroup group(undo);
        for (QUMedia* medium : media) {
            if (isMirroredMedium(medium) || medium->isDeleted())
                continue;
            if (QUMedia* copy = medium->mediumFromAddingThisToLibrary())
                copies.append(copy);
        }
        // Without a copy there is nothing to put on shelves or to name, and the save is skipped.
        if (copies.isEmpty())
            return {};
        for (QUShelf* shelf : shelves) {
            auto* yours = dynamic_cast<QUYourShelf*>(shelf);
            if (!yours || yours->rootShelf() != document->library())
                continue;
            // One step per shelf is enough, since it is taken before the first copy is added and
            // so covers them all.
            registerShelfMediaUndo(yours, undo);
            for (QUMedia* copy : std::as_const(copies))
                yours->addToMany(copy, QUShelfMediaRelationshipKey);
        }
        if (undo)
            undo->setActionName(
                copies.size() > 1
                    ? QULocalizedString("Duplicate Items")
                    : QULocalizedString("Duplicate %1").arg(copies.first()->bestKnownTitleWithMediumType()));
    }
    save(document);
    return copies;
}

// Undo deletes the shelf by UUID; the items were only added to it, so they need no step of their
// own.
QUYourShelf* LibraryMediaCommands::makeNewShelfFromSelectedMedia(LibraryDocument* document,
                                                                 const QList<QUMedia*>& media)
{
    if (!document)
        return nullptr;
    // If the library is no root shelf object, the cast gives null, the loop below accepts nothing
    // and the method returns null.
    auto* library = dynamic_cast<QURootShelfManagedObject*>(document->library());
    QList<QUMedia*> own;
    for (QUMedia* medium : media) {
        if (library && !medium->isDeleted() && medium->rootShelf() == library)
            own.append(medium);
    }
    // Checked before the shelf is made, so that a selection of other people's items leaves no
    // empty shelf behind.
    if (own.isEmpty())
        return nullptr;
    UndoManager* undo = document->undoManager();
    QUYourShelf* shelf = nullptr;
    {
        UndoGroup group(undo);
        shelf = QUShelf::newShelfInRootShelf<QUYourShelf>(library);
        if (!shelf)
            return nullptr;
        for (QUMedia* medium : std::as_const(own))
            shelf->addToMany(medium, QUShelfMediaRelationshipKey);
        if (undo) {
            const EntityDescription* entity = shelf->entity();
            const QString uuid = shelf->uuidString();
            LibraryServices* services = shelf->libraryDocument();
            undo->registerUndo(const_cast<EntityDescription*>(entity), [entity, uuid, services] {
                QUAbstractManagedObject::deleteManagedObjectWithUUIDString(entity, uuid, services);
            });
            undo->setActionName(QULocalizedString("Make New Shelf"));
        }
    }
    save(document);
    return shelf;
}

// Mail

QString LibraryMediaCommands::emailPageHTML(const QList<QUMedia*>& media)
{
    const QString intro = media.size() == 1
        ? QULocalizedString("Hey, here is something I think you should check out:")
        : QULocalizedString("Hey, here are some things I think you should check out:");
    // The three texts go in with a single arg call, which substitutes in one pass. Chained calls
    // would search the text already inserted, where a percent escape in a link such as "%20" looks
    // like another placeholder.
    return QStringLiteral("<?xml version='1.0' encoding='UTF-8'?><html><head><title>%1</title></head>"
                          "<body><p>%2</p>%3</body></html>")
        .arg(QULocalizedString("Quindle Library Recommendations").toHtmlEscaped(), intro.toHtmlEscaped(),
             LibraryMediaPasteboard::simpleHTMLTableWithMedia(media));
}

// Plain text for the body, with the HTML page as attachment if `pagePath` is not empty. Each item
// takes one line, followed by an indented line with its public page if it has one.
MailMessage LibraryMediaCommands::emailMessage(const QList<QUMedia*>& media, const QString& pagePath)
{
    MailMessage message;
    message.subject = QULocalizedString("Quindle Library Recommendations");
    QStringList lines;
    lines.append(media.size() == 1 ? QULocalizedString("Hey, here is something I think you should check out:")
                                   : QULocalizedString("Hey, here are some things I think you should check out:"));
    lines.append(QString());
    for (const QUMedia* medium : media) {
        QString line = title(medium);
        const QString creators = medium->stringValue(QStringLiteral("creatorsCompositeString"));
        // Creators are separated by line breaks in the composite string; "A" and "B" under the
        // title "T" become "T, A, B", which keeps the item on one line.
        if (!creators.isEmpty())
            line += QStringLiteral(", ") + QString(creators).replace(u'\n', QStringLiteral(", "));
        lines.append(line);
        // The page others can open; none when no public catalogue knows it.
        if (const QString page = medium->publicPageURL(); !page.isEmpty())
            lines.append(QStringLiteral("  ") + page);
    }
    message.body = lines.join(u'\n');
    if (!pagePath.isEmpty())
        message.attachmentPaths.append(pagePath);
    return message;
}

QString LibraryMediaCommands::writeEmailPage(const QList<QUMedia*>& media, Error* error)
{
    // A folder of our own and a whole-file write: nobody can plant or swap
    // the page, and the mail program never sees half of it.
    const QString folder = LibraryMediaPasteboard::makePrivateFolder(QStringLiteral("quindle-mail"), error);
    if (folder.isEmpty())
        return {};
    const QString path = folder + QStringLiteral("/Quindle Library email.html");
    QSaveFile file(path);
    const QByteArray page = emailPageHTML(media).toUtf8();
    // The conditions run in order and stop at the first failure. Without a commit, QSaveFile
    // discards what was written and nothing appears under the final name.
    if (!file.open(QIODevice::WriteOnly) || file.write(page) != page.size() || !file.commit()) {
        if (error)
            *error = Error::make(Error::CocoaErrorDomain, Error::FileWriteUnknownError,
                                 QULocalizedString("The page to mail could not be written."), file.errorString());
        return {};
    }
    return path;
}

// True means that the message was passed on for composing, not that the mail program took it: that
// answer comes later, in the callback.
bool LibraryMediaCommands::emailMedia(LibraryDocument* document, const QList<QUMedia*>& media)
{
    if (!document || media.isEmpty())
        return false;
    Error error;
    const QString path = writeEmailPage(media, &error);
    if (path.isEmpty()) {
        qCWarning(lcDocument) << "Error writing email to temporary directory:" << error.localizedDescription();
        document->presentError(error);
        return false;
    }
    // The callback may run after the document has been closed; the guarded pointer is null by then
    // and the failure is only logged.
    QPointer<LibraryDocument> guarded(document);
    MailComposer().composeAsync(emailMessage(media, path), document, [guarded](bool handedOver, const Error& failure) {
        if (handedOver)
            return;
        qCWarning(lcDocument) << "The mail program did not take the message:" << failure.localizedDescription();
        if (guarded)
            guarded->presentError(failure);
    });
    return true;
}
