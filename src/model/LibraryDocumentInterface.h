#pragma once

class ArrayController;
class ManagedObject;
class QULibraryManagedObjectContext;
class UndoManager;
class UserInterface;

// What the library's model needs of the document that owns it: the undo
// manager that every user change registers with, the library context, and
// the way to ask or tell the user something.
class LibraryDocumentInterface {
public:
    virtual ~LibraryDocumentInterface() = default;

    virtual UndoManager* undoManager() const = 0;
    virtual QULibraryManagedObjectContext* libraryManagedObjectContext() const = 0;
    virtual UserInterface* userInterface() const = 0;
    // The root shelf of the user's own library; null where there is none.
    virtual ManagedObject* library() const { return nullptr; }
    // The controller of the items the window's current shelf shows; null
    // where no window shows any.
    virtual ArrayController* shelfMediaArrayController() const { return nullptr; }
};
