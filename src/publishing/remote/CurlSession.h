#pragma once

#include "Error.h"
#include "RemoteErrors.h"
#include "RemoteServer.h"

#include <QByteArray>
#include <QString>

#include <functional>

struct curl_slist;

// Frees a libcurl list of strings (commands, headers) at the end of a scope.
struct CurlListDeleter {
    void operator()(curl_slist* list) const;
};

// One libcurl easy handle kept for a whole mirror, run in a multi handle
// of its own that keeps the connection for every transfer; the handle is
// set up anew for each transfer with what
// every transfer of a remote site shares: the credentials, the time limits,
// no proxy, TLS verified against the system's authorities or pinned to the
// public key the user trusted, cancellation through the progress function.
class CurlSession {
public:
    explicit CurlSession(const RemoteServer& server);
    ~CurlSession();
    CurlSession(const CurlSession&) = delete;
    CurlSession& operator=(const CurlSession&) = delete;

    // The handle, reset for a new transfer with the shared options; null
    // when libcurl cannot be loaded (`error` set).
    void* begin(const QByteArray& url, Error* error);
    // Sends `bytes` as the transfer's upload.
    void setUpload(const QByteArray* bytes);

    // Runs the transfer. On failure, sets `error` to the error for the
    // user (domain, code and sentence chosen from the curl result, the
    // server's reply code and the time limit that ran out) within the
    // activity's sentence, and answers false.
    bool perform(RemoteErrors::Activity activity, const QString& url, Error* error);

    // After a transfer that went through: false with `error` set when the
    // HTTP server answered with an error status.
    bool checkHttpStatus(RemoteErrors::Activity activity, const QString& url, Error* error) const;

    // The bytes the transfer received.
    const QByteArray& received() const { return received_; }
    long responseCode() const { return responseCode_; }
    int connectionsOpened() const { return connections_; }

    // Asked while a transfer runs with the bytes sent so far; false cancels.
    std::function<bool(qint64)> progress;

    // The base64 SHA-256 of the public key of a server's certificate in PEM
    // form, and the same digest as colon-separated hexadecimal pairs.
    static QByteArray publicKeySha256(const QByteArray& pem, QString* fingerprint = nullptr);

private:
    static size_t receive(char* data, size_t size, size_t count, void* session);
    static size_t send(char* data, size_t size, size_t count, void* session);
    static int transferProgress(void* session, qint64 downloadTotal, qint64 downloaded, qint64 uploadTotal,
                                qint64 uploaded);
    // Connects once more without verifying, to show the user the key of a
    // certificate that was refused.
    void addServerKey(const QByteArray& url, Error* error) const;
    // Runs the transfer of the easy handle to its end in the multi handle;
    // answers libcurl's result (a CURLcode).
    int run();

    RemoteServer server_;
    void* handle_ = nullptr;
    // The multi handle that runs each transfer and holds the connection
    // between them.
    void* multi_ = nullptr;
    QByteArray received_;
    const QByteArray* upload_ = nullptr;
    qint64 uploadOffset_ = 0;
    long responseCode_ = 0;
    int connections_ = 0;
    long lastLocalPort_ = 0;
    bool cancelled_ = false;
    char errorBuffer_[256] = {};
};
