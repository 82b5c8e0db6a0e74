// The per-item metadata files of a library of 10,000 items: how long a full
// rewrite of every file takes, and how many files a save of a change to one
// item writes (counted by the kernel's file events in the folder, not by the
// writer itself). QL_BENCH_METADATA_RUNS sets how many rewrites are timed
// (3 by default); the median is reported.

#include "BenchLibrary.h"
#include "ItemMetadataFiles.h"
#include "LibraryModel.h"
#include "LibraryServices.h"
#include "QULibraryManagedObjectContext.h"
#include "QUMedia.h"
#include "QUPersistentStoreCoordinator.h"
#include "UndoManager.h"
#include "UserInterface.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <vector>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

using benchlibrary::BenchDocument;
using benchlibrary::median;

// The metric is called rewrite_10k_s whichever count is used here, so figures compare only between
// runs with equal counts.
const int kItems = benchlibrary::sized(10000, 500);

// The names of files that appeared complete in a folder: closed after
// writing, or moved into it.
class FolderWrites {
public:
    // Events are collected from construction on, so anything written to the folder earlier is not
    // counted. The descriptor is non-blocking because drain() reads until the queue is empty and
    // must not wait there for another event. The folder has to exist by now, since inotify watches
    // an existing path.
    explicit FolderWrites(const QString& folder)
    {
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ >= 0)
            inotify_add_watch(fd_, QFile::encodeName(folder).constData(), IN_CLOSE_WRITE | IN_MOVED_TO);
    }
    // Closing the inotify descriptor also removes its watch.
    ~FolderWrites()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool isValid() const { return fd_ >= 0; }

    // Final names only: a temporary file is never a metadata file.
    QSet<QString> drain()
    {
        // A set, so a file written several times, or both written and moved, counts once.
        QSet<QString> names;
        // The events are read in place through a cast pointer, so the buffer needs the alignment
        // of inotify_event. The kernel puts only whole events into it, so none is split between
        // two reads.
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            // With nothing queued, the non-blocking read returns -1 and the loop ends.
            const ssize_t length = ::read(fd_, buffer, sizeof buffer);
            if (length <= 0)
                break;
            for (char* p = buffer; p < buffer + length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(p);
                // A length of 0 means that the event carries no file name.
                if (event->len > 0) {
                    const QString name = QFile::decodeName(event->name);
                    if (ItemMetadataFiles::isMetadataFilePath(name))
                        names.insert(name);
                }
                // Events vary in size: len counts the name with its terminating and padding zero
                // bytes, so the next event starts that far behind the fixed header.
                p += sizeof(inotify_event) + event->len;
            }
        }
        return names;
    }

private:
    int fd_ = -1;
};

// Builds and saves a library, times full rewrites of its metadata files, then changes one title
// and counts the files that this save writes. Any step that fails ends the run with status 1,
// without the metrics that would follow.
int run()
{
    QTemporaryDir home;
    if (!home.isValid()) {
        std::fprintf(stderr, "metadata_bench: no temporary folder\n");
        return 1;
    }
    const QString folder = home.filePath(QStringLiteral("Metadata/Quindle Library 2"));

    const auto model = LibraryModel::build(LibraryModel::CurrentVersionIdentifier, LibraryModel::entityClasses());
    QUPersistentStoreCoordinator coordinator(model);
    Error error;
    if (!coordinator.addPersistentStore(PersistentStore::Type::Sqlite, home.filePath(QStringLiteral("Library.db")), {},
                                        &error)) {
        std::fprintf(stderr, "metadata_bench: %s\n", qPrintable(error.toString()));
        return 1;
    }
    // The document and the context point at each other: the context takes the document when
    // constructed, and the document gets the context afterwards.
    BenchDocument document;
    QULibraryManagedObjectContext context(&document, &coordinator);
    document.context = &context;

    const QStringList types = QUMedia::quindleLibraryNativeMediaTypes();
    QList<const QUMedia*> media;
    media.reserve(kItems);
    // Values follow from the index, so each run builds the same library. Types are taken in turn,
    // the second author repeats after 97 items, and item 42 gets the asin B000000042.
    for (int i = 0; i < kItems; ++i) {
        auto* medium = dynamic_cast<QUMedia*>(context.insertNewObject(QUMediumEntityName));
        medium->setValuesForKeys({
            {QStringLiteral("type"), types[i % types.size()]},
            {QStringLiteral("title"), QStringLiteral("Item number %1 of the benchmark library").arg(i)},
            {QStringLiteral("creatorsCompositeString"), QStringLiteral("First Author\nSecond Author %1").arg(i % 97)},
            {QStringLiteral("asin"), QStringLiteral("B%1").arg(i, 9, 10, QLatin1Char('0'))},
        });
        media.append(medium);
    }
    // The items are saved before the metadata files are connected to the context's signals, so
    // these insertions do not reach files as changes.
    if (!context.processPendingChangesAndSave()) {
        std::fprintf(stderr, "metadata_bench: the library could not be saved\n");
        return 1;
    }

    ItemMetadataFiles files(folder);
    // An unset or non-numeric variable reads as 0 and, like a negative value, leads to the
    // default.
    const int asked = qEnvironmentVariableIntValue("QL_BENCH_METADATA_RUNS");
    const int runs = asked > 0 ? asked : 3;
    std::vector<double> seconds;
    // Each run rewrites the same items into the same folder; only rewriteAll lies within the timed
    // span.
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer clock;
        clock.start();
        if (!files.rewriteAll(media, &error)) {
            std::fprintf(stderr, "metadata_bench: %s\n", qPrintable(error.toString()));
            return 1;
        }
        seconds.push_back(double(clock.nsecsElapsed()) / 1e9);
    }
    std::printf("metric metadata.rewrite_10k_s %.3f s\n", median(seconds));

    // A save of one changed item, through the context's save announcement.
    FolderWrites writes(folder);
    // Created after the timed rewrites, so that their file events are not mixed with those of the
    // single save.
    if (!writes.isValid()) {
        std::fprintf(stderr, "metadata_bench: no file events\n");
        return 1;
    }
    // Changes are noted as they happen and written out at the save. Everything runs in one thread,
    // so both lambdas are called directly while the context emits, and they have returned before
    // processPendingChangesAndSave does.
    QObject::connect(&context, &ManagedObjectContext::objectsDidChange, &context,
                     [&files](const ObjectChanges& changes) { files.noteChanges(changes); });
    QObject::connect(&context, &ManagedObjectContext::didSave, &context,
                     [&files](const ObjectChanges& changes) { files.update(changes, {}); });
    // The list holds const pointers, as handed to rewriteAll. The object itself was created
    // non-const above, so casting the const away to edit it is valid.
    auto* changed = const_cast<QUMedia*>(media[kItems / 2]);
    changed->setValueForKey(QStringLiteral("A new title"), QStringLiteral("title"));
    if (!context.processPendingChangesAndSave()) {
        std::fprintf(stderr, "metadata_bench: the change could not be saved\n");
        return 1;
    }
    // Drained straight after the save; the figure is the number of distinct metadata file names.
    std::printf("metric metadata.one_item_save_files %lld files\n", static_cast<long long>(writes.drain().size()));
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // The application object is created inside the try block, so an exception from its setup also
    // ends in a message and status 1.
    try {
        QCoreApplication application(argc, argv);
        return run();
    } catch (const std::exception& exception) {
        std::fprintf(stderr, "metadata_bench: %s\n", exception.what());
        return 1;
    } catch (...) {
        std::fprintf(stderr, "metadata_bench: unknown failure\n");
        return 1;
    }
}
