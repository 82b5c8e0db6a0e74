/*
 * Turns Open Library replies into book products, with one request for each lookup or search. A
 * lookup asks the books API for one ISBN, and parseBooksReply fills in a full product. A search
 * asks for at most 20 results, and parseSearchReply makes each one that has a title and a valid
 * ISBN into a product marked incomplete. Both take just the cover's id from the reply and let
 * coverUrl build the address on the configured covers base.
 */
#include "OpenLibrarySource.h"

#include "ScannedCode.h"

#include <QRegularExpression>

namespace catalogue {

namespace {

namespace F = SourceFields;

QUrl coverUrl(const QUrl& covers, const QString& coverId)
{
    // The id becomes part of a path, so it must be 1 to 12 digits. Anything else, such as the
    // negative id -1 or an empty string, means no cover, as does an empty base.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,12}$"));
    if (covers.isEmpty() || !digits.match(coverId).hasMatch() || coverId == QLatin1String("-1"))
        return {};
    QString base = covers.toString(QUrl::FullyEncoded);
    while (base.endsWith(u'/'))
        base.chop(1);
    return QUrl(base + QStringLiteral("/b/id/%1-L.jpg").arg(coverId));
}

// An entry without a name yields an empty string instead of being dropped, so the publisher and
// subject code below tests the names again.
QStringList namesOf(const QJsonValue& list)
{
    QStringList names;
    for (const QJsonValue& entry : list.toArray())
        names.append(entry.toObject().value(QStringLiteral("name")).toString());
    return names;
}

QString firstString(const QJsonValue& list)
{
    const QStringList all = F::strings(list);
    return all.isEmpty() ? QString() : all.first();
}

// The first ISBN of a search result that gives a valid EAN-13, one with an
// ISBN-10 form preferred.
QString searchResultEan(const QJsonArray& isbns)
{
    // Remembers the first valid EAN-13 that has no ISBN-10 form, and is used if the loop finds
    // none with one. With a 979 number first and a 978 number second, the 978 number is returned,
    // as 979 numbers have no ISBN-10.
    QString fallback;
    for (const QJsonValue& value : isbns) {
        const ScannedCode code = ScannedCode::parse(value.toString());
        if (!code.isValid() || code.ean13().isEmpty())
            continue;
        if (!code.isbn10().isEmpty())
            return code.ean13();
        if (fallback.isEmpty())
            fallback = code.ean13();
    }
    return fallback;
}

}  // namespace

OpenLibrarySource::OpenLibrarySource(SourceHttp http, QUrl covers) : http_(std::move(http)), covers_(std::move(covers))
{
}

bool OpenLibrarySource::searchesIndex(const QString& searchIndex) const
{
    return searchIndex == QLatin1String("Books") || searchIndex == QLatin1String("Blended");
}

// An unknown book gives a readable reply with no products; broken JSON, an entry that is not an
// object or a book without a title gives an unreadable one.
ParsedReply OpenLibrarySource::parseBooksReply(const QByteArray& reply, const QString& ean13, const QUrl& covers)
{
    QString problem;
    const std::optional<QJsonObject> root = F::jsonObject(reply, &problem);
    if (!root)
        return ParsedReply::unreadable(problem);
    // This test must come before begin() is read below, which needs at least one entry.
    if (root->isEmpty())
        return ParsedReply::of({});
    // One book was asked for; the reply names it by the key it was asked by.
    const QJsonValue first = root->begin().value();
    if (!first.isObject())
        return ParsedReply::unreadable(QStringLiteral("the book is not an object"));
    const QJsonObject book = first.toObject();
    const QString title = F::cleaned(book.value(QStringLiteral("title")).toString());
    if (title.isEmpty())
        return ParsedReply::unreadable(QStringLiteral("the book has no title"));
    const QString key = book.value(QStringLiteral("key")).toString();

    // The book's key is the product's id; a book without a key is identified by the EAN it was
    // asked for by.
    SourceProduct product =
        F::newProduct(QStringLiteral("openlibrary"), key.isEmpty() ? ean13 : key, ean13, QStringLiteral("Book"),
                      F::titleWithSubtitle(title, book.value(QStringLiteral("subtitle")).toString()));
    QJsonObject& f = product.fields;
    f.insert(QStringLiteral("creators"),
             F::creators(namesOf(book.value(QStringLiteral("authors"))), QStringLiteral("Author")));
    // The first publisher is the one used, and the field is left out when that name is blank.
    const QStringList publishers = namesOf(book.value(QStringLiteral("publishers")));
    if (!publishers.isEmpty() && !F::cleaned(publishers.first()).isEmpty())
        f.insert(QStringLiteral("publisher"), F::cleaned(publishers.first()));
    if (const QString date = F::date(book.value(QStringLiteral("publish_date")).toString()); !date.isEmpty())
        f.insert(QStringLiteral("publicationDate"), date);
    // toInt() gives 0 for a number that is not whole, so the test for more than 0 drops that as
    // well as zero and negative counts.
    if (const QJsonValue pages = book.value(QStringLiteral("number_of_pages")); pages.isDouble() && pages.toInt() > 0)
        f.insert(QStringLiteral("pages"), pages.toInt());
    const QJsonObject classifications = book.value(QStringLiteral("classifications")).toObject();
    // The classifications are lists, and the catalogue stores one value of each, the first.
    if (const QString dewey = firstString(classifications.value(QStringLiteral("dewey_decimal_class")));
        !dewey.isEmpty())
        f.insert(QStringLiteral("deweyDecimalNumber"), dewey);
    if (const QString lc = firstString(classifications.value(QStringLiteral("lc_classifications"))); !lc.isEmpty())
        f.insert(QStringLiteral("libraryOfCongressCallNumber"), lc);
    QJsonArray genres;
    for (const QString& subject : namesOf(book.value(QStringLiteral("subjects")))) {
        // Keeps the first five subjects that are not blank; blank ones do not use up a place.
        if (!F::cleaned(subject).isEmpty() && genres.size() < 5)
            genres.append(F::cleaned(subject));
    }
    if (!genres.isEmpty())
        f.insert(QStringLiteral("genres"), genres);
    // The notes become the one entry of the review list, with the source named beside the text.
    if (const QString notes = F::cleaned(book.value(QStringLiteral("notes")).toString()); !notes.isEmpty())
        f.insert(QStringLiteral("editorialReviews"),
                 QJsonArray{QJsonObject{{QStringLiteral("source"), QStringLiteral("Open Library")},
                                        {QStringLiteral("content"), notes}}});
    // The address given in the reply is preferred. One is built from the key only if the key is a
    // "/books/" path.
    QString page = F::pageAddress(book.value(QStringLiteral("url")).toString());
    if (page.isEmpty() && key.startsWith(QLatin1String("/books/")))
        page = F::pageAddress(QStringLiteral("https://openlibrary.org") + key);
    if (!page.isEmpty())
        f.insert(QStringLiteral("pageURL"), page);
    // The covers the reply names are on the covers host; ask ours for the id.
    static const QRegularExpression coverId(QStringLiteral("/b/id/([0-9]+)-"));
    // The number is taken out of the address and the host is ignored: a path ending in
    // "/b/id/12345-L.jpg" gives 12345, which coverUrl puts on the configured base. An address of
    // another form leaves the product without a cover.
    const QString large = book.value(QStringLiteral("cover")).toObject().value(QStringLiteral("large")).toString();
    if (const QRegularExpressionMatch match = coverId.match(large); match.hasMatch())
        product.coverUrl = coverUrl(covers, match.captured(1));
    return ParsedReply::of({product});
}

ParsedReply OpenLibrarySource::parseSearchReply(const QByteArray& reply, const QUrl& covers)
{
    QString problem;
    const std::optional<QJsonObject> root = F::jsonObject(reply, &problem);
    if (!root)
        return ParsedReply::unreadable(problem);
    if (!root->value(QStringLiteral("docs")).isArray())
        return ParsedReply::unreadable(QStringLiteral("the reply has no list of results"));
    QList<SourceProduct> products;
    for (const QJsonValue& value : root->value(QStringLiteral("docs")).toArray()) {
        const QJsonObject doc = value.toObject();
        const QString title = F::cleaned(doc.value(QStringLiteral("title")).toString());
        const QString ean = searchResultEan(doc.value(QStringLiteral("isbn")).toArray());
        // The EAN serves as both the id and the barcode of a search result, so one without a valid
        // ISBN cannot be made into a product and is passed over.
        if (title.isEmpty() || ean.isEmpty())
            continue;
        SourceProduct product = F::newProduct(QStringLiteral("openlibrary"), ean, ean, QStringLiteral("Book"), title);
        product.complete = false;
        QJsonObject& f = product.fields;
        f.insert(QStringLiteral("creators"),
                 F::creators(F::strings(doc.value(QStringLiteral("author_name"))), QStringLiteral("Author")));
        if (const QString publisher = firstString(doc.value(QStringLiteral("publisher"))); !publisher.isEmpty())
            f.insert(QStringLiteral("publisher"), F::cleaned(publisher));
        // This is the year the work first came out, which may be earlier than the edition whose
        // ISBN was picked.
        if (const QJsonValue year = doc.value(QStringLiteral("first_publish_year")); year.isDouble())
            f.insert(QStringLiteral("publicationDate"), QString::number(year.toInt()));
        const QString key = doc.value(QStringLiteral("key")).toString();
        // The address is put together before the key is tested. Without a key it would be the bare
        // site, and the "/works/" condition keeps that out.
        if (const QString page = F::pageAddress(QStringLiteral("https://openlibrary.org") + key);
            key.startsWith(QLatin1String("/works/")) && !page.isEmpty())
            f.insert(QStringLiteral("pageURL"), page);
        // The id is a number here, not text. A value of -1 becomes "-1", which coverUrl turns into
        // no cover.
        const QJsonValue cover = doc.value(QStringLiteral("cover_i"));
        if (cover.isDouble())
            product.coverUrl = coverUrl(covers, QString::number(cover.toInteger()));
        products.append(product);
    }
    return ParsedReply::of(products);
}

SourceAnswer OpenLibrarySource::lookUp(const ScannedCode& code)
{
    const QString ean = code.ean13();
    // `jscmd=data` selects the reply shape that parseBooksReply reads, and one ISBN in `bibkeys`
    // is why it looks at the first entry alone.
    const SourceReply reply = http_.get(QStringLiteral("/api/books?bibkeys=ISBN:%1&format=json&jscmd=data").arg(ean));
    if (std::optional<SourceAnswer> answer = SourceAnswer::forReply(reply))
        return *answer;
    return parseBooksReply(reply.body, ean, covers_).answer(name());
}

SourceAnswer OpenLibrarySource::search(const QString& words, const QString&)
{
    const SourceReply reply = http_.get(QStringLiteral("/search.json?q=%1&limit=20").arg(SourceHttp::escaped(words)));
    if (std::optional<SourceAnswer> answer = SourceAnswer::forReply(reply))
        return *answer;
    return parseSearchReply(reply.body, covers_).answer(name());
}

}  // namespace catalogue
