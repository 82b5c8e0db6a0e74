#include "QUiTunesTrackParser.h"

#include "AttributeDescription.h"
#include "EntityDescription.h"
#include "FetchRequest.h"
#include "ImportExportLogging.h"
#include "LibraryServices.h"
#include "LocalizedStrings.h"
#include "ManagedObject.h"
#include "ManagedObjectModel.h"
#include "ObjectChanges.h"
#include "PersistentStoreCoordinator.h"
#include "Progress.h"
#include "QUAmazonItemDictionaryKeys.h"
#include "QUFilesystemEventStreamHolder.h"
#include "QULibraryManagedObjectContext.h"
#include "QUMedia.h"
#include "QURootShelfManagedObject.h"
#include "QUShelf.h"
#include "QUiTunesAbstractCollectionMedia.h"
#include "QUiTunesShelf.h"
#include "QUiTunesShelvesHeaderShelf.h"
#include "QUiTunesTrack.h"
#include "UserDefaults.h"
#include "VariantValues.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTimer>

#include <cmath>
#include <cstring>

const QString QUiTunesTrackParser::SubscribeToiTunesPreferenceName = QStringLiteral("QUSubscribeToiTunes");
const QString QUiTunesTrackParser::LibraryLocationPreferenceName = QUiTunesLibraryLocationPreferenceName;
const QString QUiTunesTrackParser::LibraryPersistentIDMetadataKey = QStringLiteral("QUiTunesLibraryPersistentIDString");
const QString QUiTunesTrackParser::FileModificationTimeIntervalMetadataKey =
    QStringLiteral("QUiTunesLibraryFileModificationTimeInterval");

namespace {

// Seconds from the Unix epoch to 1 January 2001, the stamps' origin.
constexpr qint64 ReferenceDateOffsetSeconds = 978307200;
// What a unit of a mirror's work is taken to cost to save before a save
// of it has been measured.
constexpr double FirstSaveMillisecondsPerUnit = 0.5;
// Marks the artist part of a compilation's key: no artist is called this.
const QString CompilationArtistMarker = QStringLiteral("=%C0MP1l@710N%=");

double stampOf(const QDateTime& modified)
{
    return double(modified.toMSecsSinceEpoch()) / 1000.0 - double(ReferenceDateOffsetSeconds);
}

bool isTrue(const QVariant& value)
{
    return !VariantValues::isNil(value) && value.toBool();
}

QString fileIfPresent(const QString& folder, const QString& name)
{
    if (folder.isEmpty())
        return {};
    const QFileInfo folderInfo(folder);
    if (!folderInfo.isDir())
        return {};
    const QFileInfo file(QDir(folderInfo.canonicalFilePath()).filePath(name));
    return file.exists() && !file.isDir() ? file.canonicalFilePath() : QString();
}

// Keys that decide whether a track is mirrored and in which collection,
// besides those of its mirrored values.
const QStringList TrackDecidingKeys = {
    QStringLiteral("Persistent ID"), QStringLiteral("Kind"),        QStringLiteral("Podcast"),
    QStringLiteral("Album"),         QStringLiteral("Name"),        QStringLiteral("Album Artist"),
    QStringLiteral("Artist"),        QStringLiteral("Compilation"), QStringLiteral("TV Show"),
    QStringLiteral("Movie"),         QStringLiteral("Location"),    QStringLiteral("Genre"),
};

quint64 mixed(quint64 digest, quint64 value)
{
    // The finishing steps of splitmix64: every bit of `value` reaches every
    // bit of the answer.
    quint64 z = digest ^ (value + 0x9e3779b97f4a7c15ULL + (digest << 6) + (digest >> 2));
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// Folds `value` into `digest`; false for a kind of value it cannot tell
// apart from others.
bool digestValue(const QVariant& value, quint64* digest)
{
    const int type = value.typeId();
    quint64 part = 0;
    switch (type) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        break;
    case QMetaType::QString:
        part = qHash(*static_cast<const QString*>(value.constData()));
        break;
    case QMetaType::QByteArray:
        part = qHash(*static_cast<const QByteArray*>(value.constData()));
        break;
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        part = quint64(value.toLongLong());
        break;
    case QMetaType::Double: {
        const double number = value.toDouble();
        std::memcpy(&part, &number, sizeof part);
        break;
    }
    case QMetaType::QDateTime: {
        const QDateTime date = value.toDateTime();
        part = date.isValid() ? quint64(date.toMSecsSinceEpoch()) : 0x5a5a5a5aULL;
        break;
    }
    case QMetaType::QVariantList: {
        const QVariantList& list = *static_cast<const QVariantList*>(value.constData());
        part = quint64(list.size());
        for (const QVariant& item : list) {
            if (!digestValue(item, &part))
                return false;
        }
        break;
    }
    case QMetaType::QVariantMap: {
        const QVariantMap& map = *static_cast<const QVariantMap*>(value.constData());
        part = quint64(map.size());
        for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
            part = mixed(part, qHash(it.key()));
            if (!digestValue(it.value(), &part))
                return false;
        }
        break;
    }
    default:
        return false;
    }
    *digest = mixed(mixed(*digest, quint64(type)), part);
    return true;
}

