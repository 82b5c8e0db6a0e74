#pragma once

#include "RequestGate.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <memory>

namespace catalogue {

// What one request to an open catalogue came back with, judged the same
// way for every source.
struct SourceReply {
    enum class Outcome {
        Ok,  // 2xx with a body of the kind asked for
        NotFound,  // 404 (what the body says is the source's business)
        Failed,  // unreachable, time-out, 429, 5xx, an HTML page, too big
        Busy,  // not sent: the source asks us to wait longer than a request may be held
    };
    Outcome outcome = Outcome::Failed;
    int status = 0;
    QByteArray body;
    QString contentType;
    // Why it failed, for the log and the client ("HTTP 503", "...").
    QString reason;
    // How long the source wants us to wait, for Busy.
    qint64 waitMs = 0;

    bool ok() const { return outcome == Outcome::Ok; }
};

// The HTTP side of one source: its base address, its identity and its
// limits. Requests go through libcurl on the calling thread (a worker of
// the service): with our User-Agent, within 10 seconds of silence, at most
// 4 MiB, through the source's gate. A 429 or a rate-limit header holds the
// gate for as long as the source asks.
class SourceHttp {
public:
    enum class Expect { Json, Xml, Image };

    static constexpr double TimeoutSeconds = 10.0;
    static constexpr qint64 MaximumReplyBytes = 4LL * 1024 * 1024;
    // The longest a client's request is held waiting for a source's turn;
    // beyond it the request is answered "busy" (503) and retried later.
    static constexpr qint64 MaximumHoldMs = 5000;

    SourceHttp(QString name, QUrl base, std::shared_ptr<RequestGate> gate = std::make_shared<RequestGate>());

    const QString& name() const { return name_; }
    const QUrl& base() const { return base_; }
    RequestGate& gate() const { return *gate_; }

    // The base address followed by `pathAndQuery` ("/api/books?..."),
    // whose values the caller has escaped.
    QUrl urlFor(const QString& pathAndQuery) const;
    SourceReply get(const QString& pathAndQuery, Expect expect = Expect::Json,
                    const QList<QPair<QByteArray, QByteArray>>& headers = {}) const;
    SourceReply getUrl(const QUrl& url, Expect expect, const QList<QPair<QByteArray, QByteArray>>& headers = {}) const;

    // "QuindleLibrary2/<version> ( http://www.brightkettle.com/ )"
    static QByteArray userAgent();
    // A value escaped for a query or a path segment.
    static QString escaped(const QString& value);

private:
    QString name_;
    QUrl base_;
    std::shared_ptr<RequestGate> gate_;
};

}  // namespace catalogue
