/*
 * Loads a table of canned replies into memory and serves it over HTTP on a free loopback port,
 * from a thread of its own. Request handlers and the test's thread share the overrides and the
 * request log, so both are touched under the mutex; the routes are filled before the thread starts
 * and stay unchanged after. The constructor stops at the first problem, leaving a message and no
 * thread.
 */
#include "SourceReplay.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <httplib.h>

#include <chrono>
#include <optional>
#include <thread>

namespace testsupport {

namespace {

QByteArray contentTypeOf(const QString& file)
{
    // Lower-cased, so "COVER.JPG" counts as a JPEG. Only the part after the last dot is looked at.
    const QString suffix = QFileInfo(file).suffix().toLower();
    if (suffix == QLatin1String("json"))
        return "application/json";
    if (suffix == QLatin1String("xml"))
        return "text/xml";
    if (suffix == QLatin1String("png"))
        return "image/png";
    if (suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg"))
        return "image/jpeg";
    if (suffix == QLatin1String("html"))
        return "text/html; charset=UTF-8";
    return "application/octet-stream";
}

}  // namespace

struct SourceReplay::Server {
    httplib::Server http;
    std::thread thread;
    int port = 0;
    QMap<QString, Reply> routes;
    mutable std::mutex mutex;
    QMap<QString, Reply> overrides;
    QStringList requests;

    // Logs the target before looking it up, so requests without a route are noted too. An exact
    // override wins, then a pattern, then the route. The reply is returned as a copy, so the lock
    // is gone before anything is sent.
    std::optional<Reply> replyFor(const QString& target)
    {
        std::lock_guard lock(mutex);
        requests.append(target);
        if (overrides.contains(target))
            return overrides.value(target);
        for (auto it = overrides.begin(); it != overrides.end(); ++it) {
            if (it.key().endsWith(u'*') && target.startsWith(it.key().chopped(1)))
                return it.value();
        }
        if (routes.contains(target))
            return routes.value(target);
        return std::nullopt;
    }
};

SourceReplay::SourceReplay(const QString& folder) : server_(std::make_unique<Server>())
{
    const QString root = folder.isEmpty() ? dataPath(QStringLiteral("catalogue-sources")) : folder;
    QJsonParseError parseError;
    const QJsonDocument routes =
        QJsonDocument::fromJson(readFile(QDir(root).filePath(QStringLiteral("routes.json"))), &parseError);
    if (!routes.isObject()) {
        problem_ = QStringLiteral("%1/routes.json: %2").arg(root, parseError.errorString());
        return;
    }
    const QJsonObject table = routes.object();
    for (auto it = table.begin(); it != table.end(); ++it) {
        const QJsonObject route = it.value().toObject();
        Reply reply;
        reply.status = route.value(QStringLiteral("status")).toInt(200);
        const QString file = route.value(QStringLiteral("file")).toString();
        if (!file.isEmpty()) {
            const QString path = QDir(root).filePath(file);
            if (!QFile::exists(path)) {
                problem_ = QStringLiteral("%1: no file %2").arg(it.key(), path);
                return;
            }
            reply.body = readFile(path);
            reply.contentType = contentTypeOf(file);
        }
        // A stated type wins over the one taken from the file's suffix. With neither, the JSON
        // default of Reply stays.
        if (route.contains(QStringLiteral("type")))
            reply.contentType = route.value(QStringLiteral("type")).toString().toUtf8();
        const QJsonObject headers = route.value(QStringLiteral("headers")).toObject();
        for (auto header = headers.begin(); header != headers.end(); ++header)
            reply.headers.append({header.key().toUtf8(), header.value().toString().toUtf8()});
        server_->routes.insert(it.key(), reply);
    }

    // The handler and the thread hold this plain pointer; the destructor joins the thread before
    // the Server is freed.
    Server* server = server_.get();
    server->http.Get(".*", [server](const httplib::Request& request, httplib::Response& response) {
        // The table's keys are decoded, so "/x?q=a%20b" is looked up as "/x?q=a b". A plus sign
        // stays a plus sign.
        const QString target = QUrl::fromPercentEncoding(QByteArray::fromStdString(request.target));
        const std::optional<Reply> reply = server->replyFor(target);
        if (!reply) {
            response.status = 404;
            response.set_content("no route for this request\n", "text/plain");
            return;
        }
        // Built per request because the port is not known until the bind below.
        const QByteArray base = QStringLiteral("http://127.0.0.1:%1").arg(server->port).toUtf8();
        QByteArray body = reply->body;
        // Image bytes go out untouched, since a text replacement has no place in binary data.
        if (!reply->contentType.startsWith("image/"))
            body.replace("{BASE}", base);
        response.status = reply->status;
        for (const auto& [name, value] : reply->headers) {
            QByteArray headerValue = value;
            headerValue.replace("{BASE}", base);
            response.set_header(name.toStdString(), headerValue.toStdString());
        }
        response.set_content(body.toStdString(), reply->contentType.toStdString());
    });
    // Binding before the thread starts makes the port known to the caller as soon as the
    // constructor returns.
    server->port = server->http.bind_to_any_port("127.0.0.1");
    if (server->port <= 0) {
        problem_ = QStringLiteral("the replay server could not listen on 127.0.0.1");
        return;
    }
    server->thread = std::thread([server] { server->http.listen_after_bind(); });
    // A stop that came before the loop began would be missed.
    while (!server->http.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

SourceReplay::~SourceReplay()
{
    // There is no thread when the constructor gave up early. Otherwise the loop must be stopped
    // before the join, which would wait for ever, and the join must come before the thread object
    // is destroyed, which would end the program.
    if (server_->thread.joinable()) {
        server_->http.stop();
        server_->thread.join();
    }
}

bool SourceReplay::isListening() const
{
    return problem_.isEmpty() && server_->port > 0;
}

QString SourceReplay::address() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(server_->port);
}

QUrl SourceReplay::baseFor(const QString& source) const
{
    return QUrl(address() + u'/' + source);
}

void SourceReplay::setOverride(const QString& target, const Reply& reply)
{
    std::lock_guard lock(server_->mutex);
    server_->overrides.insert(target, reply);
}

void SourceReplay::clearOverrides()
{
    std::lock_guard lock(server_->mutex);
    server_->overrides.clear();
}

QStringList SourceReplay::requests() const
{
    std::lock_guard lock(server_->mutex);
    return server_->requests;
}

// The default empty prefix matches every request, so a call without arguments gives the total.
int SourceReplay::requestCount(const QString& prefix) const
{
    std::lock_guard lock(server_->mutex);
    int count = 0;
    for (const QString& request : server_->requests) {
        if (request.startsWith(prefix))
            ++count;
    }
    return count;
}

void SourceReplay::clearRequests()
{
    std::lock_guard lock(server_->mutex);
    server_->requests.clear();
}

}  // namespace testsupport
