/*
 * Starts the embedded service, keeps a pointer to it when a port came back, and stops it on
 * destruction; the service is reached through static calls, so a second object would stop the
 * first one's.
 */
#include "LoopbackCatalogue.h"

#include "CatalogueStores.h"
#include "UserDefaults.h"

namespace testsupport {

LoopbackCatalogue::LoopbackCatalogue(catalogue::CatalogueService::Options options)
{
    // A service left running by earlier code would answer with its own
    // options; this one is started with ours.
    catalogue::CatalogueService::stopEmbedded();
    port_ = catalogue::CatalogueService::startEmbedded(&error_, options);
    // On failure service_ stays null, and service(), faults() and hostForCountry() dereference it:
    // check isRunning() first.
    if (port_ > 0)
        service_ = catalogue::CatalogueService::embedded();
    else if (error_.isEmpty())
        error_ = QStringLiteral("the catalogue service did not start");
}

LoopbackCatalogue::~LoopbackCatalogue()
{
    catalogue::CatalogueService::stopEmbedded();
}

catalogue::CatalogueService::Options LoopbackCatalogue::faultingOptions()
{
    catalogue::CatalogueService::Options options = catalogue::CatalogueService::defaultOptions();
    options.faultsEnabled = true;
    return options;
}

void LoopbackCatalogue::storeHostsInUserDefaults() const
{
    // hostForCountry() needs the running service, so call this after a successful start.
    for (const QString& country : CatalogueStores::availableAmazonISOCountryCodes())
        UserDefaults::standard().setValue(CatalogueStores::searchingHostnamePreferenceName(country),
                                          hostForCountry(country));
}

}  // namespace testsupport
