#pragma once

#include "Error.h"
#include "RemoteEntry.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

// The operations a mirror runs on one server, over one connection kept
// open between them. Paths are relative to the site's folder, "/" between
// names; "" is the site's folder itself. Each call blocks (worker threads
// only) and answers false with `error` set when it fails.
class RemoteConnection {
public:
    // Told the bytes sent so far of the current upload; answering false
    // cancels the operation.
    using ProgressFunction = std::function<bool(qint64 sent)>;

    virtual ~RemoteConnection() = default;

    // The entries of a folder, one level deep (folders without children).
    virtual std::optional<std::map<QString, RemoteEntry>> listFolder(const QString& path, Error* error) = 0;
    virtual bool makeFolder(const QString& path, Error* error) = 0;
    virtual bool upload(const QString& path, const QByteArray& bytes, Error* error) = 0;
    // Replaces `to` when it exists.
    virtual bool rename(const QString& from, const QString& to, Error* error) = 0;
    virtual bool deleteFile(const QString& path, Error* error) = 0;
    // An empty folder.
    virtual bool deleteFolder(const QString& path, Error* error) = 0;

    // Checked while a transfer runs: answering false cancels it.
    void setProgressFunction(ProgressFunction function) { progress_ = std::move(function); }
    // How many network connections were opened so far (one when every
    // operation reused the first).
    virtual int connectionsOpened() const = 0;
    // The server as the user knows it ("ftp.example.org"), for messages.
    virtual QString serverName() const = 0;

protected:
    ProgressFunction progress_;
};
