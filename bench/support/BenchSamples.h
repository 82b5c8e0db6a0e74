#pragma once

// The catalogue service's bundled sample products, for benchmarks that
// link the service.

#include "CatalogueService.h"

#include <QList>
#include <QString>

#include <mutex>

namespace benchlibrary {

// A product the catalogue service bundles: its catalogue number, title
// and EAN (empty when it has none).
struct SampleProduct {
    QString number;
    QString title;
    QString ean;
};

// The bundled sample products of one store (an empty `countryCode`: of
// every store).
inline QList<SampleProduct> sampleProducts(const QString& countryCode)
{
    QList<SampleProduct> products;
    catalogue::CatalogueService service;
    QString error;
    if (!service.openSampleProducts(&error))
        return products;
    const auto samples = service.catalogue().database(catalogue::ProductCatalogue::Samples);
    std::lock_guard lock(samples->mutex);
    const QStringList countries = countryCode.isEmpty()
        ? QStringList{QStringLiteral("us"), QStringLiteral("ca"), QStringLiteral("gb"), QStringLiteral("de"),
                      QStringLiteral("fr"), QStringLiteral("jp")}
        : QStringList{countryCode};
    for (const QString& country : countries) {
        for (const catalogue::Product& product : samples->db.productsOfCountry(country))
            products.append({product.asin, product.fields.value(QStringLiteral("title")).toString(),
                             product.fields.value(QStringLiteral("ean")).toString()});
    }
    return products;
}

}  // namespace benchlibrary
