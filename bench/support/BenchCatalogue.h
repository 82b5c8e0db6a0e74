#pragma once

// The embedded catalogue for benchmarks that look products up, started as
// the application starts it, on loopback.

#include "CatalogueService.h"

#include <cstdio>

namespace benchlibrary {

// False, with the reason on standard error, when it does not start.
inline bool startEmbeddedCatalogue(const char* program)
{
    QString error;
    if (catalogue::CatalogueService::startEmbedded(&error) > 0)
        return true;
    std::fprintf(stderr, "%s: the embedded catalogue did not start: %s\n", program, qPrintable(error));
    return false;
}

}  // namespace benchlibrary
