/*
 * Carries out a site's file operations over FTP through one CurlSession. Each operation lets
 * begin() reset the handle, adds its own options and then calls perform(), in that order, because
 * begin() wipes whatever was set earlier. Creating, renaming and deleting go through
 * runCommands(), which sends raw FTP commands, while listing and upload are transfers. The session
 * is shared, so the operations of one object must not overlap.
 */
#include "FtpConnection.h"

#include "CurlLibrary.h"
#include "CurlSession.h"
#include "FtpListingParser.h"

#include <QUrl>

struct FtpConnection::Handle {
    explicit Handle(const RemoteServer& server) : session(server) { }
    CurlSession session;
};

namespace {

// The site's folder joined with a path of the site: what FTP commands name.
QString serverPath(const QString& folder, const QString& path)
{
    // "/www" and "a.html" give "/www/a.html"; with an empty folder the path stays relative to the
    // account's home folder.
    QString joined = folder;
    if (!joined.isEmpty() && !joined.endsWith(QLatin1Char('/')) && !path.isEmpty())
        joined += QLatin1Char('/');
    joined += path;
    return joined;
}

}  // namespace

// Members are initialised in the order of their declaration, so handle_ has to be declared before
// server_: the session copies `server`, which is then moved from.
FtpConnection::FtpConnection(RemoteServer server) : handle_(std::make_unique<Handle>(server)), server_(std::move(server))
{
    // Looks up progress_ at each call, so one set later still takes effect; with none set the
    // transfer goes on. It holds `this`, so the object must stay at its address.
    handle_->session.progress = [this](qint64 sent) { return !progress_ || progress_(sent); };
}

FtpConnection::~FtpConnection() = default;

QString FtpConnection::serverName() const
{
    return server_.host;
}

int FtpConnection::connectionsOpened() const
{
    // The session counts changes of the local port, so transfers that reuse the connection add
    // nothing.
    return handle_->session.connectionsOpened();
}

QString FtpConnection::hostUrl() const
{
    const bool implicit = server_.security == RemoteServer::Security::ImplicitTls;
    QString url = (implicit ? QStringLiteral("ftps://") : QStringLiteral("ftp://")) + server_.host;
    if (server_.port > 0)
        url += QLatin1Char(':') + QString::number(server_.port);
    return url + QLatin1Char('/');
}

QString FtpConnection::urlFor(const QString& path) const
{
    const QString url = hostUrl();
    const QString full = serverPath(server_.folder, path);
    // An absolute folder keeps its first slash as %2F: libcurl then names
    // it from the server's root rather than from the account's home folder.
    QStringList names = full.split(QLatin1Char('/'));
    // Each name is encoded by itself so that the slashes between them stay separators: "/www/my
    // site" becomes "%2Fwww/my%20site".
    QString encoded;
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (i > 0)
            encoded += QLatin1Char('/');
        encoded += QString::fromLatin1(QUrl::toPercentEncoding(names.at(i)));
    }
    if (full.startsWith(QLatin1Char('/')))
        encoded = QStringLiteral("%2F") + encoded.mid(1);
    return url + encoded;
}

