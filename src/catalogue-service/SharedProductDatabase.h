#pragma once

#include "ProductDatabase.h"

#include <mutex>

namespace catalogue {

// A product database and the lock every thread holds while it uses the
// connection. Shared by the parts of the service that read or write it.
struct SharedProductDatabase {
    ProductDatabase db;
    mutable std::mutex mutex;
};

}  // namespace catalogue