// The digest of `track`'s values under `keys`, never 0; 0 when one of them
// cannot be digested.
quint64 trackDigest(const QVariantMap& track, const QSet<QString>& keys)
{
    quint64 digest = 0;
    // The map's own order is the keys' order: the same values give the
    // same digest.
    for (auto it = track.constBegin(); it != track.constEnd(); ++it) {
        if (!keys.contains(it.key()))
            continue;
        digest = mixed(digest, qHash(it.key()));
        if (!digestValue(it.value(), &digest))
            return 0;
    }
    return digest == 0 ? 1 : digest;
}

bool isMirrored(const QVariantMap& track)
{
    return track.value(QStringLiteral("Kind")).toString() != QLatin1String("Playlist URL")
        && !isTrue(track.value(QStringLiteral("Podcast")));
}

bool sameTrackValue(const QVariant& stored, const QVariant& given)
{
    const bool storedNil = VariantValues::isNil(stored);
    const bool givenNil = VariantValues::isNil(given);
    if (storedNil || givenNil)
        return storedNil == givenNil;
    return stored == given;
}

}  // namespace

struct QUiTunesTrackParser::Pending {
    // Its tracks are the ones to apply: new, changed, or every one when
    // no digests were known.
    MusicLibraryReader::Contents contents;
    // The digest of each of them, 0 for none.
    QList<quint64> digests;
    // The persistent IDs of the tracks whose digests were as known.
    QStringList unchanged;
    quint64 knownVersion = 0;
    QString path;
    QDateTime modified;
};

void QUiTunesTrackParser::registerDefaults()
{
    UserDefaults::standard().registerDefaults({{SubscribeToiTunesPreferenceName, true}});
}

QString QUiTunesTrackParser::libraryFilePath()
{
    const QString chosen = UserDefaults::standard().stringForKey(LibraryLocationPreferenceName);
    if (!chosen.isEmpty())
        return fileIfPresent(chosen, QStringLiteral("iTunes Library.xml"));
    const QString music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
    QString found =
        fileIfPresent(QDir(music).filePath(QStringLiteral("iTunes")), QStringLiteral("iTunes Music Library.xml"));
    if (found.isEmpty())
        found = fileIfPresent(QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
                                  .filePath(QStringLiteral("rhythmbox")),
                              QStringLiteral("rhythmdb.xml"));
    return found;
}

QUiTunesTrackParser::QUiTunesTrackParser(LibraryServices* document, QObject* parent)
    : QObject(parent), document_(document)
{
    // A timer rather than a posted call: the window's own timers, its
    // animations and repaints, come round between two slices, not only
    // after every other one.
    nextSlice_.setSingleShot(true);
    nextSlice_.setInterval(0);
    connect(&nextSlice_, &QTimer::timeout, this, &QUiTunesTrackParser::applyNextSlice);
    registerDefaults();
    if (ManagedObjectContext* context = this->context()) {
        if (const EntityDescription* track =
                context->persistentStoreCoordinator()->managedObjectModel()->entityNamed(QUiTunesTrackEntityName)) {
            for (const AttributeDescription* attribute : track->attributes()) {
                const QString shadowed = attribute->userInfo().value(QUShadowsiTunesAttributeUserInfoKey).toString();
                if (!shadowed.isEmpty())
                    attributeForTrackKey_.insert(shadowed, attribute->name());
            }
        }
        for (auto it = attributeForTrackKey_.constBegin(); it != attributeForTrackKey_.constEnd(); ++it)
            digestedKeys_.insert(it.key());
        for (const QString& key : TrackDecidingKeys)
            digestedKeys_.insert(key);
        connect(context, &ManagedObjectContext::objectsDidChange, this, &QUiTunesTrackParser::forgetDeleted);
        loadRecords();
    }
    UserDefaults::standard().observe(SubscribeToiTunesPreferenceName, this, [this] {
        if (isOn()) {
            parseTracksFromScratch();
        } else {
            stop_ = true;
            deleteWholeMirror();
            startOrStopWatch();
        }
    });
}