std::optional<std::map<QString, RemoteEntry>> FtpConnection::listFolder(const QString& path, Error* error)
{
    QString url = urlFor(path);
    // The final slash tells libcurl to list a folder instead of fetching a file.
    if (!url.endsWith(QLatin1Char('/')))
        url += QLatin1Char('/');
    CURL* handle = static_cast<CURL*>(handle_->session.begin(url.toUtf8(), error));
    if (!handle)
        return std::nullopt;
    const CurlLibrary* curl = CurlLibrary::instance();
    curl->easy_setopt(handle, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
    if (!handle_->session.perform(RemoteErrors::Activity::ListFolder, url, error))
        return std::nullopt;
    std::map<QString, RemoteEntry> entries;
    QByteArrayView data(handle_->session.received());
    const QDateTime now = QDateTime::currentDateTimeUtc();
    while (!data.isEmpty()) {
        QVariantMap line;
        const qsizetype used = FtpListingParser::parseLine(data, &line, now);
        // Without this stop `data` would never shrink; the entries parsed so far are still
        // returned.
        if (used <= 0)
            break;
        data = data.sliced(used);
        const QString name = line.value(FtpListingParser::NameKey).toString();
        if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
            continue;
        // Whatever is not a directory counts as a file, with -1 for a size the line did not give.
        if (line.value(FtpListingParser::TypeKey).toInt() == FtpListingParser::DirectoryType)
            entries[name] = RemoteEntry::folder();
        else
            entries[name] = RemoteEntry::file(line.contains(FtpListingParser::SizeKey)
                                                  ? line.value(FtpListingParser::SizeKey).toLongLong()
                                                  : -1);
    }
    return entries;
}

namespace {

// Commands on the control connection, before a transfer of nothing from
// the host's first folder; a failure names `url`.
bool runCommands(CurlSession& session, const QString& hostUrl, const QString& url, const QStringList& commands,
                 RemoteErrors::Activity activity, Error* error)
{
    CURL* handle = static_cast<CURL*>(session.begin(hostUrl.toUtf8(), error));
    if (!handle)
        return false;
    const CurlLibrary* curl = CurlLibrary::instance();
    curl_slist* list = nullptr;
    for (const QString& command : commands)
        list = curl->slist_append(list, command.toUtf8().constData());
    // libcurl does not copy the list, so it has to live until perform() returns; the next begin()
    // resets the pointer left in the handle.
    std::unique_ptr<curl_slist, CurlListDeleter> owned(list);
    curl->easy_setopt(handle, CURLOPT_QUOTE, list);
    // No listing is wanted, just the commands, which run in order up to the first one refused.
    curl->easy_setopt(handle, CURLOPT_NOBODY, 1L);
    curl->easy_setopt(handle, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
    return session.perform(activity, url, error);
}

}  // namespace

bool FtpConnection::makeFolder(const QString& path, Error* error)
{
    return runCommands(handle_->session, hostUrl(), urlFor(path), {QStringLiteral("MKD ") + serverPath(server_.folder, path)},
                       RemoteErrors::Activity::SendFile, error);
}

bool FtpConnection::upload(const QString& path, const QByteArray& bytes, Error* error)
{
    const QString url = urlFor(path);
    CURL* handle = static_cast<CURL*>(handle_->session.begin(url.toUtf8(), error));
    if (!handle)
        return false;
    CurlLibrary::instance()->easy_setopt(handle, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
    // The session keeps just the pointer, so `bytes` must outlive perform(); begin() clears it, so
    // this comes after.
    handle_->session.setUpload(&bytes);
    return handle_->session.perform(RemoteErrors::Activity::SendFile, url, error);
}

bool FtpConnection::rename(const QString& from, const QString& to, Error* error)
{
    // RNTO has to follow RNFR directly, so both go in one list on one connection. A failure names
    // the new path.
    return runCommands(handle_->session, hostUrl(), urlFor(to),
                       {QStringLiteral("RNFR ") + serverPath(server_.folder, from),
                        QStringLiteral("RNTO ") + serverPath(server_.folder, to)},
                       RemoteErrors::Activity::SendFile, error);
}

bool FtpConnection::deleteFile(const QString& path, Error* error)
{
    return runCommands(handle_->session, hostUrl(), urlFor(path),
                       {QStringLiteral("DELE ") + serverPath(server_.folder, path)}, RemoteErrors::Activity::DeleteFile,
                       error);
}

bool FtpConnection::deleteFolder(const QString& path, Error* error)
{
    // Sends RMD for the folder alone; servers commonly refuse one that is not empty, so its
    // contents have to be deleted first.
    return runCommands(handle_->session, hostUrl(), urlFor(path),
                       {QStringLiteral("RMD ") + serverPath(server_.folder, path)}, RemoteErrors::Activity::DeleteFile,
                       error);
}
