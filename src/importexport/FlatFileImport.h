#pragma once

#include "DelimitedTextReader.h"
#include "Error.h"
#include "FlatFileRecordConverter.h"
#include "ImportProblems.h"
#include "ManagedObjectID.h"
#include "SliceBudget.h"

#include <QObject>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class EntityDescription;
class LibraryServices;
class LongUnitOfWork;
class Progress;

// One import of a delimited text into new items. A worker reads and
// converts the records; the main thread applies them a batch at a time,
// each batch one short slice and one save, all inside one long unit of
// work: the library sees the whole import or none of it.
//
// Done: the unit commits and one undo action (holding the new items'
// UUIDs) removes them all. Cancel: reading stops and the user keeps or
// discards the items made so far. An error: everything is rolled back and
// the result says why. Rows whose fields are all empty make no item.
class FlatFileImport : public QObject {
    Q_OBJECT
public:
    static constexpr int defaultBatchSize = 500;
    // How long the main thread makes and saves items in one go before it
    // lets the window answer again.
    static constexpr int sliceMilliseconds = 20;

    enum class Outcome { Imported, Discarded, Failed };
    struct Result {
        Outcome outcome = Outcome::Failed;
        QStringList uuidStrings;  // the items made and kept
        Error error;
        ImportProblems problems;  // rows read with problems, by line
    };

    // `reader` holds the layout the user chose; the import reads from the
    // start, dropping the first record unless `settings.importFirstRow`.
    FlatFileImport(LibraryServices* document, std::unique_ptr<DelimitedTextReader> reader,
                   FlatFileRecordConverter::Settings settings, QObject* parent = nullptr);
    ~FlatFileImport() override;

    // The library's item entity, whose attributes the columns feed; null
    // without a library.
    static const EntityDescription* itemEntity(LibraryServices* document);

    void setBatchSize(int size) { batchSize_ = qMax(1, size); }

    // False (nothing started) when no medium type is chosen and no column
    // gives one, or the library cannot begin the import (`error` says why).
    bool start(Error* error = nullptr);
    // The user's Cancel: reading stops and the user is asked whether to
    // keep the items made so far ("Keep") or discard them ("Discard").
    void cancel();

    // Units are thousandths of the text read; the status says how many
    // items were made.
    std::shared_ptr<Progress> progress() const { return progress_; }
    bool isRunning() const { return running_; }

signals:
    void finished(const FlatFileImport::Result& result);

private:
    struct Batch;
    void readOnWorker();
    void receiveBatch(const std::shared_ptr<Batch>& batch);
    void scheduleApplying();
    // One slice: items made from the batches received, for about
    // sliceMilliseconds, then one save.
    void applySlice();
    // The worker may read another batch; `batch` is freed there.
    void releaseBatch(std::shared_ptr<Batch> batch);
    void finishReading(qint64 fractionThousandths);
    void end(Outcome outcome, const Error& error = {});
    void conclude(Outcome outcome, const Error& failure);
    void stopWorker();

    LibraryServices* document_;
    std::unique_ptr<DelimitedTextReader> reader_;
    FlatFileRecordConverter::Settings settings_;
    std::unique_ptr<FlatFileImportMapping> mapping_;
    std::unique_ptr<FlatFileRecordConverter> converter_;
    std::unique_ptr<LongUnitOfWork> unit_;
    std::shared_ptr<Progress> progress_;
    int batchSize_ = defaultBatchSize;

    std::thread worker_;
    std::mutex mutex_;
    std::condition_variable space_;
    int batchesInFlight_ = 0;
    std::vector<std::shared_ptr<Batch>> spent_;
    std::atomic<bool> stop_ = false;

    // Batches received and not yet applied whole; the first is applied
    // from its item `applied_` on.
    std::deque<std::shared_ptr<Batch>> received_;
    qsizetype applied_ = 0;
    // The next slice, after the window's own events and timers.
    QTimer applying_;
    // Sized by what the saves cost per item made; a guess on the safe
    // side before the first.
    SliceBudget slice_{sliceMilliseconds};
    // The items of the last slice that ended for want of time.
    qsizetype fullSliceItems_ = 0;

    bool running_ = false;
    bool asking_ = false;
    QStringList uuids_;
    QList<ManagedObjectID> madeIDs_;
    ImportProblems problems_;
};

Q_DECLARE_METATYPE(FlatFileImport::Result)
