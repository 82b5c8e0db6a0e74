#include "QUReadOnlySharedLibraryWriter.h"

#include "AddressBook.h"
#include "LibraryServices.h"
#include "LocalizedStrings.h"
#include "ManagedObjectContext.h"
#include "ParallelBzip2.h"
#include "PersistentStore.h"
#include "PersistentStoreCoordinator.h"
#include "Progress.h"
#include "PropertyList.h"
#include "PropertyListXmlStream.h"
#include "PublishedShelves.h"
#include "QUAbstractAmazonAttributesHolderManagedObject.h"
#include "QULibraryManagedObjectContext.h"
#include "QUMedia.h"
#include "QUShelf.h"
#include "SiteFileTree.h"
#include "SiteFolderWriter.h"
#include "UserDefaults.h"

#include <QDateTime>
#include <QFileInfo>
#include <QMap>

#include <QThread>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// How many items are read with one query (and, from a read context, let
// go of together).
constexpr qsizetype DumpBatchSize = 512;

const qint64 SharedLibraryReferenceDateSeconds = 978307200;  // 2001-01-01 00:00:00 UTC

// A failure to serialise what we built ourselves is our fault.
[[noreturn]] void throwSerializationError(const Error& error)
{
    throw std::logic_error(
        ("PROGRAM ERROR: -_fileWrappedPropertyList -- the property list writer says " + error.toString())
            .toStdString());
}

constexpr int ItemDepth = 3;  // plist > dict > media > kind's array
// Without indentation: fewer bytes to compress, and readers (ours,
// python's plistlib) take the same values.
constexpr auto Compact = PropertyListXmlStream::Layout::Compact;

// A batch of items as the dump writes them: each kind's items, the kinds
// in the order the batch first holds them.
struct SerializedBatch {
    std::vector<std::pair<QString, QByteArray>> kinds;
};

// Reads `batch` from `context`, on its thread, and writes its published
// items; a read context lets go of them once written (`releaseBatches`).
// Nullopt with the error when they cannot be read.
std::optional<SerializedBatch> serializedBatch(const QList<ManagedObjectID>& batch, ManagedObjectContext& context,
                                               bool releaseBatches, Error* error)
{
    if (!PublishedShelves::prefetchItemsAndCovers(context, batch, error))
        return std::nullopt;
    SerializedBatch made;
    for (const ManagedObjectID& id : batch) {
        const auto* item = dynamic_cast<const QUMedia*>(context.objectRegisteredForID(id));
        // Deleted since, or made private since: not published.
        if (!PublishedShelves::isPublishedItem(item))
            continue;
        const QString type = item->valueForKey(QStringLiteral("type")).toString();
        auto kind = std::find_if(made.kinds.begin(), made.kinds.end(),
                                 [&type](const auto& each) { return each.first == type; });
        if (kind == made.kinds.end())
            kind = made.kinds.emplace(made.kinds.end(), type, QByteArray());
        Error failure;
        if (!PropertyListXmlStream::appendValue(kind->second, item->attributeDictionaryForPublishing(), ItemDepth,
                                                &failure, Compact))
            throwSerializationError(failure);
    }
    if (releaseBatches)
        context.reset();
    return made;
}

// The batches of a dump read from the store and serialised ahead of the
// writer, on a few threads of their own, each reading through a read
// context of its own; the writer takes them in order. Only a few batches
// wait at any time.
class DumpBatches {
public:
    DumpBatches(const QList<ManagedObjectID>& media, PersistentStoreCoordinator* coordinator, Progress* progress)
        : media_(media), coordinator_(coordinator), progress_(progress)
    {
        // Compressing takes about three times as long as reading and
        // writing the items: a third of the cores read.
        const int threads = std::clamp(QThread::idealThreadCount() / 3, 1, 4);
        ahead_ = 2 * threads;
        for (int i = 0; i < threads; ++i)
            workers_.emplace_back([this] { work(); });
    }
    ~DumpBatches()
    {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        room_.notify_all();
        for (std::thread& worker : workers_)
            worker.join();
    }
    DumpBatches(const DumpBatches&) = delete;
    DumpBatches& operator=(const DumpBatches&) = delete;

