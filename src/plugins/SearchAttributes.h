#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <optional>

class QUMedia;

// The desktop-search attributes of one library item: the standard names
// filled from the item's key paths, the importer's own names
// ("com_brightkettle_" and any key path of the item), keywords made from
// the item's type and flags, and prices read from their text.
namespace SearchAttributes {

inline const QString OwnAttributePrefix = QStringLiteral("com_brightkettle_");

// The names to fill for a content type (the MIME type of the item's
// metadata file), in the order the importer's schema lists them; empty for
// a type it does not know.
QStringList attributeNamesForContentType(const QString& contentType);
// Every content type the schema describes.
QStringList contentTypes();

// The item key path behind an attribute name; empty for a name that is
// neither a standard one of the map nor one of the importer's own.
QString keyPathForAttributeName(const QString& name);

// The attributes for the names the schema lists for `contentType`.
QVariantMap attributesForMedium(const QUMedia& medium, const QString& contentType);
// The attributes for the given names, in the same way.
QVariantMap attributesForMediumAndNames(const QUMedia& medium, const QStringList& names);

// The item's value for a key path, the derived values below included; an
// object or list of objects (a relationship) gives nothing.
QVariant valueForKeyPath(const QUMedia& medium, const QString& keyPath);

// Derived values, computed on demand.
QStringList keywords(const QUMedia& medium);  // sorted
QString displayName(const QUMedia& medium);
QString truncatedPlainTextDescription(const QUMedia& medium);  // empty for none
QString loanBorrowerName(const QUMedia& medium);

// A price's number: leading characters up to the first digit are dropped,
// then the number is read with its grouping separators removed ("$1,299.99"
// is 1299.99; "12,50 €" is 12.5). Text without a digit is 0.
double priceValue(const QString& text);

// The attributes as JSON: lists as arrays, dates as ISO 8601 text.
QJsonObject toJson(const QVariantMap& attributes);

}  // namespace SearchAttributes
