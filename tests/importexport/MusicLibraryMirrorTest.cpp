// The music player's library mirrored into the library: files written by
// Debian's python3 plistlib (and in Rhythmbox's format), read by the
// mirror, judged by what the library then holds.

#include "ImportTestSupport.h"
#include "TestSupport.h"

#include "FetchRequest.h"
#include "MusicLibraryReader.h"
#include "Progress.h"
#include "QUAmazonItemDictionaryKeys.h"
#include "QULibraryManagedObjectContext.h"
#include "QUiTunesAbstractCollectionMedia.h"
#include "QUiTunesShelf.h"
#include "QUiTunesTrack.h"
#include "QUiTunesTrackParser.h"
#include "UserDefaults.h"
#include "VariantValues.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QSignalSpy>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>

namespace {

namespace Keys = QUAmazonItemDictionaryKeys;

// Writes the player's library with plistlib from a JSON description:
// {"id": library ID, "tracks": [track dictionaries]}; texts of the form
// "date:ISO" become dates.
const char* const WritePlist = R"(
import datetime, json, plistlib, sys
spec = json.load(sys.stdin)
def value(v):
    if isinstance(v, str) and v.startswith('date:'):
        return datetime.datetime.fromisoformat(v[5:])
    return v
tracks = {}
for number, track in enumerate(spec['tracks'], 1):
    entry = {'Track ID': number}
    entry.update({k: value(v) for k, v in track.items()})
    tracks[str(number)] = entry
top = {'Major Version': 1, 'Minor Version': 1, 'Application Version': '9.0', 'Tracks': tracks,
       'Playlists': [{'Name': 'Library', 'Playlist Items': [{'Track ID': n} for n in range(1, len(tracks) + 1)]}]}
if spec.get('id'):
    top['Library Persistent ID'] = spec['id']
sys.stdout.buffer.write(plistlib.dumps(top, fmt=plistlib.FMT_XML))
)";

// One track of a library to be written. writeLibrary puts the id in as "Persistent ID", over any
// such key in the values; an empty id is written as an empty text, not left out. The values keep
// the player's own key names, spaces included.
struct MirrorTrack {
    QString id;
    QJsonObject values;
};

// Tests drive the whole path: writeLibrary makes a file with plistlib, mirror has the parser read
// and apply it, and the queries below fetch from the context what the library then holds. A write
// always comes before the mirror call that is to see it, and the parser is judged by fetched
// objects, never by its own state alone.
class MusicLibraryMirror : public importtest::LibraryTest {
protected:
    // The base class goes first, since home and library, used below, come from it.
    void SetUp() override
    {
        LibraryTest::SetUp();
        // Reset before the parser is made, so that it starts from default preferences even where
        // an earlier test switched the mirror off. TearDown resets them again for the tests that
        // follow.
        UserDefaults::resetStandard();
        folder = home.filePath(QStringLiteral("Music/iTunes"));
        QDir().mkpath(folder);
        parser = std::make_unique<QUiTunesTrackParser>(&library.document);
        parser->setLibraryFilePath(filePath());
        // A small batch, so that even a file of a dozen tracks is more than one batch and the work
        // between batches is exercised too.
        parser->setBatchSize(2);
    }
    // Undone in reverse order: the parser holds a pointer to library.document, so it goes before
    // the base class tears the library down.
    void TearDown() override
    {
        parser.reset();
        UserDefaults::resetStandard();
        LibraryTest::TearDown();
    }

    // The path given to the parser in SetUp and the one the writers below use are the same, which
    // is what makes a written file the next one read.
    QString filePath() const { return folder + QStringLiteral("/iTunes Music Library.xml"); }

    // Writes the file through plistlib, a second later than the last one
    // so that it always reads as newer.
    void writeLibrary(const QString& libraryID, const QList<MirrorTrack>& tracks)
    {
        // The list keeps the order of the tracks, and the script numbers them from 1 in that
        // order. The tests that give a track twice or cut the file short rely on it.
        QJsonArray list;
        for (const MirrorTrack& track : tracks) {
            // A copy, so that the ID goes into the description alone and a shared list such as
            // FirstLibrary stays as it is for other tests.
            QJsonObject values = track.values;
            values.insert(QStringLiteral("Persistent ID"), track.id);
            list.append(values);
        }
        // The script leaves the library's ID out of the file when the text here is empty;
        // otherwise it becomes "Library Persistent ID".
        const QByteArray spec =
            QJsonDocument(QJsonObject{{QStringLiteral("id"), libraryID}, {QStringLiteral("tracks"), list}}).toJson();
        const testsupport::ProcessResult result =
            testsupport::run(testsupport::debianPython(), {QStringLiteral("-c"), QString::fromUtf8(WritePlist)}, spec);
        // The ASSERT macros return from the function they stand in, so these helpers have to
        // return void. A failure here ends the helper and is recorded, but the test that called it
        // runs on.
        ASSERT_EQ(result.exitCode, 0) << result.standardError.toStdString();
        writeStamped(result.standardOutput);
    }
    // Writes the bytes as they are, so that a test can also put down a file cut short. The time is
    // set after the writing, which would otherwise leave the current time on the file.
    void writeStamped(const QByteArray& bytes)
    {
        ASSERT_TRUE(testsupport::writeFile(filePath(), bytes));
        // The first file is dated 100 seconds back and each later one a second after the last: ten
        // writes run from 100 to 91 seconds ago. Several writes within one real second are so
        // still told apart, without any file being dated in the future.
        stamp = stamp.isValid() ? stamp.addSecs(1) : QDateTime::currentDateTimeUtc().addSecs(-100);
        QFile file(filePath());
        // The file has to be open for its time to be set, and ReadWrite opens it without emptying
        // it.
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(stamp, QFileDevice::FileModificationTime));
    }

    // Reads the file now and waits until the mirror has applied it.
    void mirror(bool expectApplied = true)
    {
        // Listening starts before the read does, so that the signal cannot be missed however soon
        // it comes.
        QSignalSpy updated(parser.get(), &QUiTunesTrackParser::mirrorUpdated);
        parser->parseTracks();
        // Both are waited for: the signal says how the read ended, and a parser no longer busy
        // means that the checks and the next write do not meet work still going on.
        ASSERT_TRUE(testsupport::eventually([&] { return !updated.isEmpty() && !parser->isBusy(); }, 60000));
        EXPECT_EQ(updated.first().at(0).toBool(), expectApplied) << updated.first().at(1).toString().toStdString();
    }

    // Fetched anew at each call, so the answer follows the latest mirror. Pointers from an earlier
    // call must not be used across a read that may delete their collections.
    QList<QUiTunesAbstractCollectionMedia*> collections() const
    {
        QList<QUiTunesAbstractCollectionMedia*> result;
        for (ManagedObject* object :
             library.context->executeFetchRequest(FetchRequest(QUiTunesAbstractCollectionEntityName)))
            result.append(dynamic_cast<QUiTunesAbstractCollectionMedia*>(object));
        return result;
    }
    // Goes through all collections instead of stopping at the first match, so that a duplicate
    // fails the test that asks. Null means there is none, which tests use both ways: asserted
    // non-null before use, or expected null for a collection that must be gone.
    QUiTunesAbstractCollectionMedia* collectionTitled(const QString& title) const
    {
        QUiTunesAbstractCollectionMedia* found = nullptr;
        for (QUiTunesAbstractCollectionMedia* collection : collections()) {
            if (collection->valueForKey(Keys::TitleKey).toString() == title) {
                EXPECT_FALSE(found) << "two collections titled " << title.toStdString();
                found = collection;
            }
        }
        return found;
    }
    qint64 trackCount() const { return library.context->countForFetchRequest(FetchRequest(QUiTunesTrackEntityName)); }
    // A null value means that nothing is kept under the key. The tests use this to tell a mirror
    // that was completed from one deleted or never finished.
    QVariant stored(const QString& key) const { return library.context->objectForMetadataKey(key); }

    QString folder;
    // The time given to the last file written, invalid before the first. The Rhythmbox test's own
    // writer moves it on as well, so times rise whichever of them writes.
    QDateTime stamp;
    std::unique_ptr<QUiTunesTrackParser> parser;
};

