/*
 * Derives a collection's attributes from its mirrored tracks and finds its cover picture in the
 * player's files. updateAttributesFromITunesTracks() goes through the tracks in disc and track
 * order, folds them into one value for each attribute and writes only those that differ. For a
 * cover, the first track with artwork is picked, artworkFileForTrack() turns its identifier or
 * location into a file, and imageInFile() searches that file's bytes for a PNG or JPEG. A step
 * that finds nothing gives an empty result, which means no cover.
 */
#include "QUiTunesAbstractCollectionMedia.h"

#include "AttributeDescription.h"
#include "EntityDescription.h"
#include "ManagedObject.h"
#include "ManagedObjectModel.h"
#include "ModelLogging.h"
#include "QUAmazonItemDictionaryKeys.h"
#include "QUiTunesTrack.h"
#include "UserDefaults.h"
#include "VariantValues.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <stdexcept>

namespace {

QString trackText(const ManagedObject* track, const QString& key)
{
    // Nil becomes empty text, so callers need only test for emptiness.
    const QVariant value = track->primitiveValueForKey(key);
    return VariantValues::isNil(value) ? QString() : value.toString();
}

// Appends `value` unless the list's text holds it already, in any case:
// an artist named inside another listed artist is taken as listed.
void appendUnlessContained(QString& list, const QString& value, const QString& separator)
{
    // The order of the tracks matters here: with "Pop Rock" listed, a later "rock" is skipped, but
    // with "Rock" listed first, a later "Pop Rock" is still added.
    if (value.isEmpty() || list.contains(value, Qt::CaseInsensitive))
        return;
    if (!list.isEmpty())
        list += separator;
    list += value;
}

QVariant nilForEmptyText(const QString& text)
{
    return text.isEmpty() ? QVariant() : QVariant(text);
}

bool trackComesBefore(const ManagedObject* a, const ManagedObject* b)
{
    // The keys are compared in turn, so disc 1 track 9 comes before disc 2 track 1. A missing
    // number reads as 0 and sorts first. Tracks equal in all three give false both ways, as the
    // sort requires.
    for (const QString& key : {QUiTunesTrackDiscNumberKey, QUiTunesTrackTrackNumberKey, QUiTunesTrackTrackIDKey}) {
        const qint64 left = a->primitiveValueForKey(key).toLongLong();
        const qint64 right = b->primitiveValueForKey(key).toLongLong();
        if (left != right)
            return left < right;
    }
    return false;
}

void defineCollectionEntity(ManagedObjectModel& model)
{
    EntityDescription& entity = model.addEntity(QUiTunesAbstractCollectionEntityName);
    entity.setSuperentityName(QUMediumEntityName);
    entity.addAttribute(QUiTunesAbstractCollectionKeyAttributeKey, AttributeDescription::Type::String).setIndexed(true);
    // The track entity is defined here too, so that adding the collection to a model brings its
    // tracks along.
    QUiTunesTrack::defineEntity(model);
}

void registerCollectionBehaviour(ManagedObjectModel& model)
{
    EntityDescription* entity = model.entityNamed(QUiTunesAbstractCollectionEntityName);
    // The entity has to be defined in the model before its behaviour is registered; a model
    // without it stops here with an exception.
    if (!entity)
        throw std::logic_error("the library model lacks the music player's collections");
    entity->setFactory([] { return new QUiTunesAbstractCollectionMedia; });
}

}  // namespace

LibraryModel::EntityClass QUiTunesAbstractCollectionMedia::entityClass()
{
    return {&defineCollectionEntity, &registerCollectionBehaviour};
}

bool QUiTunesAbstractCollectionMedia::isCollection(const ManagedObject& item)
{
    // Decided by the entity and not by the C++ class, so an entity derived from the collection's
    // counts too. An object without an entity is no collection.
    return item.entity() && item.entity()->isKindOfEntity(QUiTunesAbstractCollectionEntityName);
}

QString QUiTunesAbstractCollectionMedia::iTunesAbstractCollectionKey() const
{
    return primitiveValueForKey(QUiTunesAbstractCollectionKeyAttributeKey).toString();
}

QList<ManagedObject*> QUiTunesAbstractCollectionMedia::iTunesTracks() const
{
    return toMany(QUiTunesAbstractCollectionTracksRelationshipKey);
}

