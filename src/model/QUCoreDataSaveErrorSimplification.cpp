/*
 * Turns a save error into text, recursing through an error that bundles several and formatting a
 * single one with its object, table and key when it names an object.
 */
#include "QUCoreDataSaveErrorSimplification.h"

#include "Error.h"
#include "ManagedObjectContext.h"

#include <QUrl>

namespace QUCoreDataSaveErrorSimplification {

namespace {

// The entity named in an object identifier's URI
// ("x-quindle-store://<store>/<Entity>/p<key>").
QString entityNameOfObjectURI(const QString& uri)
{
    const QStringList parts = QUrl(uri).path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return parts.size() == 2 ? parts.first() : QString();
}

}  // namespace

QString libraryCoreDataValidationSimplifiedDescription(const Error& error)
{
    if (error.code() == ManagedObjectContext::ValidationMultipleErrorsError) {
        QString result;
        // Each detail ends with a newline, and one that is itself a bundle is expanded in place. A
        // detail that is not an Error leaves an empty line.
        for (const QVariant& detailed : error.userInfo().value(ManagedObjectContext::DetailedErrorsKey).toList()) {
            if (detailed.canConvert<Error>())
                result += libraryCoreDataValidationSimplifiedDescription(detailed.value<Error>());
            result += QLatin1Char('\n');
        }
        return result;
    }
    const QVariantMap& info = error.userInfo();
    if (info.contains(ManagedObjectContext::ValidationObjectErrorKey)) {
        const QString object = info.value(ManagedObjectContext::ValidationObjectErrorKey).toString();
        return QStringLiteral(
                   "Object [%1] from table \u201c%2\u201d has problem \u201c%3 (%4)\u201d with key \u201c%5\u201d")
            .arg(object, entityNameOfObjectURI(object), error.localizedDescription())
            .arg(error.code())
            .arg(info.value(ManagedObjectContext::ValidationKeyErrorKey).toString());
    }
    // Without an object to name, the text is just description and code, as in "Disk full (5)".
    return QStringLiteral("%1 (%2)").arg(error.localizedDescription()).arg(error.code());
}

}  // namespace QUCoreDataSaveErrorSimplification