    // Batch `index` (each taken once, in order), once made; nullopt with
    // the error when its items could not be read. Rethrows what a
    // worker threw.
    std::optional<SerializedBatch> take(qsizetype index, Error* error)
    {
        Made made;
        {
            std::unique_lock lock(mutex_);
            made_.wait(lock, [this, index] { return done_.count(index) != 0; });
            made = std::move(done_[index]);
            done_.erase(index);
            taken_ = index + 1;
        }
        room_.notify_all();
        if (made.thrown)
            std::rethrow_exception(made.thrown);
        if (!made.batch && error)
            *error = made.error;
        return std::move(made.batch);
    }

private:
    struct Made {
        std::optional<SerializedBatch> batch;
        Error error;
        std::exception_ptr thrown;
    };

    void work()
    {
        ManagedObjectContext context(coordinator_, ManagedObjectContext::Connection::OwnReadConnection);
        for (;;) {
            qsizetype index = 0;
            {
                std::unique_lock lock(mutex_);
                room_.wait(lock, [this] { return stopping_ || next_ < taken_ + ahead_; });
                if (stopping_ || next_ * DumpBatchSize >= media_.size())
                    return;
                index = next_++;
            }
            Made made;
            try {
                // A cancelled dump stops at the writer's next batch: no
                // more is read meanwhile.
                if (progress_ && progress_->isCancelled())
                    made.error = SiteFolderWriter::cancelledError();
                else
                    made.batch = serializedBatch(media_.mid(index * DumpBatchSize, DumpBatchSize), context, true,
                                                 &made.error);
            } catch (...) {
                made.thrown = std::current_exception();
            }
            {
                const std::lock_guard lock(mutex_);
                done_[index] = std::move(made);
            }
            made_.notify_all();
        }
    }

    const QList<ManagedObjectID>& media_;
    PersistentStoreCoordinator* coordinator_;
    Progress* progress_;
    qsizetype ahead_ = 2;
    std::mutex mutex_;
    std::condition_variable made_;
    std::condition_variable room_;
    std::map<qsizetype, Made> done_;
    qsizetype next_ = 0;
    qsizetype taken_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

QByteArray compressedSharedLibraryFile(const QVariantMap& root)
{
    Error error;
    const std::optional<QByteArray> xml = PropertyList::writeXml(root, &error);
    if (!xml)
        throwSerializationError(error);
    return ParallelBzip2::compressed(*xml);
}

}  // namespace

QUReadOnlySharedLibraryWriter::QUReadOnlySharedLibraryWriter(LibraryServices* document) : document_(document) { }

QUReadOnlySharedLibraryWriter::Contents QUReadOnlySharedLibraryWriter::contentsOfShelves(
    const QList<QUShelf*>& shelves)
{
    ManagedObjectContext* context = nullptr;
    for (const QUShelf* shelf : shelves) {
        if (shelf && !shelf->isDeleted() && shelf->managedObjectContext()) {
            context = shelf->managedObjectContext();
            break;
        }
    }
    if (!context)
        return {};
    // Items not loaded yet are read a batch a query and turned back into
    // faults: taking the shelves' contents does not load the whole library
    // into the main context.
    std::optional<PublishedShelves::Published> published =
        PublishedShelves::read(PublishedShelves::take(shelves), *context, false);
    return published ? std::move(published->contents) : Contents();
}

