#include "QUiTunesTrackParser.h"

#include "AttributeDescription.h"
#include "EntityDescription.h"
#include "FetchRequest.h"
#include "ImportExportLogging.h"
#include "LibraryServices.h"
#include "ManagedObject.h"
#include "ManagedObjectModel.h"
#include "ObjectChanges.h"
#include "PersistentStoreCoordinator.h"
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

const QString QUiTunesTrackParser::SubscribeToiTunesPreferenceName = QStringLiteral("QUSubscribeToiTunes");
const QString QUiTunesTrackParser::LibraryLocationPreferenceName = QStringLiteral("iTunesLibraryLocation");
const QString QUiTunesTrackParser::LibraryPersistentIDMetadataKey = QStringLiteral("QUiTunesLibraryPersistentIDString");
const QString QUiTunesTrackParser::FileModificationTimeIntervalMetadataKey =
    QStringLiteral("QUiTunesLibraryFileModificationTimeInterval");

namespace {

// Seconds from the Unix epoch to 1 January 2001, the stamps' origin.
constexpr qint64 ReferenceDateOffsetSeconds = 978307200;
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
    MusicLibraryReader::Contents contents;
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
            if (persistentIDsToITunesTracks_.value(id) == object)
                persistentIDsToITunesTracks_.remove(id);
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

void QUiTunesTrackParser::startReading(const QString& path, const QDateTime& modified)
{
    if (worker_.joinable())
        worker_.join();
    stop_ = false;
    reading_ = true;
    worker_ = std::thread(&QUiTunesTrackParser::readOnWorker, this, path, modified);
}

void QUiTunesTrackParser::readOnWorker(QString path, QDateTime modified)
{
    auto pending = std::make_shared<Pending>();
    try {
        pending->contents = MusicLibraryReader::readFile(path, &stop_);
    } catch (const std::exception& exception) {
        pending->contents = {};
        pending->contents.failure = QString::fromUtf8(exception.what());
    }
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
        emit mirrorUpdated(false, QStringLiteral("the mirror is off"));
        return;
    }
    if (!pending->contents.complete) {
        // The player may be writing it: the next change of the folder
        // brings a whole file, and until then the mirror stays as it was.
        qCWarning(lcImportExport) << "The music library could not be read, the mirror is kept:"
                                  << pending->contents.failure;
        emit mirrorUpdated(false, pending->contents.failure);
        if (std::exchange(checkAgain_, false))
            parseTracks();
        return;
    }
    QULibraryManagedObjectContext* context = document_->libraryManagedObjectContext();
    const QString stored = context->objectForMetadataKey(LibraryPersistentIDMetadataKey).toString();
    if (stored.isEmpty() || pending->contents.libraryPersistentID.isEmpty()
        || stored != pending->contents.libraryPersistentID)
        deleteWholeMirror();
    pending_ = std::move(pending);
    applying_ = true;
    nextTrack_ = 0;
    seen_.clear();
    changed_.clear();
    applyNextBatch();
}

void QUiTunesTrackParser::applyNextBatch()
{
    if (!pending_)
        return;
    if (!isOn() || !context()) {
        pending_.reset();
        applying_ = false;
        emit mirrorUpdated(false, QStringLiteral("the mirror is off"));
        return;
    }
    const QList<QVariantMap>& tracks = pending_->contents.tracks;
    const qsizetype end = qMin(tracks.size(), nextTrack_ + batchSize_);
    for (; nextTrack_ < end; ++nextTrack_)
        applyTrack(tracks.at(nextTrack_));
    if (nextTrack_ < tracks.size()) {
        save();
        QTimer::singleShot(0, this, &QUiTunesTrackParser::applyNextBatch);
        return;
    }
    finishApplying();
}

