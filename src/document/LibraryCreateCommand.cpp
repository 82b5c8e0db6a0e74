#include "DocumentLogging.h"
#include "LibraryDocumentServices.h"
#include "LibraryCreateCommand.h"
#include "QUShelf.h"
#include "QUYourShelf.h"

#include "AttributeDescription.h"
#include "EntityDescription.h"
#include "LibraryDocument.h"
#include "ManagedObject.h"
#include "ManagedObjectModel.h"
#include "PersistentStoreCoordinator.h"
#include "QUAbstractManagedObject.h"
#include "QUFriend.h"
#include "QULibraryManagedObject.h"
#include "QULoan.h"
#include "QULibraryManagedObjectContext.h"
#include "QUMedia.h"
#include "RelationshipDescription.h"

#include <QDateTime>
#include <QDebug>
#include <QUrl>

namespace {

const QString CoverImageKey = QStringLiteral("coverImage");
const QString TypeKey = QStringLiteral("type");
const QString ShelfMediaKey = QStringLiteral("media");

ManagedObject* libraryOf(LibraryDocument* document)
{
    return document ? document->library() : nullptr;
}

QULibraryManagedObjectContext* contextOf(LibraryDocument* document)
{
    return document ? document->libraryManagedObjectContext() : nullptr;
}

// The object an identifier string names ("ObjectData" of make): at least
// five characters, a URL, an identifier of the context's store.
ManagedObject* objectOfSpecifier(const QString& specifier, ManagedObjectContext* context)
{
    if (!context || specifier.size() < 5 || !context->persistentStoreCoordinator())
        return nullptr;
    const QUrl url(specifier);
    if (!url.isValid() || url.scheme().isEmpty())
        return nullptr;
    const ManagedObjectID id = context->persistentStoreCoordinator()->managedObjectIDForURIRepresentation(url);
    if (id.isNull())
        return nullptr;
    ManagedObject* object = context->existingObjectWithID(id);
    return object && !object->isDeleted() ? object : nullptr;
}

void lend(ManagedObject* item, ManagedObject* borrower)
{
    QULoan::loanWithMedium(dynamic_cast<QUAbstractManagedObject*>(item), dynamic_cast<QUAbstractManagedObject*>(borrower),
                           false);
}

// The last of the objects given for `key`, or null.
ManagedObject* lastObjectFor(const LibraryCreateCommand::Arguments& arguments, const QString& key)
{
    const QList<ManagedObject*> objects = arguments.objectValues.value(key);
    return objects.isEmpty() ? nullptr : objects.last();
}

// Whether the borrower already has the item: its own, or lent to it.
bool holds(const ManagedObject* borrower, const ManagedObject* item)
{
    if (item->toOne(QUShelfRootShelfRelationshipKey) == borrower)
        return true;
    const ManagedObject* loan = item->toOne(QStringLiteral("loan"));
    return loan && loan->toOne(QStringLiteral("borrower")) == borrower;
}

void save(ManagedObjectContext* context)
{
    if (auto* library = qobject_cast<QULibraryManagedObjectContext*>(context))
        library->processPendingChangesAndSave();
}

}  // namespace

QVariantMap LibraryCreateCommand::scriptingProperties(const ManagedObject* source)
{
    static const QStringList notCopied = {QUAbstractManagedObjectUUIDStringAttributeKey,
                                          QUAbstractManagedObjectLastModificationDateAttributeKey,
                                          QUMediaCreationDateAttributeKey, TypeKey};
    QVariantMap properties;
    for (const AttributeDescription* attribute : source->entity()->attributes()) {
        if (attribute->isTransient() || notCopied.contains(attribute->name()))
            continue;
        const QVariant value = source->valueForKey(attribute->name());
        if (!value.isNull())
            properties.insert(attribute->name(), value);
    }
    return properties;
}

void LibraryCreateCommand::setValuesForKeys(ManagedObject* object, const QVariantMap& values)
{
    for (auto it = values.begin(); it != values.end(); ++it) {
        const QString& key = it.key();
        if (object->entity()->relationshipNamed(key))
            continue;  // objects come through objectValues
        if (const AttributeDescription* attribute = object->entity()->attributeNamed(key)) {
            QVariant value = it.value();
            if (attribute->type() == AttributeDescription::Type::Date
                && value.metaType() == QMetaType::fromType<QString>())
                value = value.toString().isEmpty() ? QVariant()
                                                   : QVariant(QDateTime::fromString(value.toString(), Qt::ISODateWithMs));
            bool ok = false;
            const QVariant coerced = attribute->coerce(value, &ok);
            if (!ok) {
                qCWarning(lcDocument).noquote() << "Make: the value for" << key << "is no"
                                                << AttributeDescription::typeName(attribute->type()) << "and is left out";
                continue;
            }
            object->setValueForKey(coerced, key);
            continue;
        }
        object->setValueForKey(it.value(), key);
    }
}