std::optional<QByteArray> QUReadOnlySharedLibraryWriter::dump(const Contents& contents, ManagedObjectContext* context,
                                                              PersistentStoreCoordinator* coordinator,
                                                              Progress* progress, Error* error)
{
    const auto fail = [error](const Error& failure) -> std::optional<QByteArray> {
        if (error)
            *error = failure;
        return std::nullopt;
    };
    if (progress)
        progress->setTotalUnitCount(contents.media.size() + 1);
    // The file is written while the items are read and compressed while
    // it is written: the beginning, then every kind's array of items in
    // a channel of its own (the kinds come in any order; the file lists
    // them by name), then the shelves and the end.
    constexpr int HeadChannel = 0;
    constexpr int TailChannel = 1;
    ParallelBzip2::Compressor compressor;
    QMap<QString, int> channelOfType;
    std::map<int, QByteArray> written;  // per channel, not yet handed on
    const auto handOn = [&compressor, &written](int channel, qsizetype atLeast) {
        QByteArray& bytes = written[channel];
        if (bytes.size() >= atLeast) {
            compressor.write(channel, bytes);
            bytes.clear();
        }
    };
    constexpr qsizetype HandOnSize = 64 * 1024;

    QByteArray& head = written[HeadChannel];
    head = PropertyListXmlStream::header();
    PropertyListXmlStream::appendOpen(head, "dict", 0, Compact);
    PropertyListXmlStream::appendKey(head, QUSharedLibraryMediaKey, 1, Compact);
    handOn(HeadChannel, 0);

    // From the store, the batches are read and serialised ahead on
    // threads of their own while this one hands them on in order.
    std::optional<DumpBatches> ahead;
    if (coordinator)
        ahead.emplace(contents.media, coordinator, progress);
    for (qsizetype start = 0, index = 0; start < contents.media.size(); start += DumpBatchSize, ++index) {
        if (progress && progress->isCancelled())
            return fail(SiteFolderWriter::cancelledError());
        Error readFailure;
        const std::optional<SerializedBatch> made =
            ahead ? ahead->take(index, &readFailure)
                  : serializedBatch(contents.media.mid(start, DumpBatchSize), *context, false, &readFailure);
        if (!made)
            return fail(readFailure);
        for (const auto& [type, bytes] : made->kinds) {
            auto found = channelOfType.find(type);
            if (found == channelOfType.end()) {
                found = channelOfType.insert(type, TailChannel + 1 + int(channelOfType.size()));
                QByteArray& opening = written[found.value()];
                PropertyListXmlStream::appendKey(opening, type, 2, Compact);
                PropertyListXmlStream::appendOpen(opening, "array", 2, Compact);
            }
            written[found.value()].append(bytes);
            handOn(found.value(), HandOnSize);
        }
        if (progress)
            progress->addCompletedUnitCount(std::min(DumpBatchSize, contents.media.size() - start));
    }
    if (progress && progress->isCancelled())
        return fail(SiteFolderWriter::cancelledError());

    std::vector<int> order{HeadChannel};
    QByteArray& media = written[HeadChannel];
    if (channelOfType.isEmpty())
        PropertyListXmlStream::appendValue(media, QVariantMap(), 1, nullptr, Compact);
    else
        PropertyListXmlStream::appendOpen(media, "dict", 1, Compact);
    handOn(HeadChannel, 0);
    for (auto it = channelOfType.cbegin(); it != channelOfType.cend(); ++it) {
        PropertyListXmlStream::appendClose(written[it.value()], "array", 2, Compact);
        handOn(it.value(), 0);
        order.push_back(it.value());
    }
    QByteArray& tail = written[TailChannel];
    if (!channelOfType.isEmpty())
        PropertyListXmlStream::appendClose(tail, "dict", 1, Compact);
    PropertyListXmlStream::appendKey(tail, QUSharedLibraryShelvesKey, 1, Compact);
    Error failure;
    if (!PropertyListXmlStream::appendValue(tail, contents.shelves, 1, &failure, Compact))
        throwSerializationError(failure);
    PropertyListXmlStream::appendClose(tail, "dict", 0, Compact);
    tail.append(PropertyListXmlStream::footer());
    handOn(TailChannel, 0);
    order.push_back(TailChannel);
    QByteArray data = compressor.finish(order);
    if (progress)
        progress->addCompletedUnitCount(1);
    return data;
}

std::optional<QByteArray> QUReadOnlySharedLibraryWriter::dumpData(const Contents& contents,
                                                                  ManagedObjectContext& context, Progress* progress,
                                                                  Error* error)
{
    return dump(contents, &context, nullptr, progress, error);
}

std::optional<QByteArray> QUReadOnlySharedLibraryWriter::dumpDataFromStore(const Contents& contents,
                                                                           PersistentStoreCoordinator* coordinator,
                                                                           Progress* progress, Error* error)
{
    return dump(contents, nullptr, coordinator, progress, error);
}

std::optional<QByteArray> QUReadOnlySharedLibraryWriter::dumpDataFromStore(
    const QList<PublishedShelves::Shelf>& shelves, PersistentStoreCoordinator* coordinator, Progress* progress,
    Error* error)
{
    std::optional<PublishedShelves::Published> published;
    {
        ManagedObjectContext context(coordinator, ManagedObjectContext::Connection::OwnReadConnection);
        published = PublishedShelves::read(shelves, context, true, progress, error);
    }
    if (!published)
        return std::nullopt;
    return dump(published->contents, nullptr, coordinator, progress, error);
}

