/*
 * Fills an item's block of a web page in two steps: the two catalogue links are built from the
 * item's values and put in as escaped text, then the result goes through the general item pass for
 * the remaining placeholders. The links must come first, while their placeholders still stand in
 * the text as written.
 */
#include "QUHTMLTemplateExtensions.h"

#include "CatalogueStores.h"
#include "KeyValueCoding.h"
#include "QUTemplateExtensions.h"
#include "QUTemplateExtensionsPrivate.h"

namespace {

QString linkText(const QString& url)
{
    // toHtmlEscaped() leaves the single quote alone, which would end an attribute written in
    // single quotes. It has to run before the replacement, or the "&" of "&#39;" would itself be
    // escaped: "a&b'c$d" becomes "a&amp;b&#39;c%24d".
    QString escaped = url.toHtmlEscaped();
    escaped.replace(QLatin1Char('\''), QLatin1String("&#39;"));
    escaped.replace(QLatin1Char('$'), QLatin1String("%24"));
    return escaped;
}

QString valueText(const KeyValueCoding& medium, const QString& key)
{
    return QUTemplateExtensionsPrivate::textOfValue(medium.valueForKey(key));
}

}  // namespace

namespace QUHTMLTemplateExtensions {

QString stringByFillingInHTMLTemplateForMedium(const QString& text, const KeyValueCoding& medium,
                                               QUTemplateImageFolder* imageFolder, int imagePathDepth)
{
    QString filled = text;
    // The longer name first: "$amazonURL" is no prefix of it, but a
    // template's own order must not matter.
    if (filled.contains(QUHTMLTemplateAmazonAuthorURL)) {
        // The values are read only when the placeholder occurs. Without creators the URL is empty,
        // and the placeholder is replaced by nothing rather than left in the page.
        const QString creators = valueText(medium, QUTemplateExtensions::CreatorsCompositeStringName);
        const QString url = creators.isEmpty() ? QString()
                                               : CatalogueStores::urlToViewMediaInMediumTypeOnAmazonWithCreator(
                                                     valueText(medium, QStringLiteral("type")), creators,
                                                     valueText(medium, QStringLiteral("countryCode")));
        filled.replace(QUHTMLTemplateAmazonAuthorURL, linkText(url));
    }
    if (filled.contains(QUHTMLTemplateAmazonTitleURL)) {
        const QString asin = valueText(medium, QStringLiteral("asin"));
        const QString url = asin.isEmpty() ? QString()
                                           : CatalogueStores::urlToViewMediumOnAmazonWithASIN(
                                                 asin, valueText(medium, QStringLiteral("countryCode")));
        filled.replace(QUHTMLTemplateAmazonTitleURL, linkText(url));
    }
    return QUTemplateExtensions::stringByFillingInPropertyVariablesFromMedium(filled, medium, imageFolder,
                                                                              imagePathDepth, false);
}

}  // namespace QUHTMLTemplateExtensions
