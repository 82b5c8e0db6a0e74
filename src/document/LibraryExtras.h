#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

class LibraryDocument;

inline const QString LibraryURLScheme = QStringLiteral("quindlelibrary2");

// Finding the document to act on, and turning library URLs and item
// metadata files into a selection in the library window.
namespace LibraryExtras {

// The extensions of the per-item metadata files, one per native medium type.
const QStringList& itemMetadataFileExtensions();

// What a URL names: for the library scheme, the last component of its path
// without extension (an item's number or UUID, whatever the host); for a
// path ending in a metadata file's extension, the file name without it
// (the item's UUID). Empty when the URL names no item.
QString identifierForURL(const QUrl& url);

// The current document, or else the most recently opened one; null when
// none is open.
LibraryDocument* currentOrMostRecentDocument(LibraryDocument* current, const QList<LibraryDocument*>& documents);

// How a URL was opened.
enum class URLOpening {
    NotAnItemURL,  // no identifier: the caller opens it as any other URL
    ItemsShown,  // a document selected the items it names
    NothingFound,  // no document holds an item it names; nothing was done
};

// Opens a URL that names items: the first document whose items match the
// identifier selects them (reading the first title aloud) and shows its
// window. Nothing is ever looked up in the catalogue on this path.
URLOpening openDocumentWithContentsOfURL(const QUrl& url, const QList<LibraryDocument*>& documents,
                                         LibraryDocument** shownDocument = nullptr);

}  // namespace LibraryExtras
