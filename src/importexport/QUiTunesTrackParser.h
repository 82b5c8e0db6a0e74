#pragma once

#include "ManagedObjectID.h"
#include "MusicLibraryReader.h"
#include "QUFilesystemEventStreamHolderTarget.h"
#include "SliceBudget.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <atomic>
#include <memory>
#include <thread>

class LibraryServices;
class ManagedObject;
class ManagedObjectContext;
class Progress;
class QUFilesystemEventStreamHolder;
class QUiTunesAbstractCollectionMedia;
class QUiTunesShelvesHeaderShelf;
struct ObjectChanges;

// Keeps a read-only mirror of the music player's library in the library:
// one track object per track and one collection item per album,
// audiobook, movie or show, on the music-player shelves. The file is read
// on a worker whenever it is newer than the last one read (its folder is
// watched); the main thread applies the differences a batch of tracks at a
// time, one save each: new tracks, changed values, tracks that moved to
// another collection, deleted tracks and emptied collections.
//
// The main thread's share is cut into slices of a few milliseconds each,
// so that the window keeps answering however large the library: a slice
// applies what fits in its time, brings the collections it touched up to
// date and saves. Every save leaves the library consistent (no collection
// without tracks or with values its tracks do not give), so a read can be
// cancelled between two slices.
//
// A re-read hands the main thread only the tracks that changed: the worker
// compares a digest of each track's mirrored values with the one its last
// application left, and a track whose digest is the same is only counted as
// still in the file. The digests are kept in memory only, so the first read
// after a launch compares every track's values.
//
// The file's stamp and library ID are stored with the last batch, so an
// interrupted or cancelled mirror is completed at the next read and never
// duplicates a track (tracks are known by their persistent ID). A file
// that cannot be read whole (cut short, not well formed) leaves the mirror
// as it was.
class QUiTunesTrackParser : public QObject, public QUFilesystemEventStreamHolderTarget {
    Q_OBJECT
public:
    static const QString SubscribeToiTunesPreferenceName;
    // The folder of the player's "iTunes Library.xml", when the user named
    // one.
    static const QString LibraryLocationPreferenceName;
    static const QString LibraryPersistentIDMetadataKey;
    static const QString FileModificationTimeIntervalMetadataKey;
    static constexpr int DefaultBatchSize = 2000;
    // The main thread's work per slice, bringing collections up to date and
    // saving included: well inside the 50 ms a window may stand still, as
    // a save can take longer than the last one did.
    static constexpr double SliceMilliseconds = 25;

    // The mirror is on unless the user turned it off.
    static void registerDefaults();
    // The library file to mirror, first found: "iTunes Library.xml" in the
    // folder the user named, "iTunes/iTunes Music Library.xml" in the music
    // folder, Rhythmbox's rhythmdb.xml in the data folder; empty for none.
    static QString libraryFilePath();

    explicit QUiTunesTrackParser(LibraryServices* document, QObject* parent = nullptr);
    ~QUiTunesTrackParser() override;

    // For tests: another file (empty: look as the application does), at
    // most this many tracks a slice.
    void setLibraryFilePath(const QString& path) { fixedFilePath_ = path; }
    void setBatchSize(int size) { batchSize_ = qMax(1, size); }

    // Reads the file on a worker when the mirror is on and the file is
    // newer than the one last read, then starts or stops the watch.
    void parseTracks();
    // Deletes the whole mirror, then parseTracks().
    void parseTracksFromScratch();
    // A read or its application is under way.
    bool isBusy() const { return reading_ || applying_; }
    // The read under way, reading then applying (null when idle): its
    // tracks are the units. Cancelling it stops the read between two
    // slices; what was saved stays, and the next read completes it.
    std::shared_ptr<Progress> progress() const { return progress_; }
    // The track keys read from the file, the others' values skipped: those
    // of the mirrored values and those deciding whether and where a track
    // is mirrored (every key without a library).
    const QSet<QString>& trackKeysRead() const { return digestedKeys_; }
    // No mirror has been kept yet for the file that is read: it is built
    // from nothing (a first read, or another library file).
    bool buildsAfresh() const;

