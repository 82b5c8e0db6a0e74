#pragma once

#include "Error.h"
#include "ItemMetadataFiles.h"
#include "LibraryDocumentHelper.h"

#include <QHash>
#include <QString>
#include <QThreadPool>

#include <atomic>
#include <functional>
#include <memory>

class Progress;

class QUMedia;

// Keeps one metadata file per item of the user's library in the user's
// caches, for the desktop-search importer and the preview generator, and
// writes the bookmark files of items dragged out of the window. After every
// save of the library it writes the files of the items that changed and
// removes those of the items that went; a missing folder is rebuilt from
// the whole library. The saves of a long unit of work (an import) touch no
// file until it ends: once it has committed, the worker reads the items it
// saved back from the library and writes theirs; a unit rolled back (an
// import discarded or failed) leaves the folder as it was.
//
// The items are read on the main thread, which takes from them only the
// small dictionaries the files hold; the files are written on a worker of
// the helper's own, one batch at a time in the order of the saves, so
// neither a save of thousands of items nor the many saves of an import
// hold the window. A rebuild of the whole folder from
// ItemMetadataFiles::ProgressThreshold files on shows its work in the
// document's progress panel, where it can be cancelled.
//
// When the document closes, the worker is given a while to finish; what
// it has not written by then is cancelled, which removes the folder, so
// that the next start rebuilds it whole rather than keep it short of
// files.
class LibraryDocumentSpotlightHelper : public LibraryDocumentHelper {
    Q_OBJECT

public:
    explicit LibraryDocumentSpotlightHelper(QObject* parent = nullptr);
    ~LibraryDocumentSpotlightHelper() override;

    // How long closing waits for the worker before it cancels what is
    // left.
    static constexpr int CloseWaitMilliseconds = 10000;

    static const QHash<QString, QString>& mediaTypesToUTIs() { return ItemMetadataFiles::mediaTypesToUTIs(); }
    static QString metadataExtensionForMediumType(const QString& type)
    {
        return ItemMetadataFiles::metadataExtensionForMediumType(type);
    }
    static QString metadataFilesDirectory() { return ItemMetadataFiles::standardDirectory(); }

    // Removes every metadata file (a brand-new library starts with none).
    // A failure other than the folder being gone already is shown through
    // `presentError` when given; false then.
    static bool flushAllMetadata(const std::function<void(const Error&)>& presentError = {});

    // Writes the bookmark form of `medium`, with its cover, at `path`.
    // False (logged) when it could not be written.
    bool writeBookmarkForMedium(const QUMedia* medium, const QString& path);

    // Removes the folder and writes the file of every item of the library,
    // on the worker; folder errors are shown on the document.
    void rewriteAll();

    const ItemMetadataFiles& metadataFiles() const { return files_; }

    // Batches handed to the worker and not yet done.
    int pendingWriteCount() const { return pending_; }
    // The progress of the batch shown last (null before any); for those
    // who watch the work.
    std::shared_ptr<Progress> lastShownProgress() const { return lastShownProgress_; }
    // Waits up to `msecs` for the worker to finish what it was given; the
    // results reach the main thread at its next events. True when done.
    bool waitForWrites(int msecs = -1) { return writer_.waitForDone(msecs); }
    // Waits up to `msecs` for the worker, then cancels what is left and
    // waits for the step under way; the worker is idle on return.
    void finishWrites(int msecs);

    void invalidate() override;
    void libraryManagedObjectContextObjectsDidChange(const ObjectChanges& changes) override;
    void libraryManagedObjectContextObjectsDidSave(const ObjectChanges& changes) override;
    void libraryManagedObjectContextLongUnitOfWorkDidEnd(bool committed) override;

private:
    // A missing folder is rebuilt by the writer from the library as
    // saved; false (nothing planned) when it is there, a rebuild is on its
    // way, or there is no library to read. `shown`: a large rebuild shows
    // its progress.
    bool rebuildMissingFolder(bool shown = true);
    QList<const QUMedia*> allMedia() const;
    void present(const Error& error) const;
    // Every batch goes to the worker; a large rebuild under the progress
    // panel when `shown`.
    void carryOut(ItemMetadataFiles::WriteBatch batch, bool shown = true);
    void batchEnded(const std::shared_ptr<Progress>& progress, ItemMetadataFiles::Outcome outcome, const Error& error);

    ItemMetadataFiles files_;
    QThreadPool writer_;
    int pending_ = 0;
    // Rebuilds of the folder handed to the worker and not yet carried out
    // (counted down by the worker itself): the folder may be missing only
    // because one has not made it yet.
    std::atomic<int> rebuildsPending_ = 0;
    std::shared_ptr<Progress> lastShownProgress_;
    // The progress of every batch handed to the worker and not yet ended,
    // so that closing can cancel them.
    QList<std::shared_ptr<Progress>> inFlight_;
};
