/*
 * Names the iTUNES header and supplies the controllers for its two lists: the mirrored collections
 * as its media and the music-player shelves as its children.
 */
#include "QUiTunesShelvesHeaderShelf.h"

#include "ArrayController.h"
#include "EntityDescription.h"
#include "LocalizedStrings.h"
#include "ManagedObjectContext.h"
#include "ManagedObjectModel.h"
#include "QUiTunesShelf.h"

QString QUiTunesShelvesHeaderShelf::name() const
{
    return LocalizedStrings::localizedString(QStringLiteral("iTUNES"), QStringLiteral("iTUNES"));
}

std::unique_ptr<ArrayController> QUiTunesShelvesHeaderShelf::makeMediaArrayController()
{
    // A model without the mirror's entity gives null, so callers must cope with a header that has
    // no media controller.
    if (!entity()->model()->entityNamed(QUiTunesAbstractCollectionEntityName))
        return nullptr;
    return makeFetchedController(QUiTunesAbstractCollectionEntityName, Predicate());
}

std::unique_ptr<ArrayController> QUiTunesShelvesHeaderShelf::makeChildrenShelvesArrayController()
{
    return makeVisibleChildrenController(QUiTunesShelfEntityName, Predicate());
}
