/*
 * Turns a scripted request to make an object into a new item, shelf, friend or loan in the
 * library's object context. performDefaultImplementation() first has refusalOfProperties() check
 * the given keys and values, so that a refused request inserts nothing, then picks an insert
 * method by the entity behind the class name. Items, shelves and loans get their values through
 * setValuesForKeys(), while friends are looked up by them; saving comes last. Checking and setting
 * share valueForAttribute(), so both convert a value in the same way. A null result without
 * refusal text means that the request failed for a reason other than its properties.
 */
#include "LibraryCreateCommand.h"
#include "DocumentLogging.h"
#include "LibraryDocumentServices.h"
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
#include "QULibraryManagedObjectContext.h"
#include "QULoan.h"
#include "QUMedia.h"
#include "RelationshipDescription.h"
#include "SafeText.h"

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
    // A bare word can parse as a valid relative URL, so the scheme is tested too: "hello" passes
    // the length test and isValid() but has no scheme.
    if (!url.isValid() || url.scheme().isEmpty())
        return nullptr;
    const ManagedObjectID id = context->persistentStoreCoordinator()->managedObjectIDForURIRepresentation(url);
    if (id.isNull())
        return nullptr;
    ManagedObject* object = context->existingObjectWithID(id);
    // An object deleted but perhaps not yet saved as such counts as not found, so callers never
    // copy from it.
    return object && !object->isDeleted() ? object : nullptr;
}

void lend(ManagedObject* item, ManagedObject* borrower)
{
    // The resulting loan is dropped: an item made at a friend's place is kept even when no loan
    // comes of it.
    QULoan::loanWithMedium(dynamic_cast<QUAbstractManagedObject*>(item),
                           dynamic_cast<QUAbstractManagedObject*>(borrower), false);
}

// The last of the objects given for `key`, or null.
ManagedObject* lastObjectFor(const LibraryCreateCommand::Arguments& arguments, const QString& key)
{
    // value() gives an empty list for a missing key, so a key not given and a key given without
    // objects both end as null.
    const QList<ManagedObject*> objects = arguments.objectValues.value(key);
    return objects.isEmpty() ? nullptr : objects.last();
}

// Whether the borrower already has the item: its own, or lent to it.
bool holds(const ManagedObject* borrower, const ManagedObject* item)
{
    // Pointers are compared, so borrower and item must come from the same context for a match.
    if (item->toOne(QUShelfRootShelfRelationshipKey) == borrower)
        return true;
    const ManagedObject* loan = item->toOne(QStringLiteral("loan"));
    return loan && loan->toOne(QStringLiteral("borrower")) == borrower;
}

void save(ManagedObjectContext* context)
{
    // The cast gives null for a null context and for one of another class; nothing is saved then,
    // and the caller still returns its object.
    if (auto* library = qobject_cast<QULibraryManagedObjectContext*>(context))
        library->processPendingChangesAndSave();
}

// The entity of the objects a class name makes; null for a class make
// cannot make.
const EntityDescription* madeEntity(const QString& className)
{
    const QString entityName = QUAbstractManagedObject::entityNameForAppleScriptClassName(className);
    const std::shared_ptr<const ManagedObjectModel> model = QULibraryManagedObjectContext::managedObjectModel();
    const EntityDescription* entity = entityName.isEmpty() ? nullptr : model->entityNamed(entityName);
    if (!entity)
        return nullptr;
    // Returns the listed entity itself, not the subentity the class name led to, because
    // insertItem() and insertShelf() insert exactly these. Properties are thus checked against the
    // entity that will really be made.
    for (const QString& made : {QUMediumEntityName, QUFriendEntityName, QUYourShelfEntityName, QULoanEntityName}) {
        if (entity->isKindOfEntity(made))
            return model->entityNamed(made);
    }
    // Other shelves are made as user shelves.
    return entity->isKindOfEntity(QUShelfEntityName) ? model->entityNamed(QUYourShelfEntityName) : nullptr;
}

// A value as a refusal quotes it: short, and text in quotes.
QString shownValue(const QVariant& value)
{
    // The text is capped before the quotes go on, so the closing quote survives a cut. The number
    // 5 is shown bare, the text 5 in quotes, which tells a script's author when the wrong type was
    // sent.
    const QString text = SafeText::capped(value.toString(), 64);
    return value.metaType().id() == QMetaType::QString ? u'"' + text + u'"' : text;
}

}  // namespace

// There are three outcomes to keep apart: nullopt means the value is refused, an optional holding
// a null QVariant is an accepted empty value, and anything else is the converted value. Test the
// optional itself, not the QVariant in it.
std::optional<QVariant> LibraryCreateCommand::valueForAttribute(const AttributeDescription* attribute,
                                                                const QVariant& value, QString* reason)
{
    QVariant input = value;
    if (attribute->type() == AttributeDescription::Type::Date && value.metaType() == QMetaType::fromType<QString>()) {
        // Empty text for a date is accepted as no date and never reaches validatedValue(). By
        // contrast "1 March" fails the ISO parse below and is refused, and "2024-03-01T10:00:00"
        // goes on as a QDateTime.
        if (value.toString().isEmpty())
            return QVariant();
        input = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
        if (!input.toDateTime().isValid()) {
            if (reason)
                *reason = QStringLiteral("must be a date in ISO 8601 form");
            return std::nullopt;
        }
    }
    return attribute->validatedValue(input, reason);
}

