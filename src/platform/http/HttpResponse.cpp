/*
 * Answers questions about a received response: the header look-ups scan the list in arrival order
 * and ignore the case of names, and a separate static function turns a status code into a short
 * localized phrase. Nothing here changes the response.
 */
#include "HttpResponse.h"

#include "LocalizedStrings.h"

// Joins repeated headers into one value in the order received: "a" and "b" under the same name
// give "a, b". A value that itself contains a comma can no longer be told apart afterwards. The
// result is empty when the header is missing.
QByteArray HttpResponse::headerValue(const QByteArray& name) const
{
    QByteArray value;
    // Kept apart from value.isEmpty(), because the first match may be empty: an empty value
    // followed by "b" must give ", b".
    bool found = false;
    for (const auto& header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) != 0)
            continue;
        if (found)
            value += ", ";
        value += header.second;
        found = true;
    }
    return value;
}

// Tells a header that is present but empty from one that is absent, which headerValue() answers
// alike.
bool HttpResponse::hasHeader(const QByteArray& name) const
{
    for (const auto& header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Codes with a phrase of their own are matched first; the rest fall back to their class.
QString HttpResponse::localizedStringForStatusCode(int statusCode)
{
    const char* text = nullptr;
    switch (statusCode) {
    case 100:
        text = "continue";
        break;
    case 101:
        text = "switching protocols";
        break;
    case 200:
        text = "no error";
        break;
    case 201:
        text = "created";
        break;
    case 202:
        text = "accepted";
        break;
    case 203:
        text = "non-authoritative information";
        break;
    case 204:
        text = "no content";
        break;
    case 205:
        text = "reset content";
        break;
    case 206:
        text = "partial content";
        break;
    case 300:
        text = "multiple choices";
        break;
    case 301:
        text = "moved permanently";
        break;
    case 302:
        text = "found";
        break;
    case 303:
        text = "see other";
        break;
    case 304:
        text = "not modified";
        break;
    case 305:
        text = "needs proxy";
        break;
    case 307:
        text = "temporarily redirected";
        break;
    case 308:
        text = "permanently redirected";
        break;
    case 400:
        text = "bad request";
        break;
    case 401:
        text = "unauthorized";
        break;
    case 402:
        text = "payment required";
        break;
    case 403:
        text = "forbidden";
        break;
    case 404:
        text = "not found";
        break;
    case 405:
        text = "method not allowed";
        break;
    case 406:
        text = "unacceptable";
        break;
    case 407:
        text = "proxy authentication required";
        break;
    case 408:
        text = "request timed out";
        break;
    case 409:
        text = "conflict";
        break;
    case 410:
        text = "no longer exists";
        break;
    case 411:
        text = "length required";
        break;
    case 412:
        text = "precondition failed";
        break;
    case 413:
        text = "request too large";
        break;
    case 414:
        text = "requested URL too long";
        break;
    case 415:
        text = "unsupported media type";
        break;
    case 416:
        text = "requested range not satisfiable";
        break;
    case 417:
        text = "expectation failed";
        break;
    case 429:
        text = "too many requests";
        break;
    case 500:
        text = "internal server error";
        break;
    case 501:
        text = "unimplemented";
        break;
    case 502:
        text = "bad gateway";
        break;
    case 503:
        text = "service unavailable";
        break;
    case 504:
        text = "gateway timed out";
        break;
    case 505:
        text = "unsupported version";
        break;
    default:
        // Covers codes not listed above by their hundred: 418 gives "client error" and 306
        // "redirected". Anything outside 100 to 599, such as the 0 of a transfer without a status,
        // gives "unknown status".
        if (statusCode >= 100 && statusCode < 200)
            text = "informational";
        else if (statusCode >= 200 && statusCode < 300)
            text = "success";
        else if (statusCode >= 300 && statusCode < 400)
            text = "redirected";
        else if (statusCode >= 400 && statusCode < 500)
            text = "client error";
        else if (statusCode >= 500 && statusCode < 600)
            text = "server error";
        else
            text = "unknown status";
        break;
    }
    // Each path through the switch has set `text`, so it is not null here; a new case must set it
    // as well.
    return QULocalizedString(text);
}
