#pragma once

#include "CatalogueSource.h"
#include "SourceHttp.h"

namespace catalogue {

// UPCitemdb: every kind of product with a barcode (films, games, toys,
// gadgets, tools, clothes, and books and music too). Its free trial allows
// 100 requests a day without a key; its rate-limit headers are obeyed (see
// SourceHttp). With a key it is asked as a paying client.
class UpcItemDbSource : public CatalogueSource {
public:
    UpcItemDbSource(SourceHttp http, QString key);

    QString name() const override { return QStringLiteral("upcitemdb"); }
    bool looksUpBooks() const override { return true; }
    bool looksUpOtherBarcodes() const override { return true; }
    bool searchesIndex(const QString& searchIndex) const override;
    SourceAnswer lookUp(const ScannedCode& code) override;
    SourceAnswer search(const QString& words, const QString& searchIndex) override;

    // The reply of /lookup or /search: "total" 0 when nothing matched;
    // items whose category the catalogue does not carry are left out.
    // `ean13` for a lookup.
    static ParsedReply parseItemsReply(const QByteArray& reply, const QString& ean13);

private:
    SourceReply ask(const QString& pathAndQuery) const;

    SourceHttp http_;
    QString key_;
};

}  // namespace catalogue
