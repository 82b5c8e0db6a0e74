#pragma once

#include "Error.h"
#include "HttpResponse.h"

#include <QMetaType>

// The outcome of one transfer. A null error means the exchange completed;
// the response may still carry a 4xx or 5xx status, which the caller
// judges. With an error, the response holds whatever arrived before it.
struct HttpResult {
    HttpResponse response;
    Error error;

    bool ok() const { return error.isNull(); }
};

Q_DECLARE_METATYPE(HttpResult)
