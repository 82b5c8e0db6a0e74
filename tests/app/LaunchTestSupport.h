#pragma once

#include "CatalogueService.h"
#include "UserDefaults.h"

#include <QThreadPool>

// Ends what a launch of the application left running in the test process,
// as the end of the program would: the embedded catalogue service (started
// on the pool) and the standard defaults, with the service's hosts
// registered in them. A later launch in the same process then starts its
// own service and registers its hosts again; without this it would find
// the service running, skip the registration, and its lookups would go to
// the catalogue's outside hosts.
inline void endLaunch()
{
    QThreadPool::globalInstance()->waitForDone();
    catalogue::CatalogueService::stopEmbedded();
    UserDefaults::resetStandard();
}
