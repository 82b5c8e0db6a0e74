#pragma once

#include "SourceHttp.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

class ScannedCode;

namespace catalogue {

// One product as an open catalogue describes it, in the import fields of
// the service's README ("asin", "title", "creators", "productGroup", ...),
// with where it came from and where its cover is.
struct SourceProduct {
    QString source;  // the source's name
    QString sourceId;  // the product's id there (an edition key, a volume id, a release id, a barcode)
    QJsonObject fields;
    // The cover to fetch; empty for none.
    QUrl coverUrl;
    // Known only from a search result: its details have not been asked for.
    bool complete = true;

    // Why the cache could not keep it (what an import would refuse, a
    // cover address that is no web address); empty when it can.
    QString problem() const;
};

// What a source said about a number or some words.
struct SourceAnswer {
    enum class Outcome { Found, NotFound, Failed, Busy };
    Outcome outcome = Outcome::NotFound;
    QList<SourceProduct> products;
    // Why it failed or is busy.
    QString reason;
    qint64 waitMs = 0;

    static SourceAnswer found(QList<SourceProduct> products);
    static SourceAnswer notFound();
    static SourceAnswer failed(const QString& reason);
    // The answer a reply that is not Ok gives (404: not found; busy;
    // failed); nullopt for an Ok reply, which the source reads.
    static std::optional<SourceAnswer> forReply(const SourceReply& reply);
};

// What a parser made of a reply: the products (none when the reply says
// nothing was found), or why the reply could not be read.
struct ParsedReply {
    bool ok = false;
    QString problem;
    QList<SourceProduct> products;

    static ParsedReply unreadable(const QString& problem);
    static ParsedReply of(QList<SourceProduct> products);
    // Found or not found, or failed naming the source and the problem.
    SourceAnswer answer(const QString& source) const;
};

// An open catalogue the service asks for what it does not hold itself.
// Implementations run on the service's worker threads, several at once.
class CatalogueSource {
public:
    virtual ~CatalogueSource() = default;
    virtual QString name() const = 0;
    // Asked for books (an ISBN-10, or an EAN-13 of 978 or 979).
    virtual bool looksUpBooks() const = 0;
    // Asked for every other UPC and EAN.
    virtual bool looksUpOtherBarcodes() const = 0;
    virtual bool searchesIndex(const QString& searchIndex) const = 0;
    // `code` is valid and has an EAN-13 form.
    virtual SourceAnswer lookUp(const ScannedCode& code) = 0;
    virtual SourceAnswer search(const QString& words, const QString& searchIndex) = 0;
};

// Helpers the sources share to fill the import fields.
namespace SourceFields {

// A product of `source` with what every product has: its catalogue number
// (a book's ISBN-10 where it has one), title, identifiers of `ean13`
// (which may be empty) and product group.
SourceProduct newProduct(const QString& source, const QString& sourceId, const QString& ean13, const QString& group,
                         const QString& title);
// "Title: Subtitle", or the title alone.
QString titleWithSubtitle(const QString& title, const QString& subtitle);

// "B0" and eight capitals or digits, the same for the same source and id.
QString catalogueNumber(const QString& source, const QString& id);
// The catalogue number of a book: its ISBN-10 when it has one (978),
// else catalogueNumber(source, id).
QString bookCatalogueNumber(const QString& ean13, const QString& source, const QString& id);
// Dates as the sources write them ("1990", "Jun 16, 1990", "1990-06",
// "16 June 1990", "1990-06-16T...") in the catalogue's form: "1990-06-16",
// "1990-06" or "1990"; empty for none.
QString date(const QString& text);
// [{"name", "role"}] for each non-empty name.
QJsonArray creators(const QStringList& names, const QString& role);
// The identifiers of an EAN-13: "ean", and "upc" or "isbn" where they apply.
void insertIdentifiers(QJsonObject& fields, const QString& ean13);
// The product group of a Google product category ("Media > Books" ->
// "Book", ...); empty for a category the catalogue does not carry.
QString productGroupForProductCategory(const QString& category);
// The product group of a product's category tags of Open Products Facts.
QString productGroupForCategoryTags(const QStringList& tags);
// The first image address of a reply that is http(s).
QUrl webAddress(const QString& text);
// A product page's address as the cache keeps it: an http(s) address
// in its encoded form (blanks and other characters a strict reader
// refuses percent-encoded); empty for text that is no such address or
// holds control characters.
QString pageAddress(const QString& text);
// The ISO 4217 code a source means by `text` ("usd", " USD ", "US$",
// "£"); empty for one it does not name.
QString currencyCode(const QString& text);
// An amount in a currency, as the import field takes it; nullopt when the
// currency is none currencyCode() knows or the amount is not a price.
std::optional<QJsonObject> money(double amount, const QString& currency);
// Text without surrounding white space, runs of white space made one space.
QString cleaned(const QString& text);
// The reply as a JSON object; nullopt with `problem` when it is not one.
std::optional<QJsonObject> jsonObject(const QByteArray& reply, QString* problem);
// The strings of a JSON array (other elements skipped).
QStringList strings(const QJsonValue& array);

}  // namespace SourceFields

}  // namespace catalogue
