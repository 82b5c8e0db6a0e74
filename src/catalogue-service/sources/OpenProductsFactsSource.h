#pragma once

#include "CatalogueSource.h"
#include "SourceHttp.h"

namespace catalogue {

// Open Products Facts: open data about products that are neither food nor
// cosmetics (electronics, toys, tools, clothes, ...), by barcode.
class OpenProductsFactsSource : public CatalogueSource {
public:
    explicit OpenProductsFactsSource(SourceHttp http);

    QString name() const override { return QStringLiteral("openproductsfacts"); }
    bool looksUpBooks() const override { return false; }
    bool looksUpOtherBarcodes() const override { return true; }
    bool searchesIndex(const QString&) const override { return false; }
    SourceAnswer lookUp(const ScannedCode& code) override;
    SourceAnswer search(const QString&, const QString&) override { return SourceAnswer::notFound(); }

    // The reply of /api/v2/product/<code>.json: "status" 0 when unknown;
    // a product whose categories the catalogue does not carry is none.
    static ParsedReply parseProductReply(const QByteArray& reply, const QString& ean13);

private:
    SourceHttp http_;
};

}  // namespace catalogue