// Builds the values of one track as the JSON that the script reads. A text beginning with "date:"
// becomes a real date there, while numbers and booleans keep their kinds.
QJsonObject track(std::initializer_list<std::pair<const char*, QJsonValue>> values)
{
    QJsonObject object;
    for (const auto& [key, value] : values)
        object.insert(QString::fromLatin1(key), value);
    return object;
}

// Twelve entries, of which nine are mirrored, in five collections: Blue (4), Hits (2), Spoken,
// Season 1 and Feature. Tests pick entries by position (1 is My Old Man, 3 Carey, 6 the audiobook,
// 8 the movie) and take the first two or four for Blue alone, so new entries must not be put in
// between.
const QList<MirrorTrack> FirstLibrary = {
    // One album whatever the case of its album and album artist; its
    // first track by disc and number names it.
    {QStringLiteral("A000000000000001"),
     track({{"Name", "All I Want"},
            {"Artist", "Joni Mitchell"},
            {"Album Artist", "Joni Mitchell"},
            {"Album", "Blue"},
            {"Track Number", 1},
            {"Disc Number", 1},
            {"Rating", 100},
            {"Total Time", 60000},
            {"Year", 1971},
            {"Genre", "Folk"},
            {"Date Added", "date:2009-05-01T12:00:00"},
            {"Location", "file:///music/blue/01.m4a"},
            {"Comments", "first"}})},
    {QStringLiteral("A000000000000002"),
     track({{"Name", "My Old Man"},
            {"Artist", "JONI MITCHELL"},
            {"Album Artist", "joni mitchell"},
            {"Album", "BLUE"},
            {"Track Number", 2},
            {"Disc Number", 1},
            {"Rating", 80},
            {"Total Time", 29999},
            {"Year", 1970},
            {"Play Count", 3},
            {"Date Added", "date:2008-01-02T00:00:00"},
            {"Comments", "First"}})},
    {QStringLiteral("A000000000000003"),
     track({{"Name", "Little Green"},
            {"Artist", "Mitchell"},
            {"Album Artist", "Joni Mitchell"},
            {"Album", "Blue"},
            {"Track Number", 3},
            {"Disc Number", 1},
            {"Rating", 60},
            {"Comments", "last"}})},
    {QStringLiteral("A000000000000004"),
     track({{"Name", "Carey"},
            {"Artist", "Joni"},
            {"Album Artist", "Joni Mitchell"},
            {"Album", "Blue"},
            {"Track Number", 4},
            {"Disc Number", 1}})},
    // A compilation keeps one collection whatever its artists.
    {QStringLiteral("C000000000000001"),
     track({{"Name", "Song A"}, {"Artist", "Band A"}, {"Album", "Hits"}, {"Compilation", true}, {"Track Number", 1}})},
    {QStringLiteral("C000000000000002"),
     track({{"Name", "Song B"}, {"Artist", "Band B"}, {"Album", "Hits"}, {"Compilation", true}, {"Track Number", 2}})},
    // The kinds of collection.
    {QStringLiteral("B000000000000001"),
     track({{"Name", "Chapter 1"},
            {"Artist", "Reader"},
            {"Album", "Spoken"},
            {"Genre", "Rock"},
            {"Location", "file:///music/book.m4b"}})},
    {QStringLiteral("B000000000000002"),
     track({{"Name", "Pilot"}, {"Artist", "Studio"}, {"Album", "Season 1"}, {"TV Show", true}})},
    {QStringLiteral("B000000000000003"), track({{"Name", "Feature"}, {"Artist", "Director"}, {"Movie", true}})},
    // Never mirrored: podcasts, playlist links, tracks without an ID.
    {QStringLiteral("D000000000000001"), track({{"Name", "Episode"}, {"Album", "Cast"}, {"Podcast", true}})},
    {QStringLiteral("D000000000000002"), track({{"Name", "Stream"}, {"Kind", "Playlist URL"}})},
    {QString(), track({{"Name", "Nameless"}, {"Album", "Nowhere"}})},
};

}  // namespace

