#pragma once

#include "CatalogueSource.h"
#include "SourceHttp.h"

namespace catalogue {

// MusicBrainz: music (and music on film) by barcode and by words, with
// covers from the Cover Art Archive. MusicBrainz asks every client for at
// most one request a second: the gate of its SourceHttp keeps that pace
// over all threads.
class MusicBrainzSource : public CatalogueSource {
public:
    // `coverArt` is the Cover Art Archive's base; empty for no covers.
    MusicBrainzSource(SourceHttp http, QUrl coverArt);

    static constexpr qint64 RequestIntervalMs = 1000;

    QString name() const override { return QStringLiteral("musicbrainz"); }
    bool looksUpBooks() const override { return false; }
    bool looksUpOtherBarcodes() const override { return true; }
    bool searchesIndex(const QString& searchIndex) const override;
    SourceAnswer lookUp(const ScannedCode& code) override;
    SourceAnswer search(const QString& words, const QString& searchIndex) override;

    // The release ids of a release search, official releases first and
    // pseudo-releases last; none when "count" is 0.
    static std::optional<QStringList> parseReleaseIds(const QByteArray& reply, QString* problem);
    // One release (looked up with its artist credits, labels, recordings
    // and release group) as a product; `ean13` when it was looked up by
    // its barcode.
    static ParsedReply parseRelease(const QByteArray& reply, const QString& ean13, const QUrl& coverArt);
    // The releases of a search by words, as search results.
    static ParsedReply parseSearchReply(const QByteArray& reply, const QUrl& coverArt);

private:
    SourceHttp http_;
    QUrl coverArt_;
};

}  // namespace catalogue
