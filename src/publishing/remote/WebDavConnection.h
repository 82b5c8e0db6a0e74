#pragma once

#include "RemoteConnection.h"
#include "RemoteErrors.h"
#include "RemoteServer.h"

#include <memory>

// A folder on a WebDAV server (Nextcloud, ownCloud, Apache mod_dav, any
// other) on libcurl over one kept-alive connection: PROPFIND lists, MKCOL
// makes folders, PUT sends, MOVE renames (overwriting), DELETE deletes.
// HTTPS when the server's security is TLS, with the same certificate rules
// as FTPS; basic authentication. Not thread-safe: one worker uses it.
class WebDavConnection final : public RemoteConnection {
public:
    explicit WebDavConnection(RemoteServer server);
    ~WebDavConnection() override;
    WebDavConnection(const WebDavConnection&) = delete;
    WebDavConnection& operator=(const WebDavConnection&) = delete;

    std::optional<std::map<QString, RemoteEntry>> listFolder(const QString& path, Error* error) override;
    bool makeFolder(const QString& path, Error* error) override;
    bool upload(const QString& path, const QByteArray& bytes, Error* error) override;
    bool rename(const QString& from, const QString& to, Error* error) override;
    bool deleteFile(const QString& path, Error* error) override;
    bool deleteFolder(const QString& path, Error* error) override;
    int connectionsOpened() const override;
    QString serverName() const override;

    QString urlFor(const QString& path, bool folder = false) const;

private:
    bool request(const QByteArray& method, const QString& path, bool folder, const QList<QByteArray>& headers,
                 const QByteArray& body, RemoteErrors::Activity activity, Error* error);

    struct Handle;
    std::unique_ptr<Handle> handle_;
    RemoteServer server_;
};
