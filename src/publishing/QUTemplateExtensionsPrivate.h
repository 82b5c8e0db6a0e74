#pragma once

#include <QString>
#include <QVariant>

#include <optional>

class KeyValueCoding;
class QUTemplateImageFolder;

// The parts of the placeholder language that QUTemplateExtensions builds
// its passes from; apart for the tests that look at each on its own.
namespace QUTemplateExtensionsPrivate {

// The value of a computed page name, or nothing when the name is not one.
std::optional<QString> stringForSpeciallyHandledPagePropertyName(const QString& name,
                                                                 QUTemplateImageFolder* imageFolder,
                                                                 int imagePathDepth);
// The value of a computed item name (ratings, creators, covers), or nothing
// when the name is not one. Not yet escaped.
std::optional<QString> stringForSpeciallyHandledPropertyName(const QString& name, const KeyValueCoding& medium,
                                                             QUTemplateImageFolder* imageFolder, int imagePathDepth);

// A rating as text stars (printing): filled stars for the rating rounded,
// empty ones up to the maximum. Empty for no rating.
QString stringForPrintRating(double rating, double maximumRating);
// A rating as star pictures of the site's image folder: whole stars, a half
// star for any fraction, empty stars up to the maximum. Empty for no rating.
QString stringForImageRating(double rating, double maximumRating, const QUTemplateImageFolder& imageFolder,
                             int imagePathDepth);

// The side in pixels a picture name asks for: the number left when letters
// are trimmed from both ends ("coverImage120" is 120); 60 for none or 0.
int imageSizeForName(const QString& name);
// "../" for each folder level, then the image folder's name, then the file.
QString relativeImagePath(const QUTemplateImageFolder& imageFolder, int imagePathDepth, const QString& fileName);
// The text a value prints as: plain text for styled text, numbers as
// decimals, dates as pages show them, lists one per line.
QString textOfValue(const QVariant& value);
// An item's value made safe for markup (or for a CDATA section).
QString escapedItemValue(const QString& value, bool useCDATAWrappers);
// `name` reduced to characters that are safe in a file name; `fallback`
// when nothing is left.
QString safeFileBaseName(const QString& name, const QString& fallback);

}  // namespace QUTemplateExtensionsPrivate
