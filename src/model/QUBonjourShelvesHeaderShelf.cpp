/*
 * Makes the SHARED header as its own root shelf and gives it a controller for its children that
 * carries a context and the default sort order but no fetch.
 */
#include "QUBonjourShelvesHeaderShelf.h"

#include "ArrayController.h"
#include "LocalizedStrings.h"
#include "ManagedObjectContext.h"

QUBonjourShelvesHeaderShelf* QUBonjourShelvesHeaderShelf::makeInManagedObjectContext(ManagedObjectContext* context)
{
    if (!context)
        return nullptr;
    auto* header = dynamic_cast<QUBonjourShelvesHeaderShelf*>(context->insertNewObject(classEntityName()));
    // Null comes back for a null context or when the inserted object is of another class. The
    // header becomes its own root here, before a caller can see it.
    if (header)
        header->setRootShelf(header);
    return header;
}

QString QUBonjourShelvesHeaderShelf::name() const
{
    return LocalizedStrings::localizedString(QStringLiteral("SHARED"), QStringLiteral("SHARED"));
}

std::unique_ptr<ArrayController> QUBonjourShelvesHeaderShelf::makeChildrenShelvesArrayController()
{
    // Filled by the browser as libraries appear.
    auto controller = std::make_unique<ArrayController>();
    controller->setManagedObjectContext(managedObjectContext());
    controller->setAvoidsEmptySelection(false);
    controller->setSortDescriptors(defaultSortDescriptors());
    controller->setAutomaticallyRearrangesObjects(true);
    return controller;
}
