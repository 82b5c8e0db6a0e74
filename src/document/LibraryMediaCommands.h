#pragma once

#include "Error.h"
#include "MailMessage.h"

#include <QList>
#include <QSet>
#include <QString>

#include <functional>

class LibraryDocument;
class ManagedObject;
class QUMedia;
class QUShelf;
class QUYourShelf;
class UndoManager;

// The commands on the items selected in the item views, given the
// selected items and the shelves selected in the source list: delete
// (which deletes from the library, removes from user shelves or checks
// loans in, depending on the shelves), duplicate, a new shelf of the
// selection, and mailing the selection. Each change is one undo step with
// a name that says what it did, and one save. The titles the menus show
// for them come from here too.
class LibraryMediaCommands {
public:
    // What the views play while items go (the bookshelf view's effects).
    struct Effects {
        std::function<void(QUMedia*)> deleted;
        std::function<void(QUMedia*)> checkedIn;
    };

    // "Check In Item(s)", "Remove Item(s) from Shelf" or "Delete Item(s)"
    // by the entity names of the selected shelves.
    static QString deleteTitle(const QSet<QString>& classesOfSelectedShelves, qsizetype selectedCount);
    static QString duplicateTitle(qsizetype selectedCount);
    // Decided by the first selected item: one of the user's own items that
    // may be deleted, or another's item that is lent.
    static bool canDeleteAtLeastSomeOfTheSelectedMedia(const QList<QUMedia*>& media);
    // At least one item that is not a mirrored music-player item.
    static bool canDuplicate(const QList<QUMedia*>& media);
    static bool isMirroredMedium(const QUMedia* medium);

    // Deletes, removes or checks in; the undo name, empty when nothing
    // changed (then nothing is saved).
    static QString deleteSelectedMedia(LibraryDocument* document, const QList<QUMedia*>& media,
                                       const QList<QUShelf*>& shelves, const Effects& effects = {});
    // The copies (added to the selected user shelves too), saved.
    static QList<QUMedia*> duplicateSelectedMedia(LibraryDocument* document, const QList<QUMedia*>& media,
                                                  const QList<QUShelf*>& shelves);
    // A new user shelf holding the user's own items of the selection,
    // saved; null when there are none.
    static QUYourShelf* makeNewShelfFromSelectedMedia(LibraryDocument* document, const QList<QUMedia*>& media);

    // Mail: the page (a greeting and the table of the items), the message
    // that carries it, and writing the page, whole or not at all, into a
    // new private folder. The page's path, or empty with `error`.
    static QString emailPageHTML(const QList<QUMedia*>& media);
    static MailMessage emailMessage(const QList<QUMedia*>& media, const QString& pagePath);
    static QString writeEmailPage(const QList<QUMedia*>& media, Error* error = nullptr);
    // Hands the selection to the mail program; a failure is shown to the
    // user. False when there was nothing to mail or the page could not be
    // written.
    static bool emailMedia(LibraryDocument* document, const QList<QUMedia*>& media);

    // Registers the undo step that gives `shelf` back the items it has now.
    static void registerShelfMediaUndo(QUShelf* shelf, UndoManager* undo);
};