TEST_F(MusicLibraryMirror, makesOneCollectionPerAlbumWithItsValuesWorkedOutFromItsTracks)
{
    writeLibrary(QStringLiteral("0123456789ABCDEF"), FirstLibrary);
    mirror();
    // Four of Blue, two of Hits and one of each other kind; the podcast, the playlist link and the
    // track without an ID are the three left out.
    EXPECT_EQ(trackCount(), 9);

    QUiTunesAbstractCollectionMedia* blue = collectionTitled(QStringLiteral("Blue"));
    ASSERT_TRUE(blue);
    // All four share the album and album artist but for case. Their Artist values differ, so it is
    // the album artist that keeps Mitchell and Joni from founding albums of their own.
    EXPECT_EQ(blue->iTunesTracks().size(), 4);
    EXPECT_EQ(blue->valueForKey(Keys::TypeKey).toString(), QUiTunesAlbumMediumType);
    EXPECT_EQ(blue->valueForKey(Keys::CreatorsCompositeStringKey).toString(), QStringLiteral("Joni Mitchell"))
        << "the same artist in another case, or inside a listed one, is listed once";
    // One name to a line, in the order of disc and track number. Later tests compare this text to
    // see whether a collection's values were worked out again after its tracks changed.
    EXPECT_EQ(blue->valueForKey(Keys::TracksCompositeStringKey).toString(),
              QStringLiteral("All I Want\nMy Old Man\nLittle Green\nCarey"));
    // The three ratings average (100 + 80 + 60) / 3 = 80, and 20 points make a star, so 4. Carey
    // has no rating and must not count as zero, since 240 / 4 = 60 would give 3.
    EXPECT_EQ(blue->valueForKey(QUMediaRatingAttributeKey).toInt(), 4) << "100, 80, 60 and nothing";
    // 60,000 and 29,999 add up to just under a minute and a half, with the two tracks that give no
    // time adding nothing.
    EXPECT_EQ(blue->valueForKey(Keys::MinutesKey).toInt(), 1) << "89,999 milliseconds";
    // The earliest year wins, 1970 over the first track's 1971, and a bare year stands for its
    // first of January in UTC.
    EXPECT_EQ(blue->valueForKey(QStringLiteral("publishDate")).toDateTime(),
              QDateTime(QDate(1970, 1, 1), QTime(0, 0), Qt::UTC));
    // Again the earliest of the tracks' dates, here the second track's, so the value cannot simply
    // be taken from the first track.
    EXPECT_EQ(blue->valueForKey(QUMediaCreationDateAttributeKey).toDateTime(),
              QDateTime(QDate(2008, 1, 2), QTime(0, 0), Qt::UTC));
    // Only My Old Man has a play count; one played track is enough for the whole album.
    EXPECT_TRUE(blue->valueForKey(QUMediaHasExperiencedAttributeKey).toBool());
    // "First" repeats "first" but for case and is dropped, the track without a comment adds
    // nothing, and what remains is joined in track order.
    EXPECT_EQ(blue->valueForKey(QUMediaNotesAttributeKey).toString(), QStringLiteral("first | last"));
    EXPECT_EQ(blue->valueForKey(QUMediaAssociatedURLAttributeKey).toString(),
              QStringLiteral("file:///music/blue/01.m4a"));
    EXPECT_FALSE(blue->isDraggableByUser());
    EXPECT_EQ(blue->className(), QStringLiteral("iTunes music"));

    QUiTunesAbstractCollectionMedia* hits = collectionTitled(QStringLiteral("Hits"));
    ASSERT_TRUE(hits);
    // No album artist is given here, so both artists are listed, while the compilation flag keeps
    // their songs in one collection.
    EXPECT_EQ(hits->valueForKey(Keys::CreatorsCompositeStringKey).toString(), QStringLiteral("Band A\nBand B"));

    // The titles show where each kind comes from: Spoken is an audiobook by its .m4b file although
    // its genre says Rock, and Feature has no album, so its collection takes the track's name.
    const struct {
        const char* title;
        const QString& type;
    } kinds[] = {
        {"Spoken", QUiTunesAudiobookMediumType},
        {"Season 1", QUiTunesShowMediumType},
        {"Feature", QUiTunesMovieMediumType},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.title);
        QUiTunesAbstractCollectionMedia* collection = collectionTitled(QString::fromLatin1(kind.title));
        ASSERT_TRUE(collection);
        EXPECT_EQ(collection->valueForKey(Keys::TypeKey).toString(), kind.type);
    }
    // The exact count also rules out a collection for Nowhere, the album of the track without an
    // ID.
    EXPECT_EQ(collections().size(), 5);
    EXPECT_FALSE(collectionTitled(QStringLiteral("Cast")));
    EXPECT_FALSE(collectionTitled(QStringLiteral("Stream")));

    // Each kind has its shelf; the file's ID and stamp are kept with the
    // mirror.
    EXPECT_EQ(library.context->countForFetchRequest(FetchRequest(QUiTunesShelfEntityName)),
              QUMedia::iTunesMediaTypes().size());
    // Kept so that a later read can tell whether the file is still the same library; the next test
    // shows what happens when it is not.
    EXPECT_EQ(stored(QUiTunesTrackParser::LibraryPersistentIDMetadataKey).toString(),
              QStringLiteral("0123456789ABCDEF"));
    EXPECT_FALSE(stored(QUiTunesTrackParser::FileModificationTimeIntervalMetadataKey).isNull());

    // What was saved opens again as it was.
    library.open();
    // Everything is fetched again after the reopening; pointers taken before it, such as blue, are
    // not used any more.
    EXPECT_EQ(trackCount(), 9);
    EXPECT_EQ(collections().size(), 5);
}

TEST_F(MusicLibraryMirror, followsChangesMovesTracksAndDropsEmptiedCollections)
{
    writeLibrary(QStringLiteral("0123456789ABCDEF"), FirstLibrary);
    mirror();
    // Kept as text, not as a pointer, because the collection it names is deleted in the last part
    // of this test. It tells an updated collection from a new one with the same title.
    const QString blueUUID = collectionTitled(QStringLiteral("Blue"))->uuidString();

    QList<MirrorTrack> changed = FirstLibrary;
    // The second track moves to another album, the fourth gets another
    // rating, the movie another name, and the audiobook goes.
    changed[1].values.insert(QStringLiteral("Album"), QStringLiteral("Court and Spark"));
    // Carey had no rating before, so this adds a value rather than changing one.
    changed[3].values.insert(QStringLiteral("Rating"), 20);
    // Takes out the audiobook and moves all later entries down by one: the movie, at 8 in
    // FirstLibrary, is at 7 in the next line. The order of these two lines therefore matters.
    changed.removeAt(6);
    changed[7].values.insert(QStringLiteral("Name"), QStringLiteral("Feature (Director's Cut)"));
    writeLibrary(QStringLiteral("0123456789ABCDEF"), changed);
    mirror();

    QUiTunesAbstractCollectionMedia* blue = collectionTitled(QStringLiteral("Blue"));
    ASSERT_TRUE(blue);
    EXPECT_EQ(blue->uuidString(), blueUUID) << "the same collection item";
    EXPECT_EQ(blue->iTunesTracks().size(), 3);
    EXPECT_EQ(blue->valueForKey(Keys::TracksCompositeStringKey).toString(),
              QStringLiteral("All I Want\nLittle Green\nCarey"));
    // (100 + 60 + 20) / 3 = 60, which is 3 stars. The 80 went with the moved track, and Carey now
    // counts.
    EXPECT_EQ(blue->valueForKey(QUMediaRatingAttributeKey).toInt(), 3) << "100, 60 and 20";
    QUiTunesAbstractCollectionMedia* court = collectionTitled(QStringLiteral("Court and Spark"));
    // The moved track founds its own collection, as no album of that title existed before.
    ASSERT_TRUE(court);
    EXPECT_EQ(court->iTunesTracks().size(), 1);
    EXPECT_FALSE(collectionTitled(QStringLiteral("Spoken"))) << "an emptied collection is deleted";
    EXPECT_TRUE(collectionTitled(QStringLiteral("Feature (Director's Cut)")));
    // Nine less the audiobook; the moved and the renamed tracks are still the same tracks.
    EXPECT_EQ(trackCount(), 8);

    // Another library file replaces the whole mirror.
    writeLibrary(QStringLiteral("FEDCBA9876543210"), FirstLibrary.mid(0, 2));
    mirror();
    // These two tracks have the same IDs as before, so only the new library ID can cause them to
    // be mirrored afresh.
    EXPECT_EQ(trackCount(), 2);
    ASSERT_TRUE(collectionTitled(QStringLiteral("Blue")));
    // The same album from the same tracks, yet another item: the old mirror was deleted, not
    // updated.
    EXPECT_NE(collectionTitled(QStringLiteral("Blue"))->uuidString(), blueUUID);
    EXPECT_EQ(collections().size(), 1);
}

TEST_F(MusicLibraryMirror, aFileThatCannotBeReadWholeKeepsTheMirrorUntilAWholeOneComes)
{
    writeLibrary(QStringLiteral("0123456789ABCDEF"), FirstLibrary);
    mirror();
    // Taken after a whole read, to be compared after the failed one. If a failed read stored its
    // own time, a whole file of that same time would count as read already.
    const QVariant firstStamp = stored(QUiTunesTrackParser::FileModificationTimeIntervalMetadataKey);
    const QByteArray whole = testsupport::readFile(filePath());

    // Cut short, as while the player writes it: nothing changes, not
    // even the stamp, so the whole file is read when it comes.
    writeStamped(whole.left(whole.size() / 2));
    // The signal still comes for a file that fails, with false, so whoever waits for the end of a
    // read is not left waiting.
    mirror(false);
    EXPECT_EQ(trackCount(), 9);
    EXPECT_EQ(collections().size(), 5);
    EXPECT_EQ(stored(QUiTunesTrackParser::FileModificationTimeIntervalMetadataKey), firstStamp);

    // Written a second later than the cut file. With four tracks instead of nine, the next count
    // can only be right if this file was really applied.
    writeLibrary(QStringLiteral("0123456789ABCDEF"), FirstLibrary.mid(0, 4));
    mirror();
    EXPECT_EQ(trackCount(), 4);

    // A file no newer than the one read is not read again.
    QSignalSpy updated(parser.get(), &QUiTunesTrackParser::mirrorUpdated);
    // Something changes in the folder, but the library file and its time do not, so neither this
    // nor the direct call below may start a read.
    ASSERT_TRUE(testsupport::writeFile(folder + QStringLiteral("/other.txt"), "x"));
    parser->parseTracks();
    // Asked straight after the call, with no waiting: a read that had started would show here.
    EXPECT_FALSE(parser->isBusy());
    EXPECT_TRUE(updated.isEmpty());
}

