#pragma once

#include "Error.h"
#include "ManagedObjectID.h"
#include "PublishedShelves.h"
#include "QUReadOnlySharedLibraryFormat.h"
#include "SharedLibraryContents.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>

class LibraryServices;
class ManagedObjectContext;
class PersistentStoreCoordinator;
class Progress;
class QUShelf;
class SiteFileTree;

// Writes the two files a library is shared with (see
// QUReadOnlySharedLibraryFormat.h): the dump of some shelves and the
// control file of the library. Items marked private are never written:
// they are left out of the items and out of every shelf's list.
//
// A dump is made in steps so that the long ones can run on a worker: the
// contents (item identifiers and the shelves' finished records) come from
// PublishedShelves, which takes the shelves on the main thread and reads
// their items on any thread (contentsOfShelves() does both on the main
// thread), and dumpData() reads the items, serialises and compresses them
// on any thread. The dump
// is written batch by batch and compressed on several cores while it is
// written, so no whole tree of the library and no whole uncompressed
// file is ever held.
class QUReadOnlySharedLibraryWriter {
public:
    using Contents = SharedLibraryContents;

    // For the document whose library is shared; not owned.
    explicit QUReadOnlySharedLibraryWriter(LibraryServices* document);

    LibraryServices* libraryDocument() const { return document_; }

    static QString readOnlySharedLibraryFilename() { return QUReadOnlySharedLibraryFormat::dumpFileName(); }
    static QString readOnlySharedLibraryControlFileFilename()
    {
        return QUReadOnlySharedLibraryFormat::controlFileName();
    }

    // Main thread, objects of the main context: the published items of
    // `shelves` and the records of the user shelves and smart shelves
    // among them. Other shelves (per-type, borrowed, music-player)
    // contribute their items only.
    static Contents contentsOfShelves(const QList<QUShelf*>& shelves);

    // The dump of `contents`, compressed, with its items read from
    // `context` (the main context on the main thread). Nullopt with the
    // error when the items cannot be read, or with the cancellation error
    // when `progress` is cancelled. Items deleted meanwhile are left out.
    static std::optional<QByteArray> dumpData(const Contents& contents, ManagedObjectContext& context,
                                              Progress* progress = nullptr, Error* error = nullptr);
    // The same from any thread, through a read context of its own on
    // `coordinator` that lets go of the items batch by batch; it sees what
    // the library file holds, so the main context saves first.
    static std::optional<QByteArray> dumpDataFromStore(const Contents& contents,
                                                       PersistentStoreCoordinator* coordinator,
                                                       Progress* progress = nullptr, Error* error = nullptr);
    // The dump of shelves as PublishedShelves::take() noted them on the
    // main thread: their items are read, ordered and dumped on the calling
    // thread through one read context of its own, so that the main thread
    // only notes which items each shelf holds.
    static std::optional<QByteArray> dumpDataFromStore(const QList<PublishedShelves::Shelf>& shelves,
                                                       PersistentStoreCoordinator* coordinator,
                                                       Progress* progress = nullptr, Error* error = nullptr);

    // Main thread: the dump of `shelves` (both steps at once).
    std::optional<QByteArray> fileWrapperForReadOnlySharedLibraryWithShelves(const QList<QUShelf*>& shelves,
                                                                             Progress* progress = nullptr,
                                                                             Error* error = nullptr) const;

    // Main thread: the control file's record and the file.
    QVariantMap controlFileDictionary() const;
    QByteArray fileWrapperForReadOnlySharedLibraryControlFile() const;

    // Main thread: puts the control file, then the dump of `shelves`, at
    // the root of `tree` (an entry already there keeps its place).
    bool addFilesToSiteFileTree(SiteFileTree& tree, const QList<QUShelf*>& shelves, Progress* progress = nullptr,
                                Error* error = nullptr) const;

    // The seconds since 1 January 2001 UTC of the newest modification of
    // the files at `paths` (a store file and its journal); the platform's
    // distant past when none can be read.
    static double newestModificationTimeInterval(const QStringList& paths);
    static constexpr double DistantPastTimeIntervalSinceReferenceDate = -63114076800.0;

private:
    // From `context` on its thread, or (with `coordinator`) from the
    // store through read contexts of the dump's own.
    static std::optional<QByteArray> dump(const Contents& contents, ManagedObjectContext* context,
                                          PersistentStoreCoordinator* coordinator, Progress* progress, Error* error);

    LibraryServices* document_;
};
