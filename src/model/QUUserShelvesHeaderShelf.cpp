/*
 * Finds or makes the SHELVES header together with the borrowed-items shelf, and builds the
 * controller for the shelves listed under it. The borrowed-items shelf is remembered by identifier
 * and looked up in the context at each request.
 */
#include "QUUserShelvesHeaderShelf.h"

#include "ArrayController.h"
#include "LocalizedStrings.h"
#include "ManagedObjectContext.h"
#include "QUBorrowedItemsShelfManagedObject.h"
#include "QURootShelfManagedObject.h"
#include "QUSmartShelf.h"
#include "QUYourShelf.h"

QUUserShelvesHeaderShelf* QUUserShelvesHeaderShelf::loadOrMakeShelfInRootShelf(QURootShelfManagedObject* rootShelf)
{
    auto* header =
        dynamic_cast<QUUserShelvesHeaderShelf*>(QUShelf::loadOrMakeShelfInRootShelf(classEntityName(), rootShelf));
    QUShelf* borrowed = QUShelf::loadOrMakeShelfInRootShelf(QUBorrowedItemsShelfEntityName, rootShelf);
    // Recorded only when both shelves are there; otherwise the identifier keeps its earlier value.
    if (header && borrowed)
        header->borrowedItemsShelfID_ = borrowed->objectID();
    return header;
}

QString QUUserShelvesHeaderShelf::name() const
{
    return LocalizedStrings::localizedString(QStringLiteral("SHELVES"), QStringLiteral("SHELVES"));
}

QUBorrowedItemsShelfManagedObject* QUUserShelvesHeaderShelf::borrowedItemsShelf() const
{
    if (!managedObjectContext())
        return nullptr;
    auto* shelf = dynamic_cast<QUBorrowedItemsShelfManagedObject*>(
        managedObjectContext()->objectRegisteredForID(borrowedItemsShelfID_));
    // A deleted shelf can still be registered in the context, so it is checked here and counts as
    // gone.
    return shelf && !shelf->isDeleted() ? shelf : nullptr;
}

std::unique_ptr<ArrayController> QUUserShelvesHeaderShelf::makeChildrenShelvesArrayController()
{
    std::unique_ptr<ArrayController> controller =
        makeFetchedController(QUShelfEntityName, rootShelfEquals(rootShelf()));
    controller->setClearsFilterPredicateOnInsertion(false);
    // The fetch brings in the shelves of the root shelf, and this filter picks from them. The
    // borrowed-items shelf has to report itself visible as well; a shelf that matches none of the
    // three branches stays out.
    controller->setFilterPredicate(Predicate::orPredicate({
        Predicate::entityTest(QUYourShelfEntityName, false),
        Predicate::entityTest(QUSmartShelfEntityName, false),
        Predicate::andPredicate(
            {Predicate::entityTest(QUBorrowedItemsShelfEntityName, false),
             Predicate::compare(QStringLiteral("shelfShouldBeVisibleRightNow"), Predicate::Operator::EqualTo, true)}),
    }));
    controller->setSortDescriptors(defaultSortDescriptors());
    controller->setAutomaticallyRearrangesObjects(true);
    return controller;
}
