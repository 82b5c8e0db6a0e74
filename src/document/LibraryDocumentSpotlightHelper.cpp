#include "LibraryDocumentSpotlightHelper.h"

#include "DocumentLogging.h"
#include "FetchRequest.h"
#include "FreedMemory.h"
#include "LibraryDocument.h"
#include "LocalizedStrings.h"
#include "ManagedObject.h"
#include "ManagedObjectContext.h"
#include "Progress.h"
#include "QUMedia.h"
#include "ThreadPriority.h"
#include "UserInterface.h"

#include <QPointer>
#include <QtDebug>

namespace {

// Bookmarks carry the cover drawn at this size at most.
constexpr int kBookmarkCoverSideInPixels = 512;

// How much niceness the writer's thread takes on.
constexpr int MetadataWriterNicenessSteps = 10;

}  // namespace

LibraryDocumentSpotlightHelper::LibraryDocumentSpotlightHelper(QObject* parent) : LibraryDocumentHelper(parent)
{
    // One batch at a time, in the order of the saves.
    writer_.setMaxThreadCount(1);
    writer_.setObjectName(QStringLiteral("ql-metadata-writer"));
}

// What was handed to the worker is finished (or cancelled, which leaves
// no folder to be rebuilt): the worker reads the helper's files object.
LibraryDocumentSpotlightHelper::~LibraryDocumentSpotlightHelper()
{
    finishWrites(CloseWaitMilliseconds);
}

void LibraryDocumentSpotlightHelper::finishWrites(int msecs)
{
    if (writer_.waitForDone(msecs))
        return;
    qCWarning(lcDocument) << "Writing the item metadata files took too long; the next start writes them all.";
    for (const std::shared_ptr<Progress>& progress : std::as_const(inFlight_))
        progress->cancel();
    // A cancelled batch stops before its next file.
    writer_.waitForDone();
}

void LibraryDocumentSpotlightHelper::invalidate()
{
    // The files of the last save are written while the library is still
    // the one they describe.
    finishWrites(CloseWaitMilliseconds);
    LibraryDocumentHelper::invalidate();
}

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

void LibraryDocumentSpotlightHelper::rewriteAll()
{
    carryOut(files_.planRewrite(allMedia()));
}

void LibraryDocumentSpotlightHelper::carryOut(ItemMetadataFiles::WriteBatch batch, bool shown)
{
    if (batch.isEmpty())
        return;
    auto progress = Progress::create(batch.stepCount());
    // The saves of an import or of a large edit write in the background
    // unseen; a rebuild of the whole folder is shown, and can be stopped.
    if (shown && batch.rebuild && batch.showsProgress()) {
        lastShownProgress_ = progress;
        LibraryDocument* document = libraryDocument();
        if (UserInterface* ui = document ? document->userInterface() : nullptr) {
            UserInterface::ProgressPanel panel;
            panel.title = QULocalizedString("Writing metadata...");
            panel.cancellable = true;
            ui->showProgress(progress, panel);
        }
    }
    ++pending_;
    const bool rebuild = batch.rebuild;
    if (rebuild)
        ++rebuildsPending_;
    inFlight_.append(progress);
    QPointer<LibraryDocumentSpotlightHelper> self(this);
    writer_.start([this, self, progress, rebuild, batch = std::move(batch)] {
        // The files are for desktop search, not for anything the user
        // waits on: a rebuild of a large library's folder after opening it
        // must not take cores from the window.
        ThreadPriority::lowerCurrentThread(MetadataWriterNicenessSteps);
        Error error;
        ItemMetadataFiles::Outcome outcome = ItemMetadataFiles::Outcome::Failed;
        try {
            outcome = files_.perform(batch, progress.get(), &error);
        } catch (const std::exception& e) {
            error = Error::make(Error::CocoaErrorDomain, Error::FileWriteUnknownError, QString::fromUtf8(e.what()));
        }
        // From now on the folder is as this batch left it: a save that finds
        // it missing rebuilds it.
        if (rebuild) {
            --rebuildsPending_;
            // A rebuild read every item on this thread, a few hundred at a
            // time: what it let go of stays in the thread's arena. (The
            // small batches of ordinary saves leave little behind.)
            FreedMemory::releaseSoon();
        }
        // The helper waits for its worker before it goes, so it is there
        // to be called; the call itself runs on the main thread.
        QMetaObject::invokeMethod(
            this,
            [self, progress, outcome, error] {
                if (self)
                    self->batchEnded(progress, outcome, error);
            },
            Qt::QueuedConnection);
        // Whoever shows the progress takes it down now, even when the
        // helper is gone by the time the queued call would run.
        progress->finish();
    });
}

