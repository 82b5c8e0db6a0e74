/*
 * Answers a scanned number or a word search from the cache where it can, and otherwise from the
 * sources, whose answers it writes back. A number goes through resolve, shared and resolveNow;
 * words go through searchSources, shared and searchNow, where shared lets one thread per key do
 * the work while the others wait for its outcome. Sources and covers are asked with no lock held,
 * since a request can take seconds; the cache lock is taken around the database calls and
 * pendingMutex_ around the table of running work. A search stores products as incomplete, and a
 * later look-up of the number completes them.
 */
#include "SourceResolver.h"

#include "CatalogueServiceLogging.h"
#include "ScannedCode.h"

#include <QBuffer>
#include <QImageReader>

namespace catalogue {

namespace {

using Kind = SourceResolver::Outcome::Kind;

// The cached product of a number, complete or known only from a search.
struct Cached {
    std::optional<Product> product;
    bool complete = false;
};

// Takes and releases the cache lock itself, so both callers call it unlocked. An empty result has
// no product and is not complete.
Cached cachedByEan(SharedProductDatabase& cache, const QString& ean13)
{
    std::lock_guard lock(cache.mutex);
    Cached cached;
    const QList<Product> found = cache.db.productsByIdentifier(QString(), QStringLiteral("EAN"), ean13, QString());
    if (found.isEmpty())
        return cached;
    cached.product = found.first();
    const std::optional<ProductDatabase::SourceRecord> record = cache.db.sourceRecord(found.first().id);
    // A product without a source record did not come from a search, so it counts as complete and
    // is not asked for again. Only a record marked incomplete sends the number to the sources.
    cached.complete = !record || record->complete;
    return cached;
}

// What several sources said, summed up when none found it.
struct Failures {
    QStringList reasons;
    bool busy = false;
    qint64 waitMs = 0;
    QString busyReason;

