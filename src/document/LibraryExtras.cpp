/*
 * Gets from a URL to items on screen: the last part of its path gives an identifier, and the open
 * documents are searched for it in list order. The first document with a match selects its items
 * and shows its windows, and the search ends there. The result tells a URL that names no item from
 * one whose item was not found.
 */
#include "LibraryExtras.h"

#include "LibraryDocument.h"
#include "QUMedia.h"

const QStringList& LibraryExtras::itemMetadataFileExtensions()
{
    // Written without the dot and compared with case, as identifierForURL cuts the extension out
    // after the dot.
    static const QStringList extensions = {
        QStringLiteral("quindle2book"),      QStringLiteral("quindle2movie"),      QStringLiteral("quindle2music"),
        QStringLiteral("quindle2videogame"), QStringLiteral("quindle2software"),   QStringLiteral("quindle2tool"),
        QStringLiteral("quindle2toy"),       QStringLiteral("quindle2electronic"), QStringLiteral("quindle2apparel"),
    };
    return extensions;
}

namespace {

QString lastPathComponent(const QString& path)
{
    QString trimmed = path;
    // Trailing slashes are dropped so that "/a/b/" gives "b". The size test keeps the last
    // character, so the root stays "/" and does not become empty.
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    if (trimmed == QLatin1String("/"))
        return trimmed;
    return trimmed.mid(trimmed.lastIndexOf(QLatin1Char('/')) + 1);
}

// A leading dot starts a hidden name, not an extension.
qsizetype extensionDot(const QString& component)
{
    const qsizetype dot = component.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? dot : -1;
}

}  // namespace

QString LibraryExtras::identifierForURL(const QUrl& url)
{
    if (!url.isValid())
        return {};
    const QString component = lastPathComponent(url.path(QUrl::FullyDecoded));
    const qsizetype dot = extensionDot(component);
    const QString extension = dot < 0 ? QString() : component.mid(dot + 1);
    const bool libraryScheme = url.scheme().compare(LibraryURLScheme, Qt::CaseInsensitive) == 0;
    // A library URL needs no extension; any other URL must carry one of the item extensions. So a
    // file "0306406152.quindle2book" gives "0306406152", and the same name ending in ".txt" gives
    // nothing.
    if (!libraryScheme && !itemMetadataFileExtensions().contains(extension))
        return {};
    const QString identifier = dot < 0 ? component : component.left(dot);
    // A bare root path names no item, so it becomes empty like the other refusals.
    return identifier == QLatin1String("/") ? QString() : identifier;
}

LibraryDocument* LibraryExtras::currentOrMostRecentDocument(LibraryDocument* current,
                                                            const QList<LibraryDocument*>& documents)
{
    if (current)
        return current;
    // Falls back on the end of the list, so callers must keep the document they prefer last; null
    // when there is none.
    return documents.isEmpty() ? nullptr : documents.last();
}

LibraryExtras::URLOpening LibraryExtras::openDocumentWithContentsOfURL(const QUrl& url,
                                                                       const QList<LibraryDocument*>& documents,
                                                                       LibraryDocument** shownDocument)
{
    // Cleared first, so the caller reads null after every result except ItemsShown.
    if (shownDocument)
        *shownDocument = nullptr;
    const QString identifier = identifierForURL(url);
    if (identifier.isEmpty())
        return URLOpening::NotAnItemURL;
    for (LibraryDocument* document : documents) {
        // Null entries and documents not open, or already closed, are passed over and do not end
        // the search.
        if (!document || !document->isOpen() || document->isClosed())
            continue;
        const QList<QUMedia*> media = document->mediaMatchingNumericIdentifierString(identifier);
        if (media.isEmpty())
            continue;
        document->selectMedia(media, true);
        document->showWindows();
        if (shownDocument)
            *shownDocument = document;
        return URLOpening::ItemsShown;
    }
    return URLOpening::NothingFound;
}
