#include "QUiTunesShelvesHeaderShelf.h"

#include "ArrayController.h"
#include "ManagedObjectContext.h"
#include "EntityDescription.h"
#include "LocalizedStrings.h"
#include "ManagedObjectModel.h"
#include "QUiTunesShelf.h"

QString QUiTunesShelvesHeaderShelf::name() const
{
    return LocalizedStrings::localizedString(QStringLiteral("iTUNES"), QStringLiteral("iTUNES"));
}

std::unique_ptr<ArrayController> QUiTunesShelvesHeaderShelf::makeMediaArrayController()
{
    if (!entity()->model()->entityNamed(QUiTunesAbstractCollectionEntityName))
        return nullptr;
    return makeFetchedController(QUiTunesAbstractCollectionEntityName, Predicate());
}

std::unique_ptr<ArrayController> QUiTunesShelvesHeaderShelf::makeChildrenShelvesArrayController()
{
    std::unique_ptr<ArrayController> controller = makeFetchedController(QUiTunesShelfEntityName, Predicate());
    controller->setClearsFilterPredicateOnInsertion(false);
    controller->setFilterPredicate(
        Predicate::compare(QStringLiteral("shelfShouldBeVisibleRightNow"), Predicate::Operator::EqualTo, true));
    controller->setSortDescriptors(defaultSortDescriptors());
    controller->setAutomaticallyRearrangesObjects(true);
    return controller;
}
