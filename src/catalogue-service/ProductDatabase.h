#pragma once

#include "SqliteDatabase.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

namespace catalogue {

// One product of one country store, as imported.
struct Product {
    qint64 id = 0;
    QString country;
    QString asin;
    QString searchIndex;  // "Books", "Video", ... ; empty when its group has none
    QJsonObject fields;   // the imported object (see README.md)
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
// keyword through FTS5, with cover images in three sizes.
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
    bool isOpen() const { return db_.isOpen(); }
    void close();

    // Imports JSON lines; a product already stored for the same country and
    // item number is replaced. `imageFolder` resolves "imageFile" paths.
    // Lines that are not valid products are reported and skipped. Returns
    // false only when the database itself failed (`error`).
    bool importJsonLines(const QByteArray& data, const QString& imageFolder, ImportReport* report,
                         QString* error);
    bool importFile(const QString& path, ImportReport* report, QString* error);

    // Checks one product object; an empty string when it can be imported.
    static QString problemWithProduct(const QJsonObject& product);
    // The search index of a product group or binding; empty when none.
    static QString searchIndexForProductGroup(const QString& productGroup);

    QList<Product> productsByASIN(const QString& country, const QStringList& asins) const;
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

private:
    bool openWithAccess(const QString& path, SqliteDatabase::Access access, QString* error);
    bool prepareSchema(QString* error);
    bool exec(const QString& sql, QString* error);
    // SQLite's message about the last failure.
    QString lastError() const;
    QList<Product> fetchProducts(const QString& sql, const QStringList& bindings) const;
    bool insertProduct(const QJsonObject& product, const QString& imageFolder, QString* problem, QString* error);

    // Reading changes only the connection's statements and last error.
    mutable SqliteDatabase db_;
};

}  // namespace catalogue
