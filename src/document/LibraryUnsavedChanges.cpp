/*
 * Copies a context's unsaved changes into detached records, which can then be replayed in another
 * library or written out as a property list. collect() fills changes_ with insertions first, then
 * updates, then deletions, and both applyTo() and propertyList() walk the records in that order.
 * The records hold the values as the objects gave them. Only the path to the file filters them
 * through storable(), so a replay is not limited to what a property list can hold. applyTo() works
 * on the context of the services it is given and saves once, after every record has gone in.
 */
#include "LibraryUnsavedChanges.h"

#include "DocumentLogging.h"
#include "EntityDescription.h"
#include "LibraryServices.h"
#include "LocalizedStrings.h"
#include "ManagedObjectContext.h"
#include "ManagedObjectModel.h"
#include "PersistentStoreCoordinator.h"
#include "PropertyList.h"
#include "QUAbstractManagedObject.h"
#include "QULibraryManagedObjectContext.h"

#include <QDir>

namespace {

// These words are part of the recovery file's format, so they are not localized. The switch has no
// default, which lets a compiler warn when a new Kind has no word here.
QString kindName(LibraryUnsavedChanges::Kind kind)
{
    switch (kind) {
    case LibraryUnsavedChanges::Kind::Inserted:
        return QStringLiteral("inserted");
    case LibraryUnsavedChanges::Kind::Updated:
        return QStringLiteral("updated");
    case LibraryUnsavedChanges::Kind::Deleted:
        return QStringLiteral("deleted");
    }
    return {};
}

// `value` as a property list can hold it: nil and what cannot be stored
// are left out (nullopt), lists and dictionaries cleaned the same way.
std::optional<QVariant> storable(const QVariant& value)
{
    // Tested before the type switch so that containers can drop such entries: nullopt tells the
    // calling level to leave out the key or element.
    if (!value.isValid() || value.isNull() || value.metaType().id() == QMetaType::Nullptr)
        return std::nullopt;
    switch (value.metaType().id()) {
    // A key whose value cannot be stored goes with it, but the dictionary itself stays, even when
    // nothing is left in it.
    case QMetaType::QVariantMap: {
        QVariantMap result;
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it) {
            if (const auto kept = storable(it.value()))
                result.insert(it.key(), *kept);
        }
        return result;
    }
    // Elements left out close the gap, so positions may shift: a list of 1, nil, 2 becomes 1, 2. A
    // string list comes back as a general list.
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        QVariantList result;
        for (const QVariant& item : value.toList()) {
            if (const auto kept = storable(item))
                result.append(*kept);
        }
        return result;
    }
    default:
        break;
    }
    if (PropertyList::isValidPropertyList(value))
        return value;
    // Text is the last resort, tried only after the property list check has refused the value, so
    // that accepted types keep their own type in the file.
    if (value.canConvert<QString>())
        return value.toString();
    return std::nullopt;
}

}  // namespace

LibraryUnsavedChanges LibraryUnsavedChanges::collect(ManagedObjectContext& context)
{
    context.processPendingChanges();
    LibraryUnsavedChanges result;
    auto add = [&](const QList<ManagedObject*>& objects, Kind kind) {
        for (ManagedObject* object : objects) {
            auto* managed = dynamic_cast<QUAbstractManagedObject*>(object);
            // The UUID and the entity name are all that identifies a record later; without either,
            // applyTo() could not find or make the object.
            if (!managed || !managed->entity() || managed->uuidString().isEmpty())
                continue;
            Change change{managed->entity()->name(), managed->uuidString(), kind, {}};
            if (kind != Kind::Deleted) {
                change.values = managed->attributeDictionary();
                // Applies to insertions only. An updated object is kept however small its record
                // is, as it already stood in the library.
                if (kind == Kind::Inserted && change.values.size() <= 1)
                    continue;
            }
            result.changes_.append(change);
        }
    };
    // Deletions come last so that, in the first pass of applyTo(), they run after all insertions
    // and updates have been applied.
    add(context.insertedObjects(), Kind::Inserted);
    add(context.updatedObjects(), Kind::Updated);
    add(context.deletedObjects(), Kind::Deleted);
    return result;
}