QUiTunesTrackParser::~QUiTunesTrackParser()
{
    stop_ = true;
    if (worker_.joinable())
        worker_.join();
    endProgress();
    if (watch_)
        watch_->setTarget(nullptr);
}

bool QUiTunesTrackParser::isOn() const
{
    return UserDefaults::standard().boolForKey(SubscribeToiTunesPreferenceName);
}

QString QUiTunesTrackParser::currentFilePath() const
{
    if (!fixedFilePath_.isEmpty()) {
        const QFileInfo file(fixedFilePath_);
        return file.exists() && !file.isDir() && file.dir().exists() ? file.absoluteFilePath() : QString();
    }
    return libraryFilePath();
}

ManagedObjectContext* QUiTunesTrackParser::context() const
{
    QULibraryManagedObjectContext* context = document_ ? document_->libraryManagedObjectContext() : nullptr;
    if (!context || !context->persistentStoreCoordinator())
        return nullptr;
    // Libraries of a model without the mirror have nowhere to keep it.
    const ManagedObjectModel* model = context->persistentStoreCoordinator()->managedObjectModel();
    if (!model || !model->entityNamed(QUiTunesTrackEntityName))
        return nullptr;
    return context;
}

QUiTunesShelvesHeaderShelf* QUiTunesTrackParser::header()
{
    if (header_ && !header_->isDeleted())
        return header_;
    ManagedObjectContext* context = this->context();
    header_ = context ? QURootShelfManagedObject::loadOrMakeInManagedObjectContext<QUiTunesShelvesHeaderShelf>(context)
                      : nullptr;
    return header_;
}

void QUiTunesTrackParser::loadRecords()
{
    ManagedObjectContext* context = this->context();
    Error error;
    const QList<ManagedObject*> tracks = context->executeFetchRequest(FetchRequest(QUiTunesTrackEntityName), &error);
    if (error)
        qCWarning(lcImportExport) << "The mirrored tracks could not be read:" << error.toString();
    for (ManagedObject* track : tracks) {
        const QString id = track->primitiveValueForKey(QUiTunesTrackPersistentIDKey).toString();
        if (id.isEmpty() || persistentIDsToITunesTracks_.contains(id))
            context->deleteObject(track);
        else
            persistentIDsToITunesTracks_.insert(id, track);
    }
    const QList<ManagedObject*> collections =
        context->executeFetchRequest(FetchRequest(QUiTunesAbstractCollectionEntityName), &error);
    for (ManagedObject* object : collections) {
        auto* collection = dynamic_cast<QUiTunesAbstractCollectionMedia*>(object);
        const QString key = collection ? collection->iTunesAbstractCollectionKey() : QString();
        if (key.isEmpty() || albumKeysToITunesAbstractCollections_.contains(key))
            context->deleteObject(object);
        else
            albumKeysToITunesAbstractCollections_.insert(key, collection);
    }
    context->processPendingChanges();
}

void QUiTunesTrackParser::forgetDeleted(const ObjectChanges& changes)
{
    for (ManagedObject* object : changes.deleted) {
        if (object == header_)
            header_ = nullptr;
        if (object->entity()->name() == QUiTunesTrackEntityName) {
            const QString id = object->primitiveValueForKey(QUiTunesTrackPersistentIDKey).toString();
            if (persistentIDsToITunesTracks_.value(id) == object) {
                persistentIDsToITunesTracks_.remove(id);
                forgetDigest(id);
            }
            seen_.remove(object);
        } else if (auto* collection = dynamic_cast<QUiTunesAbstractCollectionMedia*>(object)) {
            const QString key = collection->iTunesAbstractCollectionKey();
            if (albumKeysToITunesAbstractCollections_.value(key) == collection)
                albumKeysToITunesAbstractCollections_.remove(key);
            changed_.remove(collection);
        }
    }
}

