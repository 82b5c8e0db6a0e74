/*
 * Keeps the list of fields a user may export and the choice made from it, and fixes keys and
 * header names when an export starts. The ticks live in availableFields_, the remembered choice in
 * selectedFields_. updateSelectedFields() carries the ticks into the choice and the preferences;
 * updateAvailableFields() rebuilds the list and sets its ticks from the choice. So the ticks must
 * be taken over before a rebuild, or changes made through setFieldSelected() are lost.
 */
#include "QUSelectedFieldExporter.h"

#include "BKExtensions.h"
#include "EntityDescription.h"
#include "LibraryServices.h"
#include "ManagedObject.h"
#include "ManagedObjectModel.h"
#include "PersistentStoreCoordinator.h"
#include "QUAbstractAmazonAttributesHolderManagedObject.h"
#include "QULibraryManagedObjectContext.h"
#include "QUMedia.h"
#include "QUMediumKeyPathHolder.h"
#include "UserDefaults.h"

#include <QVariantMap>

#include <algorithm>

QUSelectedFieldExporter::QUSelectedFieldExporter(LibraryServices* libraryDocument,
                                                 const QString& selectedFieldsPreferenceName, QObject* parent)
    : QUExporter(libraryDocument, parent), selectedFieldsPreferenceName_(selectedFieldsPreferenceName)
{
    if (!selectedFieldsPreferenceName_.isEmpty()) {
        UserDefaults& defaults = UserDefaults::standard();
        // A user who has never chosen fields exports the ones that name an
        // item, not a file of empty lines.
        if (!defaults.registeredDefaults().contains(selectedFieldsPreferenceName_))
            defaults.registerDefaults({{selectedFieldsPreferenceName_, defaultSelectedFields()}});
        // Loaded before updateAvailableFields() runs, which sets the ticks from it. With an empty
        // preference name the choice starts empty and is held in memory only.
        selectedFields_ = defaults.stringArrayForKey(selectedFieldsPreferenceName_);
    }
    updateAvailableFields();
    UserDefaults::standard().observe(QUExportInputSourcePreferenceName, this, [this] {
        // metaObject() is virtual, so the name compared is that of the concrete exporter; one that
        // is not selected ignores the change.
        if (UserDefaults::standard().stringForKey(QUExportSelectedExporterPreferenceName)
            == QString::fromLatin1(metaObject()->className())) {
            updateSelectedFields();
            updateAvailableFields();
        }
    });
}

QStringList QUSelectedFieldExporter::defaultSelectedFields()
{
    return {QStringLiteral("type"), QStringLiteral("title"), QStringLiteral("creatorsCompositeString"),
            QStringLiteral("publishDate")};
}

QString QUSelectedFieldExporter::humanReadableNameForKey(const QString& key)
{
    return BKExtensions::iCapitalizedString(QUMediumKeyPathHolder::humanReadableNameForKey(key));
}

void QUSelectedFieldExporter::updateAvailableFields()
{
    // Every item is of the item entity, so the types at hand are that
    // entity whenever there are items; the list is built from the model.
    QSet<const EntityDescription*> entities;
    QULibraryManagedObjectContext* context =
        libraryDocument() ? libraryDocument()->libraryManagedObjectContext() : nullptr;
    if (context) {
        const QList<ManagedObjectID> ids = mediaToExport();
        for (const ManagedObjectID& id : ids)
            entities.insert(id.entity());
        // A scope without items (nothing selected) still offers the item's
        // fields: the user's choice is kept, and the file has its header.
        if (entities.isEmpty() && context->persistentStoreCoordinator()) {
            if (const EntityDescription* item =
                    context->persistentStoreCoordinator()->managedObjectModel()->entityNamed(QUMediumEntityName))
                entities.insert(item);
        }
    }
    // The same entities have the same fields: returning early keeps ticks not yet taken over and
    // emits no signal. An empty list is rebuilt every time.
    if (entities == availableEntities_ && !availableFields_.isEmpty())
        return;
    availableEntities_ = entities;
    // A set, because several entities can share an attribute name and the field is offered once.
    QSet<QString> keys;
    for (const EntityDescription* entity : std::as_const(entities)) {
        for (const AttributeDescription* attribute : entity->attributes()) {
            if (attribute->userInfo().contains(QUUserInfoExportableAttributeKey))
                keys.insert(attribute->name());
        }
    }
    QStringList sorted(keys.begin(), keys.end());
    // QSet has no dependable order. The sorted order also carries over to exportKeys_, since
    // updateSelectedFields() walks this list: the defaults come out as creatorsCompositeString,
    // publishDate, title, type if all four are offered.
    std::sort(sorted.begin(), sorted.end());
    availableFields_.clear();
    for (const QString& key : std::as_const(sorted)) {
        availableFields_.append(QVariantMap{{QUExporterFieldNameKey, humanReadableNameForKey(key)},
                                            {QUExporterFieldKeyKey, key},
                                            {QUExporterFieldIsSelectedFieldKey, selectedFields_.contains(key)}});
    }
    emit availableFieldsChanged();
}

// Changes only the tick; selectedFields_ follows at the next updateSelectedFields(). An unknown
// key changes nothing.
void QUSelectedFieldExporter::setFieldSelected(const QString& key, bool selected)
{
    for (QVariant& field : availableFields_) {
        QVariantMap map = field.toMap();
        if (map.value(QUExporterFieldKeyKey).toString() == key) {
            map.insert(QUExporterFieldIsSelectedFieldKey, selected);
            // toMap() returned a copy, so the changed map has to be stored back.
            field = map;
        }
    }
}

// Leaves the ticks in availableFields_ as they are; a later updateSelectedFields() replaces this
// choice with whatever is ticked then.
void QUSelectedFieldExporter::setSelectedFields(const QStringList& keys)
{
    selectedFields_ = keys;
    if (!selectedFieldsPreferenceName_.isEmpty())
        UserDefaults::standard().setValue(selectedFieldsPreferenceName_, keys);
    emit selectedFieldsChanged();
}

// A remembered key that is not on offer has no tick, so it drops out of the choice here.
void QUSelectedFieldExporter::updateSelectedFields()
{
    QStringList keys;
    for (const QVariant& field : std::as_const(availableFields_)) {
        const QVariantMap map = field.toMap();
        if (map.value(QUExporterFieldIsSelectedFieldKey).toBool())
            keys.append(map.value(QUExporterFieldKeyKey).toString());
    }
    setSelectedFields(keys);
}

void QUSelectedFieldExporter::prepareExport()
{
    QUExporter::prepareExport();
    updateSelectedFields();
    // A copy, so later changes to the choice do not reach a running export. exportNames_ is built
    // from it and matches it index by index.
    exportKeys_ = selectedFields_;
    exportNames_.clear();
    for (const QString& key : std::as_const(exportKeys_))
        exportNames_.append(humanReadableNameForKey(key));
}