QList<ManagedObject*> QUiTunesAbstractCollectionMedia::sortedITunesTracks() const
{
    QList<ManagedObject*> tracks = iTunesTracks();
    // Only the track number counts here, unlike in trackComesBefore(): disc 2 track 1 comes before
    // disc 1 track 2. Tracks with equal numbers keep the order of the relationship.
    std::stable_sort(tracks.begin(), tracks.end(), [](const ManagedObject* a, const ManagedObject* b) {
        return a->primitiveValueForKey(QUiTunesTrackTrackNumberKey).toLongLong()
            < b->primitiveValueForKey(QUiTunesTrackTrackNumberKey).toLongLong();
    });
    return tracks;
}

void QUiTunesAbstractCollectionMedia::updateAttributesFromITunesTracks()
{
    QList<ManagedObject*> tracks = iTunesTracks();
    // The order decides the result below: album and location come from the first track that has
    // one, and the text lists follow the tracks.
    std::stable_sort(tracks.begin(), tracks.end(), &trackComesBefore);

    QString album;
    QString artists;
    QString composers;
    QString genres;
    QString comments;
    QString names;
    QString location;
    int smallestYear = 0;
    QDateTime dateAdded;
    QVariant discCount;
    qint64 totalTime = 0;
    bool played = false;
    double ratingSum = 0;
    int ratingCount = 0;
    // A flag and not a test for empty text, because a name can be present and empty and still
    // takes up a line: the names "" and "B" give an empty first line and then "B".
    bool firstName = true;
    for (const ManagedObject* track : tracks) {
        if (album.isEmpty())
            album = trackText(track, QUiTunesTrackAlbumKey);
        appendUnlessContained(artists, trackText(track, QUiTunesTrackArtistKey), QStringLiteral("\n"));
        appendUnlessContained(composers, trackText(track, QUiTunesTrackComposerKey), QStringLiteral("\n"));
        appendUnlessContained(genres, trackText(track, QUiTunesTrackGenreKey), QStringLiteral("\n"));
        appendUnlessContained(comments, trackText(track, QUiTunesTrackCommentsKey), QStringLiteral(" | "));
        const int year = track->primitiveValueForKey(QUiTunesTrackYearKey).toInt();
        // Year 0 stands for no year. Tracks with 0, 1999 and 1987 give 1987.
        if (year != 0 && (smallestYear == 0 || year < smallestYear))
            smallestYear = year;
        const QDateTime added = track->primitiveValueForKey(QUiTunesTrackDateAddedKey).toDateTime();
        // The earliest valid date wins, and it later serves as both creation date and purchase
        // date.
        if (added.isValid() && (!dateAdded.isValid() || added < dateAdded))
            dateAdded = added;
        const QVariant discs = track->primitiveValueForKey(QUiTunesTrackDiscCountKey);
        // The last track with a disc count wins, whereas album and location keep the first value
        // found.
        if (!VariantValues::isNil(discs))
            discCount = discs;
        if (location.isEmpty())
            location = trackText(track, QUiTunesTrackLocationKey);
        const QVariant name = track->primitiveValueForKey(QUiTunesTrackNameKey);
        if (!VariantValues::isNil(name)) {
            if (!firstName)
                names += QLatin1Char('\n');
            names += name.toString();
            firstName = false;
        }
        totalTime += track->primitiveValueForKey(QUiTunesTrackTotalTimeKey).toLongLong();
        // One played track is enough to mark the whole collection as experienced.
        if (track->primitiveValueForKey(QUiTunesTrackPlayCountKey).toLongLong() > 0)
            played = true;
        const QVariant rating = track->primitiveValueForKey(QUiTunesTrackRatingKey);
        // Unrated tracks are left out of the average and do not pull it down as zeros.
        if (!VariantValues::isNil(rating)) {
            ratingSum += rating.toDouble();
            ++ratingCount;
        }
    }

    namespace Keys = QUAmazonItemDictionaryKeys;
    // The total is in milliseconds, and the fraction is cut off when the value is stored:
    // 2,730,000 gives 45.5 and is stored as 45.
    const float minutes = float(totalTime) / 60000.0f;
    // A year alone becomes midnight on 1 January of that year in UTC; with no year the date is
    // nil.
    const QVariant publishDate =
        smallestYear ? QVariant(QDateTime(QDate(smallestYear, 1, 1), QTime(0, 0), Qt::UTC)) : QVariant();
    // The rating is the average divided by 20: tracks rated 80 and 100 give 180 / (2 * 20) = 4.5,
    // and a collection without ratings gets 0. The title falls back on the joined track names when
    // no track names an album.
    const QList<std::pair<QString, QVariant>> values = {
        {QUMediaAssociatedURLAttributeKey, nilForEmptyText(location)},
        {QStringLiteral("composersCompositeString"), nilForEmptyText(composers)},
        {QUMediaCreationDateAttributeKey, dateAdded.isValid() ? QVariant(dateAdded) : QVariant()},
        {Keys::CreatorsCompositeStringKey, nilForEmptyText(artists)},
        {Keys::GenresCompositeStringKey, nilForEmptyText(genres)},
        {QUMediaHasExperiencedAttributeKey, played},
        {Keys::MinutesKey, int(minutes)},
        {QUMediaNotesAttributeKey, nilForEmptyText(comments)},
        {Keys::NumberOfMediaKey, discCount},
        {QStringLiteral("publishDate"), publishDate},
        {QUMediaPurchaseDateAttributeKey, dateAdded.isValid() ? QVariant(dateAdded) : QVariant()},
        {QUMediaRatingAttributeKey, ratingCount ? ratingSum / (ratingCount * 20.0) : 0.0},
        {Keys::TitleKey, nilForEmptyText(album.isEmpty() ? names : album)},
        {Keys::TracksCompositeStringKey, nilForEmptyText(names)},
    };
    for (const auto& [key, value] : values) {
        // Keys that this entity does not have are passed over, so the list may name more than a
        // given model holds.
        const AttributeDescription* attribute = entity()->attributeNamed(key);
        if (!attribute)
            continue;
        // Converted to the attribute's type before comparing, so that a mere difference in type
        // does not count as a change.
        const QVariant stored = VariantValues::isNil(value) ? QVariant() : attribute->coerce(value);
        const QVariant current = primitiveValueForKey(key);
        // Nil is tested apart from the comparison, so two nils count as equal whatever form they
        // have. If only one side is nil the value is written, which also clears an attribute the
        // tracks no longer supply. Refreshing an unchanged collection writes nothing.
        const bool bothNil = VariantValues::isNil(stored) && VariantValues::isNil(current);
        if (bothNil || (!VariantValues::isNil(stored) && !VariantValues::isNil(current) && stored == current))
            continue;
        setValueForKey(stored, key);
    }
}