void QUiTunesTrackParser::parseTracks()
{
    startOrStopWatch();
    if (!isOn() || !context())
        return;
    if (isBusy()) {
        // Looked at again once the read under way has been applied.
        checkAgain_ = true;
        return;
    }
    const QString path = currentFilePath();
    if (path.isEmpty())
        return;
    const QDateTime modified = QFileInfo(path).lastModified().toUTC();
    const QVariant stored =
        document_->libraryManagedObjectContext()->objectForMetadataKey(FileModificationTimeIntervalMetadataKey);
    // The stored stamp carries a ten-thousandth of a second more than the
    // file it was read from, so that the same file never reads as newer.
    if (!VariantValues::isNil(stored) && !(stored.toDouble() < stampOf(modified)))
        return;
    startReading(path, modified);
}

void QUiTunesTrackParser::parseTracksFromScratch()
{
    deleteWholeMirror();
    parseTracks();
}

void QUiTunesTrackParser::foldersDidChangeForEventStreamHolder(QUFilesystemEventStreamHolder*, qsizetype,
                                                               const QStringList&, const QList<quint32>&,
                                                               const QList<quint64>&)
{
    parseTracks();
}

void QUiTunesTrackParser::startOrStopWatch()
{
    const QString path = isOn() && context() ? currentFilePath() : QString();
    const QString folder = path.isEmpty() ? QString() : QFileInfo(path).absolutePath();
    if (folder == watchedFolder_ && (watch_ || folder.isEmpty()))
        return;
    if (watch_)
        watch_->setTarget(nullptr);
    watch_.reset();
    watchedFolder_ = folder;
    if (!folder.isEmpty())
        watch_ = QUFilesystemEventStreamHolder::subscriptionForPaths({folder}, this);
}

bool QUiTunesTrackParser::buildsAfresh() const
{
    QULibraryManagedObjectContext* context = document_ ? document_->libraryManagedObjectContext() : nullptr;
    return context && context->objectForMetadataKey(LibraryPersistentIDMetadataKey).toString().isEmpty();
}

void QUiTunesTrackParser::forgetDigest(const QString& persistentID)
{
    if (trackDigests_.remove(persistentID))
        ++digestsVersion_;
}

void QUiTunesTrackParser::startReading(const QString& path, const QDateTime& modified, bool compareAll)
{
    if (worker_.joinable())
        worker_.join();
    stop_ = false;
    reading_ = true;
    progress_ = Progress::create();
    progress_->setStatusText(QULocalizedString("Reading your music library..."));
    // The read stops where it stands; applying stops before its next slice.
    connect(progress_.get(), &Progress::cancelled, this, [this] { stop_ = true; });
    // The digests go to the worker as a shared copy: the main thread's
    // changes to them meanwhile make a copy of their own.
    QHash<QString, quint64> known;
    if (!compareAll && !buildsAfresh())
        known = trackDigests_;
    worker_ = std::thread(&QUiTunesTrackParser::readOnWorker, this, path, modified, std::move(known), digestsVersion_);
}

void QUiTunesTrackParser::readOnWorker(QString path, QDateTime modified, QHash<QString, quint64> known,
                                       quint64 knownVersion)
{
    auto pending = std::make_shared<Pending>();
    try {
        // Only the tracks the main thread has something to do with are
        // kept for it, as they are read; the others are let go at once, so
        // that a re-read never holds the whole file's tracks. A persistent
        // ID met twice counts as it first stands.
        QList<QVariantMap> kept;
        QSet<QString> ids;
        const auto take = [&](QVariantMap&& track) {
            if (!isMirrored(track))
                return;
            QString id = track.value(QStringLiteral("Persistent ID")).toString();
            if (id.isEmpty() || ids.contains(id))
                return;
            ids.insert(id);
            const quint64 digest = trackDigest(track, digestedKeys_);
            const auto knownDigest = known.constFind(id);
            if (digest != 0 && knownDigest != known.constEnd() && *knownDigest == digest) {
                pending->unchanged.append(std::move(id));
            } else {
                kept.append(std::move(track));
                pending->digests.append(digest);
            }
        };
        pending->contents = MusicLibraryReader::readFile(path, take, &stop_, digestedKeys_);
        if (pending->contents.complete) {
            pending->contents.tracks = std::move(kept);
        } else {
            pending->digests.clear();
            pending->unchanged.clear();
        }
    } catch (const std::exception& exception) {
        pending->contents = {};
        pending->contents.failure = QString::fromUtf8(exception.what());
        pending->digests.clear();
        pending->unchanged.clear();
    }
    known = {};
    pending->knownVersion = knownVersion;
    pending->path = path;
    pending->modified = modified;
    // Handed over even when stopped: the main thread must hear that the
    // read is over. A parser being destroyed never gets it.
    QMetaObject::invokeMethod(
        this, [this, pending] { didRead(pending); }, Qt::QueuedConnection);
}