// Reports the first problem found, objects before plain values; an empty string means no
// objection. It changes nothing, so it can run before a context is even looked up.
QString LibraryCreateCommand::refusalOfProperties(const Arguments& arguments)
{
    const EntityDescription* entity = madeEntity(arguments.className);
    if (!entity)
        return {};  // nothing is made, so nothing is refused
    const auto refuse = [&arguments](const QString& key, const QString& why) {
        // The three-argument form of arg() fills the places in one pass, so a key that itself
        // contains "%3" is quoted as it came.
        return QStringLiteral("Make %1: \"%2\" %3").arg(arguments.className, SafeText::capped(key, 64), why);
    };
    const QString notAProperty = QStringLiteral("is not a property of a %1").arg(arguments.className);

    // A friend is found in the address book by the fields of a card.
    if (entity->isKindOfEntity(QUFriendEntityName)) {
        // Returns in its first round: any object value at all is refused, and the loop only serves
        // to get a key to name.
        for (auto it = arguments.objectValues.begin(); it != arguments.objectValues.end(); ++it)
            return refuse(it.key(), QStringLiteral("must be text"));
        for (auto it = arguments.properties.begin(); it != arguments.properties.end(); ++it) {
            // For a friend the properties are search terms handed to the address book, not values
            // to set, so the entity's attributes play no part here.
            if (!QUFriend::addressBookSearchAttributeKeys().contains(it.key()))
                return refuse(it.key(), notAProperty);
            if (it.value().metaType() != QMetaType::fromType<QString>())
                return refuse(it.key(), QStringLiteral("must be text, not %1").arg(shownValue(it.value())));
        }
        return {};
    }

    // Objects only name a loan's item and borrower.
    const bool loan = entity->isKindOfEntity(QULoanEntityName);
    // Empty for everything but a loan, so any object value given for an item or a shelf is refused
    // below.
    const QStringList objectKeys =
        loan ? QStringList{QStringLiteral("medium"), QStringLiteral("borrower")} : QStringList{};
    const QString notByMake = QStringLiteral("cannot be set by Make");
    for (auto it = arguments.objectValues.begin(); it != arguments.objectValues.end(); ++it) {
        if (objectKeys.contains(it.key()))
            continue;
        if (entity->attributeNamed(it.key()))
            return refuse(it.key(), QStringLiteral("must not be an object"));
        return refuse(it.key(), entity->relationshipNamed(it.key()) ? notByMake : notAProperty);
    }
    for (auto it = arguments.properties.begin(); it != arguments.properties.end(); ++it) {
        const QString& key = it.key();
        // A new object has an identity of its own; a script's is ignored.
        if (key == QUAbstractManagedObjectUUIDStringAttributeKey)
            continue;
        // Reached when a loan's item or borrower came as a plain value such as text. It must stand
        // before the relationship test, which would answer that Make cannot set the borrower at
        // all.
        if (objectKeys.contains(key))
            return refuse(key, QStringLiteral("must be the path of an object of the library"));
        if (entity->relationshipNamed(key))
            return refuse(key, notByMake);
        const AttributeDescription* attribute = entity->attributeNamed(key);
        // A transient attribute is reported like an unknown name, in line with
        // scriptingProperties(), which does not copy one either.
        if (!attribute || attribute->isTransient())
            return refuse(key, notAProperty);
        QString reason;
        // Only the verdict is used; the converted value is dropped, and setValuesForKeys()
        // converts again when the object exists.
        if (!valueForAttribute(attribute, it.value(), &reason))
            return refuse(key, QStringLiteral("%1, not %2").arg(reason, shownValue(it.value())));
    }
    return {};
}

QVariantMap LibraryCreateCommand::scriptingProperties(const ManagedObject* source)
{
    // The identity and the dates belong to the source alone. The type is left out because
    // insertItem() sets the new item's type before it applies these values, and a copied one would
    // overwrite it.
    static const QStringList notCopied = {QUAbstractManagedObjectUUIDStringAttributeKey,
                                          QUAbstractManagedObjectLastModificationDateAttributeKey,
                                          QUMediaCreationDateAttributeKey, TypeKey};
    QVariantMap properties;
    for (const AttributeDescription* attribute : source->entity()->attributes()) {
        if (attribute->isTransient() || notCopied.contains(attribute->name()))
            continue;
        const QVariant value = source->valueForKey(attribute->name());
        // Unset attributes are left out rather than copied as null, so the new object keeps
        // whatever it already holds for them.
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
            QString reason;
            const std::optional<QVariant> value = valueForAttribute(attribute, it.value(), &reason);
            // Values copied from a source object have not been through refusalOfProperties(), so
            // one may fail here. It costs only its own key; the others are still set.
            if (!value) {
                qCWarning(lcDocument).noquote() << "make: the value for" << key << "was left out:" << reason;
                continue;
            }
            object->setValueForKey(*value, key);
            continue;
        }
        object->setValueForKey(it.value(), key);
    }
}

