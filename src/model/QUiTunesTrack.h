#pragma once

#include <QList>
#include <QString>

class ManagedObjectModel;

inline const QString QUiTunesTrackEntityName = QStringLiteral("iTunesTrack");
// The track's side of its collection; the collection's side is
// "iTunesTracks".
inline const QString QUiTunesTrackCollectionRelationshipKey = QStringLiteral("iTunesAbstractCollection");
// The user-info entry of each track attribute naming the music player's
// track key it mirrors.
inline const QString QUShadowsiTunesAttributeUserInfoKey = QStringLiteral("shadowsiTunesAttribute");

// Track attributes the collection items read.
inline const QString QUiTunesTrackAlbumKey = QStringLiteral("album");
inline const QString QUiTunesTrackArtistKey = QStringLiteral("artist");
inline const QString QUiTunesTrackAlbumArtistKey = QStringLiteral("albumArtist");
inline const QString QUiTunesTrackComposerKey = QStringLiteral("composer");
inline const QString QUiTunesTrackYearKey = QStringLiteral("year");
inline const QString QUiTunesTrackDateAddedKey = QStringLiteral("dateAdded");
inline const QString QUiTunesTrackGenreKey = QStringLiteral("genre");
inline const QString QUiTunesTrackLocationKey = QStringLiteral("location");
inline const QString QUiTunesTrackNameKey = QStringLiteral("name");
inline const QString QUiTunesTrackTotalTimeKey = QStringLiteral("totalTime");
inline const QString QUiTunesTrackPlayCountKey = QStringLiteral("playCount");
inline const QString QUiTunesTrackRatingKey = QStringLiteral("rating");
inline const QString QUiTunesTrackCommentsKey = QStringLiteral("comments");
inline const QString QUiTunesTrackDiscCountKey = QStringLiteral("discCount");
inline const QString QUiTunesTrackDiscNumberKey = QStringLiteral("discNumber");
inline const QString QUiTunesTrackTrackNumberKey = QStringLiteral("trackNumber");
inline const QString QUiTunesTrackTrackIDKey = QStringLiteral("trackID");
inline const QString QUiTunesTrackPersistentIDKey = QStringLiteral("persistentID");
inline const QString QUiTunesTrackArtworkCountKey = QStringLiteral("artworkCount");

// One mirrored track of the music player's library (entity "iTunesTrack"):
// a plain stored object whose attributes copy the player's track keys, each
// naming its key in the "shadowsiTunesAttribute" user-info entry. Tracks
// are read and written only by the mirror; nothing else changes them.
namespace QUiTunesTrack {

// Adds the track entity with both sides of its link to the collection
// item, which must be in `model` already (the collection item's entity
// class calls it).
void defineEntity(ManagedObjectModel& model);

}  // namespace QUiTunesTrack
