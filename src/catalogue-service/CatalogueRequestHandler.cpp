/*
 * Answers signed catalogue queries in XML, and also serves product images, redirects web links and
 * passes on exchange rates. A query is parsed into a parameter list, checked for its signature and
 * then its operation, turned into a Context, answered from the ProductCatalogue as an ItemsResult
 * and written out through a Writer. Refusals leave early as an error document, while errors met
 * during the search travel inside an ordinary reply. The parameter list and the Context are made
 * once for each query and handed on by reference, so the helpers need no shared state.
 */
#include "CatalogueRequestHandler.h"

#include "ExchangeRates.h"
#include "Prices.h"
#include "QUAmazonExtensions.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QUuid>
#include <QXmlStreamWriter>

#include <openssl/crypto.h>

#include <optional>

namespace catalogue {

namespace {

// One query parameter after percent-decoding. They are kept in a list, not a map, so that the
// order sent and repeated names survive for the signature and the echo.
struct Parameter {
    QString name;
    QString value;
};

// Splits first and decodes afterwards, so an escaped separator stays part of its value: a=b%26c
// gives the name a and the value b&c. A piece without an equals sign gets an empty value. A plus
// sign stays a plus, as percent-decoding leaves it alone.
QList<Parameter> parseQuery(const QByteArray& rawQuery)
{
    QList<Parameter> parameters;
    for (const QByteArray& piece : rawQuery.split('&')) {
        if (piece.isEmpty())
            continue;
        // Only the first equals sign separates, so a Base64 value that ends in unescaped equals
        // signs keeps them.
        const qsizetype equals = piece.indexOf('=');
        const QByteArray name = equals >= 0 ? piece.left(equals) : piece;
        const QByteArray value = equals >= 0 ? piece.mid(equals + 1) : QByteArray();
        parameters.append({QString::fromUtf8(QByteArray::fromPercentEncoding(name)),
                           QString::fromUtf8(QByteArray::fromPercentEncoding(value))});
    }
    return parameters;
}

// The first match wins when a name is repeated. A missing parameter and one sent empty both come
// back empty; hasParameter tells them apart.
QString parameterValue(const QList<Parameter>& parameters, const QString& name)
{
    for (const Parameter& parameter : parameters) {
        if (parameter.name == name)
            return parameter.value;
    }
    return {};
}

bool hasParameter(const QList<Parameter>& parameters, const QString& name)
{
    for (const Parameter& parameter : parameters) {
        if (parameter.name == name)
            return true;
    }
    return false;
}

// The canonical query the client signed: every parameter but the
// signature, escaped afresh so that however the client escaped a value,
// only the strict form counts.
QStringList canonicalParameters(const QList<Parameter>& parameters)
{
    QStringList canonical;
    for (const Parameter& parameter : parameters) {
        if (parameter.name == QLatin1String("Signature"))
            continue;
        // parseQuery has already decoded both parts, so escaping them here cannot escape anything
        // twice.
        canonical.append(QUAmazonExtensions::stringByAddingPercentEscapesForAmazon(parameter.name) + u'='
                         + QUAmazonExtensions::stringByAddingPercentEscapesForAmazon(parameter.value));
    }
    // The sort runs on the escaped name=value texts and by character code, so capitals come before
    // small letters and ItemId precedes asin. A client that sorts in another way arrives at
    // another signature.
    canonical.sort(Qt::CaseSensitive);
    return canonical;
}

// CRYPTO_memcmp takes as long for an early difference as for a late one, so the time of a refusal
// does not tell how much of a signature was right. It needs equal lengths, which is why the sizes
// are compared first.
bool constantTimeEquals(const QByteArray& a, const QByteArray& b)
{
    if (a.size() != b.size())
        return false;
    return CRYPTO_memcmp(a.constData(), b.constData(), static_cast<size_t>(a.size())) == 0;
}

// Gives the moment in UTC, or an invalid QDateTime when the text does not fit. A zone is required:
// a clock time of 12:00:00 with +02:00 gives 10:00:00 UTC. Fractions of a second are accepted and
// dropped.
QDateTime parseTimestamp(const QString& text)
{
    static const QRegularExpression pattern(
        QStringLiteral("^(\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2})(\\.\\d{1,3})?(Z|[+-]\\d{2}:\\d{2})$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return {};
    // The pattern looks only at the digits, so a month 13 gets this far and is caught by the
    // validity test.
    QDateTime when = QDateTime::fromString(match.captured(1), QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"));
    if (!when.isValid())
        return {};
    // This relabels the clock reading as UTC without shifting it; the shift for the zone follows
    // below. Converting instead would bring in the zone of the machine.
    when.setTimeSpec(Qt::UTC);
    const QString zone = match.captured(3);
    if (zone != QLatin1String("Z")) {
        // A zone of -05:30 gives -(5 * 3600 + 30 * 60) = -19800 seconds. Subtracting that moves
        // the time forward, as a place behind UTC shows the earlier clock.
        const int sign = zone.startsWith(u'-') ? -1 : 1;
        const int offset = sign * (zone.mid(1, 2).toInt() * 3600 + zone.mid(4, 2).toInt() * 60);
        when = when.addSecs(-offset);
    }
    return when;
}

// A fresh random UUID on each call; it is not derived from the request.
QString requestId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Serves both for requests refused outright, through errorResponse, and for errors listed inside
// an ordinary reply.
struct ServiceError {
    QString code;
    QString message;
};

// Collects a reply in memory. Helpers open and close elements through xml() and use text() for
// values that need stripping. finish() ends the document and returns its bytes, so it has to be
// the last call.
class Writer {
public:
    Writer() : xml_(&bytes_) { xml_.writeStartDocument(); }
    QXmlStreamWriter& xml() { return xml_; }
    QByteArray finish()
    {
        xml_.writeEndDocument();
        return bytes_;
    }
    void text(const QString& name, const QString& value) { xml_.writeTextElement(name, stripped(value)); }
    // Leaves the element out for an empty value, where text() would write an empty element.
    void textIf(const QString& name, const QString& value)
    {
        if (!value.isEmpty())
            text(name, value);
    }
    // Writes its value unstripped; the callers pass numbers formatted in this code.
    void units(const QString& name, const QString& unitName, const QString& value)
    {
        xml_.writeStartElement(name);
        xml_.writeAttribute(QStringLiteral("Units"), unitName);
        xml_.writeCharacters(value);
        xml_.writeEndElement();
    }
    // Characters XML 1.0 cannot carry are left out rather than written broken.
    static QString stripped(const QString& value)
    {
        QString out;
        out.reserve(value.size());
        for (const QChar c : value) {
            const char16_t u = c.unicode();
            // Of the control characters below 0x20 only tab, line feed and carriage return pass.
            // Surrogates pass as well, so a character made of two code units stays whole.
            if (u == 0x9 || u == 0xA || u == 0xD || (u >= 0x20 && u != 0xFFFE && u != 0xFFFF))
                out.append(c);
        }
        return out;
    }

private:
    // Must stay declared before xml_, which is constructed with a pointer to it; members are built
    // in the order of their declaration.
    QByteArray bytes_;
    QXmlStreamWriter xml_;
};

HttpReply errorResponse(int status, const QString& operation, const ServiceError& error)
{
    Writer writer;
    auto& xml = writer.xml();
    // The operation is text from the request and becomes part of an element name only when it is
    // one of the three known ones: ItemLookup gives ItemLookupErrorResponse. Any other text, or
    // none, gives the plain ErrorResponse, which keeps the XML well formed.
    const QString root = (operation == QLatin1String("ItemLookup") || operation == QLatin1String("ItemSearch")
                          || operation == QLatin1String("SimilarityLookup"))
        ? operation + QStringLiteral("ErrorResponse")
        : QStringLiteral("ErrorResponse");
    xml.writeStartElement(root);
    xml.writeDefaultNamespace(QString::fromLatin1(kReplyNamespace));
    xml.writeStartElement(QStringLiteral("Error"));
    writer.text(QStringLiteral("Code"), error.code);
    writer.text(QStringLiteral("Message"), error.message);
    xml.writeEndElement();
    writer.text(QStringLiteral("RequestId"), requestId());
    xml.writeEndElement();
    return HttpReply{status, "text/xml; charset=UTF-8", writer.finish()};
}

// Maps a role in any letter case to the element of its own, so actor gives Actor. An empty result
// means that the role has no such element, and writeCreators relies on that to choose between the
// two.
QString roleElement(const QString& role)
{
    static const QStringList own = {QStringLiteral("Actor"), QStringLiteral("Artist"), QStringLiteral("Author"),
                                    QStringLiteral("Director")};
    for (const QString& name : own) {
        if (role.compare(name, Qt::CaseInsensitive) == 0)
            return name;
    }
    return {};
}

// Gives the name of the first creator in the role and passes over later ones. Without such a
// creator, or without a creators list, the result is empty, because a missing JSON value turns
// into an empty array.
QString creatorWithRole(const QJsonObject& fields, const QString& role)
{
    for (const QJsonValue creator : fields.value(QStringLiteral("creators")).toArray()) {
        const QJsonObject object = creator.toObject();
        if (object.value(QStringLiteral("role")).toString().compare(role, Qt::CaseInsensitive) == 0)
            return object.value(QStringLiteral("name")).toString();
    }
    return {};
}

// What one request settled for all its items: the store, the host as the client wrote it, and the
// groups that decide which parts writeItem adds. The rates pointer is borrowed and may be null.
// Group names are compared with their letter case.
struct Context {
    QString country;
    QString hostHeader;
    ExchangeRates* rates = nullptr;
    QSet<QString> groups;
    bool has(const char* group) const { return groups.contains(QString::fromLatin1(group)); }
};

// Writes whatever price it is given, so callers test isValid() first.
void writePrice(Writer& writer, const QString& element, const Price& price)
{
    auto& xml = writer.xml();
    xml.writeStartElement(element);
    writer.text(QStringLiteral("Amount"), QString::number(price.amount));
    writer.text(QStringLiteral("CurrencyCode"), price.currencyCode);
    writer.text(QStringLiteral("FormattedPrice"), price.formattedPrice);
    xml.writeEndElement();
}

void writeCreators(Writer& writer, const QJsonObject& fields)
{
    auto& xml = writer.xml();
    // Actor, Artist, Author first (the order the catalogue keeps), then
    // Creator for every other role except the company roles below.
    for (const char* own : {"Actor", "Artist", "Author"}) {
        // One pass through the list for each role groups the creators by role and keeps their
        // listed order within it. Author X, Actor Y, Author Z comes out as Actor Y, Author X,
        // Author Z.
        for (const QJsonValue creator : fields.value(QStringLiteral("creators")).toArray()) {
            const QJsonObject object = creator.toObject();
            if (roleElement(object.value(QStringLiteral("role")).toString()) == QLatin1String(own))
                writer.text(QString::fromLatin1(own), object.value(QStringLiteral("name")).toString());
        }
    }
    // Creators in these roles get no Creator element. Manufacturer, Label, Studio and Brand are
    // looked up again through creatorWithRole for elements of their own. Directors are passed over
    // in this loop too, since roleElement knows their role, and writeDirectors adds them later.
    static const QStringList companyRoles = {QStringLiteral("Manufacturer"), QStringLiteral("Label"),
                                             QStringLiteral("Studio"), QStringLiteral("Brand"),
                                             QStringLiteral("Publisher")};
    for (const QJsonValue creator : fields.value(QStringLiteral("creators")).toArray()) {
        const QJsonObject object = creator.toObject();
        const QString role = object.value(QStringLiteral("role")).toString();
        if (!roleElement(role).isEmpty() || companyRoles.contains(role, Qt::CaseInsensitive))
            continue;
        // A creator without a role also ends up here, with an empty Role attribute.
        xml.writeStartElement(QStringLiteral("Creator"));
        xml.writeAttribute(QStringLiteral("Role"), Writer::stripped(role));
        xml.writeCharacters(Writer::stripped(object.value(QStringLiteral("name")).toString()));
        xml.writeEndElement();
    }
}

// Kept apart from writeCreators because in the full form other elements, from AspectRatio to
// DeweyDecimalNumber, stand between the two.
void writeDirectors(Writer& writer, const QJsonObject& fields)
{
    for (const QJsonValue creator : fields.value(QStringLiteral("creators")).toArray()) {
        const QJsonObject object = creator.toObject();
        if (roleElement(object.value(QStringLiteral("role")).toString()) == QLatin1String("Director"))
            writer.text(QStringLiteral("Director"), object.value(QStringLiteral("name")).toString());
    }
}

// A creator in the role wins over the publisher field. With neither, the result is empty and
// textIf leaves the element out.
QString companyName(const QJsonObject& fields, const QString& role)
{
    const QString named = creatorWithRole(fields, role);
    return named.isEmpty() ? fields.value(QStringLiteral("publisher")).toString() : named;
}

void writeDimensions(Writer& writer, const QJsonObject& fields)
{
    const QJsonObject dimensions = fields.value(QStringLiteral("dimensions")).toObject();
    if (dimensions.isEmpty())
        return;
    auto& xml = writer.xml();
    xml.writeStartElement(QStringLiteral("PackageDimensions"));
    for (const char* key : {"height", "length", "weight", "width"}) {
        const QJsonValue value = dimensions.value(QString::fromLatin1(key));
        // Missing, non-numeric and negative measures are left out one by one; a zero is written.
        if (!value.isDouble() || value.toDouble() < 0)
            continue;
        QString name = QString::fromLatin1(key);
        name[0] = name[0].toUpper();
        // The units are hundredths, so the value is multiplied by 100 and rounded to a whole
        // number: 8.5 becomes 850 and 0.756 becomes 76.
        writer.units(name, QString::fromLatin1(qstrcmp(key, "weight") == 0 ? "hundredths-pounds" : "hundredths-inches"),
                     QString::number(qRound64(value.toDouble() * 100)));
    }
    xml.writeEndElement();
}

// Without full, only the creators, directors, manufacturer, product group and title are written;
// full adds everything else. The repeated tests of full, in place of one block, keep the elements
// in the same order in both forms.
void writeItemAttributes(Writer& writer, const Product& product, const Context& context, bool full)
{
    auto& xml = writer.xml();
    const QJsonObject& f = product.fields;
    auto str = [&f](const char* key) { return f.value(QString::fromLatin1(key)).toString(); };
    // Gives empty text for a missing or non-numeric field, so that textIf drops the element; a
    // stored 0 is still written as 0.
    auto number = [&f](const char* key) {
        const QJsonValue value = f.value(QString::fromLatin1(key));
        return value.isDouble() ? QString::number(value.toInteger()) : QString();
    };
    xml.writeStartElement(QStringLiteral("ItemAttributes"));
    writeCreators(writer, f);
    if (full) {
        writer.textIf(QStringLiteral("AspectRatio"), str("aspectRatio"));
        writer.textIf(QStringLiteral("Binding"), str("binding"));
        writer.textIf(QStringLiteral("Brand"), creatorWithRole(f, QStringLiteral("Brand")));
        writer.textIf(QStringLiteral("DeweyDecimalNumber"), str("deweyDecimalNumber"));
    }
    writeDirectors(writer, f);
    if (full) {
        writer.textIf(QStringLiteral("EAN"), str("ean"));
        writer.textIf(QStringLiteral("Edition"), str("edition"));
        for (const QJsonValue feature : f.value(QStringLiteral("features")).toArray())
            writer.text(QStringLiteral("Feature"), feature.toString());
        writer.textIf(QStringLiteral("Format"), str("format"));
        for (const QJsonValue genre : f.value(QStringLiteral("genres")).toArray())
            writer.text(QStringLiteral("Genre"), genre.toString());
        writer.textIf(QStringLiteral("ISBN"), str("isbn"));
        const QString label = creatorWithRole(f, QStringLiteral("Label"));
        // The publisher stands in for a missing label only in the Music index; elsewhere the
        // element is left out. Studio follows the same rule further down for the Video index.
        writer.textIf(QStringLiteral("Label"),
                      label.isEmpty() && product.searchIndex == QLatin1String("Music") ? str("publisher") : label);
        const QJsonArray languages = f.value(QStringLiteral("languages")).toArray();
        if (!languages.isEmpty()) {
            xml.writeStartElement(QStringLiteral("Languages"));
            for (const QJsonValue language : languages) {
                xml.writeStartElement(QStringLiteral("Language"));
                writer.text(QStringLiteral("Name"), language.toString());
                writer.text(QStringLiteral("Type"), QStringLiteral("Published"));
                xml.writeEndElement();
            }
            xml.writeEndElement();
        }
        writer.textIf(QStringLiteral("LibraryOfCongressCallNumber"), str("libraryOfCongressCallNumber"));
        const Price list = priceForCountry(f.value(QStringLiteral("listPrice")), context.country, context.rates);
        // A product without a usable list price for this country gets no ListPrice element, rather
        // than one with a zero amount.
        if (list.isValid())
            writePrice(writer, QStringLiteral("ListPrice"), list);
    }
    writer.textIf(QStringLiteral("Manufacturer"), companyName(f, QStringLiteral("Manufacturer")));
    if (full) {
        writer.textIf(QStringLiteral("MaximumPlayers"), number("maximumPlayers"));
        writer.textIf(QStringLiteral("MinimumPlayers"), number("minimumPlayers"));
        writer.textIf(QStringLiteral("NumberInSeries"), number("numberInSeries"));
        writer.textIf(QStringLiteral("NumberOfDiscs"), number("numberOfDiscs"));
        writer.textIf(QStringLiteral("NumberOfPages"), number("pages"));
        writeDimensions(writer, f);
        writer.textIf(QStringLiteral("Platform"), str("platform"));
    }
    writer.textIf(QStringLiteral("ProductGroup"), str("productGroup"));
    if (full) {
        writer.textIf(QStringLiteral("PublicationDate"), str("publicationDate"));
        writer.textIf(QStringLiteral("Publisher"), str("publisher"));
        writer.textIf(QStringLiteral("ReleaseDate"), str("releaseDate"));
        if (const QString minutes = number("runningTime"); !minutes.isEmpty())
            writer.units(QStringLiteral("RunningTime"), QStringLiteral("minutes"), minutes);
        writer.textIf(QStringLiteral("Series"), str("series"));
        const QString studio = creatorWithRole(f, QStringLiteral("Studio"));
        writer.textIf(QStringLiteral("Studio"),
                      studio.isEmpty() && product.searchIndex == QLatin1String("Video") ? str("publisher") : studio);
    }
    // The title is written even when it is empty, unlike the optional elements around it, so a
    // client finds the element in both forms.
    writer.text(QStringLiteral("Title"), str("title"));
    if (full)
        writer.textIf(QStringLiteral("UPC"), str("upc"));
    xml.writeEndElement();
}

// Points back to this service, under the host and port the client used. The path has to keep the
// form that handleImageRequest parses: country us, number 0123456789 and size S give
// /images/us/0123456789.S.png.
QString imageURL(const Context& context, const QString& asin, const char* size)
{
    return QStringLiteral("http://%1/images/%2/%3.%4.png")
        .arg(context.hostHeader, context.country, asin, QString::fromLatin1(size));
}

// The list is empty unless the request asked for the Images group, and then no image element is
// written. The size of each image decides both the element name and the letter in its address, so
// the two have to change together.
void writeImages(Writer& writer, const Product& product, const Context& context, const QList<ImageInfo>& images)
{
    auto& xml = writer.xml();
    for (const ImageInfo& image : images) {
        const char* letter = image.size == ImageSize::Small ? "S" : image.size == ImageSize::Medium ? "M" : "L";
        const QString element = image.size == ImageSize::Small ? QStringLiteral("SmallImage")
            : image.size == ImageSize::Medium                  ? QStringLiteral("MediumImage")
                                                               : QStringLiteral("LargeImage");
        xml.writeStartElement(element);
        writer.text(QStringLiteral("URL"), imageURL(context, product.asin, letter));
        writer.units(QStringLiteral("Height"), QStringLiteral("pixels"), QString::number(image.height));
        writer.units(QStringLiteral("Width"), QStringLiteral("pixels"), QString::number(image.width));
        xml.writeEndElement();
    }
}

// Written even without reviews, with an average of 0 and totals of 0; the editorial reviews, in
// contrast, are left out when there are none.
void writeCustomerReviews(Writer& writer, const Product& product)
{
    auto& xml = writer.xml();
    const QJsonArray reviews = product.fields.value(QStringLiteral("reviews")).toArray();
    xml.writeStartElement(QStringLiteral("CustomerReviews"));
    // Ratings of 4, 5 and 5 add up to 14, and 14 / 3 is written as 4.7. A review without a rating
    // adds 0 but still counts in the divisor. The empty list is handled apart, as it would divide
    // by zero.
    double total = 0;
    for (const QJsonValue review : reviews)
        total += review.toObject().value(QStringLiteral("rating")).toDouble();
    writer.text(QStringLiteral("AverageRating"),
                reviews.isEmpty() ? QStringLiteral("0") : QString::number(total / reviews.size(), 'f', 1));
    writer.text(QStringLiteral("TotalReviews"), QString::number(reviews.size()));
    // Five reviews to a page, rounded up: 11 reviews give (11 + 4) / 5 = 3 pages and none gives 0.
    // This is only a figure, as the loop below writes all the reviews into the one reply.
    writer.text(QStringLiteral("TotalReviewPages"), QString::number((reviews.size() + 4) / 5));
    for (const QJsonValue value : reviews) {
        const QJsonObject review = value.toObject();
        xml.writeStartElement(QStringLiteral("Review"));
        writer.text(QStringLiteral("ASIN"), product.asin);
        writer.text(QStringLiteral("Rating"), QString::number(review.value(QStringLiteral("rating")).toInteger()));
        writer.text(QStringLiteral("HelpfulVotes"),
                    QString::number(review.value(QStringLiteral("helpfulVotes")).toInteger()));
        writer.text(QStringLiteral("CustomerId"), review.value(QStringLiteral("customerId")).toString());
        xml.writeStartElement(QStringLiteral("Reviewer"));
        writer.text(QStringLiteral("CustomerId"), review.value(QStringLiteral("customerId")).toString());
        writer.textIf(QStringLiteral("Name"), review.value(QStringLiteral("name")).toString());
        xml.writeEndElement();
        writer.text(QStringLiteral("TotalVotes"),
                    QString::number(review.value(QStringLiteral("totalVotes")).toInteger()));
        writer.textIf(QStringLiteral("Date"), review.value(QStringLiteral("date")).toString());
        writer.text(QStringLiteral("Summary"), review.value(QStringLiteral("summary")).toString());
        writer.text(QStringLiteral("Content"), review.value(QStringLiteral("content")).toString());
        xml.writeEndElement();
    }
    xml.writeEndElement();
}

void writeEditorialReviews(Writer& writer, const Product& product)
{
    // Nothing at all is written without editorial reviews, not even the enclosing element.
    const QJsonArray reviews = product.fields.value(QStringLiteral("editorialReviews")).toArray();
    if (reviews.isEmpty())
        return;
    auto& xml = writer.xml();
    xml.writeStartElement(QStringLiteral("EditorialReviews"));
    for (const QJsonValue value : reviews) {
        const QJsonObject review = value.toObject();
        xml.writeStartElement(QStringLiteral("EditorialReview"));
        writer.text(QStringLiteral("Source"), review.value(QStringLiteral("source")).toString());
        writer.text(QStringLiteral("Content"), review.value(QStringLiteral("content")).toString());
        writer.text(QStringLiteral("IsLinkSuppressed"), QStringLiteral("0"));
        xml.writeEndElement();
    }
    xml.writeEndElement();
}

void writeTracks(Writer& writer, const Product& product)
{
    const QJsonArray tracks = product.fields.value(QStringLiteral("tracks")).toArray();
    if (tracks.isEmpty())
        return;
    auto& xml = writer.xml();
    xml.writeStartElement(QStringLiteral("Tracks"));
    // A list of titles is one disc; a list of lists is one list per disc.
    const bool discs = tracks.first().isArray();
    // The first entry decides the shape for the whole list. In a list of lists, an entry that is
    // not an array becomes a disc without tracks, so the discs after it keep their numbers.
    const QList<QJsonArray> perDisc = discs ? [&] {
        QList<QJsonArray> list;
        for (const QJsonValue disc : tracks)
            list.append(disc.toArray());
        return list;
    }()
                                            : QList<QJsonArray>{tracks};
    for (int disc = 0; disc < perDisc.size(); ++disc) {
        xml.writeStartElement(QStringLiteral("Disc"));
        // Numbers count from 1 while the lists count from 0, and the track numbers start again at
        // 1 on each disc.
        xml.writeAttribute(QStringLiteral("Number"), QString::number(disc + 1));
        for (int track = 0; track < perDisc[disc].size(); ++track) {
            xml.writeStartElement(QStringLiteral("Track"));
            xml.writeAttribute(QStringLiteral("Number"), QString::number(track + 1));
            xml.writeCharacters(Writer::stripped(perDisc[disc][track].toString()));
            xml.writeEndElement();
        }
        xml.writeEndElement();
    }
    xml.writeEndElement();
}

// Filled in stages: the search adds errors and a source's problem, findItems decides whether the
// problem counts, and pageItems sets the items and totals. The totals describe all that was found,
// the items only the page to send.
struct ItemsResult {
    QList<Product> items;  // the items of the page
    int totalResults = 0;
    int totalPages = 0;
    QList<ServiceError> errors;
    // For blended searches: index name -> ASINs found in it.
    QList<QPair<QString, QStringList>> searchResultsMap;
    // A source that could not answer, when nothing else did.
    std::optional<ProductCatalogue::Problem> problem;
};

// Who is asking, and did they sign what we received? A reply refusing the
// request, or nothing when it may be answered.
std::optional<HttpReply> authenticationFailure(const QList<Parameter>& parameters, const QString& operation,
                                               const QString& hostHeader, const QDateTime& now,
                                               const CatalogueRequestHandler::Options& options)
{
    // Presence is tested first, so that a missing parameter is named in the reply instead of
    // failing some later step. The signature comes last because computing it needs the secret that
    // belongs to the access key.
    for (const char* required : {"AWSAccessKeyId", "Timestamp", "Signature"}) {
        if (!hasParameter(parameters, QString::fromLatin1(required)))
            return errorResponse(
                400, operation,
                {QStringLiteral("MissingParameter"),
                 QStringLiteral("The request must contain the parameter %1.").arg(QString::fromLatin1(required))});
    }
    const QString accessKey = parameterValue(parameters, QStringLiteral("AWSAccessKeyId"));
    // Asked before the secret is fetched further down, where value() would give a default for an
    // unknown key and a signature would be computed from that.
    if (!options.secretByAccessKey.contains(accessKey))
        return errorResponse(403, operation,
                             {QStringLiteral("InvalidClientTokenId"),
                              QStringLiteral("The access key id you provided does not exist in our records.")});
    const QString timestampText = parameterValue(parameters, QStringLiteral("Timestamp"));
    const QDateTime timestamp = parseTimestamp(timestampText);
    if (!timestamp.isValid())
        return errorResponse(400, operation,
                             {QStringLiteral("InvalidParameterValue"),
                              QStringLiteral("Value (%1) for parameter Timestamp is invalid. Must be in ISO8601 "
                                             "format.")
                                  .arg(timestampText)});
    // The window is open to both sides: a clock that runs ahead is refused just like one that
    // lags. A difference of exactly the allowed number of seconds still passes.
    if (qAbs(timestamp.secsTo(now)) > options.allowedClockSkewSeconds)
        return errorResponse(400, operation,
                             {QStringLiteral("RequestExpired"),
                              QStringLiteral("Request has expired. Timestamp date is %1.").arg(timestampText)});
    const QString toSign =
        QUAmazonExtensions::stringToSign(QStringLiteral("GET"), hostWithoutPort(hostHeader),
                                         QStringLiteral("/onca/xml"), canonicalParameters(parameters));
    // The Base64 texts are compared, not the bytes they decode to: the
    // padding bits of the last character would let altered texts pass.
    const QByteArray expected =
        QUAmazonExtensions::signatureWithSecret(toSign, options.secretByAccessKey.value(accessKey)).toUtf8();
    // parseQuery has already turned escapes such as %2B and %3D back into the plus and equals
    // signs of Base64, so the two texts can be compared directly.
    const QByteArray given = parameterValue(parameters, QStringLiteral("Signature")).toUtf8();
    if (!constantTimeEquals(expected, given))
        return errorResponse(403, operation,
                             {QStringLiteral("SignatureDoesNotMatch"),
                              QStringLiteral("The request signature we calculated does not match the signature you "
                                             "provided. Check your secret access key and signing method.")});
    return std::nullopt;
}

// A reply refusing a service or operation we do not offer, or nothing.
std::optional<HttpReply> unsupportedRequest(const QList<Parameter>& parameters, const QString& operation)
{
    if (parameterValue(parameters, QStringLiteral("Service")) != QLatin1String("AWSECommerceService"))
        return errorResponse(400, operation,
                             {QStringLiteral("AWS.InvalidServiceParameter"),
                              QStringLiteral("The Service parameter is missing or invalid.")});
    // The names are compared with their letter case, so itemlookup is refused. Past this test the
    // operation is one of three known words, which lets handleCatalogueRequest build the root
    // element's name from it.
    if (operation != QLatin1String("ItemLookup") && operation != QLatin1String("ItemSearch")
        && operation != QLatin1String("SimilarityLookup"))
        return errorResponse(400, operation,
                             {QStringLiteral("AWS.InvalidOperationParameter"),
                              QStringLiteral("The Operation parameter is invalid. Please modify the Operation "
                                             "parameter and retry. Valid values for the Operation parameter include "
                                             "ItemLookup, ItemSearch, SimilarityLookup.")});
    return std::nullopt;
}

// The store and the response groups asked for, with the groups that
// Large and Medium stand for.
Context requestContext(const QList<Parameter>& parameters, const QString& country, const QString& hostHeader)
{
    Context context;
    context.country = country;
    // Only trimmed here, with the port kept, because the image and item links in the reply have to
    // reach the same port.
    context.hostHeader = hostHeader.trimmed();
    QString groups = parameterValue(parameters, QStringLiteral("ResponseGroup"));
    // A request that names no group gets the short form of the attributes.
    if (groups.isEmpty())
        groups = QStringLiteral("Small");
    for (const QString& group : groups.split(u',', Qt::SkipEmptyParts))
        context.groups.insert(group.trimmed());
    // Large has to be expanded before Medium, because it adds Medium to the set and the next test
    // then brings in Small, ItemAttributes and Images. In the other order, a request for Large
    // alone would go without those three.
    if (context.has("Large")) {
        for (const char* group : {"Medium", "Reviews", "EditorialReview", "OfferSummary", "Tracks", "Similarities"})
            context.groups.insert(QString::fromLatin1(group));
    }
    if (context.has("Medium")) {
        for (const char* group : {"Small", "ItemAttributes", "Images", "EditorialReview", "OfferSummary"})
            context.groups.insert(QString::fromLatin1(group));
    }
    return context;
}

// ItemSearch: the products matching the keywords in the search index. No
// match is no error: the reply says there are no results.
QList<Product> searchItems(const ProductCatalogue& catalogue, const QList<Parameter>& parameters,
                           const Context& context, const QString& searchIndex, ItemsResult* result)
{
    const QString keywords = parameterValue(parameters, QStringLiteral("Keywords"));
    // Keywords made only of spaces count as missing. The error goes into the result, so the client
    // still gets an ordinary reply that lists it.
    if (searchIndex.isEmpty() || keywords.trimmed().isEmpty()) {
        result->errors.append({QStringLiteral("AWS.MissingParameters"),
                               QStringLiteral("Your request is missing required parameters. Required "
                                              "parameters include SearchIndex and Keywords.")});
        return {};
    }
    ProductCatalogue::Answer answer = catalogue.search(context.country, searchIndex, keywords);
    // Passed on even when products came along with it; findItems drops it in that case.
    result->problem = answer.problem;
    return answer.products;
}

// ItemLookup: the products of the identifiers asked for; SimilarityLookup:
// the products similar to them. A number nobody knows is no error.
QList<Product> lookUpItems(const ProductCatalogue& catalogue, const QList<Parameter>& parameters,
                           const QString& operation, const Context& context, const QString& searchIndex,
                           ItemsResult* result)
{
    QList<ServiceError>* errors = &result->errors;
    // A missing or empty IdType means that the numbers are ASINs.
    const QString idType = parameterValue(parameters, QStringLiteral("IdType")).isEmpty()
        ? QStringLiteral("ASIN")
        : parameterValue(parameters, QStringLiteral("IdType"));
    // Empty parts are skipped, so A,,B asks for two items, and a value made only of commas counts
    // as missing.
    const QStringList ids = parameterValue(parameters, QStringLiteral("ItemId")).split(u',', Qt::SkipEmptyParts);
    if (ids.isEmpty()) {
        errors->append({QStringLiteral("AWS.MissingParameters"),
                        QStringLiteral("Your request is missing required parameters. Required "
                                       "parameters include ItemId.")});
        return {};
    }
    // Ten numbers pass and eleven are refused before any of them is looked up. A repeated number
    // counts each time.
    if (ids.size() > 10) {
        errors->append({QStringLiteral("AWS.MaximumParameterRepetitionExceeded"),
                        QStringLiteral("Your request contains more than 10 values for ItemId.")});
        return {};
    }
    if (!QStringList{QStringLiteral("ASIN"), QStringLiteral("EAN"), QStringLiteral("UPC"), QStringLiteral("ISBN")}
             .contains(idType)) {
        errors->append({QStringLiteral("AWS.InvalidEnumeratedParameter"),
                        QStringLiteral("The value you specified for IdType is invalid. Valid values "
                                       "include ASIN, EAN, UPC, ISBN.")});
        return {};
    }
    QList<Product> requested;
    for (const QString& rawId : ids) {
        // Capitals make an ISBN that ends in x the same number as one that ends in X.
        const QString id = rawId.trimmed().toUpper();
        ProductCatalogue::Answer answer = catalogue.lookUp(context.country, idType, id, searchIndex);
        // The first problem is kept and the loop goes on, so a source that fails for one number
        // does not cost the client the others.
        if (answer.problem && !result->problem)
            result->problem = answer.problem;
        requested += answer.products;
    }
    if (operation == QLatin1String("ItemLookup"))
        return requested;
    // Gathers the similar numbers in the order they first appear, each of them once. If one
    // product lists C and D and the next lists D and E, the catalogue is asked for C, D, E.
    QStringList similar;
    for (const Product& product : requested) {
        for (const QJsonValue asin : product.fields.value(QStringLiteral("similar")).toArray()) {
            if (!similar.contains(asin.toString()))
                similar.append(asin.toString());
        }
    }
    const QList<Product> found = catalogue.productsByASIN(context.country, similar);
    // The error is for products that are known but have nothing similar to show. When the
    // requested numbers themselves are unknown, the result stays empty without it.
    if (found.isEmpty() && !requested.isEmpty())
        errors->append({QStringLiteral("AWS.ECommerceService.NoSimilarities"),
                        QStringLiteral("There are no similar items for this ASIN: %1.").arg(ids.join(u','))});
    return found;
}

// The page of `found` to answer with, and the totals.
void pageItems(ItemsResult& result, const QList<Product>& found, bool blended, int page, int perPage)
{
    result.totalResults = static_cast<int>(found.size());
    if (blended) {
        // A blended search answers one page of the best items of every index.
        QMap<QString, QStringList> byIndex;
        // Each index keeps the first three products in the order found, and products without an
        // index are gathered under All. The map is sorted by its keys, so the indexes come out in
        // alphabetical order.
        for (const Product& product : found) {
            const QString index = product.searchIndex.isEmpty() ? QStringLiteral("All") : product.searchIndex;
            if (byIndex[index].size() < 3)
                byIndex[index].append(product.asin);
        }
        QSet<QString> kept;
        for (auto it = byIndex.begin(); it != byIndex.end(); ++it) {
            result.searchResultsMap.append({it.key(), it.value()});
            for (const QString& asin : it.value())
                kept.insert(asin);
        }
        // A second pass over the full list puts the kept items back in the order found, which the
        // map has lost. The page size limits them here but not in the map: four indexes with three
        // products each list 12 numbers there, while a page of 10 carries 10 items.
        for (const Product& product : found) {
            if (kept.contains(product.asin) && result.items.size() < perPage)
                result.items.append(product);
        }
        // The page number asked for plays no part in a blended search, which has one page or none.
        result.totalPages = found.isEmpty() ? 0 : 1;
    } else {
        // Rounds up: 21 products at 10 a page give (21 + 9) / 10 = 3 pages, and none gives 0.
        result.totalPages = static_cast<int>((found.size() + perPage - 1) / perPage);
        // With an error recorded the page number may be out of range, so no slice is taken. Page 3
        // at 10 a page starts at index 20; a page past the end gives an empty list, while the
        // totals still tell how much there is. The cast makes the multiplication run in the wider
        // type.
        if (result.errors.isEmpty())
            result.items = found.mid(static_cast<qsizetype>(page - 1) * perPage, perPage);
    }
}

// The items of the page asked for, or the errors saying why there are none.
ItemsResult findItems(const ProductCatalogue& catalogue, const QList<Parameter>& parameters, const QString& operation,
                      const Context& context, int itemsPerPage)
{
    ItemsResult result;
    // At least 1, because pageItems divides by it.
    const int perPage = qMax(1, itemsPerPage);
    const QString pageText = parameterValue(parameters, QStringLiteral("ItemPage"));
    bool pageOk = true;
    // For text that is no number, or too large for an int, toInt clears pageOk, and the range test
    // below then reports it like a page outside 1 to 400.
    const int page = pageText.isEmpty() ? 1 : pageText.toInt(&pageOk);
    if (!pageOk || page < 1 || page > 400) {
        result.errors.append({QStringLiteral("AWS.ParameterOutOfRange"),
                              QStringLiteral("The value you specified for ItemPage is invalid. Valid values must be "
                                             "between 1 and 400.")});
    }
    const QString searchIndex = parameterValue(parameters, QStringLiteral("SearchIndex"));
    const bool search = operation == QLatin1String("ItemSearch");
    QList<Product> found;
    // After a bad page number the catalogue is not asked at all, and the reply carries the error
    // with totals of 0.
    if (result.errors.isEmpty()) {
        found = search ? searchItems(catalogue, parameters, context, searchIndex, &result)
                       : lookUpItems(catalogue, parameters, operation, context, searchIndex, &result);
    }
    // A source that failed is worth saying only when nothing was found.
    if (!found.isEmpty())
        result.problem.reset();
    // This has to follow the reset above: pageItems hands out items only when there are no errors,
    // so a problem left standing beside products would hide them from the client.
    if (result.problem)
        result.errors.append({QStringLiteral("QL.SourceUnavailable"), result.problem->reason});
    pageItems(result, found, search && searchIndex == QLatin1String("Blended"), page, perPage);
    return result;
}

// The echo of the request: its arguments but the signature.
void writeOperationRequest(Writer& writer, const QList<Parameter>& parameters)
{
    auto& xml = writer.xml();
    xml.writeStartElement(QStringLiteral("OperationRequest"));
    writer.text(QStringLiteral("RequestId"), requestId());
    xml.writeStartElement(QStringLiteral("Arguments"));
    // The echo shows the decoded values in the order they were sent, with repeated names repeated.
    for (const Parameter& parameter : parameters) {
        if (parameter.name == QLatin1String("Signature"))
            continue;
        xml.writeStartElement(QStringLiteral("Argument"));
        xml.writeAttribute(QStringLiteral("Name"), Writer::stripped(parameter.name));
        xml.writeAttribute(QStringLiteral("Value"), Writer::stripped(parameter.value));
        xml.writeEndElement();
    }
    xml.writeEndElement();
    // A fixed figure, not a measurement.
    writer.text(QStringLiteral("RequestProcessingTime"), QStringLiteral("0.01"));
    xml.writeEndElement();
}

// The request's verdict (its errors), the totals and a blended search's map.
void writeItemsSummary(Writer& writer, const ItemsResult& result)
{
    auto& xml = writer.xml();
    xml.writeStartElement(QStringLiteral("Request"));
    // A request that reaches this point has passed the checks for signature and operation, as
    // refused ones are answered by errorResponse. Errors found later, such as missing keywords,
    // are listed below without changing this element.
    writer.text(QStringLiteral("IsValid"), QStringLiteral("True"));
    if (!result.errors.isEmpty()) {
        xml.writeStartElement(QStringLiteral("Errors"));
        for (const ServiceError& error : result.errors) {
            xml.writeStartElement(QStringLiteral("Error"));
            writer.text(QStringLiteral("Code"), error.code);
            writer.text(QStringLiteral("Message"), error.message);
            xml.writeEndElement();
        }
        xml.writeEndElement();
    }
    xml.writeEndElement();
    writer.text(QStringLiteral("TotalResults"), QString::number(result.totalResults));
    writer.text(QStringLiteral("TotalPages"), QString::number(result.totalPages));
    // Only a blended search fills the map, so other replies go without the element.
    if (!result.searchResultsMap.isEmpty()) {
        xml.writeStartElement(QStringLiteral("SearchResultsMap"));
        for (const auto& [index, asins] : result.searchResultsMap) {
            xml.writeStartElement(QStringLiteral("SearchIndex"));
            writer.text(QStringLiteral("IndexName"), index);
            // Counts the numbers kept for the index, three at most, and not all its matches.
            writer.text(QStringLiteral("Results"), QString::number(asins.size()));
            writer.text(QStringLiteral("Pages"), QStringLiteral("1"));
            for (const QString& asin : asins)
                writer.text(QStringLiteral("ASIN"), asin);
            xml.writeEndElement();
        }
        xml.writeEndElement();
    }
}

void writeOfferSummary(Writer& writer, const Product& product, const Context& context)
{
    Price lowest =
        priceForCountry(product.fields.value(QStringLiteral("lowestNewPrice")), context.country, context.rates);
    // The list price stands in when there is no valid lowest price for this country. If that fails
    // too, LowestNewPrice is left out and TotalNew becomes 0.
    if (!lowest.isValid())
        lowest = priceForCountry(product.fields.value(QStringLiteral("listPrice")), context.country, context.rates);
    auto& xml = writer.xml();
    xml.writeStartElement(QStringLiteral("OfferSummary"));
    if (lowest.isValid())
        writePrice(writer, QStringLiteral("LowestNewPrice"), lowest);
    // The 1 says only that a price is known, as offers are not counted.
    writer.text(QStringLiteral("TotalNew"), lowest.isValid() ? QStringLiteral("1") : QStringLiteral("0"));
    writer.text(QStringLiteral("TotalUsed"), QStringLiteral("0"));
    writer.text(QStringLiteral("TotalCollectible"), QStringLiteral("0"));
    writer.text(QStringLiteral("TotalRefurbished"), QStringLiteral("0"));
    xml.writeEndElement();
}

void writeSimilarProducts(Writer& writer, const Product& product)
{
    // The field holds bare catalogue numbers, the same ones that a SimilarityLookup gathers and
    // resolves to products.
    const QJsonArray similar = product.fields.value(QStringLiteral("similar")).toArray();
    if (similar.isEmpty())
        return;
    auto& xml = writer.xml();
    xml.writeStartElement(QStringLiteral("SimilarProducts"));
    for (const QJsonValue asin : similar) {
        xml.writeStartElement(QStringLiteral("SimilarProduct"));
        writer.text(QStringLiteral("ASIN"), asin.toString());
        xml.writeEndElement();
    }
    xml.writeEndElement();
}

// One item with what its response groups ask for.
void writeItem(Writer& writer, const Product& product, const Context& context, const QList<ImageInfo>& images)
{
    auto& xml = writer.xml();
    xml.writeStartElement(QStringLiteral("Item"));
    writer.text(QStringLiteral("ASIN"), product.asin);
    // A product without a page address of its own gets a link back to this service, in the /dp/
    // form that linkedCatalogueNumber recognises.
    const QString page = pageURLOfProduct(product);
    writer.text(QStringLiteral("DetailPageURL"),
                page.isEmpty() ? QStringLiteral("http://%1/dp/%2").arg(context.hostHeader, product.asin) : page);
    writeImages(writer, product, context, images);
    // One element serves both groups. When both are asked for, as after Medium is expanded, it is
    // written once and in the full form.
    if (context.has("Small") || context.has("ItemAttributes"))
        writeItemAttributes(writer, product, context, context.has("ItemAttributes"));
    if (context.has("OfferSummary"))
        writeOfferSummary(writer, product, context);
    if (context.has("Reviews"))
        writeCustomerReviews(writer, product);
    if (context.has("EditorialReview"))
        writeEditorialReviews(writer, product);
    if (context.has("Similarities"))
        writeSimilarProducts(writer, product);
    if (context.has("Tracks"))
        writeTracks(writer, product);
    xml.writeEndElement();
}

// The catalogue number a web link names: the item's page, its other
// editions, its used offers, selling one like it, the buy page.
QString linkedCatalogueNumber(const QString& path, const QList<Parameter>& parameters)
{
    // Each pattern is tied to the start of the path and captures one segment, and what follows is
    // ignored: /dp/b000abc123/more gives B000ABC123. The captured text is percent-decoded, trimmed
    // and put in capitals, the form lookUpItems uses as well. The patterns are compiled once and
    // kept for later calls.
    static const QRegularExpression patterns[] = {
        QRegularExpression(QStringLiteral("^/exec/obidos/ASIN/([^/]+)")),
        QRegularExpression(QStringLiteral("^/exec/obidos/tg/detail/-/([^/]+)")),
        QRegularExpression(QStringLiteral("^/exec/obidos/tg/detail/offer-listing/-/([^/]+)")),
        QRegularExpression(QStringLiteral("^/gp/product/offer-listing/([^/]+)")),
        QRegularExpression(QStringLiteral("^/exec/varzea/sdp/sai-condition/([^/?]+)")),
        QRegularExpression(QStringLiteral("^/dp/([^/]+)")),
    };
    // This link carries its number in the query and not in the path, so it is handled before the
    // patterns.
    if (path == QLatin1String("/gp/aws/buybox-redirect.html"))
        return parameterValue(parameters, QStringLiteral("asin")).trimmed().toUpper();
    for (const QRegularExpression& pattern : patterns) {
        const QRegularExpressionMatch match = pattern.match(path);
        if (match.hasMatch())
            return QUrl::fromPercentEncoding(match.captured(1).toUtf8()).trimmed().toUpper();
    }
    return {};
}

// The open catalogue's own search for a search link: books at Open
// Library, music at MusicBrainz, everything else at UPCitemdb.
QString searchPageURL(const QString& index, const QString& field, const QString& words)
{
    if (words.trimmed().isEmpty())
        return {};
    // Escaped so that an ampersand or a hash sign in the words stays part of them and does not end
    // the parameter.
    const QString escapedWords = QString::fromLatin1(QUrl::toPercentEncoding(words.trimmed()));
    if (index == QLatin1String("books")) {
        // Open Library is asked by author or title only when the link named that field; any other
        // field becomes the general q.
        const QString parameter =
            field == QLatin1String("author") || field == QLatin1String("title") ? field : QStringLiteral("q");
        // Both values go in with a single arg() call. The escaped words hold sequences such as
        // %20, which a second call could take for a place marker.
        return QStringLiteral("https://openlibrary.org/search?%1=%2").arg(parameter, escapedWords);
    }
    if (index == QLatin1String("music"))
        return QStringLiteral("https://musicbrainz.org/search?type=%1&query=%2")
            .arg(field == QLatin1String("artist") ? QStringLiteral("artist") : QStringLiteral("release"), escapedWords);
    return QStringLiteral("https://www.upcitemdb.com/query?s=%1").arg(escapedWords);
}

}  // namespace

// Gives each of the six countries a loopback address of its own, so that the host a client asks
// can stand for the store. The name localhost is a second entry for us.
QMap<QString, QString> CatalogueRequestHandler::loopbackCountryTable()
{
    return {{QStringLiteral("127.0.0.1"), QStringLiteral("us")}, {QStringLiteral("127.0.0.2"), QStringLiteral("ca")},
            {QStringLiteral("127.0.0.3"), QStringLiteral("gb")}, {QStringLiteral("127.0.0.4"), QStringLiteral("jp")},
            {QStringLiteral("127.0.0.5"), QStringLiteral("de")}, {QStringLiteral("127.0.0.6"), QStringLiteral("fr")},
            {QStringLiteral("localhost"), QStringLiteral("us")}};
}

// Searches the table backwards and passes over localhost, so us gives 127.0.0.1. A country that is
// not in the table gives an empty text.
QString CatalogueRequestHandler::loopbackAddressForCountry(const QString& countryCode)
{
    const QMap<QString, QString> table = loopbackCountryTable();
    for (auto it = table.begin(); it != table.end(); ++it) {
        if (it.value() == countryCode && it.key() != QLatin1String("localhost"))
            return it.key();
    }
    return {};
}

// Serves both the choice of country and the text that is signed, so a change here affects both.
// Localhost:8080 becomes localhost. An IPv6 address keeps its brackets, as in [::1] for
// [::1]:8080, and the colons inside them are not taken for the one before a port.
QString hostWithoutPort(const QString& hostHeader)
{
    QString host = hostHeader.trimmed().toLower();
    if (host.startsWith(u'[')) {
        const qsizetype close = host.indexOf(u']');
        return close > 0 ? host.left(close + 1) : host;
    }
    const qsizetype colon = host.lastIndexOf(u':');
    return colon >= 0 ? host.left(colon) : host;
}

CatalogueRequestHandler::CatalogueRequestHandler(const ProductCatalogue& catalogue, Options options)
    : catalogue_(catalogue), options_(std::move(options))
{
}

// Keys in the table have to be in small letters and without a port to be found, since that is the
// form hostWithoutPort returns. Unknown hosts get the default country.
QString CatalogueRequestHandler::countryForHost(const QString& hostHeader) const
{
    return options_.countryByHost.value(hostWithoutPort(hostHeader), options_.defaultCountry);
}

// The current time comes from the caller and is used only to judge the age of the timestamp. A
// storeCountry that is not empty takes precedence over the country of the host.
HttpReply CatalogueRequestHandler::handleCatalogueRequest(const QString& hostHeader, const QByteArray& rawQuery,
                                                          const QDateTime& now, const QString& storeCountry) const
{
    const QList<Parameter> parameters = parseQuery(rawQuery);
    const QString operation = parameterValue(parameters, QStringLiteral("Operation"));
    // Identity is settled before the operation is looked at, so an unsigned request is refused in
    // the same way whatever it asks for.
    if (std::optional<HttpReply> refused = authenticationFailure(parameters, operation, hostHeader, now, options_))
        return *refused;
    if (std::optional<HttpReply> refused = unsupportedRequest(parameters, operation))
        return *refused;

    Context context =
        requestContext(parameters, storeCountry.isEmpty() ? countryForHost(hostHeader) : storeCountry, hostHeader);
    // Set here because requestContext does not see the catalogue. It has to happen before the
    // items are written, as the price helpers read it from the context.
    context.rates = catalogue_.exchangeRates();
    const ItemsResult result = findItems(catalogue_, parameters, operation, context, options_.itemsPerPage);

    Writer writer;
    auto& xml = writer.xml();
    xml.writeStartElement(operation + QStringLiteral("Response"));
    xml.writeDefaultNamespace(QString::fromLatin1(kReplyNamespace));
    writeOperationRequest(writer, parameters);
    xml.writeStartElement(QStringLiteral("Items"));
    writeItemsSummary(writer, result);
    for (const Product& product : result.items) {
        QList<ImageInfo> images;
        // The catalogue is asked for image details only when the group calls for them; otherwise
        // the empty list makes writeImages write nothing.
        if (context.has("Images"))
            images = catalogue_.imagesOfProduct(product);
        writeItem(writer, product, context, images);
    }
    xml.writeEndElement();  // Items
    xml.writeEndElement();  // response
    // A source that asks us to wait: busy, so the client asks again later.
    const int status = result.problem && result.problem->busy ? 503 : 200;
    // A problem survives in the result only when nothing was found, so a reply with items has the
    // status 200. With 503 the body is still the full document, with the reason among its errors.
    return HttpReply{status, "text/xml; charset=UTF-8", writer.finish()};
}

HttpReply CatalogueRequestHandler::handleImageRequest(const QString& path) const
{
    // Takes two small letters, ten digits or capitals and one size letter. Any other path, such as
    // one with a number in small letters, gets 404 without asking the catalogue.
    static const QRegularExpression pattern(QStringLiteral("^/images/([a-z]{2})/([0-9A-Z]{10})\\.([SML])\\.png$"));
    const QRegularExpressionMatch match = pattern.match(path);
    if (!match.hasMatch())
        return HttpReply{404, "text/plain; charset=UTF-8", "Not found\n"};
    const QString size = match.captured(3);
    const ImageSize imageSize = size == QLatin1String("S") ? ImageSize::Small
        : size == QLatin1String("M")                       ? ImageSize::Medium
                                                           : ImageSize::Large;
    QString mimeType;
    // The country comes from the path, not from the host. Empty bytes mean that there is no image.
    // The content type is the one the catalogue reports, whatever the ending of the path says.
    const QByteArray bytes = catalogue_.image(match.captured(1), match.captured(2), imageSize, &mimeType);
    if (bytes.isEmpty())
        return HttpReply{404, "text/plain; charset=UTF-8", "Not found\n"};
    return HttpReply{200, mimeType.toLatin1(), bytes};
}

// Redirects a search link to an open catalogue's search and an item link to the page of the
// product. Both branches only fill target, and one test after them decides between the redirect
// and a 404.
HttpReply CatalogueRequestHandler::handleLinkRequest(const QString& hostHeader, const QString& path,
                                                     const QByteArray& rawQuery, const QString& storeCountry) const
{
    const QString country = storeCountry.isEmpty() ? countryForHost(hostHeader) : storeCountry;
    const QList<Parameter> parameters = parseQuery(rawQuery);
    QString target;
    if (path == QLatin1String("/exec/obidos/external-search")) {
        QString field;
        QString words;
        // With several field- parameters the last one wins. field-title=dune gives the field
        // title, once the six characters of the prefix are cut off, and the words dune.
        for (const Parameter& parameter : parameters) {
            if (parameter.name.startsWith(QLatin1String("field-"))) {
                field = parameter.name.mid(6);
                words = parameter.value;
            }
        }
        target = searchPageURL(parameterValue(parameters, QStringLiteral("index")), field, words);
    } else {
        const QString asin = linkedCatalogueNumber(path, parameters);
        if (!asin.isEmpty()) {
            // The number has to be known to the catalogue, since the page address is taken from
            // the product and not built from the link.
            const QList<Product> products = catalogue_.productsByASIN(country, {asin});
            if (!products.isEmpty())
                target = pageURLOfProduct(products.first());
        }
    }
    // Covers every way of having no target: empty search words, a path without a number, an
    // unknown product and a product without a page.
    if (target.isEmpty())
        return HttpReply{404, "text/html; charset=UTF-8",
                         "<!DOCTYPE html>\n<html><head><title>Not found</title></head><body><p>No catalogue page is "
                         "known for this link.</p></body></html>\n"};
    HttpReply reply{302, "text/html; charset=UTF-8", {}};
    // The encoded form is plain ASCII, as a header needs, even when the address holds other
    // characters.
    reply.location = QUrl(target).toEncoded();
    // The same address is escaped once more for HTML, so that an ampersand or a quote in it cannot
    // break the link's attribute.
    reply.body = "<!DOCTYPE html>\n<html><head><title>Moved</title></head><body><p><a href=\""
        + QString::fromUtf8(reply.location).toHtmlEscaped().toUtf8() + "\">The page</a></p></body></html>\n";
    return reply;
}

HttpReply CatalogueRequestHandler::handleConverterRequest() const
{
    // The pointer may be null, and rates that exist may have no reply yet. Both cases give 503,
    // which tells the client that the figures are lacking for now, not that the address is wrong.
    ExchangeRates* rates = catalogue_.exchangeRates();
    const QByteArray reply = rates ? rates->converterReply() : QByteArray();
    if (reply.isEmpty())
        return HttpReply{503, "text/plain; charset=UTF-8", "No exchange rates are known yet.\n"};
    return HttpReply{200, "text/xml; charset=UTF-8", reply};
}

}  // namespace catalogue
