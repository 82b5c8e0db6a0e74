/*
 * Fetches the objects of one root entity, keeps those that are their own root or have none, and
 * inserts, takes or merges so that one comes back, with its root pointing to itself.
 */
#include "QURootShelfManagedObject.h"

#include "Error.h"
#include "FetchRequest.h"
#include "ManagedObjectContext.h"

#include <stdexcept>

QURootShelfManagedObject* QURootShelfManagedObject::loadOrMakeInManagedObjectContext(const QString& entityName,
                                                                                     ManagedObjectContext* context)
{
    if (!context)
        throw std::invalid_argument("a root shelf is found or made only in a context");
    FetchRequest request(entityName);
    // Friends' entities lie below "Library"; with them included, a friend's library could be taken
    // for the user's own.
    request.setIncludesSubentities(false);
    Error error;
    const QList<ManagedObject*> found = context->executeFetchRequest(request, &error);
    if (error)
        presentError(error, context);
    QList<QUShelf*> roots;
    for (ManagedObject* object : found) {
        auto* root = dynamic_cast<QURootShelfManagedObject*>(object);
        if (!root || root->isDeleted())
            continue;
        const ManagedObject* itsRoot = root->toOne(QUShelfRootShelfRelationshipKey);
        if (!itsRoot || itsRoot == root)
            roots.append(root);
    }
    QURootShelfManagedObject* root = nullptr;
    if (roots.isEmpty()) {
        root = dynamic_cast<QURootShelfManagedObject*>(context->insertNewObject(entityName));
        if (!root)
            throw std::invalid_argument(("not a root shelf entity: " + entityName).toStdString());
    } else {
        // The cast holds because the list was filled with root shelves only and repairDuplicates
        // returns its first entry.
        root = static_cast<QURootShelfManagedObject*>(
            repairDuplicates(roots, QStringLiteral("rootShelf == SELF (%1 only)").arg(entityName)));
    }
    // Covers a newly inserted shelf and a stored one without a root.
    if (!root->rootShelf())
        root->setRootShelf(root);
    return root;
}
