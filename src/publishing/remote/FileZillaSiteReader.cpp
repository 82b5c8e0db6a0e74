/*
 * Turns the contents of a site manager file into FtpSite values. The walk in read() hands each
 * server element to readServer(), which gathers its raw strings; siteFrom() then chooses scheme,
 * security, port and password, and has remotePath() decode the folder. A server with an unhandled
 * protocol or a blank host is skipped, while broken XML, a foreign root or a passed limit gives up
 * the whole list.
 */
#include "FileZillaSiteReader.h"

#include <QDir>
#include <QStandardPaths>
#include <QXmlStreamReader>

namespace {

// FileZilla's protocol numbers.
enum FileZillaProtocol {
    FtpWithTlsIfAvailable = 0,
    Sftp = 1,
    ImplicitFtps = 3,
    ExplicitFtps = 4,
    PlainFtp = 6,
};

// A limit on what a site list may hold, so that a hostile file cannot make
// us keep without end.
constexpr int MaximumSites = 10000;
constexpr int MaximumFolderDepth = 64;

// Raw text of one server; an absent element leaves its string empty, and siteFrom() decides what
// that means.
struct ServerFields {
    QString host;
    QString port;
    QString protocol;
    QString user;
    QString password;
    QString passwordEncoding;
    QString name;
    QString remoteDir;
};

std::optional<FtpSite> siteFrom(const ServerFields& fields)
{
    bool ok = false;
    // No protocol at all counts as 0, while text such as "abc" drops the site rather than passing
    // for 0.
    const int protocol = fields.protocol.isEmpty() ? 0 : fields.protocol.toInt(&ok);
    if (!fields.protocol.isEmpty() && !ok)
        return std::nullopt;
    FtpSite site;
    site.fromFtpProgram = true;
    switch (protocol) {
    case FtpWithTlsIfAvailable:
    case PlainFtp:
        // "TLS if available" cannot be promised to the user: plain FTP, as
        // the user can change it by saving the site as their own.
        break;
    case ExplicitFtps:
        site.security = RemoteServer::Security::ExplicitTls;
        break;
    case ImplicitFtps:
        site.scheme = QStringLiteral("ftps");
        site.security = RemoteServer::Security::ImplicitTls;
        break;
    case Sftp:
        site.scheme = QStringLiteral("sftp");
        break;
    default:
        return std::nullopt;
    }
    site.server = fields.host.trimmed();
    const int port = fields.port.toInt(&ok);
    // 0 marks a port that cannot be used: "2121" is kept, but "", "abc" and "70000" all become 0.
    site.port = ok && port > 0 && port < 65536 ? port : 0;
    site.account = fields.user;
    site.label = fields.name.trimmed();
    site.path = FileZillaSiteReader::remotePath(fields.remoteDir);
    // Any other encoding leaves the password unset, so that encrypted text is not taken for one.
    if (fields.passwordEncoding == QLatin1String("base64"))
        site.ftpProgramPassword = QString::fromUtf8(QByteArray::fromBase64(fields.password.toLatin1()));
    else if (fields.passwordEncoding.isEmpty())
        site.ftpProgramPassword = fields.password;
    return site;
}

// Reads one <Server> element's fields; the reader stands on its start.
ServerFields readServer(QXmlStreamReader& xml)
{
    ServerFields fields;
    QString looseText;
    while (xml.readNext() != QXmlStreamReader::Invalid) {
        // readElementText() consumes each child up to its end tag, so the first end tag met here
        // closes the server itself.
        if (xml.isEndElement())
            break;
        if (xml.isCharacters()) {
            looseText += xml.text();
            continue;
        }
        if (!xml.isStartElement())
            continue;
        const QStringView name = xml.name();
        // Taken before readElementText(), which moves the reader to the end tag, where the
        // attributes are gone.
        if (name == QLatin1String("Pass"))
            fields.passwordEncoding = xml.attributes().value(QLatin1String("encoding")).toString();
        const QString text = xml.readElementText(QXmlStreamReader::SkipChildElements);
        if (name == QLatin1String("Host"))
            fields.host = text;
        else if (name == QLatin1String("Port"))
            fields.port = text;
        else if (name == QLatin1String("Protocol"))
            fields.protocol = text;
        else if (name == QLatin1String("User"))
            fields.user = text;
        else if (name == QLatin1String("Pass"))
            fields.password = text;
        else if (name == QLatin1String("Name"))
            fields.name = text;
        else if (name == QLatin1String("RemoteDir"))
            fields.remoteDir = text;
    }
    // Old versions wrote the site's name as the element's own text.
    if (fields.name.isEmpty())
        fields.name = looseText.trimmed();
    return fields;
}

}  // namespace

