#pragma once

#include "QUTemplatePageValues.h"

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>

class KeyValueCoding;
class QUTemplateImageFolder;

// The placeholder language of templates: web pages, printed pages and the
// web editor's item blocks are template text in which "$name" stands for a
// value. A placeholder is a "$", one or more lower-case ASCII letters, then
// any letters, digits and "_"; a "$" before anything else stays as written.
//
// Two passes fill a text: the item pass with the values of one library item
// (escaped for markup), and the page pass with the values of one page
// (markup made by the system, and text escaped by pageReplacementDictionary).
// A value is never scanned again, and an item's values carry no "$" that a
// later page pass could take for a placeholder.
namespace QUTemplateExtensions {

// The names of the page dictionary.
inline const QString QUTemplateShelfAttributeName = QStringLiteral("shelfName");
inline const QString QUTemplateTotalItemsAttributeName = QStringLiteral("totalItems");
inline const QString QUTemplatePublishDateAttributeName = QStringLiteral("publishDate");
inline const QString QUTemplateFullNameAttributeName = QStringLiteral("fullName");
inline const QString QUTemplateTotalPageCountAttributeName = QStringLiteral("totalPages");
inline const QString QUTemplateCurrentPageNumberAttributeName = QStringLiteral("currentPage");
inline const QString QUTemplatePageNavigationAttributeName = QStringLiteral("pageNavigation");
inline const QString QUTemplateShelfNavigationAttributeName = QStringLiteral("shelfNavigation");
inline const QString QUTemplateShelfNavigationPopupAttributeName = QStringLiteral("shelfNavigationPopup");
// Computed page names: a name containing one of these (in any case).
inline const QString QUTemplateAddressBookImagePropertyName = QStringLiteral("addressBookImage");
inline const QString QUTemplateLibrarySearchStringPropertyName = QStringLiteral("librarySearchString");

// The item names rendered as stars, never escaped.
inline const QString RatingName = QStringLiteral("rating");
inline const QString NetRatingName = QStringLiteral("netRating");
inline const QString RatingOrNetRatingName = QStringLiteral("ratingOrNetRating");
// Computed item names: a name containing one of these (in any case).
inline const QString CreatorsCompositeStringName = QStringLiteral("creatorsCompositeString");
inline const QString CoverImageName = QStringLiteral("coverImage");
// Ratings are out of this many stars.
inline constexpr int MaximumRating = 5;
// The side of a picture whose placeholder names no size.
inline constexpr int DefaultImageSize = 60;

// The page pass: each placeholder becomes its page value; a name that is no
// page value is written back as it stood, for a later item pass. With an
// image folder, pictures go into it and are named relative to a page
// `imagePathDepth` folders below the site's root; without one (printing)
// they go into this run's private folder and are named by file URL.
QString stringByFillingInWithPageReplacementDictionary(const QString& text, const QVariantMap& dictionary,
                                                       QUTemplateImageFolder* imageFolder, int imagePathDepth);
QString stringByFillingInWithPageReplacementDictionary(const QString& text, const QVariantMap& dictionary);

// The item pass: each placeholder becomes the item's value for that key
// (the empty text when it has none), escaped for markup. With CDATA
// wrappers every value goes inside "<![CDATA[" and "]]>" unescaped (line
// breaks still become "<br />").
QString stringByFillingInPropertyVariablesFromMedium(const QString& text, const KeyValueCoding& medium,
                                                     QUTemplateImageFolder* imageFolder, int imagePathDepth,
                                                     bool useCDATAWrappers);
QString stringByFillingInPropertyVariablesFromMedium(const QString& text, const KeyValueCoding& medium,
                                                     bool useCDATAWrappers);

// The page dictionary of one web page. Shelf and owner names are text and
// are escaped here; the three navigations are markup and go in as given.
QVariantMap pageReplacementDictionary(const QUTemplatePageValues& values);

// `text` made safe to stand in markup, in element content and in quoted
// attributes: the markup characters escaped, control characters dropped,
// and "$" written as a character reference so no later pass reads it as
// a placeholder.
QString escapedMarkupText(const QString& text);

// The date as pages show it: abbreviated month, day padded with a blank to
// two characters, four-digit year ("Jun  1, 2008").
QString publishDateString(const QDate& date);

// The library's search phrase that published pages carry so that friends
// can find them. Whoever knows it (the friend finder) sets the source; the
// phrase is empty until then.
void setLibrarySearchStringSource(std::function<QString()> source);

}  // namespace QUTemplateExtensions
