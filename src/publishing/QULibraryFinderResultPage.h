#pragma once

#include "Error.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

// The result page of a web search for a friend's library: the links the
// configured selector picks out, turned into the folders a published
// library may lie in. The page comes from the network and is read as
// forgiving HTML without any network access or entity expansion.
class QULibraryFinderResultPage {
public:
    // No more candidates than a search asks results for.
    static constexpr int MaximumCandidates = 50;

    // The distinct candidate folders the page links to, in page order.
    // `selector` is an XPath expression choosing link elements (whose
    // "href" is taken) or attributes and text (taken as they are).
    // Nullopt with an error when the selector is no valid expression.
    static std::optional<QList<QUrl>> candidateFolders(const QByteArray& html, const QUrl& pageUrl,
                                                       const QString& selector, Error* error = nullptr);

    // The folder a link points into: for a path holding "quindlelibrary",
    // the path cut right after its first occurrence; otherwise the folder
    // of the linked page (the path itself when it ends in "/"). Only http
    // and https links, with a host; empty for anything else.
    static QUrl candidateFolderForLink(const QUrl& link);

    // Where a candidate folder's control file is.
    static QUrl controlFileUrl(const QUrl& folder);
};
