/*
 * Adds the mirrored track entity to a model from one table that pairs the player's track keys with
 * attribute names and storage types. Each table row becomes an attribute tagged with the player's
 * key, and then tracks and collection are linked in both directions. The collection entity has to
 * exist first, since the second half of that link is added to it.
 */
#include "QUiTunesTrack.h"

#include "AttributeDescription.h"
#include "EntityDescription.h"
#include "ManagedObjectModel.h"
#include "QUAbstractManagedObject.h"
#include "QUiTunesAbstractCollectionMedia.h"
#include "RelationshipDescription.h"

#include <stdexcept>

namespace QUiTunesTrack {

namespace {

// The attribute name is held by reference, so it must outlive the table: a temporary QString in a
// row would leave it dangling.
struct MirroredTrackKey {
    const char* iTunesKey;
    const QString& attribute;
    AttributeDescription::Type type;
};

// The player's track keys the mirror keeps. Flags the medium type and the
// collection are worked out from are kept too, so that a change to them is
// seen as one.
const QList<MirroredTrackKey>& mirroredTrackKeys()
{
    using Type = AttributeDescription::Type;
    // Names without a constant of their own live in statics because the rows below refer to them
    // for the rest of the run.
    static const QString albumArtist = QUiTunesTrackAlbumArtistKey;
    static const QString compilation = QStringLiteral("compilation");
    static const QString kind = QStringLiteral("kind");
    static const QString tvShow = QStringLiteral("tvShow");
    static const QString movie = QStringLiteral("movie");
    static const QList<MirroredTrackKey> keys = {
        {"Name", QUiTunesTrackNameKey, Type::String},
        {"Artist", QUiTunesTrackArtistKey, Type::String},
        {"Album Artist", albumArtist, Type::String},
        {"Album", QUiTunesTrackAlbumKey, Type::String},
        {"Composer", QUiTunesTrackComposerKey, Type::String},
        {"Genre", QUiTunesTrackGenreKey, Type::String},
        {"Kind", kind, Type::String},
        {"Year", QUiTunesTrackYearKey, Type::Integer32},
        {"Date Added", QUiTunesTrackDateAddedKey, Type::Date},
        {"Location", QUiTunesTrackLocationKey, Type::String},
        {"Total Time", QUiTunesTrackTotalTimeKey, Type::Integer64},
        {"Play Count", QUiTunesTrackPlayCountKey, Type::Integer32},
        {"Rating", QUiTunesTrackRatingKey, Type::Integer32},
        {"Comments", QUiTunesTrackCommentsKey, Type::String},
        {"Disc Count", QUiTunesTrackDiscCountKey, Type::Integer32},
        {"Disc Number", QUiTunesTrackDiscNumberKey, Type::Integer32},
        {"Track Number", QUiTunesTrackTrackNumberKey, Type::Integer32},
        {"Track ID", QUiTunesTrackTrackIDKey, Type::Integer64},
        {"Persistent ID", QUiTunesTrackPersistentIDKey, Type::String},
        {"Artwork Count", QUiTunesTrackArtworkCountKey, Type::Integer32},
        {"Compilation", compilation, Type::Boolean},
        {"TV Show", tvShow, Type::Boolean},
        {"Movie", movie, Type::Boolean},
    };
    return keys;
}

}  // namespace

void defineEntity(ManagedObjectModel& model)
{
    // Looked up before anything is added, so a wrong call order throws and leaves the model as it
    // was.
    EntityDescription* collection = model.entityNamed(QUiTunesAbstractCollectionEntityName);
    if (!collection)
        throw std::logic_error("the mirrored tracks need the collection item");
    EntityDescription& track = model.addEntity(QUiTunesTrackEntityName);
    track.setSuperentityName(QUAbstractManagedObjectEntityName);
    for (const MirroredTrackKey& key : mirroredTrackKeys()) {
        AttributeDescription& attribute = track.addAttribute(key.attribute, key.type);
        // For example, "Play Count" becomes the 32-bit attribute playCount, whose user-info entry
        // reads "Play Count", so the player's key can be found from the attribute.
        attribute.setUserInfo({{QUShadowsiTunesAttributeUserInfoKey, QString::fromLatin1(key.iTunesKey)}});
        // The only attribute given an index, which serves fetches by persistent ID.
        if (key.attribute == QUiTunesTrackPersistentIDKey)
            attribute.setIndexed(true);
    }
    // A track has one collection at most (false), a collection many tracks (true). Each side names
    // the other as its inverse, so the two declarations have to change together.
    track.addRelationship(QUiTunesTrackCollectionRelationshipKey, QUiTunesAbstractCollectionEntityName, false)
        .setInverseName(QUiTunesAbstractCollectionTracksRelationshipKey);
    collection->addRelationship(QUiTunesAbstractCollectionTracksRelationshipKey, QUiTunesTrackEntityName, true)
        .setInverseName(QUiTunesTrackCollectionRelationshipKey);
}

}  // namespace QUiTunesTrack
