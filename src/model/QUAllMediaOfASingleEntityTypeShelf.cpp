#include "QUAllMediaOfASingleEntityTypeShelf.h"

#include "ArrayController.h"
#include "BKExtensions.h"
#include "EntityDescription.h"
#include "ManagedObjectContext.h"
#include "QUMedia.h"
#include "QURootShelfManagedObject.h"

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

std::unique_ptr<ArrayController> QUAllMediaOfASingleEntityTypeShelf::makeMediaArrayController()
{
    return makeFetchedController(
        QUMediumEntityName,
        Predicate::andPredicate({rootShelfEquals(rootShelf()),
                                 Predicate::compare(QStringLiteral("type"), Predicate::Operator::EqualTo,
                                                    mediaType().isEmpty() ? QVariant() : QVariant(mediaType()))}));
}
