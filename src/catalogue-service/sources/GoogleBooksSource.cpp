/*
 * Asks Google Books for volumes by ISBN or by words and turns them into products with import
 * fields. lookUp() and search() both send their query through ask(), let SourceAnswer::forReply()
 * settle a reply that is not Ok, and leave the body to parseVolumesReply(). The EAN-13 given to
 * that parser switches between the two uses: with one, it returns at most one product, marked
 * complete; with an empty one, it returns each usable volume, marked incomplete.
 */
#include "GoogleBooksSource.h"

#include "ScannedCode.h"

#include <QLocale>

namespace catalogue {

namespace {

namespace F = SourceFields;

// The EAN-13 among a volume's industry identifiers.
QString volumeEan(const QJsonObject& info)
{
    // Holds the EAN-13 form of the last valid identifier that is not typed ISBN_13, such as
    // 9780306406157 for 0306406152. It is used only when the loop meets no valid ISBN_13, which
    // returns at once.
    QString fromIsbn10;
    for (const QJsonValue& value : info.value(QStringLiteral("industryIdentifiers")).toArray()) {
        const QJsonObject identifier = value.toObject();
        const ScannedCode code = ScannedCode::parse(identifier.value(QStringLiteral("identifier")).toString());
        // Identifiers that are no valid code, or have no EAN-13 form, are passed over.
        if (!code.isValid() || code.ean13().isEmpty())
            continue;
        if (identifier.value(QStringLiteral("type")).toString() == QLatin1String("ISBN_13"))
            return code.ean13();
        fromIsbn10 = code.ean13();
    }
    return fromIsbn10;
}

std::optional<SourceProduct> productOfVolume(const QJsonObject& volume, QString ean13, bool complete)
{
    const QJsonObject info = volume.value(QStringLiteral("volumeInfo")).toObject();
    const QString title = F::cleaned(info.value(QStringLiteral("title")).toString());
    // In a lookup the number asked for wins over the volume's own identifiers; those are read only
    // for search results.
    if (ean13.isEmpty())
        ean13 = volumeEan(info);
    // A volume without a title or an EAN-13 gives no product, and the caller skips it.
    if (title.isEmpty() || ean13.isEmpty())
        return std::nullopt;
    const QString id = volume.value(QStringLiteral("id")).toString();
    // The EAN stands in for a missing id, so sourceId is not empty. That id also feeds the hashed
    // catalogue number of books that have no ISBN-10.
    SourceProduct product =
        F::newProduct(QStringLiteral("googlebooks"), id.isEmpty() ? ean13 : id, ean13, QStringLiteral("Book"),
                      F::titleWithSubtitle(title, info.value(QStringLiteral("subtitle")).toString()));
    product.complete = complete;
    QJsonObject& f = product.fields;
    // Inserted even without authors, then as an empty array; the optional fields below are left
    // out when empty.
    f.insert(QStringLiteral("creators"),
             F::creators(F::strings(info.value(QStringLiteral("authors"))), QStringLiteral("Author")));
    if (const QString publisher = F::cleaned(info.value(QStringLiteral("publisher")).toString()); !publisher.isEmpty())
        f.insert(QStringLiteral("publisher"), publisher);
    if (const QString date = F::date(info.value(QStringLiteral("publishedDate")).toString()); !date.isEmpty())
        f.insert(QStringLiteral("publicationDate"), date);
    // toInt() gives 0 for a number that is not whole, so such a count is dropped together with 0.
    if (const QJsonValue pages = info.value(QStringLiteral("pageCount")); pages.isDouble() && pages.toInt() > 0)
        f.insert(QStringLiteral("pages"), pages.toInt());
    QJsonArray genres;
    for (const QString& category : F::strings(info.value(QStringLiteral("categories")))) {
        if (!F::cleaned(category).isEmpty())
            genres.append(F::cleaned(category));
    }
    if (!genres.isEmpty())
        f.insert(QStringLiteral("genres"), genres);
    if (const QString language = info.value(QStringLiteral("language")).toString(); !language.isEmpty()) {
        // Turns a code into an English name, "en" into "English". QLocale falls back to the C
        // locale for a code it does not know, and that result is left out below.
        const QString name = QLocale::languageToString(QLocale(language).language());
        if (!name.isEmpty() && QLocale(language).language() != QLocale::C)
            f.insert(QStringLiteral("languages"), QJsonArray{name});
    }
    if (const QString description = F::cleaned(info.value(QStringLiteral("description")).toString());
        !description.isEmpty())
        f.insert(QStringLiteral("editorialReviews"),
                 QJsonArray{QJsonObject{{QStringLiteral("source"), QStringLiteral("Product Description")},
                                        {QStringLiteral("content"), description}}});
    // Prices of printed books only: an e-book's price is not this product's.
    const QJsonObject sale = volume.value(QStringLiteral("saleInfo")).toObject();
    // The default of true treats a volume without the flag as an e-book, so its price is not
    // taken.
    if (!sale.value(QStringLiteral("isEbook")).toBool(true)) {
        const QJsonObject list = sale.value(QStringLiteral("listPrice")).toObject();
        // A price in a currency we cannot name is left out; the book stays.
        if (list.value(QStringLiteral("amount")).isDouble() && list.value(QStringLiteral("amount")).toDouble() > 0) {
            // money() would accept an amount of 0, which is why the test above asks for more than
            // zero.
            if (const std::optional<QJsonObject> price =
                    F::money(list.value(QStringLiteral("amount")).toDouble(),
                             list.value(QStringLiteral("currencyCode")).toString()))
                f.insert(QStringLiteral("listPrice"), *price);
        }
    }
    // The canonical link is preferred. pageAddress() returns empty for an unusable address as well
    // as a missing one, so both lead to the second link.
    QString page = F::pageAddress(info.value(QStringLiteral("canonicalVolumeLink")).toString());
    if (page.isEmpty())
        page = F::pageAddress(info.value(QStringLiteral("infoLink")).toString());
    if (!page.isEmpty())
        f.insert(QStringLiteral("pageURL"), page);
    const QJsonObject images = info.value(QStringLiteral("imageLinks")).toObject();
    // The larger picture comes first, the small one only when that address is missing or unusable.
    // With neither, the cover stays empty, which means none.
    product.coverUrl = F::webAddress(images.value(QStringLiteral("thumbnail")).toString());
    if (product.coverUrl.isEmpty())
        product.coverUrl = F::webAddress(images.value(QStringLiteral("smallThumbnail")).toString());
    return product;
}

}  // namespace

GoogleBooksSource::GoogleBooksSource(SourceHttp http, QString key) : http_(std::move(http)), key_(std::move(key)) { }

bool GoogleBooksSource::searchesIndex(const QString& searchIndex) const
{
    return searchIndex == QLatin1String("Books") || searchIndex == QLatin1String("Blended");
}

ParsedReply GoogleBooksSource::parseVolumesReply(const QByteArray& reply, const QString& ean13)
{
    QString problem;
    const std::optional<QJsonObject> root = F::jsonObject(reply, &problem);
    if (!root)
        return ParsedReply::unreadable(problem);
    const QJsonValue total = root->value(QStringLiteral("totalItems"));
    // The count tells an empty result from JSON of another kind: "totalItems" 0 without "items" is
    // a readable reply with no products, and so ends as NotFound, not Failed.
    if (!total.isDouble())
        return ParsedReply::unreadable(QStringLiteral("the reply has no \"totalItems\""));
    QList<SourceProduct> products;
    for (const QJsonValue& value : root->value(QStringLiteral("items")).toArray()) {
        // Because unusable volumes are skipped, a lookup takes the first volume that yields a
        // product, which need not be the first in the reply.
        if (std::optional<SourceProduct> product = productOfVolume(value.toObject(), ean13, !ean13.isEmpty()))
            products.append(*product);
        // A lookup's first volume is the book; the rest are other editions.
        if (!ean13.isEmpty() && !products.isEmpty())
            break;
    }
    return ParsedReply::of(products);
}

// `query` goes into the path as it is, so the caller must escape it: search() does so with the
// words, while lookUp() adds only the EAN-13 to a fixed prefix.
SourceReply GoogleBooksSource::ask(const QString& query) const
{
    QString path = QStringLiteral("/volumes?q=") + query;
    if (!key_.isEmpty())
        path += QStringLiteral("&key=") + SourceHttp::escaped(key_);
    return http_.get(path);
}

SourceAnswer GoogleBooksSource::lookUp(const ScannedCode& code)
{
    // Asks with the EAN-13 form even when an ISBN-10 was given, and passes the same number to the
    // parser, so the product carries the identifiers of the code looked up.
    const SourceReply reply = ask(QStringLiteral("isbn:") + code.ean13());
    if (std::optional<SourceAnswer> answer = SourceAnswer::forReply(reply))
        return *answer;
    return parseVolumesReply(reply.body, code.ean13()).answer(name());
}

// The search index is left unnamed because the query does not depend on it; searchesIndex() tells
// which ones this source takes.
SourceAnswer GoogleBooksSource::search(const QString& words, const QString&)
{
    const SourceReply reply = ask(SourceHttp::escaped(words));
    if (std::optional<SourceAnswer> answer = SourceAnswer::forReply(reply))
        return *answer;
    // The empty EAN makes each volume supply its own number from its identifiers.
    return parseVolumesReply(reply.body, {}).answer(name());
}

}  // namespace catalogue
