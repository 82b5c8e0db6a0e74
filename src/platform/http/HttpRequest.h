#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <memory>

class Progress;

// What to load and how. Plain data: copied to the worker that performs it.
struct HttpRequest {
    enum class Method { Get, Post };

    static constexpr double DefaultTimeoutSeconds = 60.0;
    static constexpr qint64 DefaultMaximumBodySize = 256LL * 1024 * 1024;
    static constexpr int MaximumRedirects = 10;

    HttpRequest() = default;
    explicit HttpRequest(QUrl address, double timeout = DefaultTimeoutSeconds)
        : url(std::move(address)), timeoutSeconds(timeout)
    {
    }

    // http, https, ftp and ftps; file only with allowsFileUrl.
    QUrl url;
    Method method = Method::Get;
    // Sent in this order; setHeader() replaces an earlier value of the same
    // name (names compare case-insensitively).
    QList<QPair<QByteArray, QByteArray>> headers;
    // The body of a POST.
    QByteArray body;
    // The longest wait for the connection or for the next bytes of the
    // answer. A slow answer that keeps moving never times out. Values of
    // zero or less mean the default.
    double timeoutSeconds = DefaultTimeoutSeconds;
    // Redirects are followed up to MaximumRedirects times, to http and
    // https addresses only.
    bool followRedirects = true;
    // Asks every cache on the way to revalidate.
    bool ignoreCaches = false;
    // The most body bytes accepted (after decoding); more aborts the
    // transfer with UrlError::DataLengthExceedsMaximum. Zero or less means
    // the default.
    qint64 maximumBodySize = DefaultMaximumBodySize;
    // Content encodings offered to the server and decoded on arrival:
    // "gzip" and "deflate". Others are ignored.
    QByteArrayList acceptedEncodings;
    // When set, a successful (2xx) body is written to this file instead of
    // memory: first to a unique temporary file in the same folder, renamed
    // over the destination only once the transfer has completed.
    QString destinationFilePath;
    // Whether a file: address may be loaded. Off by default, so an address
    // that came from the network can never read a local file.
    bool allowsFileUrl = false;
    // The job's progress, when the transfer is part of one: cancelling it
    // ends the transfer within a fraction of a second with
    // UrlError::Cancelled, also while connecting or waiting for a silent
    // server; the bytes received and the announced total (when the server
    // gives one) are reported into it. Shared, not owned by the request.
    std::shared_ptr<Progress> progress;

    void setHeader(const QByteArray& name, const QByteArray& value);
    QByteArray header(const QByteArray& name) const;
};
