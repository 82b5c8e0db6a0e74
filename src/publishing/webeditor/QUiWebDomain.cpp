/*
 * Locates the editor's domain, reads its index and answers questions about the sites in it with
 * XPath. readIndex() unpacks the file and hands the bytes to indexFromData(), which parses them
 * and has whyNotAnIndex() check the shape; the queries use the prefixes that this check requires.
 * The nodes they return belong to the document passed in and last no longer than it does. Nothing
 * is kept between calls: indexStamp() lets a caller tell whether its own copy is still current.
 */
#include "QUiWebDomain.h"

#include "BKGzip.h"
#include "LocalizedStrings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <libxml/tree.h>

namespace QUiWebDomain {

using namespace WebEditorXml;

namespace {

// The double slash counts pages nested at any depth, so a site qualifies even when no page sits
// directly under its bl:site-nodes.
const QString SitesWithPages =
    QStringLiteral("/bl:document/bl:domain/bl:sites/bl:site[count(bl:site-nodes//bl:site-page) > 0]");

// A condition to put between the brackets of a larger query. Its path is relative, so it looks at
// the metadata of the element being tested; an element without metadata yields an empty string and
// fails.
QString libraryPagePredicate()
{
    return QStringLiteral("starts-with(bl:metadata/bl:MDUUID/bl:string/@sfa:string, '%1')").arg(QUiWebUUIDPrefix);
}

// Identifiers become folder names: only letters, digits and dashes, so a
// damaged index can never lead a write outside the domain.
bool isSafeIdentifier(const QString& identifier)
{
    // The first character may not be a dash or a dot; "..", "a/b" and an empty string all fail.
    static const QRegularExpression safe(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9-]{0,127}$"));
    return safe.match(identifier).hasMatch();
}

}  // namespace

Location findDomain(const QStringList& candidateFolders)
{
    // The extension is the outer loop, so a current domain in the last folder wins over an old one
    // in the first. With "Domain.sites" in A and "Domain.sites2" in B, the result is Current with
    // B's path. An old domain is reported without its path.
    for (const QString& extension : {CurrentDomainExtension, OutOfDateDomainExtension}) {
        for (const QString& folder : candidateFolders) {
            if (folder.isEmpty())
                continue;
            const QString path = QDir(folder).filePath(DomainName + QLatin1Char('.') + extension);
            if (QFileInfo::exists(path))
                return extension == CurrentDomainExtension ? Location{State::Current, path}
                                                           : Location{State::OutOfDate, {}};
        }
    }
    return {};
}

QString indexPath(const QString& domainPath)
{
    return QDir(domainPath).filePath(QStringLiteral("index.xml"));
}

std::optional<QByteArray> dataForPotentiallyZippedFile(const QString& path, Error* error)
{
    const QString zipped = path + QStringLiteral(".gz");
    // With both files present the compressed one wins, and a failure to open or unpack it is
    // final: the plain file is not tried instead.
    const bool isZipped = QFileInfo::exists(zipped);
    QFile file(isZipped ? zipped : path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error =
                Error::make(Error::CocoaErrorDomain, Error::FileReadNoSuchFileError,
                            LocalizedStrings::stringWithFormat(QULocalizedString("The file \"%@\" could not be read."),
                                                               {QFileInfo(file.fileName()).fileName()}),
                            file.errorString());
        return std::nullopt;
    }
    const QByteArray data = file.readAll();
    if (!isZipped)
        return data;
    std::optional<QByteArray> inflated = BKGzip::ungzippedData(data);
    if (!inflated && error)
        *error = Error::make(Error::CocoaErrorDomain, Error::FileReadCorruptFileError,
                             LocalizedStrings::stringWithFormat(QULocalizedString("The file \"%@\" is damaged."),
                                                                {QFileInfo(zipped).fileName()}),
                             QULocalizedString("Its compressed data cannot be read."));
    return inflated;
}

QString whyNotAnIndex(Doc* index)
{
    Node* root = rootElement(index);
    if (!root || qualifiedName(root) != QStringLiteral("bl:document")
        || !elementForName(root, QStringLiteral("bl:domain")))
        return QULocalizedString("Its index is not the index of a site document (it has no domain).");
    for (const char* prefix : {"bl", "sf", "sfa"}) {
        bool bound = false;
        // Only declarations on the root element itself count, so a prefix bound further down is
        // refused. A default namespace has a null prefix, hence the test before the comparison.
        for (const auto* ns = root->nsDef; ns && !bound; ns = ns->next)
            bound = ns->prefix && qstrcmp(reinterpret_cast<const char*>(ns->prefix), prefix) == 0;
        if (!bound)
            return LocalizedStrings::stringWithFormat(
                QULocalizedString("Its index does not declare the \"%@\" names it needs."),
                {QString::fromLatin1(prefix)});
    }
    return {};
}

namespace {

// Gives every refusal the same description and advice, so that only the reason differs between an
// unreadable, a damaged and a misshapen index.
Error refusal(const QString& domainPath, const QString& reason, const Error& underlying = {})
{
    Error error = Error::make(
        ErrorDomain, 0,
        LocalizedStrings::stringWithFormat(QULocalizedString("The iWeb site document \"%@\" cannot be used."),
                                           {QDir::toNativeSeparators(domainPath)}),
        reason,
        QULocalizedString("Open the site in iWeb and save it again, or choose another site document in the "
                          "publishing settings."));
    if (underlying)
        error.setUnderlyingError(underlying);
    return error;
}

}  // namespace

DocPtr indexFromData(const QByteArray& data, const QString& domainPath, Error* error)
{
    Error parseError;
    // Without the indentation it was written with, the index is indented
    // anew when written back, so a publish that changes nothing gives the
    // same bytes.
    DocPtr index = parse(data, &parseError, Whitespace::Drop);
    if (!index) {
        if (error)
            *error =
                refusal(domainPath, QULocalizedString("Its index is damaged: ") + parseError.localizedFailureReason(),
                        parseError);
        return index;
    }
    const QString why = whyNotAnIndex(index.get());
    if (!why.isEmpty()) {
        if (error)
            *error = refusal(domainPath, why);
        return DocPtr();
    }
    return index;
}

DocPtr readIndex(const QString& domainPath, Error* error)
{
    Error readError;
    std::optional<QByteArray> data = dataForPotentiallyZippedFile(indexPath(domainPath), &readError);
    // The description and the reason of the read error together become the reason of the refusal;
    // trimmed() drops the joining space when one of them is empty.
    if (!data) {
        if (error)
            *error = refusal(
                domainPath,
                (readError.localizedDescription() + QLatin1Char(' ') + readError.localizedFailureReason()).trimmed(),
                readError);
        return DocPtr();
    }
    return indexFromData(*data, domainPath, error);
}

QList<Site> sites(Doc* index)
{
    QList<Site> result;
    if (!index)
        return result;
    XPath xpath(index);
    for (Node* element : xpath.nodes(SitesWithPages, nullptr, QStringLiteral("Loading iWeb sites"))) {
        const QString name = attributeValue(element, QStringLiteral("sf:name"));
        if (name.isEmpty())
            continue;
        // For sites named A, B, A the list is A, B, with A's element taken from the third. Names
        // stay unique, which siteNamed() relies on.
        auto same = std::find_if(result.begin(), result.end(), [&](const Site& site) { return site.name == name; });
        if (same != result.end())
            same->element = element;
        else
            result.append({name, element});
    }
    return result;
}

Node* siteNamed(Doc* index, const QString& name)
{
    // Searching the filtered list means that a site without pages is not found even if its name
    // matches, and that an empty name gives null.
    for (const Site& site : sites(index)) {
        if (site.name == name)
            return site.element;
    }
    return nullptr;
}

QString siteNameHoldingLibraryPages(Doc* index)
{
    if (!index)
        return {};
    XPath xpath(index);
    // Only pages directly under bl:site-nodes count here, while libraryPagesOfSite() looks at any
    // depth. The query climbs from the identifier back to the site's name; a node set holds a node
    // once, so a site with many library pages appears once.
    const QList<Node*> found = xpath.nodes(
        QStringLiteral("/bl:document/bl:domain/bl:sites/bl:site/bl:site-nodes/bl:site-page/bl:metadata/bl:MDUUID/"
                       "bl:string[starts-with(@sfa:string, '%1')]/ancestor::bl:site/@sf:name")
            .arg(QUiWebUUIDPrefix),
        nullptr, QStringLiteral("Finding nodes with Library page."));
    return found.isEmpty() ? QString() : stringValue(found.last());
}

QList<Node*> libraryPagesOfSite(Doc* index, Node* site)
{
    if (!index || !site)
        return {};
    XPath xpath(index);
    return xpath.nodes(QStringLiteral(".//*[%1]").arg(libraryPagePredicate()), site,
                       QStringLiteral("finding existing library pages"));
}

QString themeNameOfSite(Doc* index, Node* site)
{
    if (!index || !site)
        return {};
    XPath xpath(index);
    // The parentheses matter: [1] then picks the first library page of the whole site, where
    // without them it would pick the first one under each parent.
    QList<Node*> pages =
        xpath.nodes(QStringLiteral("(.//*[%1])[1]").arg(libraryPagePredicate()), site, QStringLiteral("parsing theme"));
    // With no library page yet, the first child of bl:site-nodes decides, whatever element it is.
    if (pages.isEmpty())
        pages = xpath.nodes(QStringLiteral("bl:site-nodes/*[1]"), site, QStringLiteral("parsing theme"));
    if (pages.isEmpty())
        return {};
    return xpath.string(QStringLiteral("bl:metadata/bl:MDTemplateThemeName/bl:string/@sfa:string"), pages.first());
}

QString siteFolderName(Doc* index, Node* site)
{
    if (!index || !site)
        return {};
    XPath xpath(index);
    const QString domainUUID =
        xpath.string(QStringLiteral("./ancestor::bl:domain/bl:metadata/bl:MDUUID/bl:string/@sfa:string"), site);
    const QString siteUUID = xpath.string(QStringLiteral("./bl:metadata/bl:MDUUID/bl:string/@sfa:string"), site);
    // Both values come from the index and end up in a path, so one bad identifier empties the
    // whole result, and a caller must take empty as "no folder". The identifiers A1 and B2 give
    // "domain-A1/site-B2".
    if (!isSafeIdentifier(domainUUID) || !isSafeIdentifier(siteUUID))
        return {};
    return QStringLiteral("domain-%1/site-%2").arg(domainUUID, siteUUID);
}

IndexStamp indexStamp(const QString& domainPath)
{
    const QFileInfo plain(indexPath(domainPath));
    const QFileInfo zipped(indexPath(domainPath) + QStringLiteral(".gz"));
    // A missing file keeps its invalid date and the size -1, which differs from an empty file's 0,
    // so a file that appears or vanishes changes the stamp too.
    IndexStamp stamp;
    if (plain.exists()) {
        stamp.plainModified = plain.lastModified();
        stamp.plainSize = plain.size();
    }
    if (zipped.exists()) {
        stamp.zippedModified = zipped.lastModified();
        stamp.zippedSize = zipped.size();
    }
    return stamp;
}

}  // namespace QUiWebDomain