ManagedObject* LibraryCreateCommand::performDefaultImplementation(const Arguments& arguments)
{
    qCDebug(lcDocument).noquote() << "Make: a new" << arguments.className
                                  << (arguments.replaces ? "replacing what is at its place" : "");

    ManagedObjectContext* context =
        arguments.location ? arguments.location->managedObjectContext() : contextOf(arguments.subject);
    const QString entityName = QUAbstractManagedObject::entityNameForAppleScriptClassName(arguments.className);
    if (entityName.isEmpty())
        return nullptr;
    const EntityDescription* entity =
        QULibraryManagedObjectContext::managedObjectModel()->entityNamed(entityName);
    if (!entity)
        return nullptr;

    if (entity->isKindOfEntity(QUMediumEntityName))
        return insertItem(arguments, context);
    if (entity->isKindOfEntity(QUFriendEntityName))
        return insertFriends(arguments);
    if (entity->isKindOfEntity(QUShelfEntityName))
        return insertShelf(arguments);
    if (entity->isKindOfEntity(QULoanEntityName))
        return insertLoan(arguments, context);
    return nullptr;
}

ManagedObject* LibraryCreateCommand::insertItem(const Arguments& arguments, ManagedObjectContext* context)
{
    if (!context)
        return nullptr;
    const QString type = QUAbstractManagedObject::mediaTypeForAppleScriptClassName(arguments.className);
    if (type.isEmpty() || !QUMedia::quindleLibraryNativeMediaTypes().contains(type))
        return nullptr;
    qCDebug(lcDocument).noquote() << "Make: an item of type" << type;

    ManagedObject* item = context->insertNewObject(QUMediumEntityName);
    item->setValueForKey(type, TypeKey);
    if (ManagedObject* library = libraryOf(arguments.subject))
        item->setToOne(library, QUShelfRootShelfRelationshipKey);

    QVariantMap values;
    if (ManagedObject* source = objectOfSpecifier(arguments.objectData, context)) {
        if (source->entity()->relationshipNamed(CoverImageKey))
            item->setToOne(source->toOne(CoverImageKey), CoverImageKey);
        values = scriptingProperties(source);
    }
    for (auto it = arguments.properties.begin(); it != arguments.properties.end(); ++it)
        values.insert(it.key(), it.value());
    values.remove(QUAbstractManagedObjectUUIDStringAttributeKey);
    setValuesForKeys(item, values);

    ManagedObject* container = arguments.location;
    if (container && container->isKindOfEntity(QUYourShelfEntityName))
        container->addToMany(item, ShelfMediaKey);
    else if (container && container->isKindOfEntity(QUFriendEntityName))
        lend(item, container);
    save(context);
    return item;
}

ManagedObject* LibraryCreateCommand::insertShelf(const Arguments& arguments)
{
    if (arguments.location || !arguments.subject)
        return nullptr;  // user shelves are made in the document only
    QULibraryManagedObjectContext* context = contextOf(arguments.subject);
    ManagedObject* library = libraryOf(arguments.subject);
    if (!context || !library)
        return nullptr;
    ManagedObject* shelf = context->insertNewObject(QUYourShelfEntityName);
    shelf->setToOne(library, QUShelfRootShelfRelationshipKey);
    setValuesForKeys(shelf, arguments.properties);
    save(context);
    return shelf;
}

ManagedObject* LibraryCreateCommand::insertFriends(const Arguments& arguments)
{
    if (arguments.location || !arguments.subject)
        return nullptr;  // friends are made in the document only
    QULibraryManagedObjectContext* context = contextOf(arguments.subject);
    auto* library = dynamic_cast<QULibraryManagedObject*>(libraryOf(arguments.subject));
    if (!context || !library)
        return nullptr;
    // Every person that has all the given properties becomes (or already
    // is) a friend.
    const std::optional<QList<Person>> people = QUFriend::addressBookRecordsForSearchAttributes(
        arguments.properties, PersonSearch::Conjunction::And, LibraryServices::addressBookOf(arguments.subject ? arguments.subject->services() : nullptr));
    if (!people || people->isEmpty())
        return nullptr;
    QUFriend* last = nullptr;
    for (const Person& person : *people) {
        if (QUFriend* made = QUFriend::friendWithABRecord(person, true, library))
            last = made;
    }
    save(context);
    return last;
}

ManagedObject* LibraryCreateCommand::insertLoan(const Arguments& arguments, ManagedObjectContext* context)
{
    ManagedObject* container = arguments.location;
    ManagedObject* item = lastObjectFor(arguments, QStringLiteral("medium"));
    if (!item && container && dynamic_cast<QUMedia*>(container))
        item = container;
    auto* medium = dynamic_cast<QUMedia*>(item);
    if (!medium || medium->isDeleted())
        return nullptr;

    // The document stands for the user's library: a loan to it checks the
    // item in.
    ManagedObject* borrower = lastObjectFor(arguments, QStringLiteral("borrower"));
    if (!borrower && container && container->isKindOfEntity(QUFriendEntityName))
        borrower = container;
    if (!borrower && !container)
        borrower = libraryOf(arguments.subject);
    if (!borrower || (borrower != libraryOf(arguments.subject) && !borrower->isKindOfEntity(QUFriendEntityName)))
        return nullptr;
    if (holds(borrower, medium))
        return nullptr;

    qCDebug(lcDocument).noquote() << "Make: a loan of" << medium->uuidString() << "to"
                                  << borrower->valueForKey(QStringLiteral("name")).toString();
    QULoan* loan = QULoan::loanWithMedium(medium, dynamic_cast<QUAbstractManagedObject*>(borrower), false);
    if (loan) {
        QVariantMap values = arguments.properties;
        values.remove(QStringLiteral("borrower"));
        values.remove(QStringLiteral("medium"));
        setValuesForKeys(loan, values);
    }
    save(context ? context : medium->managedObjectContext());
    return loan;
}