QByteArray QUiTunesAbstractCollectionMedia::plainCoverImageData() const
{
    // The sorted order makes the choice of cover repeatable: the lowest-numbered track with
    // artwork supplies it.
    return plainCoverImageDataForTracks(sortedITunesTracks());
}

QByteArray QUiTunesAbstractCollectionMedia::plainCoverImageDataForTracks(const QList<ManagedObject*>& tracks) const
{
    const ManagedObject* withArtwork = nullptr;
    for (const ManagedObject* track : tracks) {
        // A track that cannot be read (gone from the store meanwhile) counts
        // as one without artwork.
        try {
            if (track->primitiveValueForKey(QUiTunesTrackArtworkCountKey).toLongLong() != 0) {
                withArtwork = track;
                break;
            }
        } catch (const std::exception& exception) {
            qCWarning(lcModel) << "A mirrored track could not be read:" << exception.what();
        }
    }
    if (!withArtwork)
        return {};
    // Only the chosen track is looked up; if its file yields no picture, the remaining tracks are
    // not tried. Both identifier and location are passed, because the second serves when the first
    // leads to no file.
    const QString file = QUiTunesCoverScanning::artworkFileForTrack(
        artworkFolder(), trackText(withArtwork, QUiTunesTrackPersistentIDKey),
        trackText(withArtwork, QUiTunesTrackLocationKey));
    return file.isEmpty() ? QByteArray() : QUiTunesCoverScanning::imageInFile(file);
}

QString QUiTunesAbstractCollectionMedia::artworkFolder()
{
    QString folder = UserDefaults::standard().stringForKey(QUiTunesLibraryLocationPreferenceName);
    // Without a stored preference, the folder is looked for under its usual name in the user's
    // music folder.
    if (folder.isEmpty())
        folder =
            QDir(QStandardPaths::writableLocation(QStandardPaths::MusicLocation)).filePath(QStringLiteral("iTunes"));
    const QFileInfo artwork(QDir(folder).filePath(QStringLiteral("Album Artwork/Local")));
    // The canonical path has symbolic links resolved. An empty result makes artworkFileForTrack()
    // skip the folder and go straight to the track's own file.
    return artwork.isDir() ? artwork.canonicalFilePath() : QString();
}

