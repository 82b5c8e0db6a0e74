/*
 * Turns the HTML of a download page into archive addresses and picks the newest one for a product.
 * archiveUrls parses the page with libxml2, checks each link's decoded name and rebuilds the
 * address from the listing's own scheme, host and port; newestArchive then compares the numbers in
 * the file names. From the chosen archive, releaseNotesUrl and signatureUrl derive the
 * neighbouring addresses. The functions keep no state and do no network access; fetching is left
 * to the caller.
 */
#include "SoftwareUpdateListing.h"

#include <QRegularExpression>
#include <QStringDecoder>

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <cctype>
#include <limits>
#include <memory>

namespace {

// libxml2 hands out plain C pointers; these deleters let unique_ptr release them on every return
// path.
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

// Gathers bytes first and decodes them at the end, because one character may span several escapes:
// "%C3%A9.zip" becomes the bytes C3 A9 and then "é.zip". A "+" stays a plus sign. `reason` must
// not be null, as it is written without a check.
std::optional<QString> SoftwareUpdateListing::unescapedName(const QString& href, QString* reason)
{
    const QByteArray escaped = href.toUtf8();
    QByteArray bytes;
    bytes.reserve(escaped.size());
    for (qsizetype i = 0; i < escaped.size(); ++i) {
        if (escaped.at(i) != '%') {
            bytes += escaped.at(i);
            continue;
        }
        // At the end of the text mid() gives fewer than two characters, so "a%2" is caught by the
        // size test before digits.at(1) is read.
        const QByteArray digits = escaped.mid(i + 1, 2);
        if (digits.size() < 2 || !std::isxdigit(uchar(digits.at(0))) || !std::isxdigit(uchar(digits.at(1)))) {
            // Left as it stands, "%" would name another file, which the
            // server does not have.
            *reason = QStringLiteral("\"%1\" is not a percent escape").arg(QString::fromUtf8(escaped.mid(i, 3)));
            return std::nullopt;
        }
        bytes += QByteArray::fromHex(digits);
        // Skips the two digits; the loop's own ++i steps over the "%".
        i += 2;
    }
    // Stateless makes a sequence cut off at the end an error instead of holding it back for a
    // later call. The decoding runs when the result is converted to QString, so hasError() has to
    // be asked after that line.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString name = decoder.decode(bytes);
    if (decoder.hasError()) {
        *reason = QStringLiteral("its percent escapes do not spell UTF-8 text");
        return std::nullopt;
    }
    return name;
}

QList<QUrl> SoftwareUpdateListing::archiveUrls(const QByteArray& html, const QUrl& listingUrl,
                                               QList<Refusal>* refused)
{
    QList<QUrl> urls;
    // htmlReadMemory takes the size as an int, so a larger page is turned away before the cast
    // could cut it.
    if (html.isEmpty() || html.size() > std::numeric_limits<int>::max())
        return urls;
    // NONET keeps the parser off the network, and IGNORE_ENC makes the given UTF-8 win over a
    // charset named in the page.
    const std::unique_ptr<xmlDoc, DocumentFree> document(
        htmlReadMemory(html.constData(), int(html.size()), nullptr, "UTF-8",
                       HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_IGNORE_ENC));
    if (!document)
        return urls;
    // Declared after the document, so it is freed before the document it points into; `found` goes
    // before both.
    const std::unique_ptr<xmlXPathContext, ContextFree> context(xmlXPathNewContext(document.get()));
    if (!context)
        return urls;
    const std::unique_ptr<xmlXPathObject, ObjectFree> found(
        xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>("//a/@href"), context.get()));
    if (!found || !found->nodesetval)
        return urls;
    // The listing's path is taken as the folder itself: "/updates" becomes "/updates/", and
    // archives are placed directly below it.
    QString folder = listingUrl.path(QUrl::FullyDecoded);
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    const auto refuse = [refused](const QString& link, const QString& reason) {
        if (refused)
            refused->append({link, reason});
    };
    for (int index = 0; index < found->nodesetval->nodeNr; ++index) {
        xmlChar* value = xmlNodeGetContent(found->nodesetval->nodeTab[index]);
        if (!value)
            continue;
        const QString href = QString::fromUtf8(reinterpret_cast<const char*>(value)).trimmed();
        xmlFree(value);
        // Other links are passed over without a refusal. The test is case-sensitive and looks at
        // the link before decoding, so "a.ZIP" is skipped too.
        if (!href.endsWith(QLatin1String("zip")))
            continue;
        // The link's percent escapes name the file's own characters.
        QString reason;
        const std::optional<QString> unescaped = unescapedName(href, &reason);
        if (!unescaped) {
            refuse(href, reason);
            continue;
        }
        const QString& name = *unescaped;
        // Tested on the decoded name, so "..%2Fa.zip" is seen as "../a.zip" and refused. A full
        // address is refused as well, because it contains "/".
        if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\'))
            || name.contains(QLatin1Char('?')) || name.contains(QLatin1Char('#'))) {
            refuse(href, QStringLiteral("it leads to another folder or host"));
            continue;
        }
        if (name.startsWith(QLatin1Char('.'))) {
            refuse(href, QStringLiteral("it names a hidden file"));
            continue;
        }
        if (name.contains(QRegularExpression(QStringLiteral("[\\x00-\\x1f\\x7f]")))) {
            refuse(href, QStringLiteral("its name holds control characters"));
            continue;
        }
        // Only the file name comes from the page. DecodedMode takes it literally and escapes it
        // again where needed, so a "%" that was written "%25" stays a percent sign.
        QUrl url;
        url.setScheme(listingUrl.scheme());
        url.setHost(listingUrl.host());
        url.setPort(listingUrl.port());
        url.setPath(folder + name, QUrl::DecodedMode);
        if (url.isValid())
            urls.append(url);
        else
            refuse(href, url.errorString());
    }
    return urls;
}

qint64 SoftwareUpdateListing::versionNumber(const QString& text)
{
    qint64 version = -1;
    const QRegularExpression digits(QStringLiteral("\\d+"));
    // Each match overwrites the one before, so the last number decides. If that one overflows
    // qint64 the result is -1, even when an earlier number was fine.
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
    // Starting from the running version makes one comparison do both jobs. With 2134 running and
    // 2130, 2140, 2138 listed, 2130 fails, 2140 is taken and 2138 fails against 2140.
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
    // Nothing newer was found, so the running version must not be returned as if it were an offer.
    if (update.archiveUrl.isEmpty())
        update.version = -1;
    return update;
}

QUrl SoftwareUpdateListing::releaseNotesUrl(const QUrl& archiveUrl)
{
    QUrl notes = archiveUrl;
    QString path = notes.path(QUrl::FullyDecoded);
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    // Cuts only a dot in the file name: "/v2.1/Build 2140.zip" becomes "/v2.1/Build 2140.html",
    // while "/v2.1/Build" keeps its folder intact and just gains ".html".
    if (dot > path.lastIndexOf(QLatin1Char('/')))
        path.truncate(dot);
    notes.setPath(path + QStringLiteral(".html"), QUrl::DecodedMode);
    return notes;
}

QUrl SoftwareUpdateListing::signatureUrl(const QUrl& archiveUrl)
{
    QUrl signature = archiveUrl;
    // Appended to the full name, unlike the notes: "Build 2140.zip" has its signature at "Build
    // 2140.zip.sig".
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
