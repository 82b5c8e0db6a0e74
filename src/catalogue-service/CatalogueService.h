#pragma once

#include "CatalogueRequestHandler.h"
#include "ConnectionLimits.h"
#include "FaultPlan.h"
#include "ProductDatabase.h"

#include <QFuture>
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>

class QTemporaryDir;

namespace catalogue {

class ConnectionReactor;

// The online product catalogue service: an HTTP server (cpp-httplib) on
// one or more loopback addresses, answering signed catalogue requests at
// /onca/xml and cover images at /images/<country>/<ASIN>.<S|M|L>.png from
// a product database. One ConnectionReactor holds the connections of
// every address, within Options::connectionLimits, so that no client can
// keep the workers from answering the others.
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
    };
    static Options defaultOptions();

    explicit CatalogueService(Options options = defaultOptions());
    ~CatalogueService();
    CatalogueService(const CatalogueService&) = delete;
    CatalogueService& operator=(const CatalogueService&) = delete;

    // The product database to answer from (read-only use).
    bool openDatabase(const QString& path, QString* error);
    // A private temporary database holding the bundled sample products.
    bool openSampleProducts(QString* error);
    const ProductDatabase& database() const { return database_; }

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

    FaultPlan& faults() { return faults_; }
    const Options& options() const { return options_; }

    // The in-process service the application uses unless configured
    // otherwise: on 127.0.0.1 to 127.0.0.6 (one address per country, so
    // the signed host names the store) with an ephemeral port, or where
    // only 127.0.0.1 can be bound, there with one port per store; answering
    // from "$XDG_DATA_HOME/Quindle Library 2/Catalogue/products.sqlite"
    // when that file exists and from the bundled sample products
    // otherwise. Registers the addresses as the default web-service hosts
    // of the catalogue requests. Returns the port, 0 on failure (`error`).
    // A second call returns the running service's port.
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

    Options options_;
    // Declared before the database so that it is removed after the
    // database has been closed.
    std::unique_ptr<QTemporaryDir> temporaryFolder_;
    ProductDatabase database_;
    std::mutex databaseMutex_;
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
