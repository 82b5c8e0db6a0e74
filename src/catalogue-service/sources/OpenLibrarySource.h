#pragma once

#include "CatalogueSource.h"
#include "SourceHttp.h"

namespace catalogue {

// Open Library: books by ISBN (its books API, "jscmd=data") and by words
// (its search), covers from its covers host by cover id.
class OpenLibrarySource : public CatalogueSource {
public:
    // `covers` is the covers host's base; empty for no covers.
    OpenLibrarySource(SourceHttp http, QUrl covers);

    QString name() const override { return QStringLiteral("openlibrary"); }
    bool looksUpBooks() const override { return true; }
    bool looksUpOtherBarcodes() const override { return false; }
    bool searchesIndex(const QString& searchIndex) const override;
    SourceAnswer lookUp(const ScannedCode& code) override;
    SourceAnswer search(const QString& words, const QString& searchIndex) override;

    // The reply of /api/books for `ean13`: "{}" when the book is unknown.
    static ParsedReply parseBooksReply(const QByteArray& reply, const QString& ean13, const QUrl& covers);
    // The reply of /search.json: products known only as search results.
    static ParsedReply parseSearchReply(const QByteArray& reply, const QUrl& covers);

private:
    SourceHttp http_;
    QUrl covers_;
};

}  // namespace catalogue
