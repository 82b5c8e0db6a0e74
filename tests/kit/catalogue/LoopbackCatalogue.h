#pragma once

#include "CatalogueService.h"

#include <QString>

namespace testsupport {

// The catalogue service running in this process on loopback addresses,
// started the way the application starts it (the embedded service: one
// address per store from 127.0.0.1 to 127.0.0.6, or one port per store on
// 127.0.0.1 where only that address routes; its hosts registered as the
// lookups' default hosts) and stopped with this object. It answers from the
// bundled sample products, and honours faults so that tests can spoil
// replies. Starting the samples takes a few seconds: start one per suite.
class LoopbackCatalogue {
public:
    explicit LoopbackCatalogue(catalogue::CatalogueService::Options options = faultingOptions());
    ~LoopbackCatalogue();
    LoopbackCatalogue(const LoopbackCatalogue&) = delete;
    LoopbackCatalogue& operator=(const LoopbackCatalogue&) = delete;

    // The service's defaults with faults honoured.
    static catalogue::CatalogueService::Options faultingOptions();

    bool isRunning() const { return service_ != nullptr; }
    // Why the service did not start, when it did not.
    QString error() const { return error_; }
    int port() const { return port_; }
    catalogue::CatalogueService& service() const { return *service_; }
    catalogue::FaultPlan& faults() const { return service_->faults(); }
    // "address:port" that reaches the store of `countryCode`.
    QString hostForCountry(const QString& countryCode) const { return service_->hostForCountry(countryCode); }

    // Stores each store's host as the user's host for its lookups, for
    // tests that reset the standard defaults (and with them the registered
    // hosts).
    void storeHostsInUserDefaults() const;

private:
    catalogue::CatalogueService* service_ = nullptr;
    QString error_;
    int port_ = 0;
};

}  // namespace testsupport
