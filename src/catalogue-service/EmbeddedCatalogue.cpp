#include "EmbeddedCatalogue.h"

#include "CatalogueService.h"

#include <QtConcurrent>

namespace EmbeddedCatalogue {

QFuture<Start> startAsync()
{
    // On a thread of the global pool, like the service's own asynchronous
    // start; nothing thrown may leave that thread.
    return QtConcurrent::run([]() -> Start {
        Start outcome;
        try {
            outcome.port = catalogue::CatalogueService::startEmbedded(&outcome.error);
        } catch (const std::exception& exception) {
            outcome = {0, QString::fromLocal8Bit(exception.what())};
        } catch (...) {
            outcome = {0, QStringLiteral("The catalogue service failed unexpectedly.")};
        }
        return outcome;
    });
}

void stop()
{
    catalogue::CatalogueService::stopEmbedded();
}

}  // namespace EmbeddedCatalogue
