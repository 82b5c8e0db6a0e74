/*
 * Turns MusicBrainz replies into catalogue products. A barcode lookup takes two requests: a search
 * whose release ids are ranked by status, then a fetch of the first id in full, which parseRelease
 * makes into a product. A search by words takes one request, and each usable release in it becomes
 * a product marked incomplete. Both paths build the basic fields in releaseProduct; parseRelease
 * then adds tracks, running time and release-group data. The parsers are static and get the cover
 * base as an argument, so they run without a source object or a network.
 */
#include "MusicBrainzSource.h"

#include "ScannedCode.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace catalogue {

namespace {

namespace F = SourceFields;

// Ids are pasted unescaped into request paths and cover addresses, so a release counts only when
// its id has the lower-case, hyphenated UUID shape. An empty id or one with capitals is refused.
bool isReleaseId(const QString& id)
{
    static const QRegularExpression uuid(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    return uuid.match(id).hasMatch();
}

// The lower rank is tried first. A missing or unfamiliar status gets the middle rank 1, so such a
// release still goes before a pseudo-release.
int statusRank(const QString& status)
{
    if (status == QLatin1String("Official"))
        return 0;
    if (status == QLatin1String("Pseudo-Release"))
        return 2;
    return 1;
}

// Films on disc are films to the catalogue; every other medium is music.
bool isFilmFormat(const QString& format)
{
    // Matches part of the name, so "SVCD" counts as film through "VCD". "DVD-Video" is spelled out
    // in full because a plain "DVD" entry would also pull in "DVD-Audio", which is music.
    for (const char* film : {"DVD-Video", "Blu-ray", "VHS", "HD-DVD", "LaserDisc", "VCD", "UMD"}) {
        if (format.contains(QLatin1String(film), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

QString bindingOf(const QString& format)
{
    // The CD names are compared whole: "CD-R" or "SACD" falls through and keeps its own name as
    // the binding.
    if (format == QLatin1String("CD") || format == QLatin1String("Enhanced CD") || format == QLatin1String("HDCD")
        || format == QLatin1String("Copy Control CD"))
        return QStringLiteral("Audio CD");
    // Sizes are part of the format name, so 12" Vinyl and 7" Vinyl both end up as "Vinyl".
    if (format.contains(QLatin1String("Vinyl")))
        return QStringLiteral("Vinyl");
    return format;
}

QUrl coverOf(const QUrl& coverArt, const QString& releaseId)
{
    if (coverArt.isEmpty())
        return {};
    // Trailing slashes are cut because the appended path brings its own; a base with or without
    // one gives the same address.
    QString base = coverArt.toString(QUrl::FullyEncoded);
    while (base.endsWith(u'/'))
        base.chop(1);
    return QUrl(base + QStringLiteral("/release/%1/front-500").arg(releaseId));
}

// The fields every release has, from a search result or a lookup.
std::optional<SourceProduct> releaseProduct(const QJsonObject& release, QString ean13, const QUrl& coverArt)
{
    const QString id = release.value(QStringLiteral("id")).toString();
    const QString title = F::cleaned(release.value(QStringLiteral("title")).toString());
    if (!isReleaseId(id) || title.isEmpty())
        return std::nullopt;
    // A barcode passed in by the caller wins. The release's own barcode is read for search
    // results, which come without one; if it does not parse, the product is still made with an
    // empty EAN.
    if (ean13.isEmpty()) {
        const ScannedCode barcode = ScannedCode::parse(release.value(QStringLiteral("barcode")).toString());
        if (barcode.isValid())
            ean13 = barcode.ean13();
    }
    // The first medium speaks for the whole release: a set with a CD first and a DVD-Video second
    // is "Music" with the binding "Audio CD".
    const QJsonArray media = release.value(QStringLiteral("media")).toArray();
    const QString format =
        media.isEmpty() ? QString() : media.first().toObject().value(QStringLiteral("format")).toString();
    SourceProduct product =
        F::newProduct(QStringLiteral("musicbrainz"), id, ean13,
                      isFilmFormat(format) ? QStringLiteral("DVD") : QStringLiteral("Music"), title);
    QJsonObject& f = product.fields;
    QStringList artists;
    for (const QJsonValue& credit : release.value(QStringLiteral("artist-credit")).toArray())
        artists.append(credit.toObject().value(QStringLiteral("name")).toString());
    QJsonArray creators = F::creators(artists, QStringLiteral("Artist"));
    QStringList labels;
    for (const QJsonValue& info : release.value(QStringLiteral("label-info")).toArray()) {
        const QString label = F::cleaned(
            info.toObject().value(QStringLiteral("label")).toObject().value(QStringLiteral("name")).toString());
        // A release can list one label several times, for instance with different catalogue
        // numbers, so repeats are dropped after cleaning.
        if (!label.isEmpty() && !labels.contains(label))
            labels.append(label);
    }
    // Labels are added behind the artists, so the order of "creators" is artists first.
    for (const QJsonValue& label : F::creators(labels, QStringLiteral("Label")))
        creators.append(label);
    f.insert(QStringLiteral("creators"), creators);
    if (!labels.isEmpty())
        f.insert(QStringLiteral("publisher"), labels.first());
    if (const QString date = F::date(release.value(QStringLiteral("date")).toString()); !date.isEmpty())
        f.insert(QStringLiteral("releaseDate"), date);
    if (!format.isEmpty())
        f.insert(QStringLiteral("binding"), bindingOf(format));
    if (!media.isEmpty())
        f.insert(QStringLiteral("numberOfDiscs"), media.size());
    if (const QString page = F::pageAddress(QStringLiteral("https://musicbrainz.org/release/") + id); !page.isEmpty())
        f.insert(QStringLiteral("pageURL"), page);
    // The archive says whether it has a front cover; a search result does
    // not, and then it is asked.
    const QJsonObject art = release.value(QStringLiteral("cover-art-archive")).toObject();
    // A missing "cover-art-archive" reads as an empty object and still gets an address, while an
    // object whose "front" is false leaves coverUrl unset.
    if (art.isEmpty() || art.value(QStringLiteral("front")).toBool())
        product.coverUrl = coverOf(coverArt, id);
    return product;
}

}  // namespace

MusicBrainzSource::MusicBrainzSource(SourceHttp http, QUrl coverArt)
    : http_(std::move(http)), coverArt_(std::move(coverArt))
{
}

bool MusicBrainzSource::searchesIndex(const QString& searchIndex) const
{
    return searchIndex == QLatin1String("Music") || searchIndex == QLatin1String("Blended");
}

// Has three results: no value, when the reply cannot be used; an empty list, which lookUp takes as
// "not found"; or the ranked ids. `problem` is written without a test, so it must not be null.
std::optional<QStringList> MusicBrainzSource::parseReleaseIds(const QByteArray& reply, QString* problem)
{
    const std::optional<QJsonObject> root = F::jsonObject(reply, problem);
    if (!root)
        return std::nullopt;
    // A numeric "count" without a "releases" array is accepted: the loop below then runs over an
    // empty array and the list stays empty.
    if (!root->value(QStringLiteral("releases")).isArray() && !root->value(QStringLiteral("count")).isDouble()) {
        *problem = QStringLiteral("the reply has no list of releases");
        return std::nullopt;
    }
    // Holds the rank beside the id for the sort, which is stable so that the reply's own order
    // decides within a rank. Releases A (Pseudo-Release), B (Official), C (no status) and D
    // (Official) come out as B, D, C, A.
    struct Candidate {
        int rank;
        QString id;
    };
    QList<Candidate> candidates;
    for (const QJsonValue& value : root->value(QStringLiteral("releases")).toArray()) {
        const QJsonObject release = value.toObject();
        const QString id = release.value(QStringLiteral("id")).toString();
        if (isReleaseId(id))
            candidates.append({statusRank(release.value(QStringLiteral("status")).toString()), id});
    }
    // Several releases of one barcode are one product: the best of them.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.rank < b.rank; });
    QStringList ids;
    for (const Candidate& candidate : candidates)
        ids.append(candidate.id);
    return ids;
}

ParsedReply MusicBrainzSource::parseRelease(const QByteArray& reply, const QString& ean13, const QUrl& coverArt)
{
    QString problem;
    const std::optional<QJsonObject> root = F::jsonObject(reply, &problem);
    if (!root)
        return ParsedReply::unreadable(problem);
    // The looked-up `ean13` is handed on, so the product keeps the code that was asked for
    // whatever form the release's own barcode has.
    std::optional<SourceProduct> product = releaseProduct(*root, ean13, coverArt);
    if (!product)
        return ParsedReply::unreadable(QStringLiteral("the release has no id or title"));
    QJsonObject& f = product->fields;
    QJsonArray discs;
    qint64 milliseconds = 0;
    for (const QJsonValue& medium : root->value(QStringLiteral("media")).toArray()) {
        QJsonArray titles;
        for (const QJsonValue& track : medium.toObject().value(QStringLiteral("tracks")).toArray()) {
            const QJsonObject object = track.toObject();
            QString title = F::cleaned(object.value(QStringLiteral("title")).toString());
            // A track may leave its title to the recording it points to.
            if (title.isEmpty())
                title = F::cleaned(
                    object.value(QStringLiteral("recording")).toObject().value(QStringLiteral("title")).toString());
            // An empty title is appended too, so that a title's position in the array still
            // matches the track's place on the disc.
            titles.append(title);
            // A missing or null length reads as 0 and adds nothing. The upper bound, about 27.8
            // hours for one track, also keeps the cast to an integer in range.
            const double length = object.value(QStringLiteral("length")).toDouble();
            if (std::isfinite(length) && length > 0 && length < 1e8)
                milliseconds += static_cast<qint64>(length);
        }
        // Media without tracks are left out, so "tracks" can cover fewer discs than
        // "numberOfDiscs" says.
        if (!titles.isEmpty())
            discs.append(titles);
    }
    // The field has two shapes: one disc gives a flat array of titles, several give an array of
    // arrays. Whoever reads "tracks" must accept both.
    if (discs.size() == 1)
        f.insert(QStringLiteral("tracks"), discs.first());
    else if (!discs.isEmpty())
        f.insert(QStringLiteral("tracks"), discs);
    // Stored in whole minutes, with halves rounded up: 2,730,000 ms is 45.5 minutes and becomes
    // 46. A total under 30 seconds is stored as 0.
    if (milliseconds > 0)
        f.insert(QStringLiteral("runningTime"), static_cast<qint64>(std::llround(double(milliseconds) / 60000.0)));
    // "format" is the kind of release, such as "Album"; the physical medium is in "binding".
    const QJsonObject group = root->value(QStringLiteral("release-group")).toObject();
    if (const QString primary = group.value(QStringLiteral("primary-type")).toString(); !primary.isEmpty())
        f.insert(QStringLiteral("format"), primary);
    // The group's first date fills in when the release has none of its own. It never replaces one,
    // since it may belong to an earlier edition.
    if (const QString first = F::date(group.value(QStringLiteral("first-release-date")).toString());
        !first.isEmpty() && !f.contains(QStringLiteral("releaseDate")))
        f.insert(QStringLiteral("releaseDate"), first);
    return ParsedReply::of({*product});
}

ParsedReply MusicBrainzSource::parseSearchReply(const QByteArray& reply, const QUrl& coverArt)
{
    QString problem;
    const std::optional<QJsonObject> root = F::jsonObject(reply, &problem);
    if (!root)
        return ParsedReply::unreadable(problem);
    // Stricter than parseReleaseIds: here a "count" alone does not do.
    if (!root->value(QStringLiteral("releases")).isArray())
        return ParsedReply::unreadable(QStringLiteral("the reply has no list of releases"));
    QList<SourceProduct> products;
    for (const QJsonValue& value : root->value(QStringLiteral("releases")).toArray()) {
        // A release without a proper id or a title is skipped and the rest are kept. The empty EAN
        // makes releaseProduct read each release's own barcode.
        if (std::optional<SourceProduct> product = releaseProduct(value.toObject(), {}, coverArt)) {
            product->complete = false;
            products.append(*product);
        }
    }
    return ParsedReply::of(products);
}

SourceAnswer MusicBrainzSource::lookUp(const ScannedCode& code)
{
    // Releases match only by the barcode as it was entered there: ask for
    // the twelve-digit form of a UPC as well as its thirteen digits.
    const QString ean = code.ean13();
    // For the UPC 012345678905 the query becomes barcode:(012345678905 OR 0012345678905); a code
    // without a UPC form is asked for by its thirteen digits alone.
    QString query = QStringLiteral("barcode:") + ean;
    if (!code.upc().isEmpty())
        query = QStringLiteral("barcode:(%1 OR %2)").arg(code.upc(), ean);
    const SourceReply found = http_.get(QStringLiteral("/release/?query=%1&fmt=json").arg(SourceHttp::escaped(query)));
    if (std::optional<SourceAnswer> answer = SourceAnswer::forReply(found))
        return *answer;
    QString problem;
    const std::optional<QStringList> ids = parseReleaseIds(found.body, &problem);
    if (!ids)
        return SourceAnswer::failed(QStringLiteral("musicbrainz: %1").arg(problem));
    if (ids->isEmpty())
        return SourceAnswer::notFound();
    // The `inc` list matches what releaseProduct and parseRelease read: artists, labels, tracks
    // and the release group. Dropping an entry would silently lose its fields. The id needs no
    // escaping because parseReleaseIds has checked its shape.
    const SourceReply release = http_.get(
        QStringLiteral("/release/%1?inc=artist-credits+labels+recordings+release-groups&fmt=json").arg(ids->first()));
    // The release was listed a moment ago: a 404 now is a failure, not "not found".
    if (release.outcome == SourceReply::Outcome::NotFound)
        return SourceAnswer::failed(QStringLiteral("musicbrainz: release %1 is gone").arg(ids->first()));
    if (std::optional<SourceAnswer> answer = SourceAnswer::forReply(release))
        return *answer;
    return parseRelease(release.body, ean, coverArt_).answer(name());
}

SourceAnswer MusicBrainzSource::search(const QString& words, const QString&)
{
    // The words are words, not query syntax ("AC/DC", "Help!").
    QString query;
    for (const QChar c : words) {
        // A backslash goes before each character that the query syntax uses, so "AC/DC" becomes
        // "AC\/DC". This has to happen before the percent-encoding below, because the backslashes
        // are part of the query itself.
        if (QStringLiteral("+-&|!(){}[]^\"~*?:\\/").contains(c))
            query.append(u'\\');
        query.append(c);
    }
    const SourceReply reply = http_.get(QStringLiteral("/release/?query=%1&fmt=json").arg(SourceHttp::escaped(query)));
    if (std::optional<SourceAnswer> answer = SourceAnswer::forReply(reply))
        return *answer;
    return parseSearchReply(reply.body, coverArt_).answer(name());
}

}  // namespace catalogue
