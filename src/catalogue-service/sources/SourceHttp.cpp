/*
 * Sends one paced GET and sorts the result into Ok, NotFound, Busy or Failed. get() puts a path on
 * the source's base address and passes it to getUrl(), which first takes a slot from the gate and
 * then sends the request. A wait that the server asks for goes back into the same gate, so it also
 * holds up later requests from others who share that gate.
 */
#include "SourceHttp.h"

#include "HttpClient.h"
#include "UrlError.h"

#include <QDateTime>
#include <QLocale>
#include <QTimeZone>

#ifndef QL_VERSION
// Stands in when the build sets no version. It must be a string literal, because userAgent() joins
// it to the literals beside it.
#define QL_VERSION "2"
#endif

namespace catalogue {

namespace {

// How long a source asks us to wait, in milliseconds; 0 when it does not.
qint64 requestedWaitMs(const HttpResponse& response, qint64 wallNowSeconds)
{
    const QByteArray retryAfter = response.headerValue("Retry-After").trimmed();
    if (!retryAfter.isEmpty()) {
        bool ok = false;
        const qint64 seconds = retryAfter.toLongLong(&ok);
        // A number settles the matter, even 0: the rate-limit headers are then not read. "120"
        // gives 120,000 ms.
        if (ok)
            return std::max<qint64>(0, seconds) * 1000;
        // The header may hold a date instead. The C locale makes the English day and month names
        // parse under any system language.
        const QDateTime when =
            QLocale::c().toDateTime(QString::fromLatin1(retryAfter), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
        // "GMT" is plain text in the pattern, so the parsed date and time are rebuilt as UTC here.
        // A date already past gives 0.
        if (when.isValid())
            return std::max<qint64>(
                       0, QDateTime(when.date(), when.time(), QTimeZone::utc()).toSecsSinceEpoch() - wallNowSeconds)
                * 1000;
    }
    // Rate-limit headers: nothing left until the reset (a Unix time).
    const QByteArray remaining = response.headerValue("X-RateLimit-Remaining").trimmed();
    // With a reset at 1,000,030 and the clock at 1,000,000, the wait is 30,000 ms. A reset in the
    // past asks for no wait.
    if (remaining == "0") {
        bool ok = false;
        const qint64 reset = response.headerValue("X-RateLimit-Reset").trimmed().toLongLong(&ok);
        if (ok && reset > wallNowSeconds)
            return (reset - wallNowSeconds) * 1000;
    }
    return 0;
}

bool looksLikeHtml(const QByteArray& body, const QString& contentType)
{
    if (contentType.contains(QLatin1String("html")))
        return true;
    // Catches a page sent under another content type, by the first 256 bytes, ignoring case and
    // leading white space.
    const QByteArray start = body.left(256).trimmed().toLower();
    return start.startsWith("<!doctype html") || start.startsWith("<html");
}

// Status 0 stands for a failure without an HTTP status, such as a refused address or a broken
// connection.
SourceReply failed(const QString& reason, int status = 0)
{
    SourceReply reply;
    reply.outcome = SourceReply::Outcome::Failed;
    reply.reason = reason;
    reply.status = status;
    return reply;
}

SourceReply replyOf(SourceReply::Outcome outcome, const HttpResponse& response)
{
    SourceReply reply;
    reply.outcome = outcome;
    reply.status = response.statusCode;
    reply.body = response.body;
    reply.contentType = response.mimeType;
    return reply;
}

}  // namespace

// getUrl() uses the gate without testing it, so `gate` must not be null.
SourceHttp::SourceHttp(QString name, QUrl base, std::shared_ptr<RequestGate> gate)
    : name_(std::move(name)), base_(std::move(base)), gate_(std::move(gate))
{
}

QByteArray SourceHttp::userAgent()
{
    return QByteArrayLiteral("QuindleLibrary2/" QL_VERSION " ( http://www.brightkettle.com/ )");
}

QString SourceHttp::escaped(const QString& value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

QUrl SourceHttp::urlFor(const QString& pathAndQuery) const
{
    // The base loses its trailing slashes, so `pathAndQuery` has to begin with one.
    QString base = base_.toString(QUrl::FullyEncoded);
    while (base.endsWith(u'/'))
        base.chop(1);
    return QUrl(base + pathAndQuery, QUrl::TolerantMode);
}

SourceReply SourceHttp::get(const QString& pathAndQuery, Expect expect,
                            const QList<QPair<QByteArray, QByteArray>>& headers) const
{
    return getUrl(urlFor(pathAndQuery), expect, headers);
}

SourceReply SourceHttp::getUrl(const QUrl& url, Expect expect,
                               const QList<QPair<QByteArray, QByteArray>>& headers) const
{
    // Tested before the gate, so that a bad address does not use up a slot.
    if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
        return failed(QStringLiteral("%1: not a web address: %2").arg(name_, url.toString()));
    // A value here means that no slot was reserved, so nothing is sent and the caller learns how
    // long to wait. The text rounds up to whole seconds: 1500 ms reads as 2 s.
    if (const std::optional<qint64> wait = gate_->enter(MaximumHoldMs)) {
        SourceReply reply;
        reply.outcome = SourceReply::Outcome::Busy;
        reply.waitMs = *wait;
        reply.reason = QStringLiteral("%1 asks to wait %2 s").arg(name_).arg((*wait + 999) / 1000);
        return reply;
    }
    HttpRequest request(url, TimeoutSeconds);
    request.maximumBodySize = MaximumReplyBytes;
    request.acceptedEncodings = {"gzip", "deflate"};
    request.setHeader("User-Agent", userAgent());
    request.setHeader("Accept",
                      expect == Expect::Json      ? QByteArray("application/json")
                          : expect == Expect::Xml ? QByteArray("application/xml, text/xml")
                                                  : QByteArray("image/*"));
    for (const auto& [name, value] : headers)
        request.setHeader(name, value);
    const HttpResult result = HttpClient::perform(request);
    const HttpResponse& response = result.response;
    // Read before the result is judged, so a wait is honoured with any status, a successful one
    // included.
    if (const qint64 wait = requestedWaitMs(response, QDateTime::currentSecsSinceEpoch()); wait > 0)
        gate_->holdFor(wait);
    if (!result.ok()) {
        if (result.error.code() == UrlError::DataLengthExceedsMaximum)
            return failed(QStringLiteral("%1: the reply is larger than 4 MiB").arg(name_));
        return failed(QStringLiteral("%1: %2").arg(name_, result.error.localizedDescription()));
    }
    const int status = response.statusCode;
    if (status == 429) {
        // Asked to slow down without saying for how long: a minute.
        if (requestedWaitMs(response, QDateTime::currentSecsSinceEpoch()) == 0)
            gate_->holdFor(60000);
        return failed(QStringLiteral("%1: too many requests (HTTP 429)").arg(name_), status);
    }
    // Kept apart from the failures below, with its body, so that callers can tell an unknown item
    // from a source in trouble.
    if (status == 404)
        return replyOf(SourceReply::Outcome::NotFound, response);
    if (status < 200 || status >= 300)
        return failed(QStringLiteral("%1: HTTP %2").arg(name_).arg(status), status);
    // An HTML page can arrive with a success status; caught here, it gives a clear reason instead
    // of a parse error later.
    if (expect != Expect::Image && looksLikeHtml(response.body, response.mimeType))
        return failed(QStringLiteral("%1: an HTML page came instead of %2")
                          .arg(name_, expect == Expect::Json ? QStringLiteral("JSON") : QStringLiteral("XML")),
                      status);
    return replyOf(SourceReply::Outcome::Ok, response);
}

}  // namespace catalogue