TEST_F(MusicLibraryMirror, turningTheMirrorOffDeletesItAndOnRebuildsIt)
{
    writeLibrary(QStringLiteral("0123456789ABCDEF"), FirstLibrary);
    mirror();
    UserDefaults::standard().setBool(QUiTunesTrackParser::SubscribeToiTunesPreferenceName, false);
    // Nothing is waited for after the switch, so the deletion has to be finished by the time
    // setting the preference returns.
    EXPECT_EQ(trackCount(), 0);
    EXPECT_TRUE(collections().isEmpty());
    EXPECT_EQ(library.context->countForFetchRequest(FetchRequest(QUiTunesShelfEntityName)), 0);
    // The ID goes with the mirror; were it left, the library would seem to hold a mirror of that
    // file while it holds no track of it.
    EXPECT_TRUE(stored(QUiTunesTrackParser::LibraryPersistentIDMetadataKey).isNull());

    // The wait is written out here because mirror would call parseTracks itself. Switching the
    // preference on has to start the read alone, even though the file is no newer than when it was
    // last read.
    QSignalSpy updated(parser.get(), &QUiTunesTrackParser::mirrorUpdated);
    UserDefaults::standard().setBool(QUiTunesTrackParser::SubscribeToiTunesPreferenceName, true);
    ASSERT_TRUE(testsupport::eventually([&] { return !updated.isEmpty() && !parser->isBusy(); }, 60000));
    EXPECT_EQ(trackCount(), 9);
    EXPECT_EQ(collections().size(), 5);
}

TEST_F(MusicLibraryMirror, readsRhythmboxSongsAndFollowsAFileReplacedByRename)
{
    const QString rhythmdb = home.filePath(QStringLiteral("rhythmbox/rhythmdb.xml"));
    QDir().mkpath(QFileInfo(rhythmdb).absolutePath());
    // Points the parser away from the path set in SetUp; the format is told from the new file,
    // with nothing else to be set.
    parser->setLibraryFilePath(rhythmdb);
    // Only the second song's album varies between writes. Title and location stay the same, so
    // what is tested is that the song moves and is not taken for a new one.
    const auto write = [&](const char* secondAlbum) {
        const QByteArray xml = QByteArray(R"(<?xml version="1.0" standalone="yes"?>
<rhythmdb version="2.0">
  <entry type="song"><title>One</title><artist>Band</artist><album>First</album><track-number>1</track-number>
    <duration>240</duration><rating>4</rating><first-seen>1241179200</first-seen><date>719163</date>
    <play-count>2</play-count><location>file:///music/one.ogg</location></entry>
  <entry type="song"><title>Two</title><artist>Band</artist><album>)")
            + secondAlbum + R"(</album>
    <track-number>2</track-number><duration>120</duration><location>file:///music/two.ogg</location></entry>
  <entry type="podcast-post"><title>Episode</title><location>file:///music/cast.mp3</location></entry>
  <entry type="iradio"><title>Radio</title><location>http://radio.invalid/</location></entry>
</rhythmdb>
)";
        // Written beside it and renamed over it, as Rhythmbox does.
        const QString temporary = rhythmdb + QStringLiteral(".tmp");
        ASSERT_TRUE(testsupport::writeFile(temporary, xml));
        // The time is set on the temporary file, and renaming keeps it, so the file is already
        // newer than the last at the moment it appears under its real name.
        stamp = stamp.isValid() ? stamp.addSecs(1) : QDateTime::currentDateTimeUtc().addSecs(-100);
        QFile file(temporary);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(stamp, QFileDevice::FileModificationTime));
        file.close();
        // The C function replaces a file already standing at the target, which the second write
        // needs; QFile::rename refuses to overwrite one.
        ASSERT_TRUE(::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(rhythmdb).constData()) == 0);
    };
    write("First");
    mirror();
    // The podcast and radio entries are left out, as podcasts are in the player's own format.
    EXPECT_EQ(trackCount(), 2);
    QUiTunesAbstractCollectionMedia* first = collectionTitled(QStringLiteral("First"));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->iTunesTracks().size(), 2);
    // Durations are in seconds here: 240 + 120 = 360 seconds, or 6 minutes.
    EXPECT_EQ(first->valueForKey(Keys::MinutesKey).toInt(), 6);
    // The rating is given in stars already, and the unrated second song does not lower it.
    EXPECT_EQ(first->valueForKey(QUMediaRatingAttributeKey).toInt(), 4);
    // The date is a count of days in which 1 January of the year 1 is day 1; day 719163 is 1
    // January 1970.
    EXPECT_EQ(first->valueForKey(QStringLiteral("publishDate")).toDateTime().date().year(), 1970);
    // The first-seen value is seconds since 1970 in UTC; the second song has none and is passed
    // over.
    EXPECT_EQ(first->valueForKey(QUMediaCreationDateAttributeKey).toDateTime(),
              QDateTime(QDate(2009, 5, 1), QTime(12, 0), Qt::UTC));
    // The file carries no ID of its own, so one is worked out from its path. It stays the same
    // when the file is replaced, and the mirror is then updated instead of rebuilt.
    EXPECT_EQ(stored(QUiTunesTrackParser::LibraryPersistentIDMetadataKey).toString(),
              MusicLibraryReader::persistentIDFor(rhythmdb));

    write("Second");
    mirror();
    EXPECT_EQ(trackCount(), 2) << "the same songs, known by their locations";
    ASSERT_TRUE(collectionTitled(QStringLiteral("First")));
    // The second song has left for the other album and the first stays behind, so the old
    // collection remains with one track.
    EXPECT_EQ(collectionTitled(QStringLiteral("First"))->iTunesTracks().size(), 1);
    ASSERT_TRUE(collectionTitled(QStringLiteral("Second")));
}

