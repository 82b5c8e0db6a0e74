#pragma once

// The catalogue service's bundled sample products, for benchmarks that
// link the service.

#include "CatalogueService.h"

#include <QList>
#include <QString>

#include <mutex>

namespace benchlibrary {

// A product the catalogue service bundles: its catalogue number and title.
struct SampleProduct {
    QString number;
    QString title;
};

// The bundled sample products of one store.
inline QList<SampleProduct> sampleProducts(const QString& countryCode)
{
    QList<SampleProduct> products;
    catalogue::CatalogueService service;
    QString error;
    if (!service.openSampleProducts(&error))
        return products;
    const auto samples = service.catalogue().database(catalogue::ProductCatalogue::Samples);
    std::lock_guard lock(samples->mutex);
    for (const catalogue::Product& product : samples->db.productsOfCountry(countryCode))
        products.append({product.asin, product.fields.value(QStringLiteral("title")).toString()});
    return products;
}

}  // namespace benchlibrary
