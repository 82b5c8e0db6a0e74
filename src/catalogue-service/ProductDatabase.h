#pragma once

#include "SqliteDatabase.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QImage>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <optional>

namespace catalogue {

// One product of one country store, as imported; or, with an empty
// country, one found at an open catalogue, for every store.
struct Product {
    qint64 id = 0;
    QString country;
    QString asin;
    QString searchIndex;  // "Books", "Video", ... ; empty when its group has none
    QJsonObject fields;  // the imported object (see README.md)
    // Which of the service's databases holds it (see ProductCatalogue).
    int layer = 0;
};

struct ImportProblem {
    int line = 0;
    QString message;
};

struct ImportReport {
    int imported = 0;
    QList<ImportProblem> problems;
};

enum class ImageSize { Small, Medium, Large };

struct ImageInfo {
    ImageSize size = ImageSize::Large;
    int width = 0;
    int height = 0;
};

// The service's own product database on SQLite: products keyed by country
// and catalogue item number, indexed by EAN, UPC and ISBN, searched by
// keyword through FTS5, with cover images in three sizes. Since schema
// version 2 it also keeps what the open catalogues answered: the products
// found there (stored under the empty country, for every store) with their
// source, the numbers and searches that found nothing, and the exchange
// rates. Opening a file of an older version adds those tables in place.
//
// One connection, used by one thread at a time; the service serialises
// access with its own mutex.
class ProductDatabase {
public:
    ProductDatabase();
    ~ProductDatabase();
    ProductDatabase(const ProductDatabase&) = delete;
    ProductDatabase& operator=(const ProductDatabase&) = delete;

    // Opens (creating when needed) the database file. False with `error`
    // set when it cannot be opened or is not a product database.
    bool open(const QString& path, QString* error);
    // Opens the file read-only (it must exist and hold products).
    bool openReadOnly(const QString& path, QString* error);
    // A read-only copy in memory of a database file's bytes.
    bool openImage(const QByteArray& image, QString* error);
    static constexpr int SchemaVersion = 2;
    int schemaVersion() const;
    // Leaves the file whole in itself (no write-ahead log) and compact, to
    // be copied or read from memory.
    bool prepareForShipping(QString* error);
    bool isOpen() const { return db_.isOpen(); }
    void close();

    // Imports JSON lines; a product already stored for the same country and
    // item number is replaced. `imageFolder` resolves "imageFile" paths.
    // Lines that are not valid products are reported and skipped. Returns
    // false only when the database itself failed (`error`).
    bool importJsonLines(const QByteArray& data, const QString& imageFolder, ImportReport* report, QString* error);
    bool importFile(const QString& path, ImportReport* report, QString* error);

    // Checks one product object; an empty string when it can be imported.
    static QString problemWithProduct(const QJsonObject& product);
    // The search index of a product group or binding; empty when none.
    static QString searchIndexForProductGroup(const QString& productGroup);

    QList<Product> productsByASIN(const QString& country, const QStringList& asins) const;
    // Every product of a store ("" for those found at the sources), by number.
    QList<Product> productsOfCountry(const QString& country) const;
    // idType "EAN", "UPC" or "ISBN"; `searchIndex` empty, "All" or
    // "Blended" for every index.
    QList<Product> productsByIdentifier(const QString& country, const QString& idType, const QString& value,
                                        const QString& searchIndex) const;
    // Products whose title, creators, publisher or features hold every word
    // of `keywords`, best match first.
    QList<Product> search(const QString& country, const QString& searchIndex, const QString& keywords) const;
    QByteArray image(const QString& country, const QString& asin, ImageSize size, QString* mimeType) const;
    QList<ImageInfo> imagesOfProduct(qint64 productId) const;
    int productCount() const;
    QStringList countries() const;

    // ---- What the open catalogues answered ----------------------------------

    struct SourceRecord {
        QString source;  // "openlibrary", "musicbrainz", ...
        QString sourceId;  // the product's id there
        QDateTime fetchedAt;
        // False for a product known only from a search result, whose
        // details have not been asked for yet.
        bool complete = true;
    };
    struct FoundProduct {
        QJsonObject fields;  // import fields with "asin"; the country is ignored
        SourceRecord record;
        QImage cover;  // null for none
    };
    // Stores the products for every store, each replacing a stored one of
    // the same catalogue number, in one transaction. `stored` receives them
    // as they are now stored.
    bool storeFoundProducts(const QList<FoundProduct>& found, QList<Product>* stored, QString* error);
    std::optional<SourceRecord> sourceRecord(qint64 productId) const;
    // When the number (an EAN-13) was last found nowhere.
    std::optional<QDateTime> missCheckedAt(const QString& code) const;
    bool recordMiss(const QString& code, const QDateTime& when, QString* error);
    // When the sources were last searched for these words in this index.
    std::optional<QDateTime> searchedAt(const QString& searchIndex, const QString& words) const;
    bool recordSearch(const QString& searchIndex, const QString& words, const QDateTime& when, QString* error);

    struct StoredRates {
        QMap<QString, double> perEuro;  // currency code -> units per euro
        QDate date;  // the day the rates are of
        QDateTime fetchedAt;  // the last attempt to fetch them
    };
    StoredRates exchangeRates() const;
    // Replaces the stored rates.
    bool storeExchangeRates(const StoredRates& rates, QString* error);
    // Records an attempt to fetch rates that brought none.
    bool noteRatesAttempt(const QDateTime& when, QString* error);

private:
    bool openWithAccess(const QString& path, SqliteDatabase::Access access, QString* error);
    bool prepareSchema(QString* error);
    bool checkHoldsProducts(const QString& name, QString* error);
    // Writes one product (replacing one of the same country and number)
    // with its text row and covers; its id, or -1 (`error`).
    qint64 writeProduct(const QJsonObject& product, const QString& country, const QImage& cover, QString* error);
    QString stateValue(const QString& key) const;
    bool writeState(const QString& key, const QString& value, QString* error);
    std::optional<QDateTime> timeOfRow(const QString& sql, const QVariantList& bindings) const;
    bool writeRow(const QString& sql, const QVariantList& bindings, QString* error);
    bool exec(const QString& sql, QString* error);
    // SQLite's message about the last failure.
    QString lastError() const;
    QList<Product> fetchProducts(const QString& sql, const QStringList& bindings) const;
    bool insertProduct(const QJsonObject& product, const QString& imageFolder, QString* problem, QString* error);

    // Reading changes only the connection's statements and last error.
    mutable SqliteDatabase db_;
};

}  // namespace catalogue