// The main thread applies the file in short slices, each saved with its
// collections settled: cancelled between two, the library holds no
// collection that its tracks do not explain, and the next read completes
// the mirror without a duplicate.
TEST_F(MusicLibraryMirror, aCancelledMirrorLeavesAConsistentLibraryThatTheNextReadCompletes)
{
    // Six albums whose tracks come in turn, so that every slice touches
    // several of them and most albums are half read when the cancel comes.
    constexpr int TrackCount = 36;
    // Has to divide TrackCount without remainder, as the last check expects the same number of
    // tracks, 36 / 6 = 6, in every album.
    constexpr int AlbumCount = 6;
    QList<MirrorTrack> tracks;
    // For i = 7 this gives the ID F000000000000007, Album 1 (7 % 6) and track number 2 (7 / 6 +
    // 1). One round of six tracks touches all albums before any gets its second track.
    for (int i = 0; i < TrackCount; ++i)
        tracks.append({QStringLiteral("F%1").arg(i, 15, 10, QLatin1Char('0')),
                       track({{"Name", QStringLiteral("Song %1").arg(i)},
                              {"Artist", "Band"},
                              {"Album", QStringLiteral("Album %1").arg(i % AlbumCount)},
                              {"Track Number", i / AlbumCount + 1}})});
    writeLibrary(QStringLiteral("0123456789ABCDEF"), tracks);

    // Checks both directions: every collection has tracks and values that match them, and every
    // track has a collection. It holds for a half-read mirror as well as a whole one, so it says
    // nothing of how many tracks there should be.
    const auto expectConsistent = [&] {
        for (QUiTunesAbstractCollectionMedia* collection : collections()) {
            const QList<ManagedObject*> own = collection->sortedITunesTracks();
            ASSERT_FALSE(own.isEmpty()) << "an empty collection stands";
            QStringList names;
            for (const ManagedObject* track : own) {
                names.append(track->valueForKey(QUiTunesTrackNameKey).toString());
                // A plain comparison will do, because the albums in this file are all spelled in
                // one way.
                EXPECT_EQ(track->valueForKey(QUiTunesTrackAlbumKey).toString(),
                          collection->valueForKey(Keys::TitleKey).toString());
            }
            EXPECT_EQ(collection->valueForKey(Keys::TracksCompositeStringKey).toString(), names.join(QLatin1Char('\n')))
                << "a collection's values come from the tracks it has";
        }
        for (ManagedObject* track : library.context->executeFetchRequest(FetchRequest(QUiTunesTrackEntityName)))
            EXPECT_NE(track->toOne(QUiTunesTrackCollectionRelationshipKey), nullptr) << "a track without its album";
    };

    QSignalSpy updated(parser.get(), &QUiTunesTrackParser::mirrorUpdated);
    // Started by hand instead of through mirror, which would return only when the read is over and
    // leave no moment to cancel it.
    parser->parseTracks();
    // The test keeps its own share of the object: the parser lets go of it when the read ends, and
    // whether it was finished is asked after that.
    const std::shared_ptr<Progress> progress = parser->progress();
    ASSERT_TRUE(progress);
    // Cancelled from the first save that brings tracks, before the next
    // slice can run: waiting for a share of them to come in lets a fast
    // machine, whose slices grow, apply the whole file first.
    QObject::connect(library.context.get(), &ManagedObjectContext::didSave, parser.get(), [&] {
        // Waiting for the first track makes sure that something is there to be checked after the
        // cancel. The connection is bound to the parser, so it ends when the parser is deleted
        // below and does not cancel the second read.
        if (trackCount() > 0)
            progress->cancel();
    });
    ASSERT_TRUE(testsupport::eventually([&] { return !updated.isEmpty() && !parser->isBusy(); }, 60000));
    EXPECT_FALSE(updated.first().at(0).toBool());
    EXPECT_EQ(updated.first().at(1).toString(), QStringLiteral("cancelled"));
    EXPECT_TRUE(progress->isFinished()) << "the panel showing it goes";
    EXPECT_FALSE(parser->progress());
    // The exact number depends on how large the slices were, so only its limits are checked: some
    // tracks, but not all 36.
    const qint64 cancelledAt = trackCount();
    EXPECT_GT(cancelledAt, 0);
    EXPECT_LT(cancelledAt, TrackCount);
    expectConsistent();
    EXPECT_TRUE(stored(QUiTunesTrackParser::FileModificationTimeIntervalMetadataKey).isNull())
        << "the file counts as not yet read";

    // What was saved is what the library holds; another launch completes it.
    parser.reset();
    library.open();
    // The count is the same after reopening, so every track seen before was already saved and none
    // was held in memory alone.
    EXPECT_EQ(trackCount(), cancelledAt);
    expectConsistent();
    // Stands for the next launch. A new parser knows nothing of the first one's path and batch
    // size, so both are set again as in SetUp.
    parser = std::make_unique<QUiTunesTrackParser>(&library.document);
    parser->setLibraryFilePath(filePath());
    parser->setBatchSize(2);
    EXPECT_TRUE(parser->buildsAfresh()) << "the library's ID is kept only with a whole mirror";
    // The file has not been touched since the cancel. It is read again only because its time was
    // never stored.
    mirror();
    EXPECT_EQ(trackCount(), TrackCount);
    EXPECT_EQ(collections().size(), AlbumCount);
    // Tracks mirrored before the cancel and those added now have to share their collections; a
    // second collection of the same title would also break the count above.
    expectConsistent();
    for (QUiTunesAbstractCollectionMedia* collection : collections())
        EXPECT_EQ(collection->iTunesTracks().size(), TrackCount / AlbumCount);
}

TEST_F(MusicLibraryMirror, aTrackTheFileHoldsTwiceIsMirroredOnceAsItFirstStands)
{
    QList<MirrorTrack> twice = FirstLibrary.mid(0, 2);
    // The copy bears the first track's ID but another name and album, so whichever of the two wins
    // can be seen.
    twice.append({FirstLibrary.at(0).id, track({{"Name", "Second Copy"}, {"Album", "Elsewhere"}})});
    writeLibrary(QStringLiteral("0123456789ABCDEF"), twice);
    mirror();
    // The copy is neither a third track nor the cause of a collection: Elsewhere must not exist
    // even for a moment long enough to be saved empty.
    EXPECT_EQ(trackCount(), 2);
    EXPECT_FALSE(collectionTitled(QStringLiteral("Elsewhere")));
    ASSERT_TRUE(collectionTitled(QStringLiteral("Blue")));
    EXPECT_EQ(collectionTitled(QStringLiteral("Blue"))->valueForKey(Keys::TracksCompositeStringKey).toString(),
              QStringLiteral("All I Want\nMy Old Man"));

    // Read again unchanged: the copy neither replaces the track nor
    // leaves it counted as gone.
    writeLibrary(QStringLiteral("0123456789ABCDEF"), twice);
    mirror();
    EXPECT_EQ(trackCount(), 2);
    EXPECT_EQ(collections().size(), 1);
}