void LibraryDocumentSpotlightHelper::batchEnded(const std::shared_ptr<Progress>& progress,
                                                ItemMetadataFiles::Outcome outcome, const Error& error)
{
    --pending_;
    inFlight_.removeOne(progress);
    if (outcome == ItemMetadataFiles::Outcome::Failed)
        present(error);
    else if (outcome == ItemMetadataFiles::Outcome::Cancelled)
        qCInfo(lcDocument) << "Writing the item metadata files was cancelled; the next save writes them all.";
}

void LibraryDocumentSpotlightHelper::libraryManagedObjectContextObjectsDidChange(const ObjectChanges& changes)
{
    files_.noteChanges(changes);
}

bool LibraryDocumentSpotlightHelper::rebuildMissingFolder(bool shown)
{
    // Read by the writer from the library as saved: the window (opening,
    // maybe) neither reads every item for it nor holds every file's
    // contents until they are written.
    LibraryDocument* document = libraryDocument();
    ManagedObjectContext* context = document ? document->libraryManagedObjectContext() : nullptr;
    if (rebuildsPending_ > 0 || files_.directoryExists() || !context || !context->persistentStoreCoordinator()
        || !document->library())
        return false;
    const qint64 count = context->countForFetchRequest(FetchRequest(QUMediumEntityName));
    carryOut(files_.planRewriteFromStore(context->persistentStoreCoordinator(), document->library()->objectID(),
                                         std::max<qint64>(count, 0)),
             shown);
    return true;
}

void LibraryDocumentSpotlightHelper::libraryManagedObjectContextObjectsDidSave(const ObjectChanges& changes)
{
    LibraryDocument* document = libraryDocument();
    ManagedObjectContext* context = document ? document->libraryManagedObjectContext() : nullptr;
    // A save of a long unit of work may yet be rolled back: its files wait
    // for the unit to commit. Nothing is read from its items here either,
    // which keeps an import's saves short.
    if (context && context->isInLongUnitOfWork()) {
        files_.noteUnitSave(changes);
        return;
    }
    if (rebuildMissingFolder())
        return;
    carryOut(files_.planUpdate(changes, [this] { return allMedia(); }, rebuildsPending_ > 0));
}

void LibraryDocumentSpotlightHelper::libraryManagedObjectContextLongUnitOfWorkDidEnd(bool committed)
{
    if (!committed) {
        files_.forgetUnit();
        return;
    }
    if (!files_.hasUnitChanges())
        return;
    // A missing folder is rebuilt whole, the unit's items with the rest,
    // unseen as the unit's own files would have been: the user's import
    // is done, not followed by another panel.
    if (rebuildMissingFolder(false)) {
        files_.forgetUnit();
        return;
    }
    LibraryDocument* document = libraryDocument();
    ManagedObjectContext* context = document ? document->libraryManagedObjectContext() : nullptr;
    const ManagedObject* library = document ? document->library() : nullptr;
    carryOut(files_.planUnitCommit(context ? context->persistentStoreCoordinator() : nullptr,
                                   library ? library->objectID() : ManagedObjectID()));
}
