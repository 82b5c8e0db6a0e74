#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <mutex>

namespace testsupport {

// A loopback HTTP server that stands in for the open catalogues: it
// replays replies written from each API's documentation, kept in
// tests/data/catalogue-sources/. routes.json there maps each request (its
// path and query, percent-decoded) to a reply file, a status, a content
// type and headers; "{BASE}" in a reply becomes this server's address, so
// that cover addresses and redirects stay on it. Each source lives under a
// folder of its own: baseFor("openlibrary") is http://127.0.0.1:PORT/openlibrary.
// Anything without a route is answered 404 and noted. Tests can put other
// replies in place of a route (a broken one, a rate limit, a huge one).
class SourceReplay {
public:
    struct Reply {
        int status = 200;
        QByteArray contentType = "application/json";
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
    };

    // Replays the routes of `folder` (tests/data/catalogue-sources by default).
    explicit SourceReplay(const QString& folder = {});
    ~SourceReplay();
    SourceReplay(const SourceReplay&) = delete;
    SourceReplay& operator=(const SourceReplay&) = delete;

    bool isListening() const;
    // Why it is not.
    QString problem() const { return problem_; }
    // http://127.0.0.1:PORT
    QString address() const;
    QUrl baseFor(const QString& source) const;

    // Answers `target` (path and query, percent-decoded; a trailing "*"
    // matches every target that begins with the rest) with `reply` until
    // cleared.
    void setOverride(const QString& target, const Reply& reply);
    void clearOverrides();

    // The targets asked for, in order.
    QStringList requests() const;
    // How many of them begin with `prefix` ("/musicbrainz/").
    int requestCount(const QString& prefix = {}) const;
    void clearRequests();

private:
    struct Server;
    std::unique_ptr<Server> server_;
    QString problem_;
};

}  // namespace testsupport