QVariantMap LibraryUnsavedChanges::propertyList(const QString& libraryPath, const QDateTime& date) const
{
    QVariantList changes;
    for (const Change& change : changes_) {
        QVariantMap entry{
            {QStringLiteral("entity"), change.entityName},
            {QStringLiteral("uuidString"), change.uuidString},
            {QStringLiteral("change"), kindName(change.kind)},
        };
        // A deletion has no "values" key at all, while a change with nothing storable in it has an
        // empty dictionary there, so a reader of the file can tell them apart.
        if (change.kind != Kind::Deleted)
            entry.insert(QStringLiteral("values"), storable(change.values).value_or(QVariantMap()));
        changes.append(entry);
    }
    return {
        {QStringLiteral("library"), libraryPath},
        {QStringLiteral("date"), date},
        {QStringLiteral("changes"), changes},
    };
}

bool LibraryUnsavedChanges::writeToFile(const QString& path, const QString& libraryPath, Error* error) const
{
    // No date is passed on, so the file records the moment of writing, which may be slightly later
    // than the time in its name.
    return PropertyList::writeFile(path, propertyList(libraryPath), PropertyList::Format::Xml, error);
}

QString LibraryUnsavedChanges::recoveryFilePath(const QString& libraryFolder, const QDateTime& now)
{
    // The time is written with hyphens because a colon is not allowed in file names on every
    // platform: 14:07:09 becomes 14-07-09. Two calls within the same second give the same path.
    return QDir(libraryFolder)
        .filePath(
            QULocalizedString("Unsaved Changes %1.plist").arg(now.toString(QStringLiteral("yyyy-MM-dd HH-mm-ss"))));
}

bool LibraryUnsavedChanges::applyTo(LibraryServices* services, Error* error) const
{
    QULibraryManagedObjectContext* context = services ? services->libraryManagedObjectContext() : nullptr;
    // Gives every failure the same headline and its own reason, and returns false so that callers
    // can return its result directly. A null `error` is allowed.
    auto fail = [error](const QString& reason) {
        if (error)
            *error = Error::make(Error::CocoaErrorDomain, Error::FileWriteUnknownError,
                                 QULocalizedString("Your latest changes could not be put into the library."), reason);
        return false;
    };
    if (!context || !context->persistentStoreCoordinator())
        return fail(QULocalizedString("The library is not open."));
    const ManagedObjectModel* model = context->persistentStoreCoordinator()->managedObjectModel();
    // Twice: new objects that point at each other find their partners only
    // once all of them exist.
    for (int pass = 0; pass < 2; ++pass) {
        for (const Change& change : changes_) {
            const EntityDescription* entity = model->entityNamed(change.entityName);
            // Checked before the kind of change is looked at, so even a deletion fails when the
            // model lacks its entity. On a failure here or below nothing is saved, but records
            // already applied stay in the context.
            if (!entity)
                return fail(QULocalizedString("The library has no objects of the kind “%1”.").arg(change.entityName));
            if (change.kind == Kind::Deleted) {
                // One pass is enough for a deletion, as no partner has to be found. An object that
                // is already absent counts as deleted and is no failure.
                if (pass == 0) {
                    if (QUAbstractManagedObject* object =
                            context->managedObjectWithUUIDString(change.uuidString, entity))
                        object->userRequestsDelete();
                }
                continue;
            }
            if (!QUAbstractManagedObject::insertManagedObjectWithAttributeDictionary(entity, change.values, services))
                return fail(QULocalizedString("The object %1 could not be made again.").arg(change.uuidString));
        }
    }
    // Written once the last change is in, as one save whose failure comes
    // back here rather than to an alert.
    context->processPendingChanges();
    // The save's own error is not handed on as it is: its failure reason, or its description when
    // there is none, becomes the reason under the common headline.
    Error saveError;
    if (!context->save(&saveError))
        return fail(saveError.localizedFailureReason().isEmpty() ? saveError.localizedDescription()
                                                                 : saveError.localizedFailureReason());
    return true;
}
