#pragma once

#include "Error.h"
#include "ManagedObjectID.h"
#include "QUReadOnlySharedLibraryWriter.h"
#include "SiteFileTree.h"

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

class PersistentStoreCoordinator;
class Progress;

// Builds a whole web site from an HTML template bundle's site folder, in
// memory, on the thread that calls it (a worker): every file of the folder
// copied, every "images" folder merged into the site's one "images" folder,
// and each page template ("…library.html") filled once per page of every
// shelf, with the shelves' navigation. The items are read through a read
// context of their own on the store, batch by batch; covers are drawn on a
// pool of threads, each picture once per site, and kept in a cache folder
// so that a cover that has not changed is not drawn again next time. The
// shared-library files go at the root.
//
// Everything the builder is given is plain data: the main thread gathers
// it (the shelves' items in their order, private items already left out)
// after saving, so the store holds what the pages show.
class HTMLSiteBuilder {
public:
    static inline const QString QUPublisherHTMLImagesDirectoryName = QStringLiteral("images");
    static inline const QString ErrorDomain = QStringLiteral("Quindle Library");
    static constexpr qint64 InvalidTemplateError = -1;

    struct Shelf {
        // As pages show it ("untitled shelf" already put in).
        QString name;
        QList<ManagedObjectID> media;
    };

    struct Request {
        // The template's "Contents/Template" folder.
        QString siteTemplatePath;
        QList<Shelf> shelves;
        PersistentStoreCoordinator* coordinator = nullptr;
        QString fullName;
        QDate publishDate;
        // The two shared-library files: the dump is made here, from these
        // contents; none when sharedLibraryContents is empty.
        std::optional<QUReadOnlySharedLibraryWriter::Contents> sharedLibraryContents;
        QByteArray controlFile;
        // Where drawn covers are kept between publishes; empty for nowhere.
        QString coverCacheFolder;
    };

    struct Result {
        SiteFileTree tree;
        // Covers drawn for this site, and covers found unchanged in the
        // cache.
        qint64 coversDrawn = 0;
        qint64 coversReused = 0;
        qint64 pagesWritten = 0;
    };

    // The site, or nullopt with the error (the cancellation error of
    // SiteFolderWriter when `progress` was cancelled). `progress` may be
    // null.
    static std::optional<Result> build(const Request& request, const std::shared_ptr<Progress>& progress,
                                       Error* error);
};
