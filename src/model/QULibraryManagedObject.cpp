/*
 * Finds or makes the library of a context together with its built-in shelves, and builds the
 * controllers for its items and its child shelves. Both controllers filter with rootShelfEquals()
 * on this library; the one for items also lets in borrowed media.
 */
#include "QULibraryManagedObject.h"

#include "ArrayController.h"
#include "EntityDescription.h"
#include "LocalizedStrings.h"
#include "ManagedObjectContext.h"
#include "QUAllMediaOfASingleEntityTypeShelf.h"
#include "QUMedia.h"

QULibraryManagedObject* QULibraryManagedObject::loadOrMakeInManagedObjectContext(ManagedObjectContext* context)
{
    auto* library = QURootShelfManagedObject::loadOrMakeInManagedObjectContext<QULibraryManagedObject>(context);
    if (!library)
        return nullptr;
    // Runs on every load, so a library stored without one of these shelves gets it now. The
    // library must exist first, as the shelves are made under it.
    for (const QString& type : QUMedia::quindleLibraryNativeMediaTypes())
        QUAllMediaOfASingleEntityTypeShelf::loadOrMakeShelfInRootShelf(library, type);
    return library;
}

QString QULibraryManagedObject::name() const
{
    return LocalizedStrings::localizedString(QStringLiteral("LIBRARY"), QStringLiteral("LIBRARY"));
}

std::unique_ptr<ArrayController> QULibraryManagedObject::makeMediaArrayController()
{
    // Its own items, and those it borrowed (the loan's borrower is this
    // root shelf) where the model has loans.
    Predicate predicate = rootShelfEquals(this);
    const EntityDescription* medium = entity()->model()->entityNamed(QUMediumEntityName);
    // The loan predicate is added only if the model has that relationship, since a fetch cannot
    // follow a path the entity lacks.
    if (medium && medium->relationshipNamed(QStringLiteral("loan"))) {
        predicate = Predicate::orPredicate({predicate,
                                            Predicate::compare(QStringLiteral("loan.borrower.uuidString"),
                                                               Predicate::Operator::EqualTo, uuidString())});
    }
    return makeFetchedController(QUMediumEntityName, predicate);
}

std::unique_ptr<ArrayController> QULibraryManagedObject::makeChildrenShelvesArrayController()
{
    return makeVisibleChildrenController(QUAllMediaOfASingleEntityTypeShelfEntityName, rootShelfEquals(this));
}