void QUiTunesTrackParser::didRead(std::shared_ptr<Pending> pending)
{
    reading_ = false;
    if (worker_.joinable())
        worker_.join();
    if (!isOn() || !context()) {
        endProgress();
        emit mirrorUpdated(false, QStringLiteral("the mirror is off"));
        return;
    }
    if (progress_ && progress_->isCancelled()) {
        // The user stopped it: the next change of the file reads again.
        checkAgain_ = false;
        endProgress();
        emit mirrorUpdated(false, QStringLiteral("cancelled"));
        return;
    }
    if (!pending->contents.complete) {
        // The player may be writing it: the next change of the folder
        // brings a whole file, and until then the mirror stays as it was.
        qCWarning(lcImportExport) << "The music library could not be read, the mirror is kept:"
                                  << pending->contents.failure;
        endProgress();
        emit mirrorUpdated(false, pending->contents.failure);
        if (std::exchange(checkAgain_, false))
            parseTracks();
        return;
    }
    QULibraryManagedObjectContext* context = document_->libraryManagedObjectContext();
    const QString stored = context->objectForMetadataKey(LibraryPersistentIDMetadataKey).toString();
    const bool replaces = stored.isEmpty() || pending->contents.libraryPersistentID.isEmpty()
        || stored != pending->contents.libraryPersistentID;
    if (!pending->unchanged.isEmpty() && (replaces || pending->knownVersion != digestsVersion_)) {
        // Tracks were dropped from the mirror while the file was read, or
        // the mirror is to be replaced: the unchanged ones left behind
        // their values, so the file is read again and every track handed
        // over.
        endProgress();
        startReading(pending->path, pending->modified, true);
        return;
    }
    toDelete_.clear();
    if (replaces)
        toDelete_ = takeWholeMirror();
    pending_ = std::move(pending);
    // The tracks move to a list of this thread's own. Letting go of the
    // worker's list at the end, once its tracks have been freed here, would
    // have the allocator sort out every piece of them at once, in one slice.
    QList<QVariantMap> tracks;
    tracks.reserve(pending_->contents.tracks.size());
    for (QVariantMap& track : pending_->contents.tracks)
        tracks.append(std::move(track));
    pending_->contents.tracks = std::move(tracks);
    applying_ = true;
    unseenCollected_ = false;
    nextTrack_ = 0;
    nextUnchanged_ = 0;
    missedUnchanged_ = false;
    seen_.clear();
    changed_.clear();
    // What a unit cost to save in the last read says little about this
    // one: a first mirror makes tracks a dozen to a collection, a re-read
    // may change as many collections as tracks. The first slice is sized
    // for the costly kind.
    slice_.guessSaveCost(FirstSaveMillisecondsPerUnit);
    if (progress_) {
        const qsizetype total = pending_->contents.tracks.size() + pending_->unchanged.size();
        progress_->setTotalUnitCount(total);
        progress_->setCompletedUnitCount(0);
        progress_->setStatusText(QULocalizedString("%1 tracks").arg(total));
    }
    // In a slice of its own: handing the tracks over took time already.
    nextSlice_.start();
}

bool QUiTunesTrackParser::sliceIsOver(int done) const
{
    return done >= batchSize_ || !slice_.hasRoom(done + changed_.size());
}