std::optional<QByteArray> QUReadOnlySharedLibraryWriter::fileWrapperForReadOnlySharedLibraryWithShelves(
    const QList<QUShelf*>& shelves, Progress* progress, Error* error) const
{
    QULibraryManagedObjectContext* context = document_ ? document_->libraryManagedObjectContext() : nullptr;
    if (!context) {
        if (error)
            *error = Error::make(SiteFolderWriter::ErrorDomain, SiteFolderWriter::WriteErrorCode,
                                 QULocalizedString("No library is open."));
        return std::nullopt;
    }
    return dumpData(contentsOfShelves(shelves), *context, progress, error);
}

double QUReadOnlySharedLibraryWriter::newestModificationTimeInterval(const QStringList& paths)
{
    double newest = DistantPastTimeIntervalSinceReferenceDate;
    for (const QString& path : paths) {
        const QFileInfo info(path);
        if (!info.exists())
            continue;
        const QDateTime modified = info.lastModified();
        if (!modified.isValid())
            continue;
        const double interval =
            double(modified.toMSecsSinceEpoch()) / 1000.0 - double(SharedLibraryReferenceDateSeconds);
        newest = std::max(newest, interval);
    }
    return newest;
}

QVariantMap QUReadOnlySharedLibraryWriter::controlFileDictionary() const
{
    QULibraryManagedObjectContext* context = document_ ? document_->libraryManagedObjectContext() : nullptr;
    QVariantMap record{
        {QUReadOnlySharedLibraryUUIDStringKey, context ? context->uuidString() : QString()},
        {QUReadOnlySharedLibraryFileFormatVersionKey, double(QUReadOnlySharedLibraryFileFormatVersion)},
        {QUReadOnlySharedLibraryEarliestCompatibleFileFormatVersionKey,
         double(QUReadOnlySharedLibraryEarliestCompatibleFileFormatVersion)},
    };
    QStringList storeFiles;
    if (PersistentStoreCoordinator* coordinator = context ? context->persistentStoreCoordinator() : nullptr) {
        for (const PersistentStore* store : coordinator->persistentStores()) {
            if (!store || store->path().isEmpty())
                continue;
            // With a write-ahead log the main file changes only when the
            // log is copied back into it.
            storeFiles << store->path() << store->path() + QStringLiteral("-wal");
        }
    }
    record.insert(QUReadOnlySharedLibraryLastModificationTimeIntervalSinceReferenceDateKey,
                  newestModificationTimeInterval(storeFiles));

    AddressBook* book = document_ ? document_->addressBook() : nullptr;
    const std::optional<Person> me = book ? book->me() : std::nullopt;
    if (!me)
        return record;
    const QString libraryURL = me->urlWithLabel(QUAddressBookQuindleLibraryURLIdentifier);
    if (!libraryURL.isEmpty())
        record.insert(QUAddressBookQuindleLibraryURLIdentifier, libraryURL);
    const QVariant storedLevel = UserDefaults::standard().value(LibraryShouldPublishUserInformationIntegerLevelPreference);
    const qint64 level = storedLevel.isValid() ? storedLevel.toLongLong() : LibraryShouldPublishUserInformationDefaultLevel;
    const auto put = [&record](const QString& key, const QString& value) {
        if (!value.isEmpty())
            record.insert(key, value);
    };
    if (level > 0) {
        put(QUReadOnlySharedLibraryFirstNameKey, me->firstName);
        put(QUReadOnlySharedLibraryLastNameKey, me->lastName);
        put(QUReadOnlySharedLibraryNicknameKey, me->nickname);
    }
    if (level > 1) {
        if (const PostalAddress* address = me->primaryAddress()) {
            put(QUReadOnlySharedLibraryCityKey, address->city);
            put(QUReadOnlySharedLibraryStateKey, address->state);
            put(QUReadOnlySharedLibraryCountryCodeKey, address->countryCode);
        }
    }
    return record;
}

QByteArray QUReadOnlySharedLibraryWriter::fileWrapperForReadOnlySharedLibraryControlFile() const
{
    return compressedSharedLibraryFile(controlFileDictionary());
}

bool QUReadOnlySharedLibraryWriter::addFilesToSiteFileTree(SiteFileTree& tree, const QList<QUShelf*>& shelves,
                                                           Progress* progress, Error* error) const
{
    const std::optional<QByteArray> dumpFile = fileWrapperForReadOnlySharedLibraryWithShelves(shelves, progress, error);
    if (!dumpFile)
        return false;
    tree.addFile(readOnlySharedLibraryControlFileFilename(), fileWrapperForReadOnlySharedLibraryControlFile());
    tree.addFile(readOnlySharedLibraryFilename(), *dumpFile);
    return true;
}
