/*
 * Reads and writes publishing choices as metadata of a library context. The typed getters and
 * setters all go through documentValueForKey() and setDocumentValue(), so the handling of a
 * missing context, the comparison with the stored value and the change signal are in one place.
 * Getters check the stored type and fall back to a default.
 */
#include "PublishingSettings.h"

#include "QUAbstractManagedObject.h"
#include "QULibraryManagedObjectContext.h"
#include "QUShelf.h"
#include "VariantValues.h"

#include <QStandardPaths>

namespace {

// Missing, null, an empty text or an empty collection.
bool isEmptyPublishingSetting(const QVariant& value)
{
    if (VariantValues::isNil(value))
        return true;
    if (value.typeId() == QMetaType::QString)
        return value.toString().isEmpty();
    if (value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QStringList)
        return value.toList().isEmpty();
    if (value.typeId() == QMetaType::QVariantMap)
        return value.toMap().isEmpty();
    // A value of another type counts as set, even false or 0.
    return false;
}

}  // namespace

PublishingSettings::PublishingSettings(QULibraryManagedObjectContext* context, QObject* parent)
    : QObject(parent), context_(context)
{
}

QVariant PublishingSettings::documentValueForKey(const QString& key) const
{
    return context_ ? context_->objectForMetadataKey(key) : QVariant();
}

void PublishingSettings::setDocumentValue(const QVariant& value, const QString& key)
{
    if (!context_)
        return;
    const QVariant stored = documentValueForKey(key);
    const bool bothNil = VariantValues::isNil(value) && VariantValues::isNil(stored);
    // Two nil values count as equal, whatever kind of nil each is, while nil against a real value
    // is a change. Without this check, setting the same value again would write to the store and
    // announce a change.
    if (bothNil || (!VariantValues::isNil(value) && !VariantValues::isNil(stored) && value == stored))
        return;
    context_->setObjectForMetadataKey(value, key);
    // Sent after the store has the value, so that a slot reading the setting gets the new one.
    emit valueChanged(key);
}

QString PublishingSettings::stringValueForKey(const QString& key) const
{
    const QVariant value = documentValueForKey(key);
    // Other types are not converted: a stored number 5 gives an empty text, not "5".
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

QString PublishingSettings::publisherIdentifier() const
{
    return stringValueForKey(publisherIdentifierAttributeKey);
}

void PublishingSettings::setPublisherIdentifier(const QString& identifier)
{
    setDocumentValue(identifier.isEmpty() ? QVariant() : QVariant(identifier), publisherIdentifierAttributeKey);
}

bool PublishingSettings::publishEverything() const
{
    const QVariant value = documentValueForKey(PublishEverythingKey);
    // Nil is checked first, as toBool() would make a missing setting false.
    return VariantValues::isNil(value) ? true : value.toBool();
}

void PublishingSettings::setPublishEverything(bool everything)
{
    setDocumentValue(everything, PublishEverythingKey);
}

QStringList PublishingSettings::publishShelfObjectIDStrings() const
{
    QStringList strings;
    for (const QVariant& entry : documentValueForKey(PublishShelfObjectIDStringsKey).toList()) {
        // Entries that are empty or no text are skipped, the rest keep their order.
        if (entry.typeId() == QMetaType::QString && !entry.toString().isEmpty())
            strings.append(entry.toString());
    }
    return strings;
}

QList<QUShelf*> PublishingSettings::storedShelvesToPublish() const
{
    QList<QUShelf*> shelves;
    if (!context_)
        return shelves;
    for (const QString& string : publishShelfObjectIDStrings()) {
        auto* shelf = QUAbstractManagedObject::managedObjectWithObjectIDString<QUShelf>(string, context_);
        // Shelves that are gone are left out of the answer only; the stored list is not changed.
        if (shelf && !shelf->isDeleted())
            shelves.append(shelf);
    }
    return shelves;
}

void PublishingSettings::setShelvesToPublish(const QList<QUShelf*>& shelves)
{
    // As a plain list, which is how the store gives it back.
    QVariantList strings;
    for (const QUShelf* shelf : shelves) {
        if (shelf)
            strings.append(shelf->objectIDString());
    }
    // No shelves are stored as an empty list, not as nil, so the key is not removed.
    setDocumentValue(strings, PublishShelfObjectIDStringsKey);
}

QString PublishingSettings::publishingDirectory() const
{
    const QVariant stored = documentValueForKey(QUPublishingDirectoryAttributeKey);
    // A stored value that is no text also leads to the Desktop.
    if (!isEmptyPublishingSetting(stored) && stored.typeId() == QMetaType::QString)
        return stored.toString();
    return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
}

void PublishingSettings::setPublishingDirectory(const QString& path)
{
    // An empty path removes the key, after which publishingDirectory() answers the Desktop again.
    setDocumentValue(path.isEmpty() ? QVariant() : QVariant(path), QUPublishingDirectoryAttributeKey);
}