    void foldersDidChangeForEventStreamHolder(QUFilesystemEventStreamHolder* holder, qsizetype numberOfEvents,
                                              const QStringList& eventPaths, const QList<quint32>& eventFlags,
                                              const QList<quint64>& eventIds) override;

signals:
    // A file read has been applied (`applied`), or could not be read
    // (`failure` says why) and the mirror was kept.
    void mirrorUpdated(bool applied, const QString& failure);

private:
    struct Pending;
    bool isOn() const;
    QString currentFilePath() const;
    ManagedObjectContext* context() const;
    QUiTunesShelvesHeaderShelf* header();
    void loadRecords();
    void forgetDeleted(const ObjectChanges& changes);
    void startOrStopWatch();
    // `compareAll`: hand every track over, whatever digests are known.
    void startReading(const QString& path, const QDateTime& modified, bool compareAll = false);
    void readOnWorker(QString path, QDateTime modified, QHash<QString, quint64> known, quint64 knownVersion);
    void didRead(std::shared_ptr<Pending> pending);
    void applyNextSlice();
    bool sliceIsOver(int done) const;
    // `digest` is the track's, or 0 when it has none.
    void applyTrack(const QVariantMap& track, quint64 digest);
    void forgetDigest(const QString& persistentID);
    void removeTrack(ManagedObject* track);
    // Brings the collections touched since the last save up to date, drops
    // the emptied ones, and saves.
    void settleAndSave(int done);
    void finishApplying();
    void stopApplying(const QString& why);
    void endProgress();
    void deleteWholeMirror();
    // Forgets the whole mirror at once; its objects are left to delete.
    QList<ManagedObjectID> takeWholeMirror();
    QUiTunesAbstractCollectionMedia* collectionForTrack(const QVariantMap& track);
    static QString mediumTypeForTrack(const QVariantMap& track);
    bool save();

    LibraryServices* document_;
    QString fixedFilePath_;
    int batchSize_ = DefaultBatchSize;
    // The music player's track key to the track attribute mirroring it.
    QHash<QString, QString> attributeForTrackKey_;
    // The track keys whose values decide what a track's mirror holds.
    QSet<QString> digestedKeys_;
    // Per persistent ID, the digest of the values the last application
    // wrote into the track; its version changes whenever one is dropped,
    // so that a read compared against older ones is not trusted.
    QHash<QString, quint64> trackDigests_;
    quint64 digestsVersion_ = 0;
    QHash<QString, ManagedObject*> persistentIDsToITunesTracks_;
    QHash<QString, QUiTunesAbstractCollectionMedia*> albumKeysToITunesAbstractCollections_;
    QUiTunesShelvesHeaderShelf* header_ = nullptr;
    std::unique_ptr<QUFilesystemEventStreamHolder> watch_;
    QString watchedFolder_;

    std::thread worker_;
    std::atomic<bool> stop_ = false;
    bool reading_ = false;
    bool applying_ = false;
    bool checkAgain_ = false;
    std::shared_ptr<Pending> pending_;
    std::shared_ptr<Progress> progress_;
    // Starts the next slice once the event loop has come round.
    QTimer nextSlice_;
    // Objects of the mirror being replaced, deleted a slice at a time
    // before the file is applied; then tracks the file no longer has.
    QList<ManagedObjectID> toDelete_;
    bool unseenCollected_ = false;
    // Each slice leaves time for settling and saving what it did, as the
    // last save took it. A unit is a track applied or an object deleted,
    // and a collection to settle.
    SliceBudget slice_{SliceMilliseconds};
    qsizetype nextTrack_ = 0;
    qsizetype nextUnchanged_ = 0;
    // A track read as unchanged had no object any more: the file is read
    // again rather than counted as whole.
    bool missedUnchanged_ = false;
    // The tracks the file holds, as they are met: a track met twice is
    // applied once. Kept by object rather than by persistent ID, so that
    // letting go of it after a read costs next to nothing.
    QSet<const ManagedObject*> seen_;
    QSet<QUiTunesAbstractCollectionMedia*> changed_;
};
