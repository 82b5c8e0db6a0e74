/*
 * Turns a search result page into a short list of folders to try. candidateFolders() compiles the
 * selector, parses the page, runs the selector over it and passes each link, resolved against the
 * page's address, through candidateFolderForLink(), dropping repeats. Only a bad selector is an
 * error; a page that yields nothing gives an empty list. controlFileUrl() then names the file to
 * fetch from a folder.
 */
#include "QULibraryFinderResultPage.h"

#include "LocalizedStrings.h"
#include "QUReadOnlySharedLibraryFormat.h"

#include <QSet>

#include <libxml/HTMLparser.h>
#include <libxml/xpath.h>

#include <climits>
#include <memory>

namespace {

// These deleters let unique_ptr own libxml2's objects. Locals are destroyed in reverse order, so
// the XPath result and context, which point into the document, go before it.
struct FinderDocumentFree {
    void operator()(xmlDoc* document) const { xmlFreeDoc(document); }
};
struct FinderContextFree {
    void operator()(xmlXPathContext* context) const { xmlXPathFreeContext(context); }
};
struct FinderCompiledFree {
    void operator()(xmlXPathCompExpr* expression) const { xmlXPathFreeCompExpr(expression); }
};
struct FinderObjectFree {
    void operator()(xmlXPathObject* object) const { xmlXPathFreeObject(object); }
};

// Takes ownership of `text`: xmlGetProp() and xmlNodeGetContent() return copies the caller must
// free. A missing attribute comes as null and becomes an empty string.
QString finderTextOf(xmlChar* text)
{
    const QString result = text ? QString::fromUtf8(reinterpret_cast<const char*>(text)) : QString();
    xmlFree(text);
    return result;
}

// What a selected node says: an element's "href", anything else's text.
QString finderLinkOfNode(xmlNode* node)
{
    if (node->type == XML_ELEMENT_NODE)
        return finderTextOf(xmlGetProp(node, reinterpret_cast<const xmlChar*>("href")));
    return finderTextOf(xmlNodeGetContent(node));
}

// libxml2 reports parse problems through a global handler; a page from
// the network must not print anything.
void silenceLibxmlErrors(void*, const char*, ...) { }

}  // namespace

QUrl QULibraryFinderResultPage::candidateFolderForLink(const QUrl& link)
{
    if (!link.isValid() || link.host().isEmpty())
        return {};
    const QString scheme = link.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return {};
    QString path = link.path();
    const qsizetype folder = path.indexOf(QUReadOnlySharedLibraryDirectoryName);
    // The cut keeps the directory name and drops what follows: "/a/quindlelibrary/p/2.html" gives
    // "/a/quindlelibrary", without a final slash. Other paths lose their file name:
    // "/a/b/page.html" gives "/a/b/". A link with a host but no path ends up empty and is refused
    // below.
    if (folder >= 0)
        path.truncate(folder + QUReadOnlySharedLibraryDirectoryName.size());
    else if (!path.endsWith(QLatin1Char('/')))
        path.truncate(path.lastIndexOf(QLatin1Char('/')) + 1);
    if (path.isEmpty())
        return {};
    QUrl result = link;
    result.setPath(path);
    // Query and fragment belong to the linked page, not to its folder. Without them, links that
    // differ only there fall together as one candidate.
    result.setQuery(QString());
    result.setFragment(QString());
    result.setUserInfo(QString());
    return result;
}

QUrl QULibraryFinderResultPage::controlFileUrl(const QUrl& folder)
{
    QUrl url = folder;
    QString path = folder.path();
    // Needed for folders cut right after the library directory's name; without the slash the file
    // name would run into it.
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    url.setPath(path + QUReadOnlySharedLibraryFormat::controlFileName());
    return url;
}

std::optional<QList<QUrl>> QULibraryFinderResultPage::candidateFolders(const QByteArray& html, const QUrl& pageUrl,
                                                                       const QString& selector, Error* error)
{
    const auto invalidSelector = [error, &selector]() -> std::optional<QList<QUrl>> {
        if (error)
            *error = Error::make(Error::CocoaErrorDomain, Error::KeyValueValidationError,
                                 QULocalizedString("The search result selector is not valid."),
                                 LocalizedStrings::stringWithFormat(
                                     QULocalizedString("\u201c%@\u201d is no XPath expression."), {selector}));
        return std::nullopt;
    };
    // The selector is checked before the page, so a bad one is reported even when the page is
    // empty.
    if (selector.trimmed().isEmpty())
        return invalidSelector();
    xmlSetGenericErrorFunc(nullptr, silenceLibxmlErrors);
    const QByteArray expression = selector.toUtf8();
    const std::unique_ptr<xmlXPathCompExpr, FinderCompiledFree> compiled(
        xmlXPathCompile(reinterpret_cast<const xmlChar*>(expression.constData())));
    if (!compiled)
        return invalidSelector();
    QList<QUrl> folders;
    if (html.isEmpty())
        return folders;
    const std::unique_ptr<xmlDoc, FinderDocumentFree> document(
        htmlReadMemory(html.constData(), int(std::min<qsizetype>(html.size(), INT_MAX)), nullptr, "UTF-8",
                       HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_RECOVER));
    if (!document)
        return folders;
    const std::unique_ptr<xmlXPathContext, FinderContextFree> context(xmlXPathNewContext(document.get()));
    if (!context)
        return folders;
    const std::unique_ptr<xmlXPathObject, FinderObjectFree> found(xmlXPathCompiledEval(compiled.get(), context.get()));
    // A valid expression need not select nodes: "count(//a)" yields a number, which counts as no
    // links rather than as an error.
    if (!found || found->type != XPATH_NODESET || !found->nodesetval)
        return folders;
    QSet<QString> seen;
    // The limit counts distinct folders, not links, so many links into one folder use up one
    // place.
    for (int i = 0; i < found->nodesetval->nodeNr && folders.size() < MaximumCandidates; ++i) {
        xmlNode* node = found->nodesetval->nodeTab[i];
        if (!node)
            continue;
        const QString href = finderLinkOfNode(node).trimmed();
        // An empty reference resolves to the page itself, so an element without "href" would
        // otherwise make the search page's own folder a candidate.
        if (href.isEmpty())
            continue;
        const QUrl folder = candidateFolderForLink(pageUrl.resolved(QUrl(href)));
        if (folder.isEmpty())
            continue;
        const QString key = folder.toString(QUrl::FullyEncoded);
        if (seen.contains(key))
            continue;
        seen.insert(key);
        folders.append(folder);
    }
    return folders;
}
