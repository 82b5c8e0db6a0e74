/*
 * Finds the user's items by fetching every medium a context holds and testing each against the
 * library root. The test follows to-one relationships through a helper that yields null for a null
 * object or a relationship its entity lacks, so chained steps need no checks in between.
 */
#include "LibraryDocumentMedia.h"

#include "EntityDescription.h"
#include "FetchRequest.h"
#include "ManagedObject.h"
#include "ManagedObjectContext.h"
#include "QUMedia.h"
#include "QUShelf.h"

namespace LibraryDocumentMedia {

namespace {

ManagedObject* relatedForMediaOfLibrary(const ManagedObject* object, const QString& key)
{
    if (!object || !object->entity() || !object->entity()->relationshipNamed(key))
        return nullptr;
    return object->toOne(key);
}

}  // namespace

QList<QUMedia*> mediaOfLibrary(ManagedObjectContext* context, const ManagedObject* library)
{
    QList<QUMedia*> result;
    const QList<ManagedObject*> all = context->executeFetchRequest(FetchRequest(QUMediumEntityName));
    for (ManagedObject* object : all) {
        auto* medium = dynamic_cast<QUMedia*>(object);
        if (!medium)
            continue;
        if (isMediumOfLibrary(medium, library))
            result.append(medium);
    }
    return result;
}

bool isMediumOfLibrary(const QUMedia* medium, const ManagedObject* library)
{
    // A null library has to be accepted first: past that point a null from the helper never equals
    // `library`, so an item without a loan or borrower is simply no match.
    return !library || relatedForMediaOfLibrary(medium, QUShelfRootShelfRelationshipKey) == library
        || relatedForMediaOfLibrary(relatedForMediaOfLibrary(medium, QStringLiteral("loan")), QStringLiteral("borrower"))
        == library;
}

}  // namespace LibraryDocumentMedia
