#pragma once

#include "CatalogueSource.h"
#include "SourceHttp.h"

namespace catalogue {

// Google Books: the ISBNs Open Library lacks, and searches for books. A
// key (optional) raises its daily allowance.
class GoogleBooksSource : public CatalogueSource {
public:
    GoogleBooksSource(SourceHttp http, QString key);

    QString name() const override { return QStringLiteral("googlebooks"); }
    bool looksUpBooks() const override { return true; }
    bool looksUpOtherBarcodes() const override { return false; }
    bool searchesIndex(const QString& searchIndex) const override;
    SourceAnswer lookUp(const ScannedCode& code) override;
    SourceAnswer search(const QString& words, const QString& searchIndex) override;

    // The reply of /volumes: "totalItems" 0 when nothing matched. With an
    // `ean13`, the first volume is that book; without, every volume is a
    // search result.
    static ParsedReply parseVolumesReply(const QByteArray& reply, const QString& ean13);

private:
    SourceReply ask(const QString& query) const;

    SourceHttp http_;
    QString key_;
};

}  // namespace catalogue
