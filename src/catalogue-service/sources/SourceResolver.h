#pragma once

#include "CatalogueSource.h"
#include "SharedProductDatabase.h"
#include "SourceHttp.h"

#include <QDateTime>
#include <QHash>
#include <QImage>
#include <QString>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class ScannedCode;

namespace catalogue {

// Finds numbers and words at the open catalogues and keeps what they
// answer in the cache (products for every store, with covers), so that a
// number is asked for once, whichever store and index asked, and is
// answered offline afterwards. A number found nowhere is remembered for a
// day. Several threads asking for the same number at once share one
// resolution.
//
// A book (an ISBN-10, or an EAN-13 of 978 or 979) goes to the sources that
// look up books, every other barcode to the others, in the order given;
// the first that finds it wins. A source that fails (unreachable, an
// unreadable reply, a cover that is no image) is logged and the next one
// asked; nothing of it is cached.
class SourceResolver {
public:
    struct Options {
        std::function<QDateTime()> clock;  // UTC; the system clock when unset
        qint64 missLifetimeSeconds = 24 * 3600;
        qint64 searchLifetimeSeconds = 24 * 3600;
    };

    struct Outcome {
        enum class Kind {
            Found,  // `product` is the cached product
            NotFound,  // no source knows it
            Unavailable,  // a source failed and none found it: `reason`
            Busy,  // a source asks to wait longer than a request is held: `reason`, `waitMs`
        };
        Kind kind = Kind::NotFound;
        std::optional<Product> product;
        QString reason;
        qint64 waitMs = 0;
    };

    // `sources` in the order they are asked; `covers` fetches cover images.
    SourceResolver(std::vector<std::unique_ptr<CatalogueSource>> sources, SourceHttp covers,
                   std::shared_ptr<SharedProductDatabase> cache, Options options);
    ~SourceResolver();

    bool hasSources() const { return !sources_.empty(); }
    QStringList sourceNames() const;

    // The product of a valid code with an EAN-13 form.
    Outcome resolve(const ScannedCode& code);
    // Asks the sources that search `searchIndex` for `words` (once a day
    // for the same words) and caches what they found, for the catalogue's
    // own search to find. Found when the sources were asked or had been.
    Outcome searchSources(const QString& searchIndex, const QString& words);

private:
    struct Pending;
    Outcome resolveNow(const ScannedCode& code);
    Outcome searchNow(const QString& searchIndex, const QString& words, const QString& key);
    // Runs `work` once for `key` while other callers with the same key
    // wait for its outcome.
    Outcome shared(const QString& key, const std::function<Outcome()>& work);
    // The cover of a found product: a null image for none; nullopt with
    // `reason` when it came and is no image, or could not be fetched.
    std::optional<QImage> coverOf(const SourceProduct& product, QString* reason) const;
    QDateTime now() const;

    std::vector<std::unique_ptr<CatalogueSource>> sources_;
    SourceHttp covers_;
    std::shared_ptr<SharedProductDatabase> cache_;
    Options options_;
    std::mutex pendingMutex_;
    QHash<QString, std::shared_ptr<Pending>> pending_;
};

}  // namespace catalogue
