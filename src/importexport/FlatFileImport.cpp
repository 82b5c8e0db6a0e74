#include "FlatFileImport.h"

#include "EntityDescription.h"
#include "FreedMemory.h"
#include "ImportExportLogging.h"
#include "LibraryServices.h"
#include "LocalizedStrings.h"
#include "LongUnitOfWork.h"
#include "ManagedObjectModel.h"
#include "PersistentStoreCoordinator.h"
#include "Progress.h"
#include "QUAbstractManagedObject.h"
#include "QULibraryManagedObjectContext.h"
#include "QUMedia.h"
#include "QUMediaSortKeys.h"
#include "QUShelf.h"
#include "UndoManager.h"
#include "UserInterface.h"

#include <QPointer>

namespace {

// Runs `work` on the import's thread when its event loop comes round,
// unless the import is gone by then.
template <typename Work>
void runLater(FlatFileImport* import, Work work)
{
    QPointer<FlatFileImport> self(import);
    QMetaObject::invokeMethod(
        import,
        [self, work = std::move(work)] {
            if (self)
                work(self.data());
        },
        Qt::QueuedConnection);
}

}  // namespace

struct FlatFileImport::Batch {
    QList<QVariantMap> values;
    // Each item's stored sort keys, worked out here rather than on the
    // main thread.
    QList<QUMediaSortKeys::Prepared> sortKeys;
    qint64 fractionThousandths = 0;  // -1: reading failed
    bool last = false;
};

const EntityDescription* FlatFileImport::itemEntity(LibraryServices* document)
{
    QULibraryManagedObjectContext* context = document ? document->libraryManagedObjectContext() : nullptr;
    if (!context || !context->persistentStoreCoordinator())
        return nullptr;
    return context->persistentStoreCoordinator()->managedObjectModel()->entityNamed(QUMediumEntityName);
}

FlatFileImport::FlatFileImport(LibraryServices* document, std::unique_ptr<DelimitedTextReader> reader,
                               FlatFileRecordConverter::Settings settings, QObject* parent)
    : QObject(parent), document_(document), reader_(std::move(reader)), settings_(std::move(settings)),
      progress_(Progress::create(1000))
{
    qRegisterMetaType<FlatFileImport::Result>();
    applying_.setSingleShot(true);
    applying_.setInterval(0);
    connect(&applying_, &QTimer::timeout, this, &FlatFileImport::applySlice);
}

FlatFileImport::~FlatFileImport()
{
    stopWorker();
    // An import abandoned half way leaves the library as it was.
    unit_.reset();
}

bool FlatFileImport::start(Error* error)
{
    auto fail = [error](const Error& e) {
        if (error)
            *error = e;
        return false;
    };
    const EntityDescription* entity = itemEntity(document_);
    if (!entity || !reader_)
        return fail(
            Error::make(QStringLiteral("Quindle Library"), 0, QStringLiteral("The library cannot take items.")));
    mapping_ = std::make_unique<FlatFileImportMapping>(entity);
    converter_ = std::make_unique<FlatFileRecordConverter>(entity);
    if (!converter_->prepare(settings_))
        return fail(Error::make(QStringLiteral("Quindle Library"), 0,
                                QStringLiteral("Choose a medium type, or a column that gives each row's type.")));
    Error begun;
    unit_ = std::make_unique<LongUnitOfWork>(*document_->libraryManagedObjectContext(), &begun);
    if (!unit_->isActive()) {
        unit_.reset();
        return fail(begun);
    }
    running_ = true;
    worker_ = std::thread([this] { readOnWorker(); });
    return true;
}