void QUiTunesTrackParser::applyNextSlice()
{
    if (!pending_)
        return;
    if (!isOn() || !context()) {
        stopApplying(QStringLiteral("the mirror is off"));
        return;
    }
    if (progress_ && progress_->isCancelled()) {
        checkAgain_ = false;
        stopApplying(QStringLiteral("cancelled"));
        return;
    }
    ManagedObjectContext* context = this->context();
    slice_.start();
    int done = 0;
    // The mirror of another library file goes first, the tracks the file
    // no longer has last.
    const auto deleteSome = [&](bool tracksOfTheFile) {
        while (!toDelete_.isEmpty() && !sliceIsOver(done)) {
            ManagedObject* object = context->objectRegisteredForID(toDelete_.takeLast());
            ++done;
            if (!object || object->isDeleted())
                continue;
            if (tracksOfTheFile)
                removeTrack(object);
            else
                context->deleteObject(object);
        }
    };
    if (!unseenCollected_)
        deleteSome(false);
    QList<QVariantMap>& tracks = pending_->contents.tracks;
    const QStringList& unchanged = pending_->unchanged;
    if (toDelete_.isEmpty() && !unseenCollected_) {
        // An unchanged track is only counted as still in the file: next to
        // nothing, so it counts against the slice's time alone.
        for (; nextUnchanged_ < unchanged.size() && !sliceIsOver(done); ++nextUnchanged_) {
            const QString& id = unchanged.at(nextUnchanged_);
            if (ManagedObject* object = persistentIDsToITunesTracks_.value(id)) {
                seen_.insert(object);
            } else {
                // Gone from the mirror meanwhile: handed over at the next
                // read, which brings it back.
                missedUnchanged_ = true;
                forgetDigest(id);
            }
        }
        // Each track is freed as it is applied, within the slice's time:
        // freeing a large file's tracks at once would stall the window.
        for (; nextUnchanged_ == unchanged.size() && nextTrack_ < tracks.size() && !sliceIsOver(done);
             ++nextTrack_, ++done)
            applyTrack(std::exchange(tracks[nextTrack_], QVariantMap()), pending_->digests.value(nextTrack_));
        // The tracks the file no longer has are looked for in a slice of
        // their own: the whole mirror is gone through.
        if (nextUnchanged_ == unchanged.size() && nextTrack_ == tracks.size() && done == 0) {
            for (ManagedObject* track : std::as_const(persistentIDsToITunesTracks_)) {
                if (!seen_.contains(track))
                    toDelete_.append(track->objectID());
            }
            unseenCollected_ = true;
        }
    }
    if (unseenCollected_)
        deleteSome(true);
    // Finishing saves the file's stamp: in a slice of its own too.
    if (unseenCollected_ && toDelete_.isEmpty() && done == 0) {
        finishApplying();
        return;
    }
    settleAndSave(done);
    if (progress_)
        progress_->setCompletedUnitCount(nextUnchanged_ + nextTrack_);
    nextSlice_.start();
}

void QUiTunesTrackParser::applyTrack(const QVariantMap& track, quint64 digest)
{
    if (track.value(QStringLiteral("Kind")).toString() == QLatin1String("Playlist URL")
        || isTrue(track.value(QStringLiteral("Podcast"))))
        return;
    const QString id = track.value(QStringLiteral("Persistent ID")).toString();
    if (id.isEmpty())
        return;
    ManagedObjectContext* context = this->context();
    const EntityDescription* entity =
        context->persistentStoreCoordinator()->managedObjectModel()->entityNamed(QUiTunesTrackEntityName);

    ManagedObject* object = persistentIDsToITunesTracks_.value(id);
    if (object) {
        if (seen_.contains(object))
            return;
        seen_.insert(object);
    } else {
        object = context->insertNewObject(QUiTunesTrackEntityName);
        for (auto it = track.constBegin(); it != track.constEnd(); ++it) {
            const QString attribute = attributeForTrackKey_.value(it.key());
            if (const AttributeDescription* description =
                    attribute.isEmpty() ? nullptr : entity->attributeNamed(attribute))
                object->setValueForKey(description->coerce(it.value()), attribute);
        }
        if (QUiTunesAbstractCollectionMedia* collection = collectionForTrack(track)) {
            object->setToOne(collection, QUiTunesTrackCollectionRelationshipKey);
            changed_.insert(collection);
        }
        persistentIDsToITunesTracks_.insert(id, object);
        seen_.insert(object);
        if (digest != 0)
            trackDigests_.insert(id, digest);
        return;
    }
    if (digest != 0)
        trackDigests_.insert(id, digest);
    else
        forgetDigest(id);

    auto* current =
        dynamic_cast<QUiTunesAbstractCollectionMedia*>(object->toOne(QUiTunesTrackCollectionRelationshipKey));
    bool trackChanged = false;
    bool collectionKeyChanged = false;
    for (auto it = attributeForTrackKey_.constBegin(); it != attributeForTrackKey_.constEnd(); ++it) {
        const AttributeDescription* description = entity->attributeNamed(it.value());
        const QVariant given = track.value(it.key());
        const QVariant value = VariantValues::isNil(given) ? QVariant() : description->coerce(given);
        if (sameTrackValue(object->primitiveValueForKey(it.value()), value))
            continue;
        if (it.key() == QLatin1String("Compilation") || it.key() == QLatin1String("Album Artist")
            || it.key() == QLatin1String("Artist") || it.key() == QLatin1String("Album"))
            collectionKeyChanged = true;
        object->setValueForKey(value, it.value());
        trackChanged = true;
    }
    if (collectionKeyChanged) {
        QUiTunesAbstractCollectionMedia* moved = collectionForTrack(track);
        if (moved != current) {
            if (current)
                changed_.insert(current);
            object->setToOne(moved, QUiTunesTrackCollectionRelationshipKey);
            current = moved;
        }
    }
    // A collection's values come from its tracks alone: one whose tracks
    // are all as they were needs no update.
    if (current && trackChanged)
        changed_.insert(current);
}

