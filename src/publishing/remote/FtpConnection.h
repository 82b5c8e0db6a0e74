#pragma once

#include "RemoteConnection.h"
#include "RemoteServer.h"

#include <memory>

// FTP and FTPS on libcurl: one easy handle for the life of the object, so
// that every operation of a mirror reuses the one control connection
// (passive data connections, EPSV then PASV). Listings are LIST output read
// by FtpListingParser (Unix and DOS formats); folders are made, files
// renamed and deleted with MKD, RNFR/RNTO, DELE and RMD on the same
// connection, under the same TLS and passive settings as the transfers.
// Not thread-safe: one worker uses it.
class FtpConnection final : public RemoteConnection {
public:
    explicit FtpConnection(RemoteServer server);
    ~FtpConnection() override;
    FtpConnection(const FtpConnection&) = delete;
    FtpConnection& operator=(const FtpConnection&) = delete;

    std::optional<std::map<QString, RemoteEntry>> listFolder(const QString& path, Error* error) override;
    bool makeFolder(const QString& path, Error* error) override;
    bool upload(const QString& path, const QByteArray& bytes, Error* error) override;
    bool rename(const QString& from, const QString& to, Error* error) override;
    bool deleteFile(const QString& path, Error* error) override;
    bool deleteFolder(const QString& path, Error* error) override;
    int connectionsOpened() const override;
    QString serverName() const override;

    // The URL of a path of the site, as shown in errors.
    QString urlFor(const QString& path) const;

private:
    // scheme://host:port/
    QString hostUrl() const;

    struct Handle;
    std::unique_ptr<Handle> handle_;
    RemoteServer server_;
};
