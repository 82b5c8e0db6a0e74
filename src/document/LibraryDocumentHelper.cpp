#include "LibraryDocumentHelper.h"

LibraryDocumentHelper::LibraryDocumentHelper(QObject* parent) : QObject(parent) { }

LibraryDocumentHelper::~LibraryDocumentHelper()
{
    // Only the base part is left here; a subclass that must let go of more
    // does so in its own destructor.
    if (libraryDocument_)
        LibraryDocumentHelper::invalidate();
}

void LibraryDocumentHelper::setLibraryDocument(LibraryDocument* document)
{
    libraryDocument_ = document;
}

void LibraryDocumentHelper::invalidate()
{
    setLibraryDocument(nullptr);
}

void LibraryDocumentHelper::libraryManagedObjectContextObjectsDidChange(const ObjectChanges& changes)
{
    Q_UNUSED(changes);
}

void LibraryDocumentHelper::libraryManagedObjectContextObjectsDidSave(const ObjectChanges& changes)
{
    Q_UNUSED(changes);
}

void LibraryDocumentHelper::libraryManagedObjectContextLongUnitOfWorkDidEnd(bool committed)
{
    Q_UNUSED(committed);
}

bool LibraryDocumentHelper::performAction(const QString& action, const QVariant& sender)
{
    const auto found = actions_.constFind(action);
    if (found == actions_.constEnd())
        return false;
    // A copy: the action may change the table.
    const Action run = found.value();
    run(sender);
    return true;
}

bool LibraryDocumentHelper::validateUserInterfaceItem(const QString& action) const
{
    return respondsToAction(action);
}

void LibraryDocumentHelper::addAction(const QString& name, Action action)
{
    actions_.emplace(name, std::move(action));
}