QString FileZillaSiteReader::defaultPath()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(QStringLiteral("filezilla/sitemanager.xml"));
}

QString FileZillaSiteReader::remotePath(const QString& encoded)
{
    const QString text = encoded.trimmed();
    if (text.isEmpty())
        return {};
    qsizetype at = 0;
    auto number = [&](qint64* value) {
        const qsizetype start = at;
        // Nine digits at most keep the value below 1,000,000,000, far from overflow.
        while (at < text.size() && text.at(at).isDigit() && at - start < 9)
            ++at;
        if (at == start)
            return false;
        *value = text.mid(start, at - start).toLongLong();
        if (at < text.size() && text.at(at) == QLatin1Char(' '))
            ++at;
        return true;
    };
    auto segment = [&](qint64 length, QString* value) {
        // The length decides where a name ends, so "7 my site" yields "my site" with its space; a
        // length beyond the remaining text fails.
        if (length < 0 || length > text.size() - at)
            return false;
        *value = text.mid(at, length);
        at += length;
        if (at < text.size() && text.at(at) == QLatin1Char(' '))
            ++at;
        return true;
    };
    qint64 serverType = 0;
    qint64 prefixLength = 0;
    QString prefix;
    // "1 2 C: 3 www" gives the type 1, which is not used, the prefix "C:" and the name "www", so
    // "C:/www"; "1 0" has no names and gives "/".
    if (!number(&serverType) || !number(&prefixLength) || !segment(prefixLength, &prefix))
        return {};
    QStringList names;
    while (at < text.size()) {
        qint64 length = 0;
        QString name;
        if (!number(&length) || !segment(length, &name) || name.isEmpty())
            return {};
        names << name;
    }
    return prefix + QLatin1Char('/') + names.join(QLatin1Char('/'));
}

std::optional<QList<FtpSite>> FileZillaSiteReader::read(const QByteArray& contents)
{
    QXmlStreamReader xml(contents);
    QList<FtpSite> sites;
    bool sawRoot = false;
    int depth = 0;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            ++depth;
            if (depth > MaximumFolderDepth)
                return std::nullopt;
            if (depth == 1) {
                if (xml.name() != QLatin1String("FileZilla3"))
                    return std::nullopt;
                sawRoot = true;
            } else if (xml.name() == QLatin1String("Server")) {
                const ServerFields fields = readServer(xml);
                // readServer() has already consumed the end tag, so the branch below does not see
                // it. Without this, depth would grow by one per server and a long flat list would
                // run into the folder limit.
                --depth;
                if (xml.hasError())
                    break;
                if (const std::optional<FtpSite> site = siteFrom(fields); site && !site->server.isEmpty()) {
                    if (sites.size() >= MaximumSites)
                        return std::nullopt;
                    sites.append(*site);
                }
            }
        } else if (xml.isEndElement()) {
            --depth;
        }
    }
    // Sites gathered before an XML error are dropped, so a caller never gets half a list. A valid
    // file without servers gives an empty list instead.
    if (xml.hasError() || !sawRoot)
        return std::nullopt;
    return sites;
}