quint32 QUiTunesAbstractCollectionMedia::classCode() const
{
    // The types are tested as in className(), so a new type needs an entry in both. A type not
    // listed gets the general code.
    const QString type = primitiveValueForKey(QUAmazonItemDictionaryKeys::TypeKey).toString();
    if (type == QUiTunesAlbumMediumType)
        return QUFourCharCode("iLBM");
    if (type == QUiTunesAudiobookMediumType)
        return QUFourCharCode("i4UD");
    if (type == QUiTunesMovieMediumType)
        return QUFourCharCode("iM0V");
    if (type == QUiTunesShowMediumType)
        return QUFourCharCode("i5HW");
    return QUFourCharCode("iTun");
}

QString QUiTunesAbstractCollectionMedia::className() const
{
    // Keep in step with classCode(), which tests the same types; a type not listed gets the
    // general name.
    const QString type = primitiveValueForKey(QUAmazonItemDictionaryKeys::TypeKey).toString();
    if (type == QUiTunesAlbumMediumType)
        return QStringLiteral("iTunes music");
    if (type == QUiTunesAudiobookMediumType)
        return QStringLiteral("iTunes audiobook");
    if (type == QUiTunesMovieMediumType)
        return QStringLiteral("iTunes movie");
    if (type == QUiTunesShowMediumType)
        return QStringLiteral("iTunes show");
    return QStringLiteral("iTunes medium");
}

namespace QUiTunesCoverScanning {

namespace {

quint32 bigEndian32(const QByteArray& bytes, qsizetype at)
{
    // Each byte goes through quint8 first, because a signed char of 0x80 or more would otherwise
    // fill the higher bits with ones. The caller makes sure that four bytes are there.
    return (quint32(quint8(bytes.at(at))) << 24) | (quint32(quint8(bytes.at(at + 1))) << 16)
        | (quint32(quint8(bytes.at(at + 2))) << 8) | quint32(quint8(bytes.at(at + 3)));
}

QByteArray pngFrom(const QByteArray& bytes, qsizetype start)
{
    // Lengths are added in 64 bits: a chunk claiming 4 GiB runs past the
    // end instead of wrapping round to a small offset.
    qint64 at = start + 8;
    // Eight bytes are needed to read a chunk's length and type.
    while (at + 8 <= bytes.size()) {
        const qint64 length = bigEndian32(bytes, at);
        const QByteArray type = bytes.mid(at + 4, 4);
        // A chunk is 4 bytes of length, 4 of type, the data and 4 of checksum. For a first chunk
        // at 8 with 13 bytes of data, the end is 8 + 12 + 13 = 33. The checksum is not verified.
        const qint64 end = at + 12 + length;
        if (end > bytes.size())
            return {};
        // The picture runs from the signature to the end of this chunk, and whatever follows in
        // the file is left off. Data that stops before this chunk gives an empty result.
        if (type == "IEND")
            return bytes.mid(start, end - start);
        at = end;
    }
    return {};
}

bool markerHasNoLength(quint8 marker)
{
    // Restart markers, the start of image and fill bytes stand alone.
    return (marker >= 0xD0 && marker <= 0xD8) || marker == 0xFF || marker == 0x01;
}

QByteArray jpegFrom(const QByteArray& bytes, qsizetype start)
{
    // Starts behind the two-byte start-of-image marker.
    qsizetype at = start + 2;
    while (at + 1 < bytes.size()) {
        if (quint8(bytes.at(at)) != 0xFF)
            return {};
        const quint8 marker = quint8(bytes.at(at + 1));
        // The end marker belongs to the picture, hence the two bytes added.
        if (marker == 0xD9)
            return bytes.mid(start, at + 2 - start);
        if (markerHasNoLength(marker)) {
            // A fill byte moves on by one only, since the 0xFF after it may begin the real marker;
            // the other markers take up two bytes.
            at += marker == 0xFF ? 1 : 2;
        } else {
            // Both length bytes have to be there before they are read.
            if (at + 3 >= bytes.size())
                return {};
            // The length counts its own two bytes but not the marker's, so a segment with length
            // 16 moves on by 18.
            at += 2 + ((qsizetype(quint8(bytes.at(at + 2))) << 8) | quint8(bytes.at(at + 3)));
        }
        // Entropy-coded data runs up to the next marker: a 0xFF followed by
        // anything but a stuffed zero.
        while (at + 1 < bytes.size() && !(quint8(bytes.at(at)) == 0xFF && quint8(bytes.at(at + 1)) != 0))
            ++at;
    }
    return {};
}

}  // namespace

QByteArray imageInBytes(const QByteArray& bytes)
{
    static const QByteArray png("\x89PNG\r\n\x1a\n", 8);
    // The size is given so that the closing zero is part of the pattern; without it the text would
    // end before the zero.
    static const QByteArray jfif("JFIF\0", 5);
    // At least 255 bytes remain after each position tried, so the look-ahead below stays inside
    // the data. With 256 bytes one position is tried; with fewer the limit is zero or negative and
    // the loop does not run.
    const qsizetype last = std::min<qsizetype>(bytes.size() - 255, MaximumSearchedBytes);
    for (qsizetype at = 0; at < last; ++at) {
        const char c = bytes.at(at);
        // The single-byte test spares making a copy with mid() at each position. The first
        // signature found settles the result, even if the picture behind it proves incomplete.
        if (c == png.at(0) && bytes.mid(at, 8) == png)
            return pngFrom(bytes, at);
        // The JFIF name stands 6 bytes in, after two bytes each for the start marker, the segment
        // marker and the segment length.
        if (quint8(c) == 0xFF && quint8(bytes.at(at + 1)) == 0xD8 && quint8(bytes.at(at + 2)) == 0xFF
            && quint8(bytes.at(at + 3)) == 0xE0 && bytes.mid(at + 6, 5) == jfif)
            return jpegFrom(bytes, at);
    }
    return {};
}

QByteArray imageInFile(const QString& path)
{
    QFile file(path);
    // Read once, straight into our buffer.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        qCWarning(lcModel).noquote() << QStringLiteral("Read error on %1, error: %2").arg(path, file.errorString());
        return {};
    }
    // A picture that runs past this limit is cut short, and the search then returns an empty
    // result instead of part of it.
    const QByteArray bytes = file.read(MaximumSearchedBytes);
    // An empty read is no proof of failure, as the file may be empty, so the error state is asked.
    if (file.error() != QFileDevice::NoError) {
        qCWarning(lcModel).noquote() << QStringLiteral("Read error on %1, error: %2").arg(path, file.errorString());
        return {};
    }
    return imageInBytes(bytes);
}

