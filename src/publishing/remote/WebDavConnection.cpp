/*
 * Carries out the mirror's operations as WebDAV requests through one CurlSession kept for the life
 * of the connection. Each operation picks a method, headers and an activity for error messages,
 * and passes them to request, which builds the URL, sets up the transfer, runs it and checks the
 * HTTP status. Only a listing reads the answer's body, which must happen before the next request
 * on the session.
 */
#include "WebDavConnection.h"

#include "CurlLibrary.h"
#include "CurlSession.h"
#include "WebDavListing.h"

#include <QUrl>

struct WebDavConnection::Handle {
    explicit Handle(const RemoteServer& server) : session(server) { }
    CurlSession session;
};

namespace {

// Asks for just the two properties a RemoteEntry needs: the resource type tells a folder from a
// file, and the content length gives the size.
const QByteArray PropfindBody = "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
                                "<propfind xmlns=\"DAV:\"><prop><resourcetype/><getcontentlength/></prop></propfind>";

}  // namespace

// The session must be built before `server` is moved from. Members are initialised in the order
// the class declares them, so handle_ has to be declared ahead of server_.
WebDavConnection::WebDavConnection(RemoteServer server)
    : handle_(std::make_unique<Handle>(server)), server_(std::move(server))
{
    // Looks up progress_ at each call, so a function set or cleared later takes effect; with none
    // set, the transfer goes on.
    handle_->session.progress = [this](qint64 sent) { return !progress_ || progress_(sent); };
}

// Defined here because destroying the Handle needs its complete type.
WebDavConnection::~WebDavConnection() = default;

QString WebDavConnection::serverName() const
{
    return server_.host;
}

int WebDavConnection::connectionsOpened() const
{
    return handle_->session.connectionsOpened();
}

QString WebDavConnection::urlFor(const QString& path, bool folder) const
{
    const bool secure = server_.security != RemoteServer::Security::None;
    QString url = (secure ? QStringLiteral("https://") : QStringLiteral("http://")) + server_.host;
    if (server_.port > 0)
        url += QLatin1Char(':') + QString::number(server_.port);
    QStringList names;
    // Each name is encoded on its own, so the slashes between names survive, and empty parts are
    // dropped: folder "/dav/" and path "my site/a#1.html" give "/dav/my%20site/a%231.html".
    for (const QString& name : (server_.folder + QLatin1Char('/') + path).split(QLatin1Char('/'), Qt::SkipEmptyParts))
        names << QString::fromLatin1(QUrl::toPercentEncoding(name));
    url += QLatin1Char('/') + names.join(QLatin1Char('/'));
    // With no names at all the URL already ends in a slash, and a second one is not added.
    if (folder && !url.endsWith(QLatin1Char('/')))
        url += QLatin1Char('/');
    return url;
}

bool WebDavConnection::request(const QByteArray& method, const QString& path, bool folder,
                               const QList<QByteArray>& headers, const QByteArray& body, RemoteErrors::Activity activity,
                               Error* error)
{
    const QString url = urlFor(path, folder);
    CURL* handle = static_cast<CURL*>(handle_->session.begin(url.toUtf8(), error));
    if (!handle)
        return false;
    const CurlLibrary* curl = CurlLibrary::instance();
    curl->easy_setopt(handle, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    // No "Expect: 100-continue" round trip before each upload.
    curl_slist* list = curl->slist_append(nullptr, "Expect:");
    for (const QByteArray& header : headers)
        list = curl->slist_append(list, header.constData());
    // libcurl keeps a pointer to the header list without copying it, so the list must live until
    // perform has returned.
    std::unique_ptr<curl_slist, CurlListDeleter> owned(list);
    curl->easy_setopt(handle, CURLOPT_HTTPHEADER, list);
    if (method == "PUT") {
        handle_->session.setUpload(&body);
    } else {
        curl->easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.constData());
        if (!body.isEmpty()) {
            curl->easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
            // libcurl does not copy this data either; `body` belongs to the caller and outlasts
            // the transfer. Setting it would make the request a POST, but the custom method above
            // replaces that word.
            curl->easy_setopt(handle, CURLOPT_POSTFIELDS, body.constData());
        }
    }
    // An HTTP error status still counts as a completed transfer for libcurl by default, hence the
    // separate check after it.
    return handle_->session.perform(activity, url, error) && handle_->session.checkHttpStatus(activity, url, error);
}

std::optional<std::map<QString, RemoteEntry>> WebDavConnection::listFolder(const QString& path, Error* error)
{
    if (!request("PROPFIND", path, true, {"Depth: 1", "Content-Type: application/xml; charset=utf-8"}, PropfindBody,
                 RemoteErrors::Activity::ListFolder, error))
        return std::nullopt;
    // An answer to "Depth: 1" describes the folder itself besides its entries, so the parser is
    // also given the folder's own path, encoded as in the request.
    std::optional<std::map<QString, RemoteEntry>> entries =
        WebDavListing::parse(handle_->session.received(), QUrl(urlFor(path, true)).path(QUrl::FullyEncoded));
    // The request itself succeeded here, so an answer that cannot be parsed needs an error of its
    // own.
    if (!entries) {
        *error = RemoteErrors::make(RemoteErrors::OperationDomain, RemoteErrors::EmptyListing,
                                    RemoteErrors::operationMessage(RemoteErrors::EmptyListing),
                                    RemoteErrors::Activity::ListFolder, urlFor(path, true));
    }
    return entries;
}

bool WebDavConnection::makeFolder(const QString& path, Error* error)
{
    return request("MKCOL", path, true, {}, {}, RemoteErrors::Activity::SendFile, error);
}

bool WebDavConnection::upload(const QString& path, const QByteArray& bytes, Error* error)
{
    return request("PUT", path, false, {"Content-Type: application/octet-stream"}, bytes,
                   RemoteErrors::Activity::SendFile, error);
}

bool WebDavConnection::rename(const QString& from, const QString& to, Error* error)
{
    // The destination is a full, encoded URL built like the source's, and "Overwrite: T" lets the
    // move replace an existing file, as a commit requires.
    return request("MOVE", from, false, {"Destination: " + urlFor(to).toUtf8(), "Overwrite: T"}, {},
                   RemoteErrors::Activity::SendFile, error);
}

bool WebDavConnection::deleteFile(const QString& path, Error* error)
{
    return request("DELETE", path, false, {}, {}, RemoteErrors::Activity::DeleteFile, error);
}

// A WebDAV DELETE on a folder also removes what is in it, so the server will not refuse one that
// still has contents; the caller must empty it first.
bool WebDavConnection::deleteFolder(const QString& path, Error* error)
{
    return request("DELETE", path, true, {}, {}, RemoteErrors::Activity::DeleteFile, error);
}
