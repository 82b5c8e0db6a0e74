#pragma once

#include "Error.h"
#include "ManagedObjectID.h"
#include "Person.h"
#include "PublishedShelves.h"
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
// Everything the builder is given is plain data: the main thread takes
// the shelves (which items each holds, and its order) after saving, so the
// store holds what the pages show; the items are read, the private ones
// left out and the shelves ordered here.
class HTMLSiteBuilder {
public:
    static inline const QString QUPublisherHTMLImagesDirectoryName = QStringLiteral("images");
    static inline const QString ErrorDomain = QStringLiteral("Quindle Library");
    static constexpr qint64 InvalidTemplateError = -1;

    struct Request {
        // The template's "Contents/Template" folder.
        QString siteTemplatePath;
        // The shelves to publish, as PublishedShelves::take() gives them.
        QList<PublishedShelves::Shelf> shelves;
        PersistentStoreCoordinator* coordinator = nullptr;
        QString fullName;
        QDate publishDate;
        // The two shared-library files at the site's root: the dump of the
        // shelves, made here, and this control file.
        bool sharedLibraryFiles = true;
        QByteArray controlFile;
        // Where drawn covers are kept between publishes; empty for nowhere.
        QString coverCacheFolder;
        // The owner's address card, read on the main thread: its picture
        // is decoded with the covers, on the workers.
        std::optional<Person> owner;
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