void QUiTunesTrackParser::applyTrack(const QVariantMap& track)
{
    if (track.value(QStringLiteral("Kind")).toString() == QLatin1String("Playlist URL")
        || isTrue(track.value(QStringLiteral("Podcast"))))
        return;
    const QString id = track.value(QStringLiteral("Persistent ID")).toString();
    if (id.isEmpty() || seen_.contains(id))
        return;
    seen_.insert(id);
    ManagedObjectContext* context = this->context();
    const EntityDescription* entity =
        context->persistentStoreCoordinator()->managedObjectModel()->entityNamed(QUiTunesTrackEntityName);

    ManagedObject* object = persistentIDsToITunesTracks_.value(id);
    if (!object) {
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
        return;
    }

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

void QUiTunesTrackParser::finishApplying()
{
    ManagedObjectContext* context = this->context();
    for (auto it = persistentIDsToITunesTracks_.begin(); it != persistentIDsToITunesTracks_.end();) {
        if (seen_.contains(it.key())) {
            ++it;
            continue;
        }
        ManagedObject* track = it.value();
        if (auto* collection =
                dynamic_cast<QUiTunesAbstractCollectionMedia*>(track->toOne(QUiTunesTrackCollectionRelationshipKey))) {
            collection->removeFromMany(track, QUiTunesAbstractCollectionTracksRelationshipKey);
            changed_.insert(collection);
        }
        it = persistentIDsToITunesTracks_.erase(it);
        context->deleteObject(track);
    }
    const QSet<QUiTunesAbstractCollectionMedia*> changed = std::exchange(changed_, {});
    for (QUiTunesAbstractCollectionMedia* collection : changed) {
        if (collection->iTunesTracks().isEmpty()) {
            albumKeysToITunesAbstractCollections_.remove(collection->iTunesAbstractCollectionKey());
            context->deleteObject(collection);
        } else {
            collection->updateAttributesFromITunesTracks();
        }
    }
    if (QUiTunesShelvesHeaderShelf* header = this->header()) {
        for (const QString& type : QUMedia::iTunesMediaTypes())
            QUiTunesShelf::loadOrMakeShelfInRootShelf(header, type);
    }
    QULibraryManagedObjectContext* library = document_->libraryManagedObjectContext();
    const QString id = pending_->contents.libraryPersistentID;
    library->setObjectForMetadataKey(id.isEmpty() ? QVariant() : QVariant(id), LibraryPersistentIDMetadataKey);
    library->setObjectForMetadataKey(stampOf(pending_->modified) + 0.0001, FileModificationTimeIntervalMetadataKey);
    save();
    pending_.reset();
    seen_.clear();
    applying_ = false;
    emit mirrorUpdated(true, {});
    if (std::exchange(checkAgain_, false))
        parseTracks();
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

void QUiTunesTrackParser::deleteWholeMirror()
{
    ManagedObjectContext* context = this->context();
    if (!context)
        return;
    // A file being applied would leave only its later tracks behind.
    if (applying_) {
        pending_.reset();
        applying_ = false;
        seen_.clear();
    }
    Error error;
    const QList<ManagedObject*> shelves = context->executeFetchRequest(FetchRequest(QUiTunesShelfEntityName), &error);
    if (error)
        qCWarning(lcImportExport) << "The music-player shelves could not be read:" << error.toString();
    for (ManagedObject* shelf : shelves)
        context->deleteObject(shelf);
    for (ManagedObject* track : std::as_const(persistentIDsToITunesTracks_))
        context->deleteObject(track);
    for (QUiTunesAbstractCollectionMedia* collection : std::as_const(albumKeysToITunesAbstractCollections_))
        context->deleteObject(collection);
    persistentIDsToITunesTracks_.clear();
    albumKeysToITunesAbstractCollections_.clear();
    changed_.clear();
    QULibraryManagedObjectContext* library = document_->libraryManagedObjectContext();
    library->setObjectForMetadataKey(QVariant(), LibraryPersistentIDMetadataKey);
    library->setObjectForMetadataKey(QVariant(), FileModificationTimeIntervalMetadataKey);
    save();
}

bool QUiTunesTrackParser::save()
{
    return document_->libraryManagedObjectContext()->processPendingChangesAndSave();
}
