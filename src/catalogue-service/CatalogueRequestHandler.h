#pragma once

#include "ProductCatalogue.h"

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QString>

namespace catalogue {

// The namespace of every reply document.
inline constexpr const char* kReplyNamespace = "urn:quindle-library:catalogue-service:2009-07-01";

struct HttpReply {
    int status = 200;
    QByteArray contentType = "text/xml; charset=UTF-8";
    QByteArray body;
    // Where a redirect sends the client.
    QByteArray location = {};
};

// Answers catalogue requests (ItemLookup, ItemSearch, SimilarityLookup),
// cover image requests, the web links the application opens and the
// currency converter's requests from a product catalogue. Independent of
// HTTP: it is handed the Host header, the raw query and the service's clock.
class CatalogueRequestHandler {
public:
    struct Options {
        // Known access keys and their secrets.
        QMap<QString, QString> secretByAccessKey;
        // Host (without port, lower case) to country store.
        QMap<QString, QString> countryByHost;
        // The store of a host that is not in the table.
        QString defaultCountry = QStringLiteral("us");
        // How far a request's time stamp may lie from the service's clock.
        qint64 allowedClockSkewSeconds = qint64{15} * 60;
        int itemsPerPage = 10;
    };

    // The loopback table: 127.0.0.1 is "us", 127.0.0.2 "ca", 127.0.0.3
    // "gb", 127.0.0.4 "jp", 127.0.0.5 "de", 127.0.0.6 "fr"; "localhost" is "us".
    static QMap<QString, QString> loopbackCountryTable();
    static QString loopbackAddressForCountry(const QString& countryCode);

    CatalogueRequestHandler(const ProductCatalogue& catalogue, Options options);

    // GET /onca/xml?<rawQuery> sent to `hostHeader`. The store is
    // `storeCountry` when given (a listener that serves one store), else
    // the one of the host. The signature is checked over the host either way.
    HttpReply handleCatalogueRequest(const QString& hostHeader, const QByteArray& rawQuery, const QDateTime& now,
                                     const QString& storeCountry = {}) const;
    // GET /images/<country>/<ASIN>.<S|M|L>.png
    HttpReply handleImageRequest(const QString& path) const;
    // GET of a web link the application builds (the item's page, other
    // editions, used offers, selling, the buy page, a search): 302 to the
    // product's page at its source, or to the open catalogue's search;
    // 404 when no page is known.
    HttpReply handleLinkRequest(const QString& hostHeader, const QString& path, const QByteArray& rawQuery,
                                const QString& storeCountry = {}) const;
    // POST /dgw: the exchange rates for the application's currency converter.
    HttpReply handleConverterRequest() const;

    QString countryForHost(const QString& hostHeader) const;
    const Options& options() const { return options_; }

private:
    const ProductCatalogue& catalogue_;
    Options options_;
};

// Host header without its port, in lower case.
QString hostWithoutPort(const QString& hostHeader);

}  // namespace catalogue
