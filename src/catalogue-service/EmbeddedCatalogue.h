#pragma once

#include <QFuture>
#include <QString>

// The one door of the catalogue service for the application: starts the
// in-process service the lookups ask (unless the hosts are configured
// otherwise) on a worker, so that loading its products never holds up the
// caller, and registers its addresses as the catalogue's hosts. Several
// calls share one service. Nothing else of the service's library is the
// application's business.
namespace EmbeddedCatalogue {

// What a start ends with: the port, or 0 and why not.
struct Start {
    int port = 0;
    QString error;
};

QFuture<Start> startAsync();
// Stops the service, if it runs, and waits for its threads.
void stop();

}  // namespace EmbeddedCatalogue