ManagedObject* LibraryCreateCommand::performDefaultImplementation(const Arguments& arguments, QString* refusal)
{
    qCDebug(lcDocument).noquote() << "Make: a new" << SafeText::capped(arguments.className, 64)
                                  << (arguments.replaces ? "replacing what is at its place" : "");
    // Must come before the insert methods: they save at their end, and an object inserted ahead of
    // a refusal would be left in the context.
    if (const QString refused = refusalOfProperties(arguments); !refused.isEmpty()) {
        if (refusal)
            *refusal = refused;
        return nullptr;
    }

    // A location decides the context, ahead of the document. The result may be null: insertItem()
    // then gives up, while insertLoan() can fall back on the item's own context.
    ManagedObjectContext* context =
        arguments.location ? arguments.location->managedObjectContext() : contextOf(arguments.subject);
    const QString entityName = QUAbstractManagedObject::entityNameForAppleScriptClassName(arguments.className);
    if (entityName.isEmpty())
        return nullptr;
    const EntityDescription* entity = QULibraryManagedObjectContext::managedObjectModel()->entityNamed(entityName);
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
    // Being an item class is not enough: the class name must also map to one of the native library
    // types. The test precedes the insert, so a failure leaves no half-made item.
    if (type.isEmpty() || !QUMedia::quindleLibraryNativeMediaTypes().contains(type))
        return nullptr;
    qCDebug(lcDocument).noquote() << "Make: an item of type" << type;

    ManagedObject* item = context->insertNewObject(QUMediumEntityName);
    item->setValueForKey(type, TypeKey);
    if (ManagedObject* library = libraryOf(arguments.subject))
        item->setToOne(library, QUShelfRootShelfRelationshipKey);

    QVariantMap values;
    if (ManagedObject* source = objectOfSpecifier(arguments.objectData, context)) {
        // The cover is a relationship, which scriptingProperties() does not carry over. The source
        // may be an object of any entity, hence the test that it has a cover at all.
        if (source->entity()->relationshipNamed(CoverImageKey))
            item->setToOne(source->toOne(CoverImageKey), CoverImageKey);
        values = scriptingProperties(source);
    }
    // Applied after the source's values, so the request wins. With a source titled "A" with notes
    // "n" and a given title "B", the item gets title "B" and notes "n".
    for (auto it = arguments.properties.begin(); it != arguments.properties.end(); ++it)
        values.insert(it.key(), it.value());
    // refusalOfProperties() lets this key pass, so it has to be dropped here, after the merge and
    // before anything is set.
    values.remove(QUAbstractManagedObjectUUIDStringAttributeKey);
    setValuesForKeys(item, values);

    ManagedObject* container = arguments.location;
    // A location of any other kind is passed over, and the item is still made. Placing it before
    // the save lets one save store the item together with its shelf or loan.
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
    // Both are checked before the insert, so no shelf is ever left without its library.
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
    // The cast of a null library is null as well, so the test below covers both a missing library
    // and one of another class.
    auto* library = dynamic_cast<QULibraryManagedObject*>(libraryOf(arguments.subject));
    if (!context || !library)
        return nullptr;
    // Every person that has all the given properties becomes (or already
    // is) a friend.
    const std::optional<QList<Person>> people = QUFriend::addressBookRecordsForSearchAttributes(
        arguments.properties, PersonSearch::Conjunction::And,
        LibraryServices::addressBookOf(arguments.subject ? arguments.subject->services() : nullptr));
    if (!people || people->isEmpty())
        return nullptr;
    // Several people may match, but one object is returned: the last for whom a friend came back,
    // or null when none did. One save after the loop stores them all.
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
    // A medium named in the request goes ahead of the location; the location is the item only when
    // none was named and it is one.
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
    // The library is the default only without a location. A loan made inside an item with no
    // borrower named ends with a null borrower and makes nothing, rather than checking the item
    // in.
    if (!borrower && !container)
        borrower = libraryOf(arguments.subject);
    if (!borrower || (borrower != libraryOf(arguments.subject) && !borrower->isKindOfEntity(QUFriendEntityName)))
        return nullptr;
    // Stops a second loan to the same friend, and a check-in of an item that is already the
    // library's own.
    if (holds(borrower, medium))
        return nullptr;

    qCDebug(lcDocument).noquote() << "Make: a loan of" << medium->uuidString() << "to"
                                  << borrower->valueForKey(QStringLiteral("name")).toString();
    QULoan* loan = QULoan::loanWithMedium(medium, dynamic_cast<QUAbstractManagedObject*>(borrower), false);
    // The save below runs even when no loan came back, so any change the call made to the item is
    // stored.
    if (loan) {
        QVariantMap values = arguments.properties;
        values.remove(QStringLiteral("borrower"));
        values.remove(QStringLiteral("medium"));
        setValuesForKeys(loan, values);
    }
    save(context ? context : medium->managedObjectContext());
    return loan;
}