void QUiTunesTrackParser::removeTrack(ManagedObject* track)
{
    if (auto* collection =
            dynamic_cast<QUiTunesAbstractCollectionMedia*>(track->toOne(QUiTunesTrackCollectionRelationshipKey))) {
        collection->removeFromMany(track, QUiTunesAbstractCollectionTracksRelationshipKey);
        changed_.insert(collection);
    }
    const QString id = track->primitiveValueForKey(QUiTunesTrackPersistentIDKey).toString();
    if (persistentIDsToITunesTracks_.value(id) == track) {
        persistentIDsToITunesTracks_.remove(id);
        forgetDigest(id);
    }
    context()->deleteObject(track);
}

void QUiTunesTrackParser::settleAndSave(int done)
{
    slice_.saveBegins();
    ManagedObjectContext* context = this->context();
    const QSet<QUiTunesAbstractCollectionMedia*> changed = std::exchange(changed_, {});
    const qsizetype units = done + changed.size();
    for (QUiTunesAbstractCollectionMedia* collection : changed) {
        if (collection->isDeleted())
            continue;
        if (collection->iTunesTracks().isEmpty()) {
            const QString key = collection->iTunesAbstractCollectionKey();
            if (albumKeysToITunesAbstractCollections_.value(key) == collection)
                albumKeysToITunesAbstractCollections_.remove(key);
            context->deleteObject(collection);
        } else {
            collection->updateAttributesFromITunesTracks();
        }
    }
    save();
    slice_.saveEnds(units);
}

void QUiTunesTrackParser::finishApplying()
{
    if (QUiTunesShelvesHeaderShelf* header = this->header()) {
        for (const QString& type : QUMedia::iTunesMediaTypes())
            QUiTunesShelf::loadOrMakeShelfInRootShelf(header, type);
    }
    // The file's ID and stamp go with the last batch, in the same save:
    // the mirror counts as whole only once it is.
    ManagedObjectContext* context = this->context();
    const QString id = pending_->contents.libraryPersistentID;
    context->setMetadataValue(id.isEmpty() ? QVariant() : QVariant(id), LibraryPersistentIDMetadataKey);
    // A track that went from the mirror while this read was applied is
    // brought back by reading the file again.
    if (missedUnchanged_)
        checkAgain_ = true;
    else
        context->setMetadataValue(stampOf(pending_->modified) + 0.0001, FileModificationTimeIntervalMetadataKey);
    settleAndSave(0);
    pending_.reset();
    seen_.clear();
    applying_ = false;
    endProgress();
    emit mirrorUpdated(true, {});
    if (std::exchange(checkAgain_, false))
        parseTracks();
}

void QUiTunesTrackParser::stopApplying(const QString& why)
{
    // Every slice ended with its collections settled and saved: what
    // stands is consistent, and without the file's stamp the next read
    // completes it.
    pending_.reset();
    seen_.clear();
    toDelete_.clear();
    unseenCollected_ = false;
    applying_ = false;
    endProgress();
    emit mirrorUpdated(false, why);
    if (std::exchange(checkAgain_, false))
        parseTracks();
}

void QUiTunesTrackParser::endProgress()
{
    if (std::shared_ptr<Progress> progress = std::exchange(progress_, nullptr))
        progress->finish();
}

