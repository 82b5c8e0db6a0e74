/*
 * Answers product lookups, searches and image requests from up to three databases, taken in a
 * fixed order. Each database is read under its own lock, mostly through query, which also marks
 * products with their layer so that later calls find the right database again. lookUp stops at the
 * first layer that knows the number and turns to the resolver last; search asks the resolver first
 * and then merges the layers. The pointers to layers, resolver and rates have no lock of their
 * own, so the setters must have finished before other threads ask.
 */
#include "ProductCatalogue.h"

#include "ExchangeRates.h"
#include "ScannedCode.h"
#include "SourceResolver.h"

#include <QSet>

namespace catalogue {

namespace {

bool isEveryIndex(const QString& searchIndex)
{
    return searchIndex.isEmpty() || searchIndex == QLatin1String("All") || searchIndex == QLatin1String("Blended");
}

QList<Product> inIndex(const QList<Product>& products, const QString& searchIndex)
{
    if (isEveryIndex(searchIndex))
        return products;
    // A request for "DVD" is matched against products filed as "Video"; without this it would find
    // only products whose index is literally "DVD".
    const QString wanted = searchIndex == QLatin1String("DVD") ? QStringLiteral("Video") : searchIndex;
    QList<Product> kept;
    for (const Product& product : products) {
        if (product.searchIndex == wanted)
            kept.append(product);
    }
    return kept;
}

ProductCatalogue::Problem problemOf(const SourceResolver::Outcome& outcome)
{
    return {outcome.kind == SourceResolver::Outcome::Kind::Busy, outcome.reason, outcome.waitMs};
}

}  // namespace

ProductCatalogue::ProductCatalogue() = default;
ProductCatalogue::~ProductCatalogue() = default;

void ProductCatalogue::setImports(std::shared_ptr<SharedProductDatabase> database)
{
    layers_[Imports] = std::move(database);
}

void ProductCatalogue::setSamples(std::shared_ptr<SharedProductDatabase> database)
{
    layers_[Samples] = std::move(database);
}

void ProductCatalogue::setCache(std::shared_ptr<SharedProductDatabase> database,
                                std::shared_ptr<SourceResolver> resolver)
{
    layers_[Cache] = std::move(database);
    resolver_ = std::move(resolver);
}

void ProductCatalogue::setExchangeRates(std::shared_ptr<ExchangeRates> rates)
{
    rates_ = std::move(rates);
}

std::shared_ptr<SharedProductDatabase> ProductCatalogue::database(Layer layer) const
{
    return layers_[layer];
}

QList<Product> ProductCatalogue::query(int layer, const QString& country, const Query& query) const
{
    const auto& database = layers_[layer];
    if (!database)
        return {};
    QList<Product> found;
    {
        std::lock_guard lock(database->mutex);
        // Inside this method `query` names the callback, not the method, so this is no recursion.
        // The callback runs with the database locked and should only read from the `db` it is
        // given.
        found = query(database->db, layer == Cache ? QString() : country);
    }
    // A product's id has meaning only in the database it came from; imagesOfProduct uses this mark
    // to go back there.
    for (Product& product : found)
        product.layer = layer;
    return found;
}

ProductCatalogue::Answer ProductCatalogue::lookUp(const QString& country, const QString& idType, const QString& id,
                                                  const QString& searchIndex) const
{
    // The stores' own layers, each asked in every index: a number they
    // know is theirs, whichever index it was asked in.
    for (int layer : {Imports, Samples}) {
        const QList<Product> found = query(layer, country, [&](const ProductDatabase& db, const QString& store) {
            return db.productsByIdentifier(store, idType, id, QString());
        });
        // The test is on what was found before filtering by index. A number held here as "Video"
        // but asked for in "Books" gives an empty answer without a problem, and neither the cache
        // nor the sources are tried.
        if (!found.isEmpty())
            return {inIndex(found, searchIndex), std::nullopt};
    }
    const auto& cache = layers_[Cache];
    if (!cache)
        return {};
    // A catalogue number is the cache's own; an ISBN-10 among them is also
    // a book the sources can be asked for.
    const bool byNumber = idType == QLatin1String("ASIN");
    QList<Product> numbered;
    if (byNumber) {
        bool complete = true;
        numbered = query(Cache, country, [&](const ProductDatabase& db, const QString& store) {
            const QList<Product> products = db.productsByASIN(store, {id});
            if (!products.isEmpty()) {
                const std::optional<ProductDatabase::SourceRecord> record = db.sourceRecord(products.first().id);
                // An entry without a source record counts as complete and is answered as it
                // stands.
                complete = !record || record->complete;
            }
            return products;
        });
        // An incomplete entry is still answered from the cache when there is no source to ask;
        // otherwise it goes on to be resolved below.
        if (!numbered.isEmpty() && (complete || !resolver_ || !resolver_->hasSources()))
            return {inIndex(numbered, searchIndex), std::nullopt};
    }
    ScannedCode code = ScannedCode::parse(id);
    if (byNumber && code.kind() != ScannedCode::Kind::ISBN10) {
        // A search result known only by its catalogue number: its details
        // are asked for by the number it carries; without one, the search
        // result is all there is.
        if (numbered.isEmpty())
            return {};
        code = ScannedCode::parse(numbered.first().fields.value(QStringLiteral("ean")).toString());
        if (!code.isValid() || code.ean13().isEmpty())
            return {inIndex(numbered, searchIndex), std::nullopt};
    }
    if (!code.isValid() || code.ean13().isEmpty())
        return {};
    // Without a resolver the cache is read directly, by the EAN-13 form of the code whatever
    // `idType` was, so an ISBN-10 is looked up under its EAN-13.
    if (!resolver_) {
        return {inIndex(query(Cache, country,
                              [&code](const ProductDatabase& db, const QString& store) {
                                  return db.productsByIdentifier(store, QStringLiteral("EAN"), code.ean13(), QString());
                              }),
                        searchIndex),
                std::nullopt};
    }
    // This method holds no database lock here: each query above released its own on return, so
    // waiting for a source does not keep other readers out.
    const SourceResolver::Outcome outcome = resolver_->resolve(code);
    switch (outcome.kind) {
    case SourceResolver::Outcome::Kind::Found: {
        Product product = *outcome.product;
        // The resolver's product did not pass through query, so its layer is marked by hand.
        product.layer = Cache;
        return {inIndex({product}, searchIndex), std::nullopt};
    }
    case SourceResolver::Outcome::Kind::NotFound:
        return {};
    case SourceResolver::Outcome::Kind::Unavailable:
    case SourceResolver::Outcome::Kind::Busy:
        break;
    }
    return {{}, problemOf(outcome)};
}

ProductCatalogue::Answer ProductCatalogue::search(const QString& country, const QString& searchIndex,
                                                  const QString& keywords) const
{
    Answer answer;
    // Only the outcome's kind and trouble are read here. Products from the sources can reach the
    // answer only through the cache layer below, so they must be asked before it is read.
    if (resolver_) {
        const SourceResolver::Outcome outcome = resolver_->searchSources(searchIndex, keywords);
        if (outcome.kind != SourceResolver::Outcome::Kind::Found)
            answer.problem = problemOf(outcome);
    }
    QSet<QString> seen;
    for (int layer : {Imports, Samples, Cache}) {
        const QList<Product> found = query(layer, country, [&](const ProductDatabase& db, const QString& store) {
            return db.search(store, searchIndex, keywords);
        });
        for (const Product& product : found) {
            // The first layer to name a catalogue number wins: an imported product hides a sample
            // or cached one with the same number.
            if (!seen.contains(product.asin)) {
                seen.insert(product.asin);
                answer.products.append(product);
            }
        }
    }
    // What was found here answers; a source's trouble matters only when
    // nothing was.
    if (!answer.products.isEmpty())
        answer.problem.reset();
    return answer;
}

QList<Product> ProductCatalogue::productsByASIN(const QString& country, const QStringList& asins) const
{
    QList<Product> result;
    // The result follows the order of `asins`. Each is taken from the first layer that has it, an
    // unknown one is left out, and the sources are not asked.
    for (const QString& asin : asins) {
        for (int layer : {Imports, Samples, Cache}) {
            const QList<Product> found =
                query(layer, country, [&asin](const ProductDatabase& db, const QString& store) {
                    return db.productsByASIN(store, {asin});
                });
            if (!found.isEmpty()) {
                result += found;
                break;
            }
        }
    }
    return result;
}

QByteArray ProductCatalogue::image(const QString& country, const QString& asin, ImageSize size, QString* mimeType) const
{
    for (int layer : {Imports, Samples, Cache}) {
        const auto& database = layers_[layer];
        if (!database)
            continue;
        // One lock spans both the check and the read, so the product cannot vanish between them.
        std::lock_guard lock(database->mutex);
        // The layer that holds the product answers, cover or not.
        if (database->db.productsByASIN(layer == Cache ? QString() : country, {asin}).isEmpty())
            continue;
        return database->db.image(layer == Cache ? QString() : country, asin, size, mimeType);
    }
    return {};
}

QList<ImageInfo> ProductCatalogue::imagesOfProduct(const Product& product) const
{
    // Keeps a stray layer number from reaching outside the array: 7 reads the cache, -1 the
    // imports.
    const auto& database = layers_[std::clamp(product.layer, 0, 2)];
    if (!database)
        return {};
    std::lock_guard lock(database->mutex);
    return database->db.imagesOfProduct(product.id);
}

QString pageURLOfProduct(const Product& product)
{
    const QString page = product.fields.value(QStringLiteral("pageURL")).toString();
    if (!page.isEmpty())
        return page;
    const QString ean = product.fields.value(QStringLiteral("ean")).toString();
    const QString isbn = product.fields.value(QStringLiteral("isbn")).toString();
    // The ISBN is tried before the EAN, so a book carrying both gets its book page.
    if (!isbn.isEmpty())
        return QStringLiteral("https://openlibrary.org/isbn/") + isbn;
    if (!ean.isEmpty())
        return QStringLiteral("https://www.upcitemdb.com/upc/") + ean;
    const QString upc = product.fields.value(QStringLiteral("upc")).toString();
    if (!upc.isEmpty())
        return QStringLiteral("https://www.upcitemdb.com/upc/") + upc;
    return {};
}

}  // namespace catalogue
