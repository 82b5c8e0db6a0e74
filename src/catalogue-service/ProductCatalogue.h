#pragma once

#include "ProductDatabase.h"
#include "SharedProductDatabase.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace catalogue {

class ExchangeRates;
class SourceResolver;

// Everything the service answers from, asked in this order: the user's
// imported products, the bundled sample products, and the cache of what
// the open catalogues answered, which asks them for what nobody here
// knows. The imports and the samples answer per store; the cache answers
// every store. A number an earlier layer knows is answered there (in the
// indexes it belongs to) and goes no further.
class ProductCatalogue {
public:
    ProductCatalogue();
    ~ProductCatalogue();
    ProductCatalogue(const ProductCatalogue&) = delete;
    ProductCatalogue& operator=(const ProductCatalogue&) = delete;

    enum Layer { Imports = 0, Samples = 1, Cache = 2 };

    void setImports(std::shared_ptr<SharedProductDatabase> database);
    void setSamples(std::shared_ptr<SharedProductDatabase> database);
    // The cache and, when any source is on, the resolver that fills it.
    void setCache(std::shared_ptr<SharedProductDatabase> database, std::shared_ptr<SourceResolver> resolver);
    void setExchangeRates(std::shared_ptr<ExchangeRates> rates);
    std::shared_ptr<SharedProductDatabase> database(Layer layer) const;
    ExchangeRates* exchangeRates() const { return rates_.get(); }
    SourceResolver* resolver() const { return resolver_.get(); }

    // Why an answer is missing what the sources would have given.
    struct Problem {
        bool busy = false;  // a source asks to wait: the request should be retried
        QString reason;
        qint64 waitMs = 0;
    };
    struct Answer {
        QList<Product> products;
        std::optional<Problem> problem;
    };

    // ItemLookup of one id of `idType` ("ASIN", "EAN", "UPC", "ISBN") in
    // `searchIndex` (empty, "All" or "Blended" for every index).
    Answer lookUp(const QString& country, const QString& idType, const QString& id, const QString& searchIndex) const;
    // ItemSearch: every layer's matches, the sources asked first.
    Answer search(const QString& country, const QString& searchIndex, const QString& keywords) const;
    QList<Product> productsByASIN(const QString& country, const QStringList& asins) const;
    QByteArray image(const QString& country, const QString& asin, ImageSize size, QString* mimeType) const;
    QList<ImageInfo> imagesOfProduct(const Product& product) const;

private:
    using Query = std::function<QList<Product>(const ProductDatabase& database, const QString& country)>;
    // What `query` finds in one layer (asked for `country`, or for every
    // store in the cache), marked with the layer; none without the layer.
    QList<Product> query(int layer, const QString& country, const Query& query) const;

    std::shared_ptr<SharedProductDatabase> layers_[3];
    std::shared_ptr<SourceResolver> resolver_;
    std::shared_ptr<ExchangeRates> rates_;
};

// The web page of a product: the one its source gave, else one an open
// catalogue shows for its number; empty when there is none.
QString pageURLOfProduct(const Product& product);

}  // namespace catalogue