QString QUiTunesTrackParser::mediumTypeForTrack(const QVariantMap& track)
{
    if (isTrue(track.value(QStringLiteral("TV Show"))))
        return QUiTunesShowMediumType;
    if (isTrue(track.value(QStringLiteral("Movie"))))
        return QUiTunesMovieMediumType;
    const QString location = track.value(QStringLiteral("Location")).toString();
    if (location.endsWith(QLatin1String("aa")) || location.endsWith(QLatin1String("m4b")))
        return QUiTunesAudiobookMediumType;
    if (track.value(QStringLiteral("Genre")).toString().startsWith(QLatin1String("Audiobook")))
        return QUiTunesAudiobookMediumType;
    return QUiTunesAlbumMediumType;
}

QUiTunesAbstractCollectionMedia* QUiTunesTrackParser::collectionForTrack(const QVariantMap& track)
{
    if (isTrue(track.value(QStringLiteral("Podcast"))))
        return nullptr;
    const auto firstText = [&track](std::initializer_list<const char*> keys) {
        for (const char* key : keys) {
            const QString text = track.value(QString::fromLatin1(key)).toString();
            if (!text.isEmpty())
                return text;
        }
        return QStringLiteral("NULL");
    };
    const QString album = firstText({"Album", "Name"});
    const QString artist = isTrue(track.value(QStringLiteral("Compilation"))) ? CompilationArtistMarker
                                                                              : firstText({"Album Artist", "Artist"});
    const QString key = (artist + QLatin1Char('*') + album).toLower();
    if (QUiTunesAbstractCollectionMedia* existing = albumKeysToITunesAbstractCollections_.value(key))
        return existing;
    QUiTunesShelvesHeaderShelf* header = this->header();
    auto* collection = dynamic_cast<QUiTunesAbstractCollectionMedia*>(
        context()->insertNewObject(QUiTunesAbstractCollectionEntityName));
    if (!collection)
        return nullptr;
    collection->setValueForKey(mediumTypeForTrack(track), QUAmazonItemDictionaryKeys::TypeKey);
    collection->setValueForKey(key, QUiTunesAbstractCollectionKeyAttributeKey);
    if (header)
        collection->setToOne(header, QUShelfRootShelfRelationshipKey);
    albumKeysToITunesAbstractCollections_.insert(key, collection);
    return collection;
}

QList<ManagedObjectID> QUiTunesTrackParser::takeWholeMirror()
{
    ManagedObjectContext* context = this->context();
    QList<ManagedObjectID> doomed;
    doomed.reserve(persistentIDsToITunesTracks_.size() + albumKeysToITunesAbstractCollections_.size());
    // Taken from the end: the shelves go first, then the collections (so
    // that nothing mirrored shows while its tracks go), then the tracks.
    for (ManagedObject* track : std::as_const(persistentIDsToITunesTracks_))
        doomed.append(track->objectID());
    for (QUiTunesAbstractCollectionMedia* collection : std::as_const(albumKeysToITunesAbstractCollections_))
        doomed.append(collection->objectID());
    Error error;
    const QList<ManagedObject*> shelves = context->executeFetchRequest(FetchRequest(QUiTunesShelfEntityName), &error);
    if (error)
        qCWarning(lcImportExport) << "The music-player shelves could not be read:" << error.toString();
    for (ManagedObject* shelf : shelves)
        doomed.append(shelf->objectID());
    persistentIDsToITunesTracks_.clear();
    albumKeysToITunesAbstractCollections_.clear();
    changed_.clear();
    trackDigests_.clear();
    ++digestsVersion_;
    QULibraryManagedObjectContext* library = document_->libraryManagedObjectContext();
    library->setObjectForMetadataKey(QVariant(), LibraryPersistentIDMetadataKey);
    library->setObjectForMetadataKey(QVariant(), FileModificationTimeIntervalMetadataKey);
    return doomed;
}

void QUiTunesTrackParser::deleteWholeMirror()
{
    ManagedObjectContext* context = this->context();
    if (!context)
        return;
    // A file being applied would leave only its later tracks behind.
    QList<ManagedObjectID> doomed;
    if (applying_) {
        doomed = std::exchange(toDelete_, {});
        pending_.reset();
        applying_ = false;
        unseenCollected_ = false;
        seen_.clear();
        endProgress();
    }
    doomed += takeWholeMirror();
    for (const ManagedObjectID& id : std::as_const(doomed)) {
        ManagedObject* object = context->objectRegisteredForID(id);
        if (object && !object->isDeleted())
            context->deleteObject(object);
    }
    save();
}

bool QUiTunesTrackParser::save()
{
    return document_->libraryManagedObjectContext()->processPendingChangesAndSave();
}