void FlatFileImport::readOnWorker()
{
    auto hand = [this](std::shared_ptr<Batch> batch, bool last) {
        // The batches the main thread is done with are let go here: freeing
        // a batch's values costs about as much as making them.
        std::vector<std::shared_ptr<Batch>> spent;
        {
            std::unique_lock lock(mutex_);
            spent.swap(spent_);
            // At most two batches wait for the main thread, so memory holds
            // a few batches, never the file.
            space_.wait(lock, [this] { return batchesInFlight_ < 2 || stop_; });
            if (stop_)
                return false;
            ++batchesInFlight_;
        }
        batch->last = last;
        runLater(this, [batch](FlatFileImport* import) { import->receiveBatch(batch); });
        return true;
    };
    try {
        DelimitedTextReader& reader = *reader_;
        reader.rewind();
        DelimitedTextReader::Record record;
        if (!settings_.importFirstRow)
            reader.nextRecord(&record);
        auto batch = std::make_shared<Batch>();
        while (!stop_ && reader.nextRecord(&record)) {
            QVariantMap values = converter_->convert(record.fields, record.line, &problems_);
            if (!values.isEmpty()) {
                batch->sortKeys.append(QUMediaSortKeys::prepare(values));
                batch->values.append(std::move(values));
            }
            if (batch->values.size() >= batchSize_) {
                batch->fractionThousandths = qint64(reader.fractionRead() * 1000);
                if (!hand(std::move(batch), false))
                    return;
                batch = std::make_shared<Batch>();
            }
        }
        batch->fractionThousandths = 1000;
        hand(std::move(batch), true);
    } catch (const std::exception& e) {
        qCWarning(lcImportExport) << "Reading the text stopped:" << e.what();
        auto batch = std::make_shared<Batch>();
        batch->fractionThousandths = -1;
        hand(std::move(batch), true);
    }
}

void FlatFileImport::receiveBatch(const std::shared_ptr<Batch>& batch)
{
    if (!running_ || asking_ || stop_) {
        releaseBatch(batch);
        return;
    }
    received_.push_back(batch);
    scheduleApplying();
}

void FlatFileImport::scheduleApplying()
{
    if (!applying_.isActive())
        applying_.start();
}

void FlatFileImport::releaseBatch(std::shared_ptr<Batch> batch)
{
    {
        std::lock_guard lock(mutex_);
        --batchesInFlight_;
        spent_.push_back(std::move(batch));
    }
    space_.notify_all();
}

void FlatFileImport::applySlice()
{
    if (!running_ || asking_ || stop_)
        return;
    QULibraryManagedObjectContext* context = document_->libraryManagedObjectContext();
    ManagedObject* library = document_->library();
    // A batch of the worker may take longer to save than the window may
    // wait: the items go in by time, not by batch, and each slice saves
    // what it made. Once saved they turn back into faults: a large import
    // does not keep every item's values in memory, and they load again
    // when they are read.
    slice_.start();
    QList<ManagedObject*> made;
    qint64 completed = -1;
    bool lastRead = false;
    qint64 lastFraction = 0;
    // Saving costs about as much again as making, so the making stops in
    // time for the save to fit in the slice as well. A save costs more a
    // unit the more it holds while the library's pages are new to it, so
    // a slice takes at most twice the items of the last full one: a small
    // cheap save at the start does not promise a large one.
    bool full = false;
    const auto hasRoom = [this, &made, &full] {
        full = !slice_.hasRoom(made.size()) || (fullSliceItems_ > 0 && made.size() >= 2 * fullSliceItems_);
        return !full;
    };
    while (!received_.empty() && !lastRead && hasRoom()) {
        const Batch& batch = *received_.front();
        if (applied_ < batch.values.size()) {
            const qsizetype row = applied_++;
            auto* item = static_cast<QUMedia*>(context->insertNewObject(QUMediumEntityName));
            item->setValuesForKeysTogether(batch.values.at(row), &batch.sortKeys.at(row));
            if (library)
                item->setToOne(library, QUShelfRootShelfRelationshipKey);
            uuids_.append(item->uuidString());
            made.append(item);
            continue;
        }
        // The batch is in: the worker may read another.
        if (batch.last) {
            lastRead = true;
            lastFraction = batch.fractionThousandths;
        } else {
            completed = batch.fractionThousandths;
        }
        std::shared_ptr<Batch> done = std::move(received_.front());
        received_.pop_front();
        applied_ = 0;
        releaseBatch(std::move(done));
    }
    if (!made.isEmpty()) {
        Error error;
        slice_.saveBegins();
        if (!unit_->save(&error)) {
            end(Outcome::Failed, error);
            return;
        }
        slice_.saveEnds(made.size());
        qCDebug(lcImportExport) << "A slice of" << made.size() << "items took" << slice_.elapsedMilliseconds()
                                << "ms with its save; a save's fixed part is taken as"
                                << slice_.fixedSaveMilliseconds() << "ms";
        fullSliceItems_ = full ? made.size() : std::max(fullSliceItems_, made.size());
        for (ManagedObject* item : std::as_const(made)) {
            madeIDs_.append(item->objectID());
            context->refreshObject(item, false);
        }
        progress_->setStatusText(QStringLiteral("%1 items").arg(uuids_.size()));
    }
    if (completed >= 0)
        progress_->setCompletedUnitCount(completed);
    if (lastRead) {
        // The commit writes what is left of the import: a slice of its own.
        runLater(this, [lastFraction](FlatFileImport* import) { import->finishReading(lastFraction); });
        return;
    }
    if (!received_.empty())
        scheduleApplying();
}

