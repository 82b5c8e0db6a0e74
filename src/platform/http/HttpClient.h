#pragma once

#include "HttpRequest.h"
#include "HttpResult.h"

#include <functional>

// Blocking transfers on libcurl, for worker threads only: perform() waits
// for the network. The main thread uses HttpLoader.
class HttpClient {
public:
    // Told the bytes received so far and the announced total (-1 when
    // unknown) several times a second, also while nothing arrives; answering
    // false cancels the transfer (UrlError::Cancelled). Runs on the calling
    // thread.
    using ProgressFunction = std::function<bool(qint64 done, qint64 total)>;

    // Loads `request` and answers once the transfer has ended. Never
    // throws; every failure is an error of UrlError::Domain. The transfer
    // is cancelled by `progress` answering false or by cancelling
    // request.progress, whichever comes first.
    static HttpResult perform(const HttpRequest& request, const ProgressFunction& progress = {});

    // The user agent sent when the request names none.
    static QByteArray defaultUserAgent();
};