// Each read must leave the mirror as the file stands, whatever the reads
// before it applied: a value changed and changed back, a track that leaves
// and returns as it was, one deleted from the library meanwhile.
TEST_F(MusicLibraryMirror, followsTheFileAcrossRereadsWhateverWasAppliedBefore)
{
    struct Song {
        const char* id;
        const char* name;
        const char* album;
        int rating;  // -1: none
    };
    // The state that the steps leave and come back to. Three is the only song in Beta, so moving
    // it or taking it away empties that album, while Alpha outlives the loss of either of its
    // songs.
    const QList<Song> first = {
        {"E000000000000001", "One", "Alpha", 20},
        {"E000000000000002", "Two", "Alpha", 40},
        {"E000000000000003", "Three", "Beta", 60},
    };
    // Gives a copy of the first file in which each change replaces the song with the same ID;
    // songs are neither added nor moved, and an ID not in the file changes nothing.
    const auto with = [&first](std::initializer_list<Song> changes) {
        QList<Song> file = first;
        for (const Song& change : changes) {
            for (Song& song : file) {
                // Compares the texts; == on two char pointers would compare only their addresses.
                if (qstrcmp(song.id, change.id) == 0)
                    song = change;
            }
        }
        return file;
    };
    // The order counts, as every step is read onto the mirror that the one before left. A step
    // that goes back to the first file tests something only because the step ahead of it changed
    // the mirror.
    const struct {
        const char* what;
        QList<Song> file;
        // Deleted from the library before the file is read again.
        const char* deleted = nullptr;
    } steps[] = {
        {"first read", first},
        {"a name changed", with({{"E000000000000001", "One (live)", "Alpha", 20}})},
        {"the name changed back", first},
        {"changed again, and a track moved, emptying its album",
         with({{"E000000000000001", "One (live)", "Alpha", 20}, {"E000000000000003", "Three", "Alpha", 60}})},
        {"both back", first},
        {"a rating dropped", with({{"E000000000000001", "One", "Alpha", -1}})},
        {"the rating back", first},
        {"a track left the file", {first.at(0), first.at(2)}},
        {"the track back as it was", first},
        {"a track deleted from the library, the file as it was", first, "E000000000000003"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        // Deleted and saved before the file is written again. The file has not changed for this
        // track, so the mirror must notice that the library lacks it rather than trust that an
        // unchanged track is still there.
        if (step.deleted) {
            for (ManagedObject* track : library.context->executeFetchRequest(FetchRequest(QUiTunesTrackEntityName))) {
                if (track->valueForKey(QUiTunesTrackPersistentIDKey).toString() == QLatin1String(step.deleted))
                    library.context->deleteObject(track);
            }
            ASSERT_TRUE(library.context->processPendingChangesAndSave());
        }
        QList<MirrorTrack> file;
        for (const Song& song : step.file) {
            QJsonObject values = track({{"Name", song.name}, {"Artist", "Band"}, {"Album", song.album}});
            // A rating of -1 leaves the key out of the file altogether, as for a track without a
            // rating.
            if (song.rating >= 0)
                values.insert(QStringLiteral("Rating"), song.rating);
            file.append({QString::fromLatin1(song.id), values});
        }
        // Written with a later time at every step, so that even a file with the same songs is
        // read.
        writeLibrary(QStringLiteral("0123456789ABCDEF"), file);
        mirror();

        QHash<QString, ManagedObject*> mirrored;
        for (ManagedObject* track : library.context->executeFetchRequest(FetchRequest(QUiTunesTrackEntityName)))
            mirrored.insert(track->valueForKey(QUiTunesTrackPersistentIDKey).toString(), track);
        // Two for the step in which a track has left the file, three for the others.
        EXPECT_EQ(mirrored.size(), step.file.size());
        // The albums the file names, to be matched against the titles in the library at the end.
        // In the fourth step this is Alpha alone, so a Beta left standing empty fails the
        // comparison.
        QSet<QString> albums;
        for (const Song& song : step.file) {
            SCOPED_TRACE(song.id);
            albums.insert(QString::fromLatin1(song.album));
            ManagedObject* track = mirrored.value(QString::fromLatin1(song.id));
            ASSERT_TRUE(track);
            EXPECT_EQ(track->valueForKey(QUiTunesTrackNameKey).toString().toStdString(), song.name);
            EXPECT_EQ(track->valueForKey(QUiTunesTrackAlbumKey).toString().toStdString(), song.album);
            // A dropped rating has to become nil, neither staying at 20 nor turning into 0.
            const QVariant rating = track->valueForKey(QUiTunesTrackRatingKey);
            if (song.rating >= 0)
                EXPECT_EQ(rating.toInt(), song.rating);
            else
                EXPECT_TRUE(VariantValues::isNil(rating)) << rating.toString().toStdString();
            // A track without a collection gives null here, and the assertion stops before it is
            // used.
            auto* collection =
                dynamic_cast<QUiTunesAbstractCollectionMedia*>(track->toOne(QUiTunesTrackCollectionRelationshipKey));
            ASSERT_TRUE(collection);
            EXPECT_EQ(collection->valueForKey(Keys::TitleKey).toString().toStdString(), song.album);
        }
        QSet<QString> titles;
        for (QUiTunesAbstractCollectionMedia* collection : collections())
            titles.insert(collection->valueForKey(Keys::TitleKey).toString());
        EXPECT_EQ(titles, albums) << "every album with its tracks, no emptied one";
    }
}

TEST(MusicLibraryFile, keepsRhythmboxNumbersOnlyWhereTheyFit)
{
    // Seconds become milliseconds, so "240" gives 240000 and blanks around a number do no harm.
    // The largest 64-bit number would overflow when multiplied by 1000; it is dropped like the
    // smallest one and the word, instead of being stored wrapped round.
    const struct {
        const char* duration;
        QVariant totalTime;
    } cases[] = {
        {"240", qlonglong(240000)},           {" 3 ", qlonglong(3000)}, {"9223372036854775807", QVariant()},
        {"-9223372036854775808", QVariant()}, {"long", QVariant()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.duration);
        const QByteArray xml = QByteArray("<rhythmdb><entry type=\"song\"><title>One</title><duration>") + c.duration
            + "</duration><location>file:///music/one.ogg</location></entry></rhythmdb>";
        const MusicLibraryReader::Contents contents =
            MusicLibraryReader::readBytes(xml, QStringLiteral("/rhythmdb.xml"));
        ASSERT_TRUE(contents.complete) << contents.failure.toStdString();
        // The song itself is still read when its duration is not usable; only that one value is
        // missing.
        ASSERT_EQ(contents.tracks.size(), 1);
        // QVariantMap::value gives an invalid QVariant for a key that is not there, which is what
        // the dropped cases expect.
        EXPECT_EQ(contents.tracks.first().value(QStringLiteral("Total Time")), c.totalTime);
    }
}

TEST(MusicLibraryFile, isReadWholeOrNotAtAll)
{
    // The second entry under Tracks is a text, not a dictionary. It is passed over without failing
    // the file, so one track is expected.
    const QByteArray plist = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
  <key>Library Persistent ID</key><string>0123</string>
  <key>Tracks</key><dict>
    <key>1</key><dict><key>Name</key><string>A &amp; B</string><key>Total Time</key><integer>1000</integer>
      <key>Compilation</key><true/><key>Date Added</key><date>2009-05-01T12:00:00Z</date>
      <key>Persistent ID</key><string>AB</string></dict>
    <key>2</key><string>not a track</string>
  </dict>
  <key>Playlists</key><array><dict><key>Name</key><string>Library</string></dict></array>
</dict></plist>
)";
    const MusicLibraryReader::Contents whole = MusicLibraryReader::readBytes(plist);
    ASSERT_TRUE(whole.complete) << whole.failure.toStdString();
    EXPECT_EQ(whole.libraryPersistentID, QStringLiteral("0123"));
    ASSERT_EQ(whole.tracks.size(), 1);
    const QVariantMap& track = whole.tracks.first();
    // The reference in the file has become the plain character, and below, each value has the type
    // its element names.
    EXPECT_EQ(track.value(QStringLiteral("Name")).toString(), QStringLiteral("A & B"));
    EXPECT_EQ(track.value(QStringLiteral("Total Time")).toLongLong(), 1000);
    EXPECT_TRUE(track.value(QStringLiteral("Compilation")).toBool());
    EXPECT_EQ(track.value(QStringLiteral("Date Added")).toDateTime(),
              QDateTime(QDate(2009, 5, 1), QTime(12, 0), Qt::UTC));

    // The first cut falls after a complete track, and the second loses only the closing tag of the
    // root. The deeply nested one is well formed with its 40 arrays opened and closed, so depth is
    // the only reason to refuse it.
    const struct {
        const char* name;
        QByteArray bytes;
    } broken[] = {
        {"cut short", plist.left(plist.indexOf("<key>2</key>"))},
        {"cut before its last end", plist.left(plist.lastIndexOf("</plist>"))},
        {"another root", "<catalogue><dict/></catalogue>"},
        {"empty", ""},
        {"entities defined inside",
         R"(<!DOCTYPE plist [<!ENTITY a "aaaaaaaa"><!ENTITY b "&a;&a;&a;&a;">]><plist><dict><key>Tracks</key><dict>
            <key>1</key><dict><key>Name</key><string>&b;</string></dict></dict></dict></plist>)"},
        {"nested too deeply",
         "<plist><dict><key>Tracks</key><dict><key>1</key><dict><key>x</key>" + QByteArray("<array>").repeated(40)
             + QByteArray("</array>").repeated(40) + "</dict></dict></dict></plist>"},
    };
    for (const auto& c : broken) {
        SCOPED_TRACE(c.name);
        const MusicLibraryReader::Contents contents = MusicLibraryReader::readBytes(c.bytes);
        // Two endings are accepted here: the file is refused, or it is read with the entity left
        // alone. Expanded, &b; would be four times eight letters, so eight in a row are enough to
        // show it.
        if (c.name == std::string("entities defined inside") && contents.complete) {
            // Read, but the entity stays unexpanded text.
            ASSERT_EQ(contents.tracks.size(), 1);
            EXPECT_FALSE(
                contents.tracks.first().value(QStringLiteral("Name")).toString().contains(QStringLiteral("aaaaaaaa")));
            continue;
        }
        EXPECT_FALSE(contents.complete);
        EXPECT_FALSE(contents.failure.isEmpty());
        // Tracks read before the fault are not handed out either, as in the first case, whose one
        // track was complete.
        EXPECT_TRUE(contents.tracks.isEmpty());
    }
}

