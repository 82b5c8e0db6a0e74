#pragma once

#include "ObjectChanges.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>

class LibraryDocument;

// The base of every per-document helper. A helper keeps a back-reference to
// its document (not owned), hears the document's change and save
// notifications, and answers the menu actions of its own table: the
// application routes an action without an explicit target to the helper of
// the current document whose table holds it, so no two helpers of a
// document may answer the same action.
class LibraryDocumentHelper : public QObject {
    Q_OBJECT

public:
    // An action gets the sender's value (a menu item's data, a field's
    // text, or nothing).
    using Action = std::function<void(const QVariant& sender)>;

    explicit LibraryDocumentHelper(QObject* parent = nullptr);
    // Invalidates first when the document reference is still set.
    ~LibraryDocumentHelper() override;

    LibraryDocument* libraryDocument() const { return libraryDocument_; }
    virtual void setLibraryDocument(LibraryDocument* document);

    // The document is going: drop the reference. Helpers that hold more
    // (a running publish, an open editor) extend it.
    virtual void invalidate();

    // True while a publish to a network destination runs: quitting then
    // asks first.
    virtual bool networkPublishInProgress() const { return false; }

    // Hooks, empty here: the context's objects changed (pending changes
    // were processed) or were saved.
    virtual void libraryManagedObjectContextObjectsDidChange(const ObjectChanges& changes);
    virtual void libraryManagedObjectContextObjectsDidSave(const ObjectChanges& changes);
    // A long unit of work (an import) on the context ended: its saves,
    // heard one by one, are now in the file when `committed`; otherwise
    // they were rolled back and the objects they made are gone.
    virtual void libraryManagedObjectContextLongUnitOfWorkDidEnd(bool committed);

    // The helper's table of actions ("addNewShelf:" and the like).
    QStringList actionNames() const { return actions_.keys(); }
    bool respondsToAction(const QString& action) const { return actions_.contains(action); }
    // Runs the action; false when the helper has no such action.
    bool performAction(const QString& action, const QVariant& sender = {});
    // Whether a menu item or button sending `action` is enabled: here,
    // exactly when the helper answers it.
    virtual bool validateUserInterfaceItem(const QString& action) const;

protected:
    // Fills the table; a name given twice keeps the later action.
    void addAction(const QString& name, Action action);

private:
    LibraryDocument* libraryDocument_ = nullptr;
    QHash<QString, Action> actions_;
};
