/*
 * Turns what a catalogue replied into one common form: import fields in a JSON object, and an
 * answer that says found, not found, busy or failed. A source first gives its HTTP reply to
 * SourceAnswer::forReply(), reads the body only when that returns nullopt, and passes the parsed
 * products on through ParsedReply::answer(). The SourceFields helpers normalise single values on
 * the way and return something empty or nullopt for text they cannot use, so a caller tests the
 * result before inserting it. Nothing here keeps changing state between calls; the tables and
 * patterns are constants built on first use.
 */
#include "CatalogueSource.h"

#include "ProductDatabase.h"
#include "UPCAndEANAndISBN.h"

#include <QCryptographicHash>
#include <QDate>
#include <QJsonDocument>
#include <QLocale>
#include <QHash>
#include <QRegularExpression>

#include <cmath>

namespace catalogue {

QString SourceProduct::problem() const
{
    if (source.isEmpty() || sourceId.isEmpty())
        return QStringLiteral("it names no source or id");
    // The cover has to be tested here because problemWithProduct() is given only the fields, and
    // the cover is not among them. A product without a cover passes.
    if (!coverUrl.isEmpty() && SourceFields::webAddress(coverUrl.toString()).isEmpty())
        return QStringLiteral("its cover is not at a web address");
    // Works on a copy, so the country added for the check does not end up in the product's own
    // fields.
    QJsonObject product = fields;
    product.insert(QStringLiteral("country"), QStringLiteral("us"));
    return ProductDatabase::problemWithProduct(product);
}

SourceAnswer SourceAnswer::found(QList<SourceProduct> products)
{
    SourceAnswer answer;
    // An empty list becomes NotFound, so an answer built here as Found holds at least one product.
    // The test must come before the list is moved away.
    answer.outcome = products.isEmpty() ? Outcome::NotFound : Outcome::Found;
    answer.products = std::move(products);
    return answer;
}

SourceAnswer SourceAnswer::notFound()
{
    // A default-built answer already has the outcome NotFound.
    return {};
}

SourceAnswer SourceAnswer::failed(const QString& reason)
{
    SourceAnswer answer;
    answer.outcome = Outcome::Failed;
    answer.reason = reason;
    return answer;
}

std::optional<SourceAnswer> SourceAnswer::forReply(const SourceReply& reply)
{
    switch (reply.outcome) {
    case SourceReply::Outcome::Ok:
        return std::nullopt;
    case SourceReply::Outcome::NotFound:
        return notFound();
    case SourceReply::Outcome::Busy: {
        // Built as a failure to carry the reason over, then turned into Busy. This is the one path
        // that sets waitMs.
        SourceAnswer answer = failed(reply.reason);
        answer.outcome = Outcome::Busy;
        answer.waitMs = reply.waitMs;
        return answer;
    }
    case SourceReply::Outcome::Failed:
        break;
    }
    return failed(reply.reason);
}

SourceAnswer ParsedReply::answer(const QString& source) const
{
    // `ok` decides, not the list: a readable reply without products becomes NotFound, an
    // unreadable one becomes Failed with a reason such as "googlebooks: not a JSON object".
    if (!ok)
        return SourceAnswer::failed(QStringLiteral("%1: %2").arg(source, problem));
    return SourceAnswer::found(products);
}

ParsedReply ParsedReply::unreadable(const QString& problem)
{
    ParsedReply reply;
    reply.problem = problem;
    return reply;
}

ParsedReply ParsedReply::of(QList<SourceProduct> products)
{
    ParsedReply reply;
    reply.ok = true;
    reply.products = std::move(products);
    return reply;
}

namespace SourceFields {

SourceProduct newProduct(const QString& source, const QString& sourceId, const QString& ean13, const QString& group,
                         const QString& title)
{
    SourceProduct product;
    product.source = source;
    product.sourceId = sourceId;
    QJsonObject& f = product.fields;
    // The group must be exactly "Book" for an ISBN-10 to serve as the number; other groups get the
    // hashed number even when they have an EAN.
    f.insert(QStringLiteral("asin"),
             group == QLatin1String("Book") ? bookCatalogueNumber(ean13, source, sourceId)
                                            : catalogueNumber(source, sourceId));
    f.insert(QStringLiteral("title"), title);
    insertIdentifiers(f, ean13);
    f.insert(QStringLiteral("productGroup"), group);
    return product;
}

QString titleWithSubtitle(const QString& title, const QString& subtitle)
{
    const QString cleanTitle = cleaned(title);
    const QString cleanSubtitle = cleaned(subtitle);
    // The test is on the cleaned subtitle, so one made of blanks adds no stray ": ".
    return cleanSubtitle.isEmpty() ? cleanTitle : cleanTitle + QStringLiteral(": ") + cleanSubtitle;
}

QString catalogueNumber(const QString& source, const QString& id)
{
    static const char alphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    // Hashing "source:id" gives a repeatable number without a table of numbers handed out. The
    // source is part of the input so that equal ids of two sources differ. Another separator, hash
    // or alphabet would give the same product a different number.
    const QByteArray digest = QCryptographicHash::hash((source + u':' + id).toUtf8(), QCryptographicHash::Sha256);
    QString number = QStringLiteral("B0");
    // Each of the first eight digest bytes picks one character: a byte of 200 gives 200 % 36 = 20,
    // which is 'K'. The cast matters because a plain char may be signed, and a byte above 127
    // would then give a negative index.
    for (int i = 0; i < 8; ++i)
        number.append(QLatin1Char(alphabet[static_cast<unsigned char>(digest.at(i)) % 36]));
    return number;
}

QString bookCatalogueNumber(const QString& ean13, const QString& source, const QString& id)
{
    // Only 978 numbers have an ISBN-10 form. mid(3, 9) drops the prefix and the EAN's own check
    // digit, since the ISBN-10 needs a new one: 9780306406157 gives 030640615, then 0306406152.
    if (ean13.size() == 13 && ean13.startsWith(QLatin1String("978")))
        return UPCAndEANAndISBN::addISBNCheckDigitToString(ean13.mid(3, 9));
    return catalogueNumber(source, id);
}

QString date(const QString& text)
{
    const QString trimmed = text.trimmed();
    // Anchored at the start only, so a time after the date is ignored. A missing month or day is
    // captured as empty text, which toInt() turns into 0.
    static const QRegularExpression iso(QStringLiteral("^(\\d{4})(?:-(\\d{2})(?:-(\\d{2}))?)?"));
    if (const QRegularExpressionMatch match = iso.match(trimmed); match.hasMatch()) {
        const int year = match.captured(1).toInt();
        const int month = match.captured(2).toInt();
        const int day = match.captured(3).toInt();
        // Precision falls back step by step: "1990-06-16" stays whole, "1990-02-31" is no real day
        // and gives "1990-02", and "1990-13" gives "1990".
        if (day > 0 && QDate(year, month, day).isValid())
            return QDate(year, month, day).toString(Qt::ISODate);
        if (month >= 1 && month <= 12)
            return QStringLiteral("%1-%2").arg(year, 4, 10, QLatin1Char('0')).arg(month, 2, 10, QLatin1Char('0'));
        return match.captured(1);
    }
    // A fixed English locale, so that month names are read the same whatever the machine's
    // language.
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    for (const char* format : {"MMM d, yyyy", "MMMM d, yyyy", "d MMMM yyyy", "d MMM yyyy", "MMMM yyyy", "MMM yyyy"}) {
        const QDate parsed = english.toDate(trimmed, QString::fromLatin1(format));
        if (parsed.isValid()) {
            // A format without a day parses as the first of the month. Writing only year and month
            // keeps that made-up day out: "June 1990" gives "1990-06".
            return QString::fromLatin1(format).contains(u'd') ? parsed.toString(Qt::ISODate)
                                                              : parsed.toString(QStringLiteral("yyyy-MM"));
        }
    }
    // Last resort: a year from 1500 to 2099 standing alone in other text, as in "Spring 1990".
    static const QRegularExpression year(QStringLiteral("\\b(1[5-9]\\d\\d|20\\d\\d)\\b"));
    const QRegularExpressionMatch found = year.match(trimmed);
    return found.hasMatch() ? found.captured(1) : QString();
}

QJsonArray creators(const QStringList& names, const QString& role)
{
    QJsonArray list;
    for (const QString& name : names) {
        const QString clean = cleaned(name);
        if (!clean.isEmpty())
            list.append(QJsonObject{{QStringLiteral("name"), clean}, {QStringLiteral("role"), role}});
    }
    return list;
}

void insertIdentifiers(QJsonObject& fields, const QString& ean13)
{
    // An empty EAN is allowed and simply adds no identifiers.
    if (ean13.size() != 13)
        return;
    fields.insert(QStringLiteral("ean"), ean13);
    // A UPC is an EAN-13 with a zero in front, so 0012345678905 gives the UPC 012345678905.
    if (ean13.startsWith(u'0'))
        fields.insert(QStringLiteral("upc"), ean13.mid(1));
    if (ean13.startsWith(QLatin1String("978")))
        fields.insert(QStringLiteral("isbn"), UPCAndEANAndISBN::addISBNCheckDigitToString(ean13.mid(3, 9)));
}

QString productGroupForProductCategory(const QString& category)
{
    // The most specific prefixes first.
    static const QList<std::pair<const char*, const char*>> table = {
        {"Media > Books", "Book"},
        {"Media > DVDs & Videos", "DVD"},
        {"Media > Music", "Music"},
        {"Software > Video Game Software", "Video Games"},
        {"Software", "Software"},
        {"Toys & Games", "Toy"},
        {"Electronics", "Electronics"},
        {"Hardware", "Tools"},
        {"Apparel & Accessories", "Apparel"},
    };
    const QString trimmed = category.trimmed();
    for (const auto& [prefix, group] : table) {
        const QString name = QString::fromLatin1(prefix);
        // Matches the whole name or a name followed by " >", so "Software > Games" is Software
        // while "Softwares" is not.
        if (trimmed == name || trimmed.startsWith(name + QStringLiteral(" >")))
            return QString::fromLatin1(group);
    }
    return {};
}

QString productGroupForCategoryTags(const QStringList& tags)
{
    static const QList<std::pair<const char*, const char*>> table = {
        {"en:books", "Book"},
        {"en:music", "Music"},
        {"en:dvds", "DVD"},
        {"en:video-games", "Video Games"},
        {"en:software", "Software"},
        {"en:toys", "Toy"},
        {"en:electronics", "Electronics"},
        {"en:smartphones", "Electronics"},
        {"en:tools", "Tools"},
        {"en:clothing", "Apparel"},
        {"en:shoes", "Apparel"},
    };
    // The order of the table decides, not that of the tags: a product tagged both "en:toys" and
    // "en:books" is a Book.
    for (const auto& [tag, group] : table) {
        if (tags.contains(QString::fromLatin1(tag)))
            return QString::fromLatin1(group);
    }
    return {};
}

QUrl webAddress(const QString& text)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (url.isValid() && !url.host().isEmpty()
        && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")))
        return url;
    return {};
}

QString pageAddress(const QString& text)
{
    const QString trimmed = text.trimmed();
    // Must run on the raw text, before the tolerant parser has a chance to encode such a
    // character. White space at the ends, line breaks included, is already gone.
    for (const QChar c : trimmed) {
        if (c.category() == QChar::Other_Control)
            return {};
    }
    // The tolerant parser first encodes what a strict one refuses ("/a b" becomes "/a%20b");
    // webAddress() then applies its strict, scheme and host tests to the result.
    const QUrl url = webAddress(QUrl(trimmed, QUrl::TolerantMode).toString(QUrl::FullyEncoded));
    return url.isEmpty() ? QString() : url.toString(QUrl::FullyEncoded);
}

QString currencyCode(const QString& text)
{
    static const QRegularExpression isoCode(QStringLiteral("^[A-Z]{3}$"));
    // Capitals first, so that "us$" finds its entry among the symbols as well. Codes of three
    // letters are accepted by their form, not looked up in a list.
    const QString code = text.trimmed().toUpper();
    if (isoCode.match(code).hasMatch())
        return code;
    // The symbols sources write in place of a code; a bare "$" is the
    // dollar of the American catalogues that write it.
    static const QHash<QString, QString> symbols = {
        {QStringLiteral("$"), QStringLiteral("USD")},   {QStringLiteral("US$"), QStringLiteral("USD")},
        {QStringLiteral("U$S"), QStringLiteral("USD")}, {QStringLiteral("CA$"), QStringLiteral("CAD")},
        {QStringLiteral("C$"), QStringLiteral("CAD")},  {QStringLiteral("AU$"), QStringLiteral("AUD")},
        {QStringLiteral("A$"), QStringLiteral("AUD")},  {QStringLiteral("£"), QStringLiteral("GBP")},
        {QStringLiteral("€"), QStringLiteral("EUR")},   {QStringLiteral("¥"), QStringLiteral("JPY")},
        {QStringLiteral("JP¥"), QStringLiteral("JPY")},
    };
    return symbols.value(code);
}

std::optional<QJsonObject> money(double amount, const QString& currency)
{
    const QString code = currencyCode(currency);
    // Zero is accepted here. NaN and infinity are refused, as JSON has no form for them.
    if (code.isEmpty() || !std::isfinite(amount) || amount < 0)
        return std::nullopt;
    return QJsonObject{{QStringLiteral("amount"), amount}, {QStringLiteral("currency"), code}};
}

QString cleaned(const QString& text)
{
    return text.simplified();
}

// `problem` must point to a string: it is written without a test whenever nullopt is returned, and
// left alone on success.
std::optional<QJsonObject> jsonObject(const QByteArray& reply, QString* problem)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(reply, &error);
    if (error.error != QJsonParseError::NoError) {
        *problem = QStringLiteral("not JSON (%1 at byte %2)").arg(error.errorString()).arg(error.offset);
        return std::nullopt;
    }
    if (!document.isObject()) {
        *problem = QStringLiteral("not a JSON object");
        return std::nullopt;
    }
    return document.object();
}

QStringList strings(const QJsonValue& array)
{
    QStringList list;
    // toArray() gives an empty array for a missing or differently typed value, so callers can pass
    // a field without checking it.
    for (const QJsonValue& value : array.toArray()) {
        if (value.isString())
            list.append(value.toString());
    }
    return list;
}

}  // namespace SourceFields

}  // namespace catalogue
