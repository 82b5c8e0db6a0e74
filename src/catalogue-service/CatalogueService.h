#pragma once

#include "CatalogueRequestHandler.h"
#include "ConnectionLimits.h"
#include "FaultPlan.h"
#include "ProductCatalogue.h"
#include "RequestGate.h"
#include "SourceSettings.h"

#include <QFuture>
#include <QMap>
#include <QString>
#include <QStringList>

#include <QDateTime>

#include <functional>
#include <memory>
#include <mutex>

namespace catalogue {

class ConnectionReactor;

// The online product catalogue service: an HTTP server (cpp-httplib) on
// one or more loopback addresses, answering signed catalogue requests at
// /onca/xml, cover images at /images/<country>/<ASIN>.<S|M|L>.png, the web
// links of the application (redirects to the products' pages) and the
// currency converter's POST /dgw, from its product catalogue: imported
// products, the bundled samples, and the cache of what the open catalogues
// answered (see ProductCatalogue). One ConnectionReactor holds the
// connections of every address, within Options::connectionLimits, so that
// no client can keep the workers from answering the others.
class CatalogueService {
public:
    struct Options {
        // Known access keys and their secrets; the application's pair by default.
        QMap<QString, QString> secretByAccessKey;
        // Host (without port) to country store; the loopback table by default.
        QMap<QString, QString> countryByHost;
        // Honour the fault plan, the X-Catalogue-Fault header and /faults.
        bool faultsEnabled = false;
        int itemsPerPage = 10;
        // What each client may take of the service's connections.
        ConnectionLimits connectionLimits;
        // The open catalogues asked for what the service does not hold;
        // none by default (the embedded service and the program set them).
        SourceSettings sources;
        // The clock of the cache (not-found expiry, rates' age); the system
        // clock when unset.
        std::function<QDateTime()> clock;
        // The clock that paces requests to MusicBrainz; a steady clock when unset.
        std::optional<RequestGate::Clock> pacingClock;
    };
    static Options defaultOptions();

    explicit CatalogueService(Options options = defaultOptions());
    ~CatalogueService();
    CatalogueService(const CatalogueService&) = delete;
    CatalogueService& operator=(const CatalogueService&) = delete;

    // The imported products to answer from (read-only use).
    bool openDatabase(const QString& path, QString* error);
    // A database that holds imported products and keeps the cache of what
    // the open catalogues answered (migrated in place from an older
    // version), created when needed.
    bool openWritableDatabase(const QString& path, QString* error);
    // The cache of what the open catalogues answered, created when needed.
    bool openCache(const QString& path, QString* error);
    // The bundled sample products, compiled in as an SQLite file and read
    // in memory.
    bool openSampleProducts(QString* error);
    const ProductCatalogue& catalogue() const { return catalogue_; }

    // Binds every address on one port (0: an ephemeral port chosen for
    // the first address) and serves on background threads. False with
    // `error` when an address cannot be bound; nothing is left listening.
    bool start(const QStringList& addresses, int port, QString* error);
    // Binds one listener per store on `address`, each on a free port of its
    // own, and serves on background threads: the port a request reaches
    // tells its store, for when the stores cannot have addresses of their
    // own. False with `error` when a port cannot be bound; nothing is left
    // listening.
    bool startWithOnePortPerCountry(const QString& address, const QStringList& countryCodes, QString* error);
    // The port every address listens on; when each store has its own, the
    // first store's.
    int port() const { return port_; }
    QStringList addresses() const { return addresses_; }
    // "address:port" that reaches the store `countryCode`: its own port
    // when it has one, else its loopback address when that is served, else
    // the first address (answered as the host's store). Null when stopped.
    QString hostForCountry(const QString& countryCode) const;
    // Stops serving and waits for the server threads.
    void stop();
    // Started and not stopped since.
    bool isRunning() const;
    // Sockets the server has taken over since it started (see
    // ConnectionReactor::socketsTaken); 0 when stopped.
    std::uint64_t socketsTaken() const;

    FaultPlan& faults() { return faults_; }
    const Options& options() const { return options_; }

    // The in-process service the application uses unless configured
    // otherwise: on 127.0.0.1 to 127.0.0.6 (one address per country, so
    // the signed host names the store) with an ephemeral port, or where
    // only 127.0.0.1 can be bound, there with one port per store; answering
    // from "$XDG_DATA_HOME/Quindle Library 2/Catalogue/products.sqlite"
    // when that file exists, then from the bundled sample products, then
    // from its cache "cache.sqlite" beside it and the open catalogues the
    // user defaults name (SourceSettings::fromUserDefaults(), unless
    // `options` names sources). Registers its addresses as the default
    // hosts of the catalogue requests, of the web links and of the
    // currency converter. Returns the port, 0 on failure (`error`). A
    // second call returns the running service's port.
    static int startEmbedded(QString* error = nullptr, const Options& options = defaultOptions());
    // What an asynchronous start ends with: the port, or 0 and why not.
    struct EmbeddedStart {
        int port = 0;
        QString error;
    };
    // startEmbedded() on a thread of the global pool, so that importing the
    // samples (a few seconds) never holds up the caller's thread. Watch the
    // future (QFutureWatcher) for the outcome; several calls share one
    // service.
    static QFuture<EmbeddedStart> startEmbeddedAsync(const Options& options = defaultOptions());
    static CatalogueService* embedded();
    static void stopEmbedded();
    // Where the embedded service looks for a product database first.
    static QString userProductDatabasePath();
    // Where the embedded service keeps what the open catalogues answered.
    static QString cachePath();

private:
    struct Server;
    struct Listener {
        QString address;
        QString country;  // the store it serves; empty: told by the host
    };
    // Binds every listener: on `port` each (0: a free port taken by the
    // first and shared by the rest) when `onePort`, else each on a free
    // port of its own.
    bool listen(const QList<Listener>& listeners, int port, bool onePort, QString* error);
    // Makes `database` the cache, with the sources and the exchange rates.
    void useCache(std::shared_ptr<SharedProductDatabase> database);

    Options options_;
    ProductCatalogue catalogue_;
    std::unique_ptr<CatalogueRequestHandler> handler_;
    FaultPlan faults_;
    // Holds the connections of every listener; outlives their listening
    // loops and is stopped before the servers are destroyed.
    std::unique_ptr<ConnectionReactor> reactor_;
    QList<std::shared_ptr<Server>> servers_;
    QStringList addresses_;
    int port_ = 0;
    // "address:port" of each store that has a port of its own.
    QMap<QString, QString> ownHostByCountry_;
};

}  // namespace catalogue
