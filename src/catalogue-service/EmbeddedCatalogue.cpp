#include "EmbeddedCatalogue.h"

#include "CatalogueService.h"

#include <QtConcurrent>

namespace EmbeddedCatalogue {

QFuture<Start> startAsync()
{
    return catalogue::CatalogueService::startEmbeddedAsync().then([](const catalogue::CatalogueService::EmbeddedStart& started) {
        return Start{started.port, started.error};
    });
}

void stop()
{
    catalogue::CatalogueService::stopEmbedded();
}

}  // namespace EmbeddedCatalogue
