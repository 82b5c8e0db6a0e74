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

// One album, audiobook, movie or show of the music player's library,
// mirrored read-only (entity "iTunesAbstractCollection", below the item).
// Every attribute comes from its tracks: the mirror calls
// updateAttributesFromITunesTracks() whenever they changed. It is never
// looked up in the catalogue nor dragged.
class QUiTunesAbstractCollectionMedia : public QUMedia {
public:
    static QString classEntityName() { return QUiTunesAbstractCollectionEntityName; }
    static LibraryModel::EntityClass entityClass();

    QString iTunesAbstractCollectionKey() const;
    QList<ManagedObject*> iTunesTracks() const;
    // The tracks by track number.
    QList<ManagedObject*> sortedITunesTracks() const;

    // Works out the item's attributes from its tracks again; sets only the
    // ones whose value changes.
    void updateAttributesFromITunesTracks();

    quint32 classCode() const override;
    QString className() const override;
    bool isDraggableByUser() const override { return false; }

private:
    static void defineEntity(ManagedObjectModel& model);
    static void registerBehaviour(ManagedObjectModel& model);
};

// The picture stored inside a music player's artwork or audio file: the
// first PNG (signature through its "IEND" chunk) or JPEG/JFIF (start
// through its end-of-image marker) found in `bytes`; empty when there is
// none or it is cut short.
namespace QUiTunesCoverScanning {
inline constexpr qsizetype MaximumSearchedBytes = 16 * 1024 * 1024;
QByteArray imageInBytes(const QByteArray& bytes);
}  // namespace QUiTunesCoverScanning
