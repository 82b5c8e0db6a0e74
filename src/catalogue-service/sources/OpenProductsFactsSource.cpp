/*
 * Looks up one product by its barcode and turns the reply into a catalogue product. lookUp makes
 * the single request and hands the body to parseProductReply, which answers with one product, with
 * none, or with an unreadable reply. The product group is worked out from the category tags and
 * decides whether the product is kept at all.
 */
#include "OpenProductsFactsSource.h"

#include "ScannedCode.h"

namespace catalogue {

namespace F = SourceFields;

OpenProductsFactsSource::OpenProductsFactsSource(SourceHttp http) : http_(std::move(http)) { }

ParsedReply OpenProductsFactsSource::parseProductReply(const QByteArray& reply, const QString& ean13)
{
    QString problem;
    const std::optional<QJsonObject> root = F::jsonObject(reply, &problem);
    if (!root)
        return ParsedReply::unreadable(problem);
    const QJsonValue status = root->value(QStringLiteral("status"));
    if (!status.isDouble())
        return ParsedReply::unreadable(QStringLiteral("the reply has no \"status\""));
    // A readable reply with another status means the product is unknown, which is an empty result
    // and not an error.
    if (status.toInt() != 1)
        return ParsedReply::of({});
    const QJsonObject item = root->value(QStringLiteral("product")).toObject();
    QString title = F::cleaned(item.value(QStringLiteral("product_name")).toString());
    if (title.isEmpty())
        title = F::cleaned(item.value(QStringLiteral("product_name_en")).toString());
    const QString group = F::productGroupForCategoryTags(F::strings(item.value(QStringLiteral("categories_tags"))));
    // An entry without a title is treated as no match too, not as an unreadable reply.
    if (title.isEmpty() || group.isEmpty())
        return ParsedReply::of({});
    SourceProduct product = F::newProduct(QStringLiteral("openproductsfacts"), ean13, ean13, group, title);
    QJsonObject& f = product.fields;
    QStringList brands;
    // Brands come as one comma-separated string, so "Acme,Bolt" gives two creators, and the first
    // of them is also the publisher.
    for (const QString& brand : item.value(QStringLiteral("brands")).toString().split(u',', Qt::SkipEmptyParts))
        brands.append(brand);
    const QJsonArray creators = F::creators(brands, QStringLiteral("Brand"));
    if (!creators.isEmpty()) {
        f.insert(QStringLiteral("creators"), creators);
        f.insert(QStringLiteral("publisher"), creators.first().toObject().value(QStringLiteral("name")));
    }
    QJsonArray features;
    // The order matters for the result: the description comes before the quantity in "features".
    for (const char* key : {"generic_name", "quantity"}) {
        const QString value = F::cleaned(item.value(QString::fromLatin1(key)).toString());
        if (!value.isEmpty())
            features.append(value);
    }
    if (!features.isEmpty())
        f.insert(QStringLiteral("features"), features);
    f.insert(QStringLiteral("pageURL"), QStringLiteral("https://world.openproductsfacts.org/product/") + ean13);
    // The front picture is preferred; the general one is used when the first gives no usable web
    // address.
    product.coverUrl = F::webAddress(item.value(QStringLiteral("image_front_url")).toString());
    if (product.coverUrl.isEmpty())
        product.coverUrl = F::webAddress(item.value(QStringLiteral("image_url")).toString());
    return ParsedReply::of({product});
}

SourceAnswer OpenProductsFactsSource::lookUp(const ScannedCode& code)
{
    const SourceReply reply = http_.get(QStringLiteral("/api/v2/product/%1.json").arg(code.ean13()));
    // An unknown product is a 404 whose body says "status": 0.
    if (std::optional<SourceAnswer> answer = SourceAnswer::forReply(reply))
        return *answer;
    return parseProductReply(reply.body, code.ean13()).answer(name());
}

}  // namespace catalogue
