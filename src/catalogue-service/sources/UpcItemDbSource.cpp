/*
 * Looks up barcodes and words at UPCitemdb and turns the items of its JSON replies into products.
 * lookUp and search each send their request through ask, which adds the key if there is one, and
 * return early if forReply can already settle the answer. Otherwise parseItemsReply reads the body
 * and productOfItem converts each item. The EAN-13 passed along tells the two apart: a look-up
 * gives its number, a search gives none and each item must bring its own.
 */
#include "UpcItemDbSource.h"

#include "ProductDatabase.h"
#include "ScannedCode.h"

namespace catalogue {

namespace {

namespace F = SourceFields;

// Gives nullopt for an item without a title, a product group or a number, none of which can be
// made up. Everything else is optional and is left out of the fields when empty.
std::optional<SourceProduct> productOfItem(const QJsonObject& item, QString ean13)
{
    const QString title = F::cleaned(item.value(QStringLiteral("title")).toString());
    const QString group = F::productGroupForProductCategory(item.value(QStringLiteral("category")).toString());
    // A number that was looked up is kept whatever the item says, so that the product is stored
    // under the number that was asked for. Otherwise the item's "ean" is used, if it parses as a
    // valid code.
    if (ean13.isEmpty()) {
        const ScannedCode code = ScannedCode::parse(item.value(QStringLiteral("ean")).toString());
        if (code.isValid())
            ean13 = code.ean13();
    }
    if (title.isEmpty() || group.isEmpty() || ean13.isEmpty())
        return std::nullopt;
    SourceProduct product = F::newProduct(QStringLiteral("upcitemdb"), ean13, ean13, group, title);
    // A reference into `product`, so the inserts below change the product that is returned.
    QJsonObject& f = product.fields;
    if (const QString brand = F::cleaned(item.value(QStringLiteral("brand")).toString()); !brand.isEmpty()) {
        f.insert(QStringLiteral("creators"), F::creators({brand}, QStringLiteral("Brand")));
        f.insert(QStringLiteral("publisher"), brand);
    }
    QJsonArray features;
    // Each filled property becomes one line: "color" with the value "Navy" gives "Colour: Navy".
    // Empty ones are skipped, and without any the field is not written.
    for (const auto& [key, label] : {std::pair{"model", "Model"},
                                     {"color", "Colour"},
                                     {"size", "Size"},
                                     {"dimension", "Dimensions"},
                                     {"weight", "Weight"}}) {
        const QString value = F::cleaned(item.value(QString::fromLatin1(key)).toString());
        if (!value.isEmpty())
            features.append(QStringLiteral("%1: %2").arg(QString::fromLatin1(label), value));
    }
    if (!features.isEmpty())
        f.insert(QStringLiteral("features"), features);
    if (const QString description = F::cleaned(item.value(QStringLiteral("description")).toString());
        !description.isEmpty())
        f.insert(QStringLiteral("editorialReviews"),
                 QJsonArray{QJsonObject{{QStringLiteral("source"), QStringLiteral("Product Description")},
                                        {QStringLiteral("content"), description}}});
    // The lowest offer for a new one now; a currency left empty is dollars.
    const QString itemCurrency = item.value(QStringLiteral("currency")).toString().trimmed();
    std::optional<QJsonObject> lowest;
    double lowestAmount = 0;
    // With offers in one currency of 12.50 (New), 9.99 (Used) and 10.00 (no condition given), the
    // second is passed over and 10.00 is the result.
    for (const QJsonValue& value : item.value(QStringLiteral("offers")).toArray()) {
        const QJsonObject offer = value.toObject();
        const double price = offer.value(QStringLiteral("price")).toDouble();
        const QString condition = offer.value(QStringLiteral("condition")).toString();
        // A missing price reads as 0 and is dropped here; written as !(price > 0), the test would
        // also drop a value that is not a number. An offer that names no condition counts as new.
        if (!(price > 0) || price > 1e9 || (!condition.isEmpty() && condition != QLatin1String("New")))
            continue;
        // The offer's own currency comes first, then the item's.
        QString currency = offer.value(QStringLiteral("currency")).toString().trimmed();
        if (currency.isEmpty())
            currency = itemCurrency.isEmpty() ? QStringLiteral("USD") : itemCurrency;
        // An offer in a currency we cannot name is passed over.
        const std::optional<QJsonObject> amount = F::money(price, currency);
        if (!amount)
            continue;
        if (!lowest || price < lowestAmount) {
            lowest = amount;
            lowestAmount = price;
        }
    }
    if (lowest)
        f.insert(QStringLiteral("lowestNewPrice"), *lowest);
    if (const QString page = F::pageAddress(QStringLiteral("https://www.upcitemdb.com/upc/") + ean13); !page.isEmpty())
        f.insert(QStringLiteral("pageURL"), page);
    // The first image with a usable web address becomes the cover. If none has one, coverUrl stays
    // empty, and the resolver takes that as a product without a cover.
    for (const QString& image : F::strings(item.value(QStringLiteral("images")))) {
        product.coverUrl = F::webAddress(image);
        if (!product.coverUrl.isEmpty())
            break;
    }
    return product;
}

}  // namespace

UpcItemDbSource::UpcItemDbSource(SourceHttp http, QString key) : http_(std::move(http)), key_(std::move(key)) { }

bool UpcItemDbSource::searchesIndex(const QString& searchIndex) const
{
    // Books and music have catalogues of their own, which are asked.
    return !searchIndex.isEmpty() && searchIndex != QLatin1String("Books") && searchIndex != QLatin1String("Music");
}

ParsedReply UpcItemDbSource::parseItemsReply(const QByteArray& reply, const QString& ean13)
{
    QString problem;
    const std::optional<QJsonObject> root = F::jsonObject(reply, &problem);
    if (!root)
        return ParsedReply::unreadable(problem);
    // The body carries its own status. NOT_FOUND is a proper answer with no products; any code
    // other than OK makes the reply unreadable, with the code as the reason.
    const QString code = root->value(QStringLiteral("code")).toString();
    if (code == QLatin1String("NOT_FOUND"))
        return ParsedReply::of({});
    if (code != QLatin1String("OK"))
        return ParsedReply::unreadable(code.isEmpty() ? QStringLiteral("the reply has no \"code\"")
                                                      : QStringLiteral("it answered %1").arg(code));
    QList<SourceProduct> products;
    for (const QJsonValue& value : root->value(QStringLiteral("items")).toArray()) {
        // An item that makes no product is skipped and does not spoil the rest of the reply.
        if (std::optional<SourceProduct> product = productOfItem(value.toObject(), ean13))
            products.append(*product);
        // For a look-up the first usable item is enough, since every further one would get the
        // same number. A search goes through them all.
        if (!ean13.isEmpty() && !products.isEmpty())
            break;
    }
    return ParsedReply::of(products);
}

SourceReply UpcItemDbSource::ask(const QString& pathAndQuery) const
{
    if (key_.isEmpty())
        return http_.get(pathAndQuery);
    // Json is the default of get, but has to be written out here to reach the headers that follow
    // it.
    return http_.get(pathAndQuery, SourceHttp::Expect::Json, {{"user_key", key_.toUtf8()}, {"key_type", "3scale"}});
}

SourceAnswer UpcItemDbSource::lookUp(const ScannedCode& code)
{
    // The UPC is sent if the code has one, otherwise the EAN-13. The parser below gets the EAN-13
    // in both cases, as that is the number the resolver looks for in the cache.
    const QString number = code.upc().isEmpty() ? code.ean13() : code.upc();
    const SourceReply reply = ask(QStringLiteral("/lookup?upc=") + number);
    // It answers an unknown number with 404 and NOT_FOUND.
    if (std::optional<SourceAnswer> answer = SourceAnswer::forReply(reply))
        return *answer;
    return parseItemsReply(reply.body, code.ean13()).answer(name());
}

SourceAnswer UpcItemDbSource::search(const QString& words, const QString& searchIndex)
{
    // The words are free text and must be escaped: an "&" among them would otherwise end the query
    // value.
    const SourceReply reply = ask(QStringLiteral("/search?s=") + SourceHttp::escaped(words));
    if (std::optional<SourceAnswer> answer = SourceAnswer::forReply(reply))
        return *answer;
    // No number is passed, so every item is filed under its own EAN-13.
    ParsedReply parsed = parseItemsReply(reply.body, {});
    // Only what belongs in the index asked for.
    if (parsed.ok && searchIndex != QLatin1String("Blended")) {
        // The request itself names no index, so the choice is made here by the index each product
        // group belongs to. "DVD" is compared as "Video": a product whose group leads to "Video"
        // is kept for a search in either.
        QList<SourceProduct> kept;
        for (const SourceProduct& product : parsed.products) {
            if (ProductDatabase::searchIndexForProductGroup(
                    product.fields.value(QStringLiteral("productGroup")).toString())
                == (searchIndex == QLatin1String("DVD") ? QStringLiteral("Video") : searchIndex))
                kept.append(product);
        }
        parsed.products = kept;
    }
    return parsed.answer(name());
}

}  // namespace catalogue