QString artworkFileForTrack(const QString& artworkFolder, const QString& persistentID, const QString& location)
{
    if (!artworkFolder.isEmpty() && persistentID.size() >= 4) {
        QStringList subfolders;
        // The last three hexadecimal digits, last one first, name three nested folders as
        // two-figure decimals: an identifier ending in A2F gives 15/02/10.
        for (qsizetype back = 1; back <= 3; ++back) {
            bool ok = false;
            // A character that is not hexadecimal ends the loop with fewer than three folders, and
            // the search in the artwork folder is then skipped.
            const int digit = QString(persistentID.at(persistentID.size() - back)).toInt(&ok, 16);
            if (!ok)
                break;
            subfolders.append(QStringLiteral("%1").arg(digit, 2, 10, QLatin1Char('0')));
        }
        if (subfolders.size() == 3) {
            const QDir folder(artworkFolder);
            // The entry's name appears twice in the path, as the folder and as the start of the
            // file name, so each entry is tried in turn. They are sorted by name, and the first
            // that has the file wins.
            const QStringList entries = folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
            for (const QString& entry : entries) {
                const QString file =
                    folder.filePath(entry + QLatin1Char('/') + subfolders.join(QLatin1Char('/')) + QLatin1Char('/')
                                    + entry + QLatin1Char('-') + persistentID + QStringLiteral(".itc"));
                if (QFileInfo(file).isFile())
                    return file;
            }
        }
    }
    // With no artwork file found, the track's own media file is the fallback, as it may have a
    // picture embedded. A location that is not a local file gives nothing.
    QUrl url(location);
    if (!url.isLocalFile())
        return {};
    // The player writes its locations as "file://localhost/...".
    if (url.host() == QLatin1String("localhost"))
        url.setHost(QString());
    // With the host still in the URL, Qt would give a path that begins with //localhost/.
    const QString file = url.toLocalFile();
    return QFileInfo(file).isFile() ? file : QString();
}

}  // namespace QUiTunesCoverScanning
