#pragma once

#include <QString>

class KeyValueCoding;
class QUTemplateImageFolder;

// The item pass of web pages: the catalogue links first, then the values.
namespace QUHTMLTemplateExtensions {

// Replaced before the item pass, wherever they stand: the item's page in
// the online catalogue (by its catalogue number), and a search there for
// its creators. Empty when the item has no number or no creators.
inline const QString QUHTMLTemplateAmazonTitleURL = QStringLiteral("$amazonURL");
inline const QString QUHTMLTemplateAmazonAuthorURL = QStringLiteral("$amazonAuthorURL");

// `text` with the two links and then every item placeholder filled (no
// CDATA wrappers). Links are escaped for attributes, and a "$" in one is
// written "%24" so that the item pass finds no placeholder inside it.
QString stringByFillingInHTMLTemplateForMedium(const QString& text, const KeyValueCoding& medium,
                                               QUTemplateImageFolder* imageFolder, int imagePathDepth);

}  // namespace QUHTMLTemplateExtensions
