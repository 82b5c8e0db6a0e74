#pragma once

#include "Error.h"
#include "Library15Reader.h"

#include <QHash>
#include <QObject>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

class AttributeDescription;
class EntityDescription;
class LibraryServices;
class LongUnitOfWork;
class ManagedObject;
class Progress;
class QUAbstractManagedObject;

// Brings an older version's library folder into a brand-new library, once:
// the items with their attributes, notes, description, cover and the
// catalogue's recommendations, the user's shelves with their members, and
// the borrowers with their loans.
//
// A worker reads and parses the file and reads the covers; the main thread
// makes the objects a batch at a time, each batch one short slice and one
// save, all inside one long unit of work. A marker in the library's
// metadata, written before the first batch and removed by the commit, says
// the import is still to be done: an import killed half way leaves the
// library as it was and runs again at the next launch.
//
// A damaged file (it does not parse even after the repair, or fewer items
// load than it lists) is copied to the desktop and the user chooses: Quit
// (nothing of the import is kept and the application quits) or go on with
// what could be read.
class QULibraryV1Importer : public QObject {
    Q_OBJECT
public:
    static constexpr int defaultBatchSize = 200;
    static const QString PendingImportMetadataKey;
    static const QString SupportMailAddress;

    // Cancelled: the user pressed Cancel; nothing of the import is kept and
    // it runs again at the next launch.
    enum class Outcome { Imported, NothingToImport, Quit, Failed, Cancelled };
    struct Result {
        Outcome outcome = Outcome::Failed;
        int loadedCount = 0;
        int expectedCount = 0;
        // Why the file was taken as damaged; empty when it was not.
        QString failure;
        Error error;
        // Where the damaged file was copied to; empty when it was not.
        QString corruptCopyPath;
    };

    // The older version's folder ("Quindle Library" in the user's data
    // folder) and its XML file, existing or not; links resolved.
    static QString oldFolderPath();
    static QString xmlFilePath();
    // Whether a library should get the older version's items now: it is
    // brand-new, or an earlier import of it did not finish. True only while
    // the older file exists.
    // The metadata a new library starts with: the import marked as to be
    // done when there is an older library, so that a launch ended before
    // the import began still imports at the next one.
    static QVariantMap newLibraryMetadata(const QString& xmlFile = xmlFilePath());
    static bool shouldImport(LibraryServices* document, bool brandNewLibrary, const QString& xmlFile = xmlFilePath());

    explicit QULibraryV1Importer(LibraryServices* document, QObject* parent = nullptr);
    ~QULibraryV1Importer() override;

    // For tests: another file and another desktop.
    void setXmlFilePath(const QString& path) { xmlFilePath_ = path; }
    void setDesktopPath(const QString& path) { desktopPath_ = path; }
    void setBatchSize(int size) { batchSize_ = qMax(1, size); }

    // Starts the import; finished() comes later. False, with nothing
    // started, when there is no file (outcome NothingToImport is then not
    // signalled) or the library cannot begin (`error` says why).
    bool start(Error* error = nullptr);
    bool isRunning() const { return running_; }
    // Units are the file's items; the status says how many were made.
    // Cancelling it ends the import with nothing kept.
    std::shared_ptr<Progress> progress() const { return progress_; }

    // The value an item attribute of `type` gets from a text of the file:
    // numbers and flags from the number the text begins with (0 without
    // one), dates as day-month-year or as ISO dates, strings as they are.
    // An invalid QVariant for kinds the file cannot hold.
    static QVariant convertedValue(const AttributeDescription& attribute, const QString& text);
    // "2-4": minimum 2, maximum 4; "3": 3 and 3; false without a number.
    static bool playersRange(const QString& text, int* minimum, int* maximum);

signals:
    void finished(const QULibraryV1Importer::Result& result);

private:
    struct Batch;
    void readOnWorker(QString path);
    bool hand(std::shared_ptr<Batch> batch);
    void applyBatch(const std::shared_ptr<Batch>& batch);
    void finishLoading(const std::shared_ptr<Batch>& last);
    QUAbstractManagedObject* makeObject(const Library15Reader::Record& record, const QByteArray& cover,
                                        QUAbstractManagedObject* parent, int order);
    void setAttributes(QUAbstractManagedObject* object, const Library15Reader::Record& record, bool isItem);
    void setDescription(QUAbstractManagedObject* item, const QString& rtf);
    ManagedObject* cacheEntryOf(QUAbstractManagedObject* item);
    void makeShelvesAndLoans(const Library15Reader::Library& library);
    QString copyToDesktop() const;
    void end(Outcome outcome, const QString& failure = {}, const Error& error = {});
    // What follows the commit or the rollback.
    void conclude(Outcome outcome, Result result);
    void stopWorker();

    LibraryServices* document_;
    QString xmlFilePath_;
    QString desktopPath_;
    int batchSize_ = defaultBatchSize;
    std::shared_ptr<Progress> progress_;
    std::unique_ptr<LongUnitOfWork> unit_;

    int fileVersion_ = 0;
    int loadedCount_ = 0;
    int expectedCount_ = 0;
    QHash<QString, ManagedObject*> uuidStringsToObjects_;
    QHash<QString, ManagedObject*> asinsAndCountryCodesToCacheEntries_;
    // Catalogue refreshes asked for by the file, queued once the import is
    // kept: UUID and the method's number.
    QList<QPair<QString, int>> refreshes_;

    std::thread worker_;
    std::mutex mutex_;
    std::condition_variable space_;
    int batchesInFlight_ = 0;
    std::atomic<bool> stop_ = false;
    bool running_ = false;
};

Q_DECLARE_METATYPE(QULibraryV1Importer::Result)