    // The longest wait is kept, so that one retry suits every busy source: waits of 2000 and 7000
    // ms give 7000.
    void add(const SourceAnswer& answer)
    {
        if (answer.outcome == SourceAnswer::Outcome::Busy) {
            busy = true;
            waitMs = std::max(waitMs, answer.waitMs);
            busyReason = answer.reason;
        } else {
            reasons.append(answer.reason);
        }
    }
    bool any() const { return busy || !reasons.isEmpty(); }
    SourceResolver::Outcome outcome() const
    {
        SourceResolver::Outcome outcome;
        // Busy outranks failure: with one source busy and two failed, the client is told to wait
        // and come back, as the busy one may still know the number.
        if (busy) {
            outcome.kind = Kind::Busy;
            outcome.reason = busyReason;
            outcome.waitMs = waitMs;
        } else {
            outcome.kind = Kind::Unavailable;
            outcome.reason = reasons.join(QStringLiteral("; "));
        }
        return outcome;
    }
};

}  // namespace

// One piece of work in progress. `outcome` stays empty until the working thread fills it in under
// `mutex`. Waiters hold their own shared_ptr, so it outlives its removal from pending_.
struct SourceResolver::Pending {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Outcome> outcome;
};

SourceResolver::SourceResolver(std::vector<std::unique_ptr<CatalogueSource>> sources, SourceHttp covers,
                               std::shared_ptr<SharedProductDatabase> cache, Options options)
    : sources_(std::move(sources)), covers_(std::move(covers)), cache_(std::move(cache)), options_(std::move(options))
{
}

SourceResolver::~SourceResolver() = default;

QStringList SourceResolver::sourceNames() const
{
    QStringList names;
    for (const auto& source : sources_)
        names.append(source->name());
    return names;
}

QDateTime SourceResolver::now() const
{
    return options_.clock ? options_.clock() : QDateTime::currentDateTimeUtc();
}

SourceResolver::Outcome SourceResolver::shared(const QString& key, const std::function<Outcome()>& work)
{
    std::shared_ptr<Pending> pending;
    bool mine = false;
    {
        // Looking for the entry and inserting it happen under one lock; otherwise two threads
        // could both find none and both ask the sources.
        std::lock_guard lock(pendingMutex_);
        pending = pending_.value(key);
        if (!pending) {
            pending = std::make_shared<Pending>();
            pending_.insert(key, pending);
            mine = true;
        }
    }
    if (!mine) {
        std::unique_lock lock(pending->mutex);
        // The condition covers an outcome that was set before this thread began to wait, as well
        // as wake-ups without cause.
        pending->done.wait(lock, [&] { return pending->outcome.has_value(); });
        return *pending->outcome;
    }
    Outcome outcome;
    // An exception has to become an outcome: if it left this method, the entry would stay in
    // pending_ and its waiters would never wake.
    try {
        outcome = work();
    } catch (...) {
        outcome.kind = Kind::Unavailable;
        outcome.reason = QStringLiteral("the sources could not be asked");
    }
    {
        // The entry goes before the outcome is published. A caller arriving from here on starts
        // new work, which looks in the cache first and so finds what this run stored. The two
        // mutexes are never held together.
        std::lock_guard lock(pendingMutex_);
        pending_.remove(key);
    }
    {
        std::lock_guard lock(pending->mutex);
        pending->outcome = outcome;
    }
    pending->done.notify_all();
    return outcome;
}

SourceResolver::Outcome SourceResolver::resolve(const ScannedCode& code)
{
    const QString ean = code.ean13();
    if (!code.isValid() || ean.isEmpty())
        return {};
    // Most numbers are answered from the cache without waiting for anyone.
    const Cached cached = cachedByEan(*cache_, ean);
    // Without sources nothing can complete a product known from a search, so it is given as it is.
    if (cached.product && (cached.complete || sources_.empty()))
        return {Kind::Found, cached.product, {}, 0};
    // Capturing `code` by reference holds, because shared runs the work on this thread before it
    // returns.
    return shared(QStringLiteral("ean:") + ean, [this, &code] { return resolveNow(code); });
}

SourceResolver::Outcome SourceResolver::resolveNow(const ScannedCode& code)
{
    const QString ean = code.ean13();
    // Someone may have resolved it while this thread waited its turn.
    const Cached cached = cachedByEan(*cache_, ean);
    if (cached.product && cached.complete)
        return {Kind::Found, cached.product, {}, 0};
    {
        std::lock_guard lock(cache_->mutex);
        // A miss counts from the moment it was noted until its lifetime is over: at 86400 seconds,
        // one noted 3600 seconds ago answers NotFound, one noted 86400 seconds ago is asked again.
        // A miss dated in the future, as after the clock was set back, gives a negative age and is
        // ignored.
        const std::optional<QDateTime> miss = cache_->db.missCheckedAt(ean);
        if (miss && miss->secsTo(now()) >= 0 && miss->secsTo(now()) < options_.missLifetimeSeconds)
            return {};
    }
    const bool book = code.kind() == ScannedCode::Kind::ISBN10 || code.kind() == ScannedCode::Kind::ISBN13;
    Failures failures;
    // Stays false when no source handles this kind of barcode; then no miss is recorded, as nobody
    // was asked.
    bool asked = false;
    for (const auto& source : sources_) {
        if (book ? !source->looksUpBooks() : !source->looksUpOtherBarcodes())
            continue;
        asked = true;
        SourceAnswer answer = source->lookUp(code);
        if (answer.outcome == SourceAnswer::Outcome::Found) {
            SourceProduct product = answer.products.first();
            QString reason = product.problem();
            // A product with a problem of its own is refused before its cover is fetched. A null
            // image still counts as a cover result ("there is none"); only nullopt rejects the
            // product.
            const std::optional<QImage> cover = reason.isEmpty() ? coverOf(product, &reason) : std::nullopt;
            if (!cover) {
                // Turning the answer into a failure sends it through the common handling below:
                // logged, added to the failures, and the next source asked.
                answer = SourceAnswer::failed(QStringLiteral("%1: %2").arg(source->name(), reason));
            } else {
                // The `true` marks the record complete, so the next resolve of this number is
                // answered from the cache.
                ProductDatabase::FoundProduct found{
                    product.fields, {product.source, product.sourceId, now(), true}, *cover};
                QList<Product> stored;
                QString error;
                std::lock_guard lock(cache_->mutex);
                if (cache_->db.storeFoundProducts({found}, &stored, &error) && !stored.isEmpty())
                    return {Kind::Found, stored.first(), {}, 0};
                // A database that cannot store does not cost the client its answer: the product is
                // put together from the source's fields and returned without having been cached.
                qCWarning(lcCatalogueService).noquote()
                    << "what" << source->name() << "found for" << ean << "could not be kept:" << error;
                Outcome outcome;
                outcome.kind = Kind::Found;
                Product unstored;
                unstored.asin = product.fields.value(QStringLiteral("asin")).toString();
                unstored.searchIndex = ProductDatabase::searchIndexForProductGroup(
                    product.fields.value(QStringLiteral("productGroup")).toString());
                unstored.fields = product.fields;
                outcome.product = unstored;
                return outcome;
            }
        }
        if (answer.outcome == SourceAnswer::Outcome::NotFound)
            continue;
        if (answer.outcome == SourceAnswer::Outcome::Failed)
            qCWarning(lcCatalogueService).noquote() << "looking up" << ean << "failed:" << answer.reason;
        failures.add(answer);
    }
    // What a search once found is better than nothing.
    if (cached.product)
        return {Kind::Found, cached.product, {}, 0};
    // A failure comes before the miss below: a source that could not answer might know the number,
    // so noting it as found nowhere would hide it for the whole miss lifetime.
    if (failures.any())
        return failures.outcome();
    if (asked) {
        std::lock_guard lock(cache_->mutex);
        QString error;
        if (!cache_->db.recordMiss(ean, now(), &error))
            qCWarning(lcCatalogueService).noquote() << "a number found nowhere could not be noted:" << error;
    }
    return {};
}

SourceResolver::Outcome SourceResolver::searchSources(const QString& searchIndex, const QString& words)
{
    // Case and spacing are evened out, so "Blue  Train " and "blue train" share one key and one
    // recorded search.
    const QString simplified = words.simplified().toLower();
    if (simplified.isEmpty() || sources_.empty())
        return {Kind::Found, std::nullopt, {}, 0};
    // simplified() leaves no line break in the words, so the one here separates index and words
    // clearly. The prefix keeps searches apart from the "ean:" keys.
    const QString key = QStringLiteral("search:") + searchIndex + u'\n' + simplified;
    return shared(key, [this, &searchIndex, &simplified, &key] { return searchNow(searchIndex, simplified, key); });
}

// Found comes back without a product: it tells the caller that the cache is ready to be searched.
SourceResolver::Outcome SourceResolver::searchNow(const QString& searchIndex, const QString& words, const QString&)
{
    {
        std::lock_guard lock(cache_->mutex);
        const std::optional<QDateTime> searched = cache_->db.searchedAt(searchIndex, words);
        if (searched && searched->secsTo(now()) >= 0 && searched->secsTo(now()) < options_.searchLifetimeSeconds)
            return {Kind::Found, std::nullopt, {}, 0};
    }
    Failures failures;
    bool foundAny = false;
    for (const auto& source : sources_) {
        if (!source->searchesIndex(searchIndex))
            continue;
        const SourceAnswer answer = source->search(words, searchIndex);
        if (answer.outcome == SourceAnswer::Outcome::NotFound)
            continue;
        if (answer.outcome != SourceAnswer::Outcome::Found) {
            if (answer.outcome == SourceAnswer::Outcome::Failed)
                qCWarning(lcCatalogueService).noquote() << "searching for" << words << "failed:" << answer.reason;
            failures.add(answer);
            continue;
        }
        foundAny = true;
        // Search results wait for their details (and cover) until they are
        // looked up; they never replace a product known in full.
        QList<ProductDatabase::FoundProduct> found;
        // Held from the check for known products to the store, so that no look-up can complete a
        // product in between and have it overwritten by a search result. It is released at the end
        // of each round, before the next source is asked.
        std::lock_guard lock(cache_->mutex);
        for (const SourceProduct& product : answer.products) {
            if (!product.problem().isEmpty())
                continue;
            const QString asin = product.fields.value(QStringLiteral("asin")).toString();
            const QList<Product> known = cache_->db.productsByASIN(QString(), {asin});
            if (!known.isEmpty()) {
                const std::optional<ProductDatabase::SourceRecord> record = cache_->db.sourceRecord(known.first().id);
                // A product known in full is left alone; one that is still incomplete is stored
                // again with the newer result.
                if (!record || record->complete)
                    continue;
            }
            found.append({product.fields, {product.source, product.sourceId, now(), false}, {}});
        }
        QString error;
        if (!cache_->db.storeFoundProducts(found, nullptr, &error))
            qCWarning(lcCatalogueService).noquote() << "search results could not be kept:" << error;
    }
    // One source that found something is enough for Found, even if others failed.
    if (!foundAny && failures.any())
        return failures.outcome();
    // The search is recorded only if no source failed. After a partial success the same words go
    // to the sources again next time instead of resting for the search lifetime.
    if (!failures.any()) {
        std::lock_guard lock(cache_->mutex);
        QString error;
        cache_->db.recordSearch(searchIndex, words, now(), &error);
    }
    return {Kind::Found, std::nullopt, {}, 0};
}

std::optional<QImage> SourceResolver::coverOf(const SourceProduct& product, QString* reason) const
{
    if (product.coverUrl.isEmpty())
        return QImage();
    const SourceReply reply = covers_.getUrl(product.coverUrl, SourceHttp::Expect::Image);
    // A cover the server does not have is treated like a product without one. Other failures
    // reject the product, so that it is not cached as complete without its cover.
    if (reply.outcome == SourceReply::Outcome::NotFound)
        return QImage();
    if (!reply.ok()) {
        *reason = QStringLiteral("its cover: %1").arg(reply.reason);
        return std::nullopt;
    }
    QByteArray bytes = reply.body;
    // The buffer reads from `bytes` and the reader from the buffer, so both must live until the
    // image is decoded.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    // A cover is some hundreds of pixels; a huge canvas is no cover.
    if (!reader.canRead() || reader.size().width() > 8000 || reader.size().height() > 8000) {
        *reason = QStringLiteral("its cover at %1 is no image it can read").arg(product.coverUrl.toString());
        return std::nullopt;
    }
    // canRead() judges by how the data begins, so a damaged or cut-off image can pass it and come
    // out null here.
    QImage image = reader.read();
    if (image.isNull()) {
        *reason = QStringLiteral("its cover at %1 is no image it can read: %2")
                      .arg(product.coverUrl.toString(), reader.errorString());
        return std::nullopt;
    }
    return image;
}

}  // namespace catalogue
