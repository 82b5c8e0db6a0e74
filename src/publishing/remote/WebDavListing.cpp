/*
 * Reads a PROPFIND answer as a stream of XML tokens and turns it into a map from entry name to
 * folder or file. A response's start tag opens a fresh record, the elements inside fill it, and
 * its end tag decides whether it is kept. The asked path and the hrefs go through the same
 * normalising, so they compare as plain decoded paths.
 */
#include "WebDavListing.h"

#include <QUrl>
#include <QXmlStreamReader>

namespace {

const QString DavNamespace = QStringLiteral("DAV:");
constexpr int MaximumEntries = 1000000;

// The unescaped path of an href, without a trailing slash.
QString hrefPath(const QString& href)
{
    QUrl url(href.trimmed(), QUrl::TolerantMode);
    QString path = url.path(QUrl::FullyDecoded);
    // Stops at one character, so the root stays "/" while "/dav/a%20b/" becomes "/dav/a b".
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

struct Response {
    QString href;
    bool collection = false;
    // -1 means the length is unknown: absent, unreadable or negative in the answer.
    qint64 length = -1;
};

}  // namespace

std::optional<std::map<QString, RemoteEntry>> WebDavListing::parse(const QByteArray& document, const QString& folderPath)
{
    const QString folder = hrefPath(folderPath.isEmpty() ? QStringLiteral("/") : folderPath);
    QXmlStreamReader xml(document);
    std::map<QString, RemoteEntry> entries;
    bool sawMultistatus = false;
    // Set only between a response's tags, so an href or collection outside one is ignored.
    std::optional<Response> current;
    int responses = 0;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.namespaceUri() == DavNamespace) {
            const QStringView name = xml.name();
            if (name == QLatin1String("multistatus")) {
                sawMultistatus = true;
            } else if (name == QLatin1String("response")) {
                if (++responses > MaximumEntries)
                    return std::nullopt;
                current = Response();
            } else if (current && name == QLatin1String("href")) {
                current->href = xml.readElementText(QXmlStreamReader::IncludeChildElements);
            } else if (current && name == QLatin1String("collection")) {
                current->collection = true;
            } else if (current && name == QLatin1String("getcontentlength")) {
                bool ok = false;
                const qint64 length = xml.readElementText(QXmlStreamReader::SkipChildElements).trimmed().toLongLong(&ok);
                current->length = ok && length >= 0 ? length : -1;
            }
        } else if (xml.isEndElement() && xml.namespaceUri() == DavNamespace && xml.name() == QLatin1String("response")
                   && current) {
            const QString path = hrefPath(current->href);
            const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
            // For "/dav/a.txt" the parent is "/dav" and the name "a.txt"; for "/a.txt" the slash
            // is at 0 and the parent is "/".
            const QString parent = slash <= 0 ? QStringLiteral("/") : path.left(slash);
            const QString name = path.mid(slash + 1);
            if (path != folder && parent == folder && !name.isEmpty() && name != QLatin1String(".")
                && name != QLatin1String("..")) {
                entries[name] = current->collection ? RemoteEntry::folder() : RemoteEntry::file(current->length);
            }
            current.reset();
        }
    }
    // A document cut short loses all its entries, so a partial listing is never taken for a
    // complete one.
    if (xml.hasError() || !sawMultistatus)
        return std::nullopt;
    return entries;
}
