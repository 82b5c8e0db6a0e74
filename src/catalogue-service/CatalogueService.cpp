#include "CatalogueService.h"

#include "CatalogueStores.h"
#include "RunFolder.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QPromise>
#include <QThreadPool>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <httplib.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <thread>

namespace catalogue {

namespace {

QByteArray gzipped(const QByteArray& data)
{
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    QByteArray out(static_cast<qsizetype>(deflateBound(&stream, static_cast<uLong>(data.size()))) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(static_cast<qsizetype>(stream.total_out));
    deflateEnd(&stream);
    return result == Z_STREAM_END ? out : QByteArray();
}

// The body as a server would have framed it with chunked transfer
// encoding, headers included, as if the framing had leaked into the body.
QByteArray chunkedFraming(const QByteArray& body, bool truncateLast)
{
    QByteArray out = "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=UTF-8\r\nTransfer-Encoding: chunked\r\n\r\n";
    const qsizetype third = qMax<qsizetype>(1, body.size() / 3);
    for (qsizetype offset = 0; offset < body.size(); offset += third) {
        const QByteArray chunk = body.mid(offset, third);
        const bool last = offset + third >= body.size();
        out += QByteArray::number(chunk.size(), 16) + "\r\n";
        if (last && truncateLast) {
            out += chunk.left(chunk.size() / 2);
            return out;
        }
        out += chunk + "\r\n";
    }
    out += "0\r\n\r\n";
    return out;
}

int pageOf(const httplib::Request& request)
{
    if (!request.has_param("ItemPage"))
        return 1;
    bool ok = false;
    const int page = QString::fromStdString(request.get_param_value("ItemPage")).toInt(&ok);
    return ok ? page : 1;
}

void send(httplib::Response& response, const HttpReply& reply)
{
    response.status = reply.status;
    response.set_content(reply.body.toStdString(), reply.contentType.toStdString());
}

std::mutex embeddedMutex;
std::unique_ptr<CatalogueService> embeddedService;

}  // namespace

struct CatalogueService::Server {
    httplib::Server http;
    std::thread thread;
    // Set once the listening loop has returned (or never ran).
    std::atomic<bool> loopEnded = false;
};

CatalogueService::Options CatalogueService::defaultOptions()
{
    Options options;
    options.secretByAccessKey.insert(QUAmazonWebServicesAccessKeyID, QUAmazonWebServicesSecretAccessKey);
    options.countryByHost = CatalogueRequestHandler::loopbackCountryTable();
    return options;
}

CatalogueService::CatalogueService(Options options) : options_(std::move(options))
{
    CatalogueRequestHandler::Options handlerOptions;
    handlerOptions.secretByAccessKey = options_.secretByAccessKey;
    handlerOptions.countryByHost = options_.countryByHost;
    handlerOptions.itemsPerPage = options_.itemsPerPage;
    handler_ = std::make_unique<CatalogueRequestHandler>(database_, databaseMutex_, handlerOptions);
}

CatalogueService::~CatalogueService()
{
    stop();
}

bool CatalogueService::openDatabase(const QString& path, QString* error)
{
    std::lock_guard lock(databaseMutex_);
    return database_.openReadOnly(path, error);
}

bool CatalogueService::openSampleProducts(QString* error)
{
    QFile samples(QStringLiteral(":/catalogue/sample-products.jsonl"));
    if (!samples.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("the bundled sample products are missing");
        return false;
    }
    std::lock_guard lock(databaseMutex_);
    database_.close();
    // In the run's own folder, which goes with the run even when it is
    // ended by a signal, and is cleaned by the next run when it is killed.
    temporaryFolder_ = std::make_unique<QTemporaryDir>(RunFolder::filePath(QStringLiteral("catalogue-XXXXXX")));
    if (!temporaryFolder_->isValid()) {
        if (error)
            *error = temporaryFolder_->errorString();
        return false;
    }
    if (!database_.open(temporaryFolder_->filePath(QStringLiteral("products.sqlite")), error))
        return false;
    ImportReport report;
    return database_.importJsonLines(samples.readAll(), QStringLiteral(":/catalogue"), &report, error);
}

bool CatalogueService::isRunning() const
{
    // The sockets accept connections from the moment they are bound; the
    // server threads may not have reached their loop yet.
    return !servers_.isEmpty();
}

bool CatalogueService::start(const QStringList& addresses, int port, QString* error)
{
    QList<Listener> listeners;
    for (const QString& address : addresses)
        listeners.append({address, {}});
    return listen(listeners, port, true, error);
}

bool CatalogueService::startWithOnePortPerCountry(const QString& address, const QStringList& countryCodes,
                                                  QString* error)
{
    QList<Listener> listeners;
    for (const QString& country : countryCodes)
        listeners.append({address, country});
    return listen(listeners, 0, false, error);
}

QString CatalogueService::hostForCountry(const QString& countryCode) const
{
    if (addresses_.isEmpty())
        return {};
    if (const QString own = ownHostByCountry_.value(countryCode); !own.isEmpty())
        return own;
    const QString loopback = CatalogueRequestHandler::loopbackAddressForCountry(countryCode);
    const QString address = addresses_.contains(loopback) ? loopback : addresses_.first();
    return QStringLiteral("%1:%2").arg(address).arg(port_);
}

bool CatalogueService::listen(const QList<Listener>& listeners, int port, bool onePort, QString* error)
{
    stop();
    const CatalogueRequestHandler* handler = handler_.get();
    FaultPlan* faults = &faults_;
    const bool faultsEnabled = options_.faultsEnabled;

    auto catalogueRequestFor = [handler, faults, faultsEnabled](const QString& storeCountry) {
        return [handler, faults, faultsEnabled, storeCountry](const httplib::Request& request,
                                                              httplib::Response& response) {
            std::optional<FaultPlan::Rule> fault;
            if (faultsEnabled) {
                if (request.has_header("X-Catalogue-Fault")) {
                    fault = FaultPlan::parseRule(QString::fromStdString(request.get_header_value("X-Catalogue-Fault")),
                                                 nullptr);
                } else {
                    fault = faults->take(pageOf(request));
                }
            }
            if (fault && fault->kind == FaultPlan::Kind::Delay)
                std::this_thread::sleep_for(std::chrono::milliseconds(fault->milliseconds));
            if (fault && fault->kind == FaultPlan::Kind::Busy) {
                response.status = 503;
                response.set_content("Service Unavailable\n", "text/plain; charset=UTF-8");
                return;
            }
            const std::string& target = request.target;
            const auto question = target.find('?');
            const QByteArray rawQuery =
                question == std::string::npos ? QByteArray() : QByteArray::fromStdString(target.substr(question + 1));
            HttpReply reply = handler->handleCatalogueRequest(QString::fromStdString(request.get_header_value("Host")),
                                                              rawQuery, QDateTime::currentDateTimeUtc(), storeCountry);
            if (!fault) {
                send(response, reply);
                return;
            }
            switch (fault->kind) {
            case FaultPlan::Kind::Busy:
            case FaultPlan::Kind::Delay:
                break;
            case FaultPlan::Kind::Drop: {
                // Promise a body and close the connection before sending it.
                response.status = 200;
                response.set_content_provider(
                    static_cast<size_t>(reply.body.size()), reply.contentType.toStdString(),
                    [](size_t, size_t, httplib::DataSink&) { return false; });
                return;
            }
            case FaultPlan::Kind::Empty:
                reply.body.clear();
                break;
            case FaultPlan::Kind::Malformed:
                reply.body = reply.body.left(reply.body.size() / 2);
                break;
            case FaultPlan::Kind::Error:
                reply.status = 500;
                reply.body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ErrorResponse xmlns=\""
                    + QByteArray(kReplyNamespace)
                    + "\"><Error><Code>AWS.InternalError</Code><Message>The request could not be completed because of "
                      "an internal error.</Message></Error><RequestId>fault</RequestId></ErrorResponse>\n";
                break;
            case FaultPlan::Kind::Gzip:
                reply.body = gzipped(reply.body);
                break;
            case FaultPlan::Kind::GzipEncoded:
                reply.body = gzipped(reply.body);
                response.set_header("Content-Encoding", "gzip");
                break;
            case FaultPlan::Kind::Chunked:
            case FaultPlan::Kind::ChunkedTruncated:
                reply.body = chunkedFraming(reply.body, fault->kind == FaultPlan::Kind::ChunkedTruncated);
                break;
            }
            // The server compresses text replies for clients that accept it;
            // a fault's body must reach the client exactly as made, so it goes
            // out under a type the server leaves alone.
            reply.contentType = "application/xml; charset=UTF-8";
            send(response, reply);
        };
    };
    auto imageRequest = [handler](const httplib::Request& request, httplib::Response& response) {
        send(response, handler->handleImageRequest(QString::fromStdString(request.path)));
    };
    auto setFaults = [faults](const httplib::Request& request, httplib::Response& response) {
        QString problem;
        if (faults->setPlan(QString::fromStdString(request.body), &problem)) {
            response.status = 204;
        } else {
            response.status = 400;
            response.set_content((problem + u'\n').toStdString(), "text/plain; charset=UTF-8");
        }
    };
    auto clearFaults = [faults](const httplib::Request&, httplib::Response& response) {
        faults->clear();
        response.status = 204;
    };

    int sharedPort = port;
    QStringList addresses;
    QMap<QString, QString> ownHostByCountry;
    int firstOwnPort = 0;
    for (const Listener& listener : listeners) {
        auto server = std::make_shared<Server>();
        server->http.Get("/onca/xml", catalogueRequestFor(listener.country));
        server->http.Get(R"(/images/.*)", imageRequest);
        if (faultsEnabled) {
            server->http.Post("/faults", setFaults);
            server->http.Delete("/faults", clearFaults);
        }
        server->http.set_payload_max_length(1 << 20);
        server->http.set_exception_handler([](const httplib::Request&, httplib::Response& response,
                                              std::exception_ptr) {
            response.status = 500;
            response.set_content("Internal error\n", "text/plain; charset=UTF-8");
        });
        const std::string host = listener.address.toStdString();
        const int wanted = onePort ? sharedPort : 0;
        int bound = 0;
        if (wanted == 0)
            bound = server->http.bind_to_any_port(host);
        else
            bound = server->http.bind_to_port(host, wanted) ? wanted : 0;
        if (bound <= 0) {
            if (error)
                *error = QStringLiteral("cannot listen on %1:%2").arg(listener.address).arg(wanted);
            for (const auto& started : servers_) {
                started->http.stop();
                if (started->thread.joinable())
                    started->thread.join();
            }
            servers_.clear();
            return false;
        }
        if (onePort)
            sharedPort = bound;
        else
            ownHostByCountry.insert(listener.country, QStringLiteral("%1:%2").arg(listener.address).arg(bound));
        if (firstOwnPort == 0)
            firstOwnPort = bound;
        server->thread = std::thread([server] {
            server->http.listen_after_bind();
            server->loopEnded = true;
        });
        // A server stopped before its thread has entered the loop would
        // never leave it: wait until it is in (a moment).
        while (!server->http.is_running() && !server->loopEnded)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        servers_.append(server);
        addresses.append(listener.address);
    }
    // The sockets listen from the moment they are bound, so a client may
    // connect as soon as start() returns.
    port_ = onePort ? sharedPort : firstOwnPort;
    addresses_ = addresses;
    ownHostByCountry_ = ownHostByCountry;
    return true;
}

void CatalogueService::stop()
{
    for (const auto& server : servers_) {
        // A stop that comes before the thread has entered its listening
        // loop would be missed, and the join below would wait for ever.
        while (server->thread.joinable() && !server->http.is_running() && !server->loopEnded)
            std::this_thread::yield();
        server->http.stop();
        if (server->thread.joinable())
            server->thread.join();
    }
    servers_.clear();
    addresses_.clear();
    port_ = 0;
    ownHostByCountry_.clear();
}

QString CatalogueService::userProductDatabasePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/Quindle Library 2/Catalogue/products.sqlite");
}

int CatalogueService::startEmbedded(QString* error, const Options& options)
{
    std::lock_guard lock(embeddedMutex);
    if (embeddedService && embeddedService->isRunning())
        return embeddedService->port();
    auto service = std::make_unique<CatalogueService>(options);
    const QString userDatabase = userProductDatabasePath();
    bool opened = false;
    if (QFile::exists(userDatabase)) {
        QString userError;
        opened = service->openDatabase(userDatabase, &userError);
        // A damaged product file must not leave the application without
        // any catalogue: say why and answer from the bundled products.
        if (!opened)
            qWarning().noquote() << "catalogue: the product database" << userDatabase
                                 << "could not be opened; using the bundled products:" << userError;
    }
    if (!opened && !service->openSampleProducts(error))
        return 0;
    const QStringList countries = CatalogueStores::availableAmazonISOCountryCodes();
    QStringList addresses;
    for (const QString& country : countries)
        addresses.append(CatalogueRequestHandler::loopbackAddressForCountry(country));
    // Some systems route only 127.0.0.1; then each store gets a port of its
    // own there, so that every answer still comes from the store asked.
    if (!service->start(addresses, 0, error)
        && !service->startWithOnePortPerCountry(QStringLiteral("127.0.0.1"), countries, error))
        return 0;
    QMap<QString, QString> hosts;
    for (const QString& country : countries)
        hosts.insert(country, service->hostForCountry(country));
    CatalogueStores::registerEmbeddedServiceHostnames(hosts);
    embeddedService = std::move(service);
    return embeddedService->port();
}

QFuture<CatalogueService::EmbeddedStart> CatalogueService::startEmbeddedAsync(const Options& options)
{
    auto promise = std::make_shared<QPromise<EmbeddedStart>>();
    QFuture<EmbeddedStart> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, options] {
        EmbeddedStart outcome;
        // Nothing thrown may leave the pool's thread.
        try {
            outcome.port = startEmbedded(&outcome.error, options);
        } catch (const std::exception& exception) {
            outcome.port = 0;
            outcome.error = QString::fromLocal8Bit(exception.what());
        } catch (...) {
            outcome.port = 0;
            outcome.error = QStringLiteral("The catalogue service could not be started.");
        }
        promise->addResult(outcome);
        promise->finish();
    });
    return future;
}

CatalogueService* CatalogueService::embedded()
{
    std::lock_guard lock(embeddedMutex);
    return embeddedService.get();
}

void CatalogueService::stopEmbedded()
{
    std::lock_guard lock(embeddedMutex);
    embeddedService.reset();
}

}  // namespace catalogue
