#include "QUAllMediaOfASingleEntityTypeShelf.h"

#include "ArrayController.h"
#include "BKExtensions.h"
#include "EntityDescription.h"
#include "Error.h"
#include "FetchRequest.h"
#include "ManagedObject.h"
#include "ManagedObjectContext.h"
#include "QULibraryManagedObject.h"
#include "QUMedia.h"
#include "QURootShelfManagedObject.h"
#include "StoredCell.h"

#include <deque>

LibraryModel::EntityClass QUAllMediaOfASingleEntityTypeShelf::entityClass()
{
    return {&QUShelf::defineSubentity<QUAllMediaOfASingleEntityTypeShelf>,
            &QUAllMediaOfASingleEntityTypeShelf::registerBehaviour};
}

void QUAllMediaOfASingleEntityTypeShelf::registerBehaviour(ManagedObjectModel& model)
{
    EntityDescription* entity =
        registerFactory(model, classEntityName(), [] { return new QUAllMediaOfASingleEntityTypeShelf; });
    // The name follows the type.
    entity->setKeyPathsForValuesAffecting(QUShelfNameAttributeKey, {QUShelfMediaTypeAttributeKey});
}

QUAllMediaOfASingleEntityTypeShelf*
QUAllMediaOfASingleEntityTypeShelf::loadOrMakeShelfInRootShelf(QURootShelfManagedObject* rootShelf,
                                                               const QString& mediaType, const QString& entityName)
{
    auto* shelf = dynamic_cast<QUAllMediaOfASingleEntityTypeShelf*>(loadOrMakeShelfWithPredicate(
        entityName, Predicate::compare(QUShelfMediaTypeAttributeKey, Predicate::Operator::EqualTo, mediaType),
        rootShelf));
    if (shelf && shelf->mediaType().isEmpty())
        shelf->setMediaType(mediaType);
    return shelf;
}

QString QUAllMediaOfASingleEntityTypeShelf::name() const
{
    return BKExtensions::iCapitalizedString(QUMedia::humanReadablePluralNameForMediumType(mediaType()));
}

Predicate QUAllMediaOfASingleEntityTypeShelf::mediaFetchPredicate() const
{
    // The type first: every new item is tested by the shelf of each type,
    // and the type, a value the item holds, rules out all shelves but one
    // before the root shelf, a relationship, is looked up.
    return Predicate::andPredicate({Predicate::compare(QStringLiteral("type"), Predicate::Operator::EqualTo,
                                                       mediaType().isEmpty() ? QVariant() : QVariant(mediaType())),
                                    rootShelfEquals(rootShelf())});
}

std::unique_ptr<ArrayController> QUAllMediaOfASingleEntityTypeShelf::makeMediaArrayController()
{
    std::unique_ptr<ArrayController> controller = makeUnfetchedController(QUMediumEntityName, mediaFetchPredicate());
    if (!fillControllersFromLibraryItems(controller.get())) {
        Error error;
        if (!controller->fetch(&error))
            presentError(error);
    }
    return controller;
}

namespace {

// Whether an unsaved change inserts, changes or deletes an item. Shelves the
// window makes as it opens (the header shelves of a library saved without
// them) leave every item as the store holds it.
bool unsavedChangeTouchesTypeShelfItems(const ManagedObjectContext& context)
{
    if (!context.hasChanges())
        return false;
    for (const QList<ManagedObject*>& changed :
         {context.insertedObjects(), context.updatedObjects(), context.deletedObjects()}) {
        for (const ManagedObject* object : changed) {
            if (object->entity()->isKindOfEntity(QUMediumEntityName))
                return true;
        }
    }
    return false;
}

// The library's items by their type, in the library's order. A library
// has a handful of types among many items: the type an item holds as
// stored is matched by its bytes, and only a type not met before (or an
// item whose type is not as stored) is made into a string.
class TypeGroups {
public:
    explicit TypeGroups(const QList<ManagedObject*>& items)
    {
        KeyValueCoding::StoredRead read{QStringLiteral("type")};
        for (ManagedObject* item : items) {
            StoredCell cell;
            if (item->storedCellForKey(read, cell) && cell.kind == StoredCell::Text) {
                const QByteArrayView stored(cell.data, cell.size);
                Group* group = nullptr;
                for (Group& candidate : groups_) {
                    if (candidate.hasStored && candidate.stored == stored) {
                        group = &candidate;
                        break;
                    }
                }
                if (!group) {
                    group = &groupFor(storedCellValue(read.attribute, cell).toString());
                    if (!group->hasStored) {
                        group->stored = stored.toByteArray();
                        group->hasStored = true;
                    }
                }
                group->items.append(item);
            } else {
                groupFor(item->valueForKey(read.key).toString()).items.append(item);
            }
        }
    }

    QList<ManagedObject*> items(const QString& type) const
    {
        for (const Group& group : groups_) {
            if (group.type == type)
                return group.items;
        }
        return {};
    }

private:
    struct Group {
        QString type;
        QByteArray stored;
        bool hasStored = false;
        QList<ManagedObject*> items;
    };

    Group& groupFor(const QString& type)
    {
        for (Group& group : groups_) {
            if (group.type == type)
                return group;
        }
        groups_.push_back(Group{type, {}, false, {}});
        return groups_.back();
    }

    // A deque keeps the groups where they are as more are added.
    std::deque<Group> groups_;
};

}  // namespace

bool QUAllMediaOfASingleEntityTypeShelf::fillControllersFromLibraryItems(ArrayController* own)
{
    // Every type shelf of the library would otherwise read the whole item
    // table for its own type when the source list first counts them. The
    // library shelf already holds every item of its root (and the items
    // it borrowed), kept current by its own controller: grouped by type in
    // one pass, they answer all the type shelves at once. Only while no
    // unsaved change touches an item, so that nothing the store holds can
    // differ from what the library's controller was told.
    QURootShelfManagedObject* root = rootShelf();
    ManagedObjectContext* context = managedObjectContext();
    if (!root || !context || unsavedChangeTouchesTypeShelfItems(*context) || root->entityName() != QULibraryEntityName
        || entityName() != QUAllMediaOfASingleEntityTypeShelfEntityName || root->isDeleted())
        return false;
    ArrayController* library = root->mediaArrayController();
    if (!library || unsavedChangeTouchesTypeShelfItems(*context))
        return false;
    const TypeGroups byType(library->content());

    FetchRequest request(QUAllMediaOfASingleEntityTypeShelfEntityName);
    request.setIncludesSubentities(false);
    request.setPredicate(rootShelfEquals(root));
    Error error;
    const QList<ManagedObject*> shelves = context->executeFetchRequest(request, &error);
    if (error)
        return false;
    // Each controller still tests its own predicate on the items of its
    // type: the grouping only spares it the others.
    own->fetchAmong(byType.items(mediaType()));
    for (ManagedObject* object : shelves) {
        auto* sibling = dynamic_cast<QUAllMediaOfASingleEntityTypeShelf*>(object);
        if (!sibling || sibling == this || sibling->isDeleted() || sibling->mediaArrayControllerIsMade())
            continue;
        std::unique_ptr<ArrayController> controller =
            sibling->makeUnfetchedController(QUMediumEntityName, sibling->mediaFetchPredicate());
        controller->fetchAmong(byType.items(sibling->mediaType()));
        sibling->setMediaArrayController(std::move(controller));
    }
    return true;
}