// A player's property list is read by a scanner of the XML such files are
// made of: it reads what XML allows in them as the general parser does,
// whatever pieces the file comes in, and refuses what XML does not allow.
TEST(MusicLibraryFile, readsWhatXmlAllowsInAPropertyListAndRefusesTheRest)
{
    // A track named by `name` (XML as it stands in the file), inside `around`
    // at "@".
    const auto plist = [](const QByteArray& name, const QByteArray& around = "@") {
        // The name goes in unescaped, so each case can put any piece of XML, right or wrong, in
        // the place of a text.
        const QByteArray body = "<plist version=\"1.0\"><dict><key>Tracks</key><dict><key>1</key><dict>"
                                "<key>Persistent ID</key><string>AB</string><key>Name</key><string>"
            + name + "</string></dict></dict></dict></plist>";
        // With the default the body stands alone; other values put a declaration, a comment or
        // stray text before or after it.
        return QByteArray(around).replace("@", body);
    };
    // A few expectations are less plain: \r\n and a lone \r become \n, but a carriage return
    // written as &#13; stays one. The CDATA section ends at its last ]]>, which leaves two
    // brackets in the text. An empty string element gives an empty name, not a missing track.
    const struct {
        const char* name;
        QByteArray bytes;
        QString title;
    } read[] = {
        {"predefined entities and character references",
         plist("&lt;a&gt; &amp; &quot;b&quot; &apos;c&apos; &#38;&#x263A;&#128512;"),
         QStringLiteral("<a> & \"b\" 'c' &\u263a\U0001F600")},
        {"CDATA among text", plist("x<![CDATA[<b> & ]]]]>y"), QStringLiteral("x<b> & ]]y")},
        {"comments and instructions", plist("a<!-- - note -->b<?app data?>c", "@<!-- after --><?x?>\n"),
         QStringLiteral("abc")},
        {"line ends as XML reads them", plist("a\r\nb\rc\nd&#13;"), QStringLiteral("a\nb\nc\nd\r")},
        {"white space kept", plist("  two  spaces\t"), QStringLiteral("  two  spaces\t")},
        {"UTF-8 beyond ASCII", plist("Dvo\xc5\x99\xc3\xa1k \xf0\x9f\x8e\xb5"),
         QStringLiteral("Dvo\u0159\u00e1k \U0001F3B5")},
        {"a declaration, a byte order mark and a document type",
         plist("One",
               "\xef\xbb\xbf<?xml version='1.0' encoding='utf-8' standalone='no'?>\n<!DOCTYPE plist SYSTEM "
               "\"PropertyList-1.0.dtd\" >\n@"),
         QStringLiteral("One")},
        {"attributes and empty elements",
         QByteArray(R"(<plist version = '1.0' other="a&amp;b>c"><dict><key>Tracks</key><dict><key>1</key><dict>)"
                    R"(<key>Persistent ID</key><string>AB</string><key>Name</key><string/><key>Skip</key><x a="1"/>)"
                    R"(</dict></dict></dict></plist>)"),
         QString()},
        {"another encoding, read by the general parser",
         plist("Caf\xe9", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>@"), QStringLiteral("Caf\u00e9")},
    };
    for (const auto& c : read) {
        SCOPED_TRACE(c.name);
        // The last argument asks for the general parser, whose tracks are then the measure for the
        // scanner's.
        const MusicLibraryReader::Contents general = MusicLibraryReader::readBytes(c.bytes, {}, 4096, true);
        // Pieces of one byte split every tag, reference and UTF-8 sequence at each possible point,
        // five bytes split them at shifting points, and the last size takes the whole file at
        // once. The result must not depend on it.
        for (const qsizetype piece : {qsizetype(1), qsizetype(5), qsizetype(1 << 20)}) {
            SCOPED_TRACE(piece);
            const MusicLibraryReader::Contents contents = MusicLibraryReader::readBytes(c.bytes, {}, piece, false);
            ASSERT_TRUE(contents.complete) << contents.failure.toStdString();
            ASSERT_EQ(contents.tracks.size(), 1);
            EXPECT_EQ(contents.tracks.first().value(QStringLiteral("Name")).toString(), c.title);
            // The whole track is compared, not just its name, so a value lost or added by one of
            // the two readers shows as well.
            EXPECT_EQ(contents.tracks, general.tracks);
        }
    }

    // Each case is a good file but for one fault, so that the fault alone can be the reason for
    // refusing it. The last two are cut by position: one ends in "</di", the other in "<!-- a",
    // six characters into the name.
    const struct {
        const char* name;
        QByteArray bytes;
    } refused[] = {
        {"an entity not defined", plist("&nbsp;")},
        {"a reference to no character", plist("&#0;")},
        {"a reference to half a character", plist("&#xD800;")},
        {"a reference without its end", plist("a & b")},
        {"bytes that are not UTF-8", plist("\xff")},
        {"a character XML does not allow", plist("a\x01")},
        {"a CDATA end in text", plist("a]]>b")},
        {"two dashes in a comment", plist("<!-- a -- b -->")},
        {"an end tag of another element", plist("One</strin><string>")},
        {"a declaration inside", plist("<?xml version=\"1.0\"?>")},
        {"a declaration's value XML does not allow", plist("One", "<?xml version=\"1.0\" standalone=\"n\x01\"?>@")},
        {"a document type inside", plist("<!DOCTYPE plist>")},
        {"text after the root", plist("One", "@x")},
        {"a second root", plist("One", "@<plist/>")},
        {"the same attribute twice", plist("One").replace("<plist version=\"1.0\"", "<plist a='1' a='2'")},
        {"a less-than sign in an attribute", plist("One").replace("version=\"1.0\"", "version=\"<\"")},
        {"cut short in a tag", plist("One").left(plist("One").indexOf("</dict>") + 4)},
        {"cut short in a comment", plist("<!-- a -->").left(plist("").lastIndexOf("</string>") + 6)},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        // A fault must be found when it is spread over many pieces as well as when it comes in
        // one.
        for (const qsizetype piece : {qsizetype(1), qsizetype(1 << 20)}) {
            const MusicLibraryReader::Contents contents = MusicLibraryReader::readBytes(c.bytes, {}, piece, false);
            EXPECT_FALSE(contents.complete);
            EXPECT_FALSE(contents.failure.isEmpty());
            EXPECT_TRUE(contents.tracks.isEmpty());
        }
    }
}

// Read from a file, each track is handed over as soon as it is read and
// none is kept by the reader: the answer alone says whether they stand.
TEST(MusicLibraryFile, handsEachTrackOverAsItIsRead)
{
    // The library's ID stands after the tracks, so it is known only once all of them have been
    // handed over.
    const QByteArray plist = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>Tracks</key><dict>
    <key>1</key><dict><key>Name</key><string>One</string></dict>
    <key>2</key><dict><key>Name</key><string><![CDATA[Two & more]]></string></dict>
    <key>3</key><dict><key>Name</key><string>Three</string></dict>
  </dict>
  <key>Library Persistent ID</key><string>0123</string>
</dict></plist>
)";
    // The second case shows the difference between the two ways of reading: two tracks were handed
    // over before the file broke off, but a list of the same file stays empty.
    const struct {
        const char* name;
        QByteArray bytes;
        int stopAfter;
        QStringList taken;
        bool complete;
        // Read whole into a list without stopping: the same tracks or none.
        qsizetype kept;
    } cases[] = {
        {"whole, its ID after the tracks", plist, 0, {"One", "Two & more", "Three"}, true, 3},
        {"cut short", plist.left(plist.indexOf("<key>3</key>")), 0, {"One", "Two & more"}, false, 0},
        {"stopped at the first track", plist, 1, {"One"}, false, 3},
    };
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = folder.filePath(QStringLiteral("library.xml"));
        ASSERT_TRUE(testsupport::writeFile(path, c.bytes));
        std::atomic<bool> stop = false;
        QStringList taken;
        const MusicLibraryReader::Contents contents = MusicLibraryReader::readFile(
            path,
            [&](QVariantMap&& track) {
                taken.append(track.value(QStringLiteral("Name")).toString());
                // The size is at least 1 here, so a stopAfter of 0 never stops the read. The flag
                // set in the callback must be seen before the next track is handed over.
                if (taken.size() == c.stopAfter)
                    stop = true;
            },
            &stop);
        EXPECT_EQ(taken, c.taken);
        // Tracks given to the callback are not also collected in the answer.
        EXPECT_TRUE(contents.tracks.isEmpty());
        EXPECT_EQ(contents.complete, c.complete) << contents.failure.toStdString();
        // A read that was stopped counts as not complete and gives a reason too, so a caller must
        // not keep the tracks it took.
        EXPECT_EQ(contents.failure.isEmpty(), c.complete);
        if (c.complete) {
            EXPECT_EQ(contents.libraryPersistentID, QStringLiteral("0123"));
        }
        // No callback and no stop flag this time, so the third case is read to its end and gives
        // all three.
        EXPECT_EQ(MusicLibraryReader::readFile(path).tracks.size(), c.kept);
    }
}

