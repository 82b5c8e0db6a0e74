#include "SoftwareUpdateListing.h"

#include <QRegularExpression>

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <limits>
#include <memory>

namespace {

struct DocumentFree {
    void operator()(xmlDoc* document) const { xmlFreeDoc(document); }
};
struct ContextFree {
    void operator()(xmlXPathContext* context) const { xmlXPathFreeContext(context); }
};
struct ObjectFree {
    void operator()(xmlXPathObject* object) const { xmlXPathFreeObject(object); }
};

QString fileNameOf(const QUrl& url)
{
    return url.fileName(QUrl::FullyDecoded);
}

}  // namespace

QList<QUrl> SoftwareUpdateListing::archiveUrls(const QByteArray& html, const QUrl& listingUrl)
{
    QList<QUrl> urls;
    if (html.isEmpty() || html.size() > std::numeric_limits<int>::max())
        return urls;
    const std::unique_ptr<xmlDoc, DocumentFree> document(
        htmlReadMemory(html.constData(), int(html.size()), nullptr, "UTF-8",
                       HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_IGNORE_ENC));
    if (!document)
        return urls;
    const std::unique_ptr<xmlXPathContext, ContextFree> context(xmlXPathNewContext(document.get()));
    if (!context)
        return urls;
    const std::unique_ptr<xmlXPathObject, ObjectFree> found(
        xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>("//a/@href"), context.get()));
    if (!found || !found->nodesetval)
        return urls;
    QString folder = listingUrl.path(QUrl::FullyDecoded);
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    for (int index = 0; index < found->nodesetval->nodeNr; ++index) {
        xmlChar* value = xmlNodeGetContent(found->nodesetval->nodeTab[index]);
        if (!value)
            continue;
        const QString href = QString::fromUtf8(reinterpret_cast<const char*>(value)).trimmed();
        xmlFree(value);
        if (!href.endsWith(QLatin1String("zip")))
            continue;
        // The link's percent escapes name the file's own characters.
        const QString name = QUrl::fromPercentEncoding(href.toUtf8());
        if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\'))
            || name.contains(QLatin1Char('?')) || name.contains(QLatin1Char('#')) || name.startsWith(QLatin1Char('.'))
            || name.contains(QRegularExpression(QStringLiteral("[\\x00-\\x1f]"))))
            continue;
        QUrl url;
        url.setScheme(listingUrl.scheme());
        url.setHost(listingUrl.host());
        url.setPort(listingUrl.port());
        url.setPath(folder + name, QUrl::DecodedMode);
        if (url.isValid())
            urls.append(url);
    }
    return urls;
}

qint64 SoftwareUpdateListing::versionNumber(const QString& text)
{
    qint64 version = -1;
    const QRegularExpression digits(QStringLiteral("\\d+"));
    for (QRegularExpressionMatchIterator matches = digits.globalMatch(text); matches.hasNext();) {
        bool ok = false;
        const qint64 number = matches.next().captured().toLongLong(&ok);
        version = ok ? number : -1;  // a number too long to be a build is none
    }
    return version;
}

SoftwareUpdateListing::Update SoftwareUpdateListing::newestArchive(const QList<QUrl>& candidates,
                                                                   const QString& productName, qint64 runningVersion)
{
    Update update;
    if (runningVersion < 0)
        return update;
    update.version = runningVersion;
    for (const QUrl& candidate : candidates) {
        const QString name = fileNameOf(candidate);
        if (!name.startsWith(productName))
            continue;
        const qint64 version = versionNumber(name);
        if (version > update.version) {
            update.version = version;
            update.archiveUrl = candidate;
        }
    }
    if (update.archiveUrl.isEmpty())
        update.version = -1;
    return update;
}

QUrl SoftwareUpdateListing::releaseNotesUrl(const QUrl& archiveUrl)
{
    QUrl notes = archiveUrl;
    QString path = notes.path(QUrl::FullyDecoded);
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    if (dot > path.lastIndexOf(QLatin1Char('/')))
        path.truncate(dot);
    notes.setPath(path + QStringLiteral(".html"), QUrl::DecodedMode);
    return notes;
}

QUrl SoftwareUpdateListing::signatureUrl(const QUrl& archiveUrl)
{
    QUrl signature = archiveUrl;
    signature.setPath(archiveUrl.path(QUrl::FullyDecoded) + QStringLiteral(".sig"), QUrl::DecodedMode);
    return signature;
}

bool SoftwareUpdateListing::isAcceptableListingUrl(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    if (url.scheme() == QLatin1String("https"))
        return true;
    if (url.scheme() != QLatin1String("http"))
        return false;
    const QString host = url.host();
    return host == QLatin1String("localhost") || host == QLatin1String("::1")
        || QRegularExpression(QStringLiteral("^127\\.\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}$")).match(host).hasMatch();
}
