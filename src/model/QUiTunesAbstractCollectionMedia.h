#pragma once

#include "LibraryModel.h"
#include "QUMedia.h"
#include "QUiTunesShelvesHeaderShelf.h"

#include <QByteArray>
#include <QList>
#include <QString>

class ManagedObject;

inline const QString QUiTunesAbstractCollectionKeyAttributeKey = QStringLiteral("iTunesAbstractCollectionKey");
inline const QString QUiTunesAbstractCollectionTracksRelationshipKey = QStringLiteral("iTunesTracks");
// The music player's folder, when the user named one (in place of the
// player's own preference); without it the music folder's "iTunes".
inline const QString QUiTunesLibraryLocationPreferenceName = QStringLiteral("iTunesLibraryLocation");

// One album, audiobook, movie or show of the music player's library,
// mirrored read-only (entity "iTunesAbstractCollection", below the item).
// Every attribute comes from its tracks: the mirror calls
// updateAttributesFromITunesTracks() whenever they changed. It is never
// looked up in the catalogue nor dragged.
class QUiTunesAbstractCollectionMedia : public QUMedia {
public:
    static QString classEntityName() { return QUiTunesAbstractCollectionEntityName; }
    static LibraryModel::EntityClass entityClass();
    // Whether `item` is a mirrored collection: the catalogue never refreshes
    // nor overwrites one, since all of its values come from its tracks.
    static bool isCollection(const ManagedObject& item);

    QString iTunesAbstractCollectionKey() const;
    QList<ManagedObject*> iTunesTracks() const;
    // The tracks by track number.
    QList<ManagedObject*> sortedITunesTracks() const;

    // Works out the item's attributes from its tracks again; sets only the
    // ones whose value changes.
    void updateAttributesFromITunesTracks();

    // The cover's picture, searched for in the music player's files: the
    // artwork file the player keeps for the first track (by track number)
    // that has artwork, else that track's audio file. Empty when there is
    // none. It reads files: the cover workers call it on their own read
    // context, never the window's thread.
    QByteArray plainCoverImageData() const;
    QByteArray plainCoverImageDataForTracks(const QList<ManagedObject*>& tracks) const;
    // The player's artwork files: "Album Artwork/Local" in its folder.
    static QString artworkFolder();

    quint32 classCode() const override;
    QString className() const override;
    bool isDraggableByUser() const override { return false; }

private:
    static void defineEntity(ManagedObjectModel& model);
    static void registerBehaviour(ManagedObjectModel& model);
};

namespace QUiTunesCoverScanning {
inline constexpr qsizetype MaximumSearchedBytes = 16 * 1024 * 1024;
// The picture stored inside a music player's artwork or audio file: the
// first PNG (signature through its "IEND" chunk) or JPEG/JFIF (start
// through its end-of-image marker) found in `bytes`; empty when there is
// none or it is cut short.
QByteArray imageInBytes(const QByteArray& bytes);
// The same for the first MaximumSearchedBytes of a file: however large an
// audio file is, no more is read. Empty (and logged) when it cannot be read.
QByteArray imageInFile(const QString& path);
// The file holding a track's artwork: in each entry E of `artworkFolder`,
// the folders named by the last three characters of the persistent ID
// (each a hexadecimal digit written as two decimal digits, last first),
// then "E-<persistent ID>.itc"; else the track's own audio file (a local
// file URL); empty for none.
QString artworkFileForTrack(const QString& artworkFolder, const QString& persistentID, const QString& location);
}  // namespace QUiTunesCoverScanning