void FlatFileImport::finishReading(qint64 fractionThousandths)
{
    if (!running_ || asking_ || stop_)
        return;
    if (fractionThousandths < 0) {
        end(Outcome::Failed,
            Error::make(QStringLiteral("Quindle Library"), 0, QStringLiteral("The text could not be read.")));
        return;
    }
    progress_->setCompletedUnitCount(fractionThousandths);
    if (const Error readError = reader_->readError()) {
        end(Outcome::Failed, readError);
        return;
    }
    end(Outcome::Imported);
}

void FlatFileImport::cancel()
{
    if (!running_ || asking_)
        return;
    stopWorker();
    asking_ = true;
    // The panel goes first: the question is not asked under it.
    progress_->finish();
    const int answer = document_->userInterface()
        ? document_->userInterface()->alert(
            UserInterface::AlertStyle::Warning, QStringLiteral("Keep the %1 items imported so far?").arg(uuids_.size()),
            QStringLiteral("The rest of the file is not imported. Discarding leaves the library as it was."),
            {QStringLiteral("Keep"), QStringLiteral("Discard")})
        : 1;
    asking_ = false;
    end(answer == 0 ? Outcome::Imported : Outcome::Discarded);
}

void FlatFileImport::stopWorker()
{
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    space_.notify_all();
    if (worker_.joinable())
        worker_.join();
}

void FlatFileImport::end(Outcome outcome, const Error& error)
{
    if (!running_)
        return;
    running_ = false;
    stopWorker();
    received_.clear();
    applied_ = 0;
    if (outcome != Outcome::Imported) {
        unit_->rollback();
        conclude(outcome, error);
        return;
    }
    // The commit seals all the import wrote, which takes longer than the
    // window may wait: it runs on a worker, and the import ends when it has.
    Error failure;
    const bool started = unit_->commitInBackground(
        this,
        [this](bool committed, const Error& error) {
            conclude(committed ? Outcome::Imported : Outcome::Failed, error);
        },
        &failure);
    if (!started)
        conclude(Outcome::Failed, failure);
}

void FlatFileImport::conclude(Outcome outcome, const Error& failure)
{
    unit_.reset();
    // The reader's batches and the items' values of a large import were
    // freed slice by slice, in pages of every thread's heap that the
    // program would keep otherwise: some thirty megabytes after 100,000 rows.
    FreedMemory::releaseSoon();
    Result result;
    result.outcome = outcome;
    result.problems = problems_;
    if (outcome == Outcome::Imported) {
        result.uuidStrings = uuids_;
        // The items are read back while the user looks at them, so that
        // the first sort or the covers do not read them one by one.
        if (QULibraryManagedObjectContext* context = document_->libraryManagedObjectContext())
            context->prefetchObjectsWithIDsBetweenEvents(std::exchange(madeIDs_, {}));
        if (UndoManager* undo = document_->undoManager(); undo && !uuids_.isEmpty()) {
            const EntityDescription* entity = itemEntity(document_);
            LibraryServices* document = document_;
            const QStringList uuids = uuids_;
            undo->beginUndoGrouping();
            undo->registerUndo(document, [entity, document, uuids] {
                QUAbstractManagedObject::deleteManagedObjectsWithUUIDStrings(entity, uuids, document);
            });
            undo->setActionName(
                QULocalizedString("Import %i Items").replace(QStringLiteral("%i"), QString::number(uuids_.size())));
            undo->endUndoGrouping();
        }
    } else {
        result.error = failure;
        if (outcome == Outcome::Failed)
            qCWarning(lcImportExport).noquote() << "The import was rolled back:" << failure.toString();
    }
    progress_->setCompletedUnitCount(1000);
    emit finished(result);
}