// Asked for some keys, a track holds those alone, whatever the values of
// the others (nested ones skipped whole); every key when asked for none.
TEST(MusicLibraryFile, keepsOnlyTheKeysAskedFor)
{
    // The nested dictionary has a Name of its own, which must not take the place of the track's.
    // The Rhythmbox entry is asked for by the player's key names although its elements are called
    // title and location.
    const struct {
        const char* name;
        QByteArray bytes;
    } files[] = {
        {"property list",
         R"(<plist><dict><key>Tracks</key><dict><key>1</key><dict><key>Name</key><string>One</string>
              <key>Size</key><integer>5</integer><key>Extra</key><dict><key>Name</key><string>No</string></dict>
              <key>Flags</key><array><true/><string>x</string></array><key>Location</key>
              <string>file:///one.m4a</string></dict></dict></dict></plist>)"},
        {"Rhythmbox", R"(<rhythmdb><entry type="song"><title>One</title><genre>Rock</genre><play-count>3</play-count>
              <location>file:///one.m4a</location></entry></rhythmdb>)"},
    };
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("library.xml"));
    const QSet<QString> kept = {QStringLiteral("Name"), QStringLiteral("Location")};
    for (const auto& c : files) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(testsupport::writeFile(path, c.bytes));
        // The same file is read twice, first for the two keys and then with an empty set, which
        // means every key.
        for (const QSet<QString>& keys : {kept, QSet<QString>()}) {
            QList<QVariantMap> tracks;
            const MusicLibraryReader::Contents contents = MusicLibraryReader::readFile(
                path, [&tracks](QVariantMap&& track) { tracks.append(std::move(track)); }, nullptr, keys);
            ASSERT_TRUE(contents.complete) << contents.failure.toStdString();
            ASSERT_EQ(tracks.size(), 1);
            const QStringList held = tracks.first().keys();
            EXPECT_EQ(tracks.first().value(QStringLiteral("Name")).toString(), QStringLiteral("One"));
            EXPECT_EQ(tracks.first().value(QStringLiteral("Location")).toString(), QStringLiteral("file:///one.m4a"));
            // More than two keys shows that the others were there to be left out. With keys asked
            // for, the match is exact: nothing may be added that was not asked for.
            if (keys.isEmpty())
                EXPECT_GT(held.size(), 2) << held.join(u',').toStdString();
            else
                EXPECT_EQ(QSet<QString>(held.begin(), held.end()), kept);
        }
    }
}

TEST(MusicCoverFiles, holdTheirPictureFromItsSignatureToItsEnd)
{
    const QByteArray png = importtest::pictureBytes("PNG", Qt::red);
    const QByteArray jpeg = importtest::pictureBytes("JPEG", Qt::blue);
    // Added after every picture that is to be found. The PNG without it gives nothing, so a
    // picture close to the end of the bytes is not accepted.
    const QByteArray padding(300, '\0');
    const QByteArray restartMarkers = QByteArray::fromHex("ffd8ffe000104a46494600010100000100010000"
                                                          "ffda000212"
                                                          "34ff0056ffd078ff"
                                                          "ffd9");
    // The length it announces goes far beyond the bytes that follow. The scan has to give up with
    // an empty result instead of reading past them.
    QByteArray hugeChunk = QByteArray::fromHex("89504e470d0a1a0a") + QByteArray::fromHex("fffffff0") + "IDAT";
    // Every picture but one is put behind other bytes, so its start has to be found first. An
    // empty picture means that none must be found.
    const struct {
        const char* name;
        QByteArray bytes;
        QByteArray picture;
    } cases[] = {
        {"a PNG after other bytes", QByteArray("ID3\x04", 4) + QByteArray(60, 'x') + png + padding, png},
        {"a JPEG inside an audio file", QByteArray(100, '\x01') + jpeg + padding, jpeg},
        {"restart markers and fill bytes without lengths", QByteArray(4, '\0') + restartMarkers + padding,
         restartMarkers},
        {"a chunk longer than the file", QByteArray(8, '\0') + hugeChunk + padding, {}},
        {"a picture too near the end", png, {}},
        {"no picture", padding + padding, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Equal bytes show that both ends are right: nothing from before the signature and none of
        // the padding after the picture's end.
        EXPECT_EQ(QUiTunesCoverScanning::imageInBytes(c.bytes), c.picture);
    }
}
