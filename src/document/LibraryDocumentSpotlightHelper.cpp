#include "LibraryDocumentSpotlightHelper.h"

#include "DocumentLogging.h"
#include "LibraryDocument.h"
#include "QUMedia.h"

#include <QtDebug>

namespace {

// Bookmarks carry the cover drawn at this size at most.
constexpr int kBookmarkCoverSideInPixels = 512;

}  // namespace

LibraryDocumentSpotlightHelper::LibraryDocumentSpotlightHelper(QObject* parent) : LibraryDocumentHelper(parent) { }

LibraryDocumentSpotlightHelper::~LibraryDocumentSpotlightHelper() = default;

bool LibraryDocumentSpotlightHelper::flushAllMetadata(const std::function<void(const Error&)>& presentError)
{
    Error error;
    if (ItemMetadataFiles(ItemMetadataFiles::standardDirectory()).removeDirectory(&error))
        return true;
    if (presentError)
        presentError(error);
    return false;
}

bool LibraryDocumentSpotlightHelper::writeBookmarkForMedium(const QUMedia* medium, const QString& path)
{
    if (!medium || path.isEmpty())
        return false;
    // The cover as the item views draw it (the type's placeholder when the
    // item has none), no larger than a bookmark needs.
    const QImage cover = medium->fancyCoverImageWithMaximumSideLengthInPixels(kBookmarkCoverSideInPixels);
    Error error;
    if (!ItemMetadataFiles::writeBookmark(*medium, path, cover, &error)) {
        qCWarning(lcDocument).noquote() << "An item's bookmark file could not be written:" << error.plainDescription();
        return false;
    }
    return true;
}

QList<const QUMedia*> LibraryDocumentSpotlightHelper::allMedia() const
{
    QList<const QUMedia*> media;
    if (LibraryDocument* document = libraryDocument()) {
        const QList<QUMedia*> items = document->media();
        media.reserve(items.size());
        for (const QUMedia* item : items)
            media.append(item);
    }
    return media;
}

void LibraryDocumentSpotlightHelper::present(const Error& error) const
{
    if (LibraryDocument* document = libraryDocument())
        document->presentError(error);
    else
        qCWarning(lcDocument).noquote() << "The item metadata files could not be updated:" << error.plainDescription();
}

bool LibraryDocumentSpotlightHelper::rewriteAll()
{
    Error error;
    if (files_.rewriteAll(allMedia(), progressFactory_, &error))
        return true;
    present(error);
    return false;
}

void LibraryDocumentSpotlightHelper::libraryManagedObjectContextObjectsDidChange(const ObjectChanges& changes)
{
    files_.noteChanges(changes);
}

void LibraryDocumentSpotlightHelper::libraryManagedObjectContextObjectsDidSave(const ObjectChanges& changes)
{
    Error error;
    if (!files_.update(
            changes, [this] { return allMedia(); }, progressFactory_, &error))
        present(error);
}
