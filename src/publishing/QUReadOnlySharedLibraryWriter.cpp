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

#include <algorithm>
#include <map>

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

std::optional<QByteArray> QUReadOnlySharedLibraryWriter::dump(const Contents& contents, ManagedObjectContext& context,
                                                              bool releaseBatches, Progress* progress, Error* error)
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
    constexpr int ItemDepth = 3;  // plist > dict > media > kind's array
    // Without indentation: fewer bytes to compress, and readers
    // (ours, python's plistlib) take the same values.
    constexpr auto Compact = PropertyListXmlStream::Layout::Compact;

    QByteArray& head = written[HeadChannel];
    head = PropertyListXmlStream::header();
    PropertyListXmlStream::appendOpen(head, "dict", 0, Compact);
    PropertyListXmlStream::appendKey(head, QUSharedLibraryMediaKey, 1, Compact);
    handOn(HeadChannel, 0);

    for (qsizetype start = 0; start < contents.media.size(); start += DumpBatchSize) {
        if (progress && progress->isCancelled())
            return fail(SiteFolderWriter::cancelledError());
        const QList<ManagedObjectID> batch = contents.media.mid(start, DumpBatchSize);
        Error readFailure;
        if (!context.prefetchObjectsWithIDs(batch, &readFailure))
            return fail(readFailure);
        // The batch's covers with one query too.
        QList<ManagedObjectID> covers;
        for (const ManagedObjectID& id : batch) {
            const ManagedObject* item = context.objectRegisteredForID(id);
            if (item && !item->isFault() && item->entity()->relationshipNamed(
                    QUAbstractAmazonAttributesHolderCoverImageRelationshipKey)) {
                if (const ManagedObject* cover = item->toOne(QUAbstractAmazonAttributesHolderCoverImageRelationshipKey))
                    covers.append(cover->objectID());
            }
        }
        if (!covers.isEmpty() && !context.prefetchObjectsWithIDs(covers, &readFailure))
            return fail(readFailure);
        for (const ManagedObjectID& id : batch) {
            const auto* item = dynamic_cast<const QUMedia*>(context.objectRegisteredForID(id));
            // Deleted since, or made private since: not published.
            if (!PublishedShelves::isPublishedItem(item))
                continue;
            const QString type = item->valueForKey(QStringLiteral("type")).toString();
            auto found = channelOfType.find(type);
            if (found == channelOfType.end()) {
                found = channelOfType.insert(type, TailChannel + 1 + int(channelOfType.size()));
                QByteArray& opening = written[found.value()];
                PropertyListXmlStream::appendKey(opening, type, 2, Compact);
                PropertyListXmlStream::appendOpen(opening, "array", 2, Compact);
            }
            QByteArray& bytes = written[found.value()];
            Error failure;
            if (!PropertyListXmlStream::appendValue(bytes, item->attributeDictionaryForPublishing(), ItemDepth,
                                                    &failure, Compact))
                throwSerializationError(failure);
            handOn(found.value(), HandOnSize);
        }
        if (releaseBatches)
            context.reset();
        if (progress)
            progress->addCompletedUnitCount(batch.size());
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
    return dump(contents, context, false, progress, error);
}

std::optional<QByteArray> QUReadOnlySharedLibraryWriter::dumpDataFromStore(const Contents& contents,
                                                                           PersistentStoreCoordinator* coordinator,
                                                                           Progress* progress, Error* error)
{
    ManagedObjectContext context(coordinator, ManagedObjectContext::Connection::OwnReadConnection);
    return dump(contents, context, true, progress, error);
}

std::optional<QByteArray> QUReadOnlySharedLibraryWriter::dumpDataFromStore(
    const QList<PublishedShelves::Shelf>& shelves, PersistentStoreCoordinator* coordinator, Progress* progress,
    Error* error)
{
    ManagedObjectContext context(coordinator, ManagedObjectContext::Connection::OwnReadConnection);
    const std::optional<PublishedShelves::Published> published =
        PublishedShelves::read(shelves, context, true, progress, error);
    if (!published)
        return std::nullopt;
    return dump(published->contents, context, true, progress, error);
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
