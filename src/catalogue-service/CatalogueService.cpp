/*
 * Runs local HTTP servers that answer catalogue, image, link and currency requests from one
 * product catalogue, which every listener shares. A caller first attaches databases, then starts
 * listening; each request passes through a small lambda that hands its raw parts to the request
 * handler and writes the reply back. Connections of all listeners go through one reactor, which is
 * made when listening begins and dropped when it stops. With faults enabled, catalogue replies can
 * be delayed, damaged or refused on purpose. At the end stands a single process-wide instance,
 * guarded by a mutex, which picks its own addresses and tells the application where to find the
 * stores.
 */
#include "CatalogueService.h"

#include "BKCurrency.h"
#include "CatalogueServiceLogging.h"
#include "CatalogueStores.h"
#include "ConnectionReactor.h"
#include "ExchangeRates.h"
#include "GoogleBooksSource.h"
#include "GuardedHttpServer.h"
#include "MusicBrainzSource.h"
#include "OpenLibrarySource.h"
#include "OpenProductsFactsSource.h"
#include "SourceResolver.h"
#include "UpcItemDbSource.h"
#include "UserDefaults.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPromise>
#include <QResource>
#include <QStandardPaths>
#include <QThreadPool>

#include <zlib.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <thread>

namespace catalogue {

namespace {

// Compresses in one pass into a buffer sized beforehand, so there is no output loop. If zlib
// cannot be set up, or the stream does not end within that one call, the result is an empty array
// and not partial data.
QByteArray gzipped(const QByteArray& data)
{
    z_stream stream{};
    // Adding 16 to MAX_WBITS makes zlib write a gzip header and trailer in place of its own zlib
    // wrapper.
    if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    // deflateBound gives the worst-case size for this stream's settings, so it has to be asked
    // after deflateInit2. Incompressible input grows a little, which is why the input size alone
    // would not do.
    QByteArray out(static_cast<qsizetype>(deflateBound(&stream, static_cast<uLong>(data.size()))) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    // The buffer was allocated for the worst case; total_out is what was really written. It must
    // be read before deflateEnd releases the stream.
    out.resize(static_cast<qsizetype>(stream.total_out));
    deflateEnd(&stream);
    return result == Z_STREAM_END ? out : QByteArray();
}

// The body as a server would have framed it with chunked transfer
// encoding, headers included, as if the framing had leaked into the body.
QByteArray chunkedFraming(const QByteArray& body, bool truncateLast)
{
    QByteArray out = "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=UTF-8\r\nTransfer-Encoding: chunked\r\n\r\n";
    // Integer division can leave a remainder as a fourth chunk: 9 bytes give 3, 3 and 3, while 10
    // bytes give 3, 3, 3 and 1. The minimum of 1 keeps the loop moving forward for bodies of one
    // or two bytes. An empty body skips the loop and yields just the headers and the closing
    // chunk.
    const qsizetype third = qMax<qsizetype>(1, body.size() / 3);
    for (qsizetype offset = 0; offset < body.size(); offset += third) {
        const QByteArray chunk = body.mid(offset, third);
        const bool last = offset + third >= body.size();
        out += QByteArray::number(chunk.size(), 16) + "\r\n";
        // The size line above still announces the full chunk, but half of it follows and the
        // closing zero chunk is left out. A 9-byte body ends with a chunk announced as 3 that
        // carries 1 byte.
        if (last && truncateLast) {
            out += chunk.left(chunk.size() / 2);
            return out;
        }
        out += chunk + "\r\n";
    }
    out += "0\r\n\r\n";
    return out;
}

// The page a fault rule is matched against. A missing or non-numeric ItemPage counts as page 1; a
// number is returned as it stands, even zero or a negative one.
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
    // Ordinary replies leave the location empty, and they must not carry a Location header at all.
    if (!reply.location.isEmpty())
        response.set_header("Location", reply.location.toStdString());
    response.set_content(reply.body.toStdString(), reply.contentType.toStdString());
}

// Guards the pointer below. startEmbedded() holds it for the whole startup, so a second caller
// waits and then finds the running service instead of building another.
std::mutex embeddedMutex;
std::unique_ptr<CatalogueService> embeddedService;

}  // namespace

// One listening address with its HTTP server and the thread that runs its loop. It is held by
// shared pointer because the thread keeps its own reference for as long as the loop runs.
struct CatalogueService::Server {
    explicit Server(ConnectionReactor& reactor) : http(reactor) { }
    GuardedHttpServer http;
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

// The handler keeps a reference to catalogue_, so databases attached later are seen without
// building it anew. The default store and the allowed clock skew are not passed on and keep the
// handler's own defaults.
CatalogueService::CatalogueService(Options options) : options_(std::move(options))
{
    CatalogueRequestHandler::Options handlerOptions;
    handlerOptions.secretByAccessKey = options_.secretByAccessKey;
    handlerOptions.countryByHost = options_.countryByHost;
    handlerOptions.itemsPerPage = options_.itemsPerPage;
    handler_ = std::make_unique<CatalogueRequestHandler>(catalogue_, handlerOptions);
}

// The request lambdas hold plain pointers to the handler and the fault plan, and a thread that is
// still joinable ends the process when destroyed. Both require the servers to be stopped before
// the members go.
CatalogueService::~CatalogueService()
{
    stop();
}

// Attaches imported products without write access. The catalogue is changed after a successful
// open, so a failure leaves whatever was attached before in place.
bool CatalogueService::openDatabase(const QString& path, QString* error)
{
    auto database = std::make_shared<SharedProductDatabase>();
    if (!database->db.openReadOnly(path, error))
        return false;
    catalogue_.setImports(database);
    return true;
}

// One database serves as both the imported products and the cache, so what the sources fetch is
// stored beside the imports.
bool CatalogueService::openWritableDatabase(const QString& path, QString* error)
{
    auto database = std::make_shared<SharedProductDatabase>();
    if (!database->db.open(path, error))
        return false;
    catalogue_.setImports(database);
    useCache(database);
    return true;
}

bool CatalogueService::openCache(const QString& path, QString* error)
{
    auto database = std::make_shared<SharedProductDatabase>();
    if (!database->db.open(path, error))
        return false;
    useCache(database);
    return true;
}

bool CatalogueService::openSampleProducts(QString* error)
{
    const QResource samples(QStringLiteral(":/catalogue/sample-products.sqlite"));
    if (!samples.isValid()) {
        if (error)
            *error = QStringLiteral("the bundled sample products are missing");
        return false;
    }
    // The samples are opened from the bundled bytes in memory, so no file has to be written out
    // first.
    auto database = std::make_shared<SharedProductDatabase>();
    if (!database->db.openImage(samples.uncompressedData(), error))
        return false;
    catalogue_.setSamples(database);
    return true;
}

// Builds everything that depends on a writable database: the enabled online sources, the resolver
// that asks them, and the exchange rates. All of them share the one database object.
void CatalogueService::useCache(std::shared_ptr<SharedProductDatabase> database)
{
    const SourceSettings& settings = options_.sources;
    // The default argument is evaluated at each call, so a source gets a request gate of its own
    // unless one is passed in.
    auto http = [&settings](const QString& name, std::shared_ptr<RequestGate> gate = std::make_shared<RequestGate>()) {
        return SourceHttp(name, settings.base(name), std::move(gate));
    };
    std::vector<std::unique_ptr<CatalogueSource>> sources;
    if (settings.isEnabled(QStringLiteral("openlibrary")))
        sources.push_back(std::make_unique<OpenLibrarySource>(http(QStringLiteral("openlibrary")),
                                                              settings.base(QStringLiteral("openlibrarycovers"))));
    if (settings.isEnabled(QStringLiteral("googlebooks")))
        sources.push_back(std::make_unique<GoogleBooksSource>(http(QStringLiteral("googlebooks")),
                                                              settings.key(QStringLiteral("googlebooks"))));
    if (settings.isEnabled(QStringLiteral("musicbrainz"))) {
        // This source needs a minimum interval between requests, so its gate is made by hand. The
        // pacing clock can be replaced through the options; without one the steady clock is used.
        auto gate = std::make_shared<RequestGate>(MusicBrainzSource::RequestIntervalMs,
                                                  options_.pacingClock.value_or(RequestGate::steadyClock()));
        sources.push_back(std::make_unique<MusicBrainzSource>(http(QStringLiteral("musicbrainz"), gate),
                                                              settings.base(QStringLiteral("coverartarchive"))));
    }
    if (settings.isEnabled(QStringLiteral("upcitemdb"))) {
        // A key makes us a paying client, who is served elsewhere.
        const QString key = settings.key(QStringLiteral("upcitemdb"));
        SourceHttp upcitemdb = http(QStringLiteral("upcitemdb"));
        // The address is switched just when a key is set and the base is still the public one. A
        // base that was configured to something else is kept, key or not.
        if (!key.isEmpty()
            && settings.base(QStringLiteral("upcitemdb")) == SourceSettings::publicBase(QStringLiteral("upcitemdb")))
            upcitemdb =
                SourceHttp(QStringLiteral("upcitemdb"), QUrl(QStringLiteral("https://api.upcitemdb.com/prod/v1")));
        sources.push_back(std::make_unique<UpcItemDbSource>(upcitemdb, key));
    }
    if (settings.isEnabled(QStringLiteral("openproductsfacts")))
        sources.push_back(std::make_unique<OpenProductsFactsSource>(http(QStringLiteral("openproductsfacts"))));
    SourceResolver::Options resolverOptions;
    resolverOptions.clock = options_.clock;
    auto resolver = std::make_shared<SourceResolver>(std::move(sources), SourceHttp(QStringLiteral("covers"), QUrl()),
                                                     database, resolverOptions);
    // Stays empty when the source is disabled; the exchange rates are still created, with the
    // database alone.
    std::optional<SourceHttp> ecb;
    if (settings.isEnabled(QStringLiteral("ecb")))
        ecb = http(QStringLiteral("ecb"));
    catalogue_.setExchangeRates(std::make_shared<ExchangeRates>(database, ecb, options_.clock));
    // The database is moved here, after the resolver and the exchange rates have taken their
    // copies of the pointer. Moving it earlier would hand them null.
    catalogue_.setCache(std::move(database), std::move(resolver));
}

bool CatalogueService::isRunning() const
{
    // The sockets accept connections from the moment they are bound; the
    // server threads may not have reached their loop yet.
    return !servers_.isEmpty();
}

// Zero whenever there is no reactor, which is the case before listening and after stop().
std::uint64_t CatalogueService::socketsTaken() const
{
    return reactor_ ? reactor_->socketsTaken() : 0;
}

// All addresses share one port, and the listeners carry no country, so the Host header decides
// which store answers.
bool CatalogueService::start(const QStringList& addresses, int port, QString* error)
{
    QList<Listener> listeners;
    for (const QString& address : addresses)
        listeners.append({address, {}});
    return listen(listeners, port, true, error);
}

// Every listener uses the same address, so the Host address cannot tell the stores apart. Each is
// therefore bound to its country and takes a port chosen by the system.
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

// Replaces whatever was running. Results are gathered in local variables and stored at the end, so
// a failure leaves the service stopped with no addresses.
bool CatalogueService::listen(const QList<Listener>& listeners, int port, bool onePort, QString* error)
{
    stop();
    const CatalogueRequestHandler* handler = handler_.get();
    FaultPlan* faults = &faults_;
    const bool faultsEnabled = options_.faultsEnabled;

    // Makes one handler per listener, with the listener's country copied into it. An empty country
    // leaves the choice to the host.
    auto catalogueRequestFor = [handler, faults, faultsEnabled](const QString& storeCountry) {
        return [handler, faults, faultsEnabled, storeCountry](const httplib::Request& request,
                                                              httplib::Response& response) {
            std::optional<FaultPlan::Rule> fault;
            if (faultsEnabled) {
                // A fault named in the request's header wins over the plan and leaves the plan
                // untouched, because take() is not called for it.
                if (request.has_header("X-Catalogue-Fault")) {
                    fault = FaultPlan::parseRule(QString::fromStdString(request.get_header_value("X-Catalogue-Fault")),
                                                 nullptr);
                } else {
                    fault = faults->take(pageOf(request));
                }
            }
            if (fault && fault->kind == FaultPlan::Kind::Delay)
                std::this_thread::sleep_for(std::chrono::milliseconds(fault->milliseconds));
            // Refused before the catalogue is asked, so this request causes no lookup. A delay, by
            // contrast, goes on to a full answer.
            if (fault && fault->kind == FaultPlan::Kind::Busy) {
                response.status = 503;
                response.set_content("Service Unavailable\n", "text/plain; charset=UTF-8");
                return;
            }
            const std::string& target = request.target;
            const auto question = target.find('?');
            // The query is cut from the target as received, since the signature covers the
            // undecoded text. "/onca/xml?A=1&B=2" gives "A=1&B=2"; a target without a question
            // mark gives an empty query.
            const QByteArray rawQuery =
                question == std::string::npos ? QByteArray() : QByteArray::fromStdString(target.substr(question + 1));
            HttpReply reply = handler->handleCatalogueRequest(QString::fromStdString(request.get_header_value("Host")),
                                                              rawQuery, QDateTime::currentDateTimeUtc(), storeCountry);
            if (!fault) {
                send(response, reply);
                return;
            }
            switch (fault->kind) {
            // Both were dealt with above. A delayed reply keeps its body and status, and differs
            // from a normal one in its content type.
            case FaultPlan::Kind::Busy:
            case FaultPlan::Kind::Delay:
                break;
            case FaultPlan::Kind::Drop: {
                // Promise a body and close the connection before sending it.
                response.status = 200;
                response.set_content_provider(static_cast<size_t>(reply.body.size()), reply.contentType.toStdString(),
                                              [](size_t, size_t, httplib::DataSink&) { return false; });
                return;
            }
            case FaultPlan::Kind::Empty:
                reply.body.clear();
                break;
            case FaultPlan::Kind::Malformed:
                // Cuts the document in the middle, so 1001 bytes become 500 and the XML is left
                // without its closing tags.
                reply.body = reply.body.left(reply.body.size() / 2);
                break;
            case FaultPlan::Kind::Error:
                reply.status = 500;
                reply.body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ErrorResponse xmlns=\""
                    + QByteArray(kReplyNamespace)
                    + "\"><Error><Code>AWS.InternalError</Code><Message>The request could not be completed because of "
                      "an internal error.</Message></Error><RequestId>fault</RequestId></ErrorResponse>\n";
                break;
            // Sent without a Content-Encoding header, so a client can recognise the compression
            // from the bytes alone. The next kind announces it.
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
    auto linkRequestFor = [handler](const QString& storeCountry) {
        return [handler, storeCountry](const httplib::Request& request, httplib::Response& response) {
            const std::string& target = request.target;
            const auto question = target.find('?');
            const QByteArray rawQuery =
                question == std::string::npos ? QByteArray() : QByteArray::fromStdString(target.substr(question + 1));
            send(response,
                 handler->handleLinkRequest(QString::fromStdString(request.get_header_value("Host")),
                                            QString::fromStdString(request.path), rawQuery, storeCountry));
        };
    };
    auto converterRequest = [handler](const httplib::Request&, httplib::Response& response) {
        send(response, handler->handleConverterRequest());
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

    // Has to exist before the loop below, because each server is constructed with a reference to
    // it.
    reactor_ = std::make_unique<ConnectionReactor>(options_.connectionLimits);
    if (!reactor_->start()) {
        if (error)
            *error = QStringLiteral("cannot start serving connections: %1")
                         .arg(QString::fromLocal8Bit(std::strerror(errno)));
        reactor_.reset();
        return false;
    }
    int sharedPort = port;
    QStringList addresses;
    QMap<QString, QString> ownHostByCountry;
    int firstOwnPort = 0;
    for (const Listener& listener : listeners) {
        auto server = std::make_shared<Server>(*reactor_);
        server->http.Get("/onca/xml", catalogueRequestFor(listener.country));
        server->http.Get(R"(/images/.*)", imageRequest);
        server->http.Get(R"(/(exec|gp|dp)/.*)", linkRequestFor(listener.country));
        server->http.Post("/dgw", converterRequest);
        if (faultsEnabled) {
            server->http.Post("/faults", setFaults);
            server->http.Delete("/faults", clearFaults);
        }
        // Turns an exception thrown while answering into a plain 500 reply.
        server->http.set_exception_handler(
            [](const httplib::Request&, httplib::Response& response, const std::exception_ptr&) {
                response.status = 500;
                response.set_content("Internal error\n", "text/plain; charset=UTF-8");
            });
        const std::string host = listener.address.toStdString();
        // With a shared port of 0 the first bind lets the system choose, and the rest must follow:
        // if it yields 49152, the next address asks for 49152. Without a shared port each listener
        // asks for 0.
        const int wanted = onePort ? sharedPort : 0;
        const int bound = server->http.bindTo(host, wanted);
        if (bound <= 0) {
            if (error)
                *error = QStringLiteral("cannot listen on %1:%2").arg(listener.address).arg(wanted);
            // Ends the servers already started in earlier rounds, so a failure halfway does not
            // leave some stores listening.
            stop();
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

// Does nothing harmful when nothing runs, which listen() and the destructor rely on. The order
// matters: first each loop ends and its thread is joined, then the reactor stops, then the
// recorded addresses are cleared.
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
    // The listening loops have ended: no connection comes in any more.
    if (reactor_)
        reactor_->stop();
    reactor_.reset();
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

QString CatalogueService::cachePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/Quindle Library 2/Catalogue/cache.sqlite");
}

// Returns the port, or 0 on failure. If the service is already running, its port is returned and
// the given options are ignored.
int CatalogueService::startEmbedded(QString* error, const Options& givenOptions)
{
    std::lock_guard lock(embeddedMutex);
    if (embeddedService && embeddedService->isRunning())
        return embeddedService->port();
    Options options = givenOptions;
    // An empty set of sources counts as not specified, and the user's settings take its place.
    if (options.sources.enabledNames().isEmpty())
        options.sources = SourceSettings::fromUserDefaults();
    auto service = std::make_unique<CatalogueService>(options);
    const QString userDatabase = userProductDatabasePath();
    if (QFile::exists(userDatabase)) {
        QString userError;
        // A damaged product file must not leave the application without
        // any catalogue: say why and answer from the rest.
        if (!service->openDatabase(userDatabase, &userError))
            qCWarning(lcCatalogueService).noquote()
                << "the product database" << userDatabase << "could not be opened; answering without it:" << userError;
    }
    // Unlike the user's products and the cache, the samples are required: without them the start
    // fails.
    if (!service->openSampleProducts(error))
        return 0;
    QString cacheError;
    // Opening a database does not create missing folders, so on a first run the directory has to
    // be made beforehand.
    QDir().mkpath(QFileInfo(cachePath()).path());
    if (!service->openCache(cachePath(), &cacheError)) {
        // Without a cache the service still answers from what it holds.
        qCWarning(lcCatalogueService).noquote() << "the catalogue cache" << cachePath()
                                                << "could not be opened; open catalogues are not asked:" << cacheError;
    }
    const QStringList countries = CatalogueStores::availableAmazonISOCountryCodes();
    QStringList addresses;
    for (const QString& country : countries)
        addresses.append(CatalogueRequestHandler::loopbackAddressForCountry(country));
    // Some systems route only 127.0.0.1; then each store gets a port of its
    // own there, so that every answer still comes from the store asked.
    if (!service->start(addresses, 0, error)
        && !service->startWithOnePortPerCountry(QStringLiteral("127.0.0.1"), countries, error))
        return 0;
    // Host names can be asked for now that listening has begun; before that hostForCountry()
    // returns empty strings.
    QMap<QString, QString> hosts;
    for (const QString& country : countries)
        hosts.insert(country, service->hostForCountry(country));
    CatalogueStores::registerEmbeddedServiceHostnames(hosts);
    // The application's currency converter asks the service too.
    UserDefaults::standard().registerDefaults(
        {{BKCurrency::currencyConverterServiceURLPreferenceKey,
          QStringLiteral("http://%1").arg(service->hostForCountry(QStringLiteral("us")))}});
    // Published last. On each earlier return the local pointer destroys the half-built service,
    // which also stops its servers.
    embeddedService = std::move(service);
    return embeddedService->port();
}

QFuture<CatalogueService::EmbeddedStart> CatalogueService::startEmbeddedAsync(const Options& options)
{
    // The pool takes a copyable function while QPromise can just be moved, hence the shared
    // pointer. The options are captured by value because the caller's object may be gone when the
    // task runs.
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
        // The result must be added before finish(), since a finished future accepts no more.
        promise->addResult(outcome);
        promise->finish();
    });
    return future;
}

// Null when no service has been started. The service keeps ownership, so the pointer is valid
// until stopEmbedded() or a replacement. The call waits while a startup is under way.
CatalogueService* CatalogueService::embedded()
{
    std::lock_guard lock(embeddedMutex);
    return embeddedService.get();
}

// The destructor joins the server threads while the mutex is held, so a start requested meanwhile
// waits until the old service is gone.
void CatalogueService::stopEmbedded()
{
    std::lock_guard lock(embeddedMutex);
    embeddedService.reset();
}

}  // namespace catalogue
