// The real application as a program of its own, launched for the first
// time in a home where the older version left its library and a music
// player keeps its own: what it takes in, judged with the sqlite3 shell,
// and what stays of it when the application is killed half way.

#include "Library15Format.h"
#include "MainRoad.h"
#include "OlderLibraryFolder.h"

#include <QBuffer>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QSet>
#include <QThread>

#include <gtest/gtest.h>

#include <signal.h>

#include <functional>
#include <iostream>

namespace {

using namespace e2e;

// Rows of an entity of the library: `alias` is the entity's table.
QString ofEntity(const char* entity, const char* alias = "t")
{
    // The subquery looks the entity's number up by name in the file itself, so no number is fixed
    // in the tests. The result is a bare condition, to be appended after WHERE or AND, and it
    // matches rows stored under exactly that entity.
    return QStringLiteral("%1.Z_ENT = (SELECT Z_ENT FROM Z_PRIMARYKEY WHERE Z_NAME = '%2')")
        .arg(QString::fromLatin1(alias), QString::fromLatin1(entity));
}

// Gives the number of rows stored for `entity`, or -1 when the query yields no row at all. A count
// always yields a row, so -1 means no answer was had; it equals no expected count, and a wait that
// polls this simply goes on.
int countOf(MainRoad& road, const char* entity)
{
    const QStringList rows =
        road.query(QStringLiteral("SELECT count(*) FROM AbstractManagedObject AS t WHERE ") + ofEntity(entity));
    return rows.isEmpty() ? -1 : rows.first().toInt();
}

// Puts expected rows in the order that ORDER BY gives the queried ones, so that whole lists can be
// compared. The two orders agree for plain ASCII text, which is compared by character code on both
// sides.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

// Polls `condition` every `intervalMs` until it holds, the application
// ends or `timeoutMs` passes. Each poll starts a program or two, which
// take the processor from the application: long waits poll seldom.
bool waitFor(MainRoad& road, const std::function<bool()>& condition, int timeoutMs = StepTimeoutMs,
             int intervalMs = 250)
{
    const QDeadlineTimer deadline(timeoutMs);
    // The condition is tried before the deadline and the process are looked at, so it is evaluated
    // at least once, and a condition that holds counts even if the application has just ended. The
    // wait can overrun its limit by one pause and one poll.
    while (!condition()) {
        if (deadline.hasExpired() || !road.isRunning())
            return false;
        QThread::msleep(intervalMs);
    }
    return true;
}

// Taken from the environment given to the application, not from the one the test itself runs in.
// What is to be found at the first launch must be written here before road.launch().
QString olderFolder(const MainRoad& road)
{
    return road.environment().value(QStringLiteral("XDG_DATA_HOME")) + u'/' + Library15Format::FolderName;
}

QString musicPlayerLibrary(const MainRoad& road)
{
    return road.homeFolder() + QStringLiteral("/Music/iTunes/iTunes Music Library.xml");
}

// A small real JPEG made in memory. Should Qt be unable to write JPEG, the save fails and the
// result is empty, which the caller checks before using it.
QByteArray jpegCover()
{
    QImage image(12, 18, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return bytes;
}

// The music player's library as the player writes it (Debian's plistlib):
// `albums` albums of ten tracks, then five compilations of twenty tracks
// by as many artists, five audiobooks of twelve .m4b parts, three seasons
// of a TV show of ten episodes and ten movies.
struct MusicPlayerLibrary {
    // The one size that varies; everything after the albums is fixed. The sums below repeat the
    // ranges in the Python script and must change together with them.
    int albums = 0;
    // For 180 albums: 1800 + 100 + 60 + 30 + 10 = 2000 tracks.
    int trackCount() const { return albums * 10 + 100 + 60 + 30 + 10; }
    // Compilations, audiobooks and seasons count one each, and every movie is a collection of its
    // own: 1500 albums give 1500 + 5 + 5 + 3 + 10 = 1523.
    int collectionCount() const { return albums + 5 + 5 + 3 + 10; }
};

// Returns the result of the Python run without judging it; the caller has to check the exit code
// before launching the application on the file.
testsupport::ProcessResult writeMusicPlayerLibrary(const QString& path, const MusicPlayerLibrary& library)
{
    // The script's open() creates the file but not the folders above it.
    QDir().mkpath(QFileInfo(path).absolutePath());
    // In the script, add() numbers tracks by how many there are already, so track IDs, persistent
    // IDs and default locations never repeat: with 180 albums the first 'Hit' is track 1800,
    // persistent ID 0000000000ABC708. The values passed in replace the defaults, as the audiobook
    // parts do with Location and Kind. Keys with a space in them cannot be keyword arguments and
    // come in through a ** dictionary. The ampersand in 'Mix & Match' makes the reader decode an
    // XML entity.
    return testsupport::run(
        testsupport::debianPython(),
        {QStringLiteral("-c"),
         QStringLiteral(
             "import datetime, plistlib, sys\n"
             "albums = int(sys.argv[2])\n"
             "tracks = {}\n"
             "def add(**values):\n"
             "    i = len(tracks)\n"
             "    track = {'Track ID': i, 'Persistent ID': '%016X' % (0xABC000 + i), 'Total Time': 180000,\n"
             "             'Kind': 'AAC audio file', 'Location': 'file:///music/%d.m4a' % i,\n"
             "             'Date Added': datetime.datetime(2009, 5, 1, 12, 0, 0)}\n"
             "    track.update(values)\n"
             "    tracks[str(i)] = track\n"
             "for i in range(albums * 10):\n"
             "    add(Name='Song %d' % i, Artist='Band %d' % (i // 10), Album='Album %d' % (i // 10),\n"
             "        **{'Track Number': i % 10 + 1})\n"
             "for i in range(100):\n"
             "    add(Name='Hit %d' % i, Artist='Singer %d' % i, Album='Mix & Match %d' % (i // 20),\n"
             "        Compilation=True)\n"
             "for i in range(60):\n"
             "    add(Name='Part %d' % i, Artist='Reader', Album='Story %d' % (i // 12), Genre='Audiobook',\n"
             "        Location='file:///books/Story%d-%d.m4b' % (i // 12, i), Kind='AAC audio book file')\n"
             "for i in range(30):\n"
             "    add(Name='Episode %d' % i, Artist='The Show', Album='Season %d' % (i // 10),\n"
             "        Kind='MPEG-4 video file', **{'TV Show': True, 'Series': 'The Show'})\n"
             "for i in range(10):\n"
             "    add(Name='Film %d' % i, Artist='Director %d' % i, Movie=True, Kind='MPEG-4 video file')\n"
             "plistlib.dump({'Major Version': 1, 'Library Persistent ID': '0123456789ABCDEF', 'Tracks': tracks},\n"
             "              open(sys.argv[1], 'wb'), fmt=plistlib.FMT_XML)\n"),
         path, QString::number(library.albums)});
}

// Persistent IDs of the mirrored tracks, one a row, twice where twice.
// Every track of the player's library mirrored once, each in a collection.
void expectEveryTrackOnce(MainRoad& road, int trackCount)
{
    const QStringList tracks = road.query(QStringLiteral("SELECT t.persistentID FROM AbstractManagedObject AS t WHERE ")
                                          + ofEntity("iTunesTrack"));
    // The two sizes are needed together: with one track lost and another doubled there would still
    // be 2000 rows, but only 1999 different IDs.
    EXPECT_EQ(tracks.size(), trackCount);
    EXPECT_EQ(QSet<QString>(tracks.begin(), tracks.end()).size(), trackCount);
    EXPECT_EQ(road.query(QStringLiteral("SELECT count(*) FROM AbstractManagedObject AS t "
                                        "WHERE t.Z_iTunesAbstractCollection IS NULL AND ")
                         + ofEntity("iTunesTrack")),
              QStringList{QStringLiteral("0")});
}

// An older library of items of every kind the older version had.
olderlibrary::Options olderLibraryOfEveryKind(int items)
{
    // Covers, shelves, borrowers and loans stay at their defaults here; a test that needs them
    // sets them on the result before writing the library.
    olderlibrary::Options older;
    older.items = items;
    older.types = {QStringLiteral("Book"), QStringLiteral("Movie"), QStringLiteral("Music"),
                   QStringLiteral("VideoGame"), QStringLiteral("Software")};
    older.uuidPrefix = QStringLiteral("0LD1TEM-");
    return older;
}

}  // namespace

// Both sources are written before the single launch. The expected rows are then worked out from
// the same Options the older library was written with, and compared as whole sorted lists, so a
// missing, extra or altered row fails alike.
TEST(FirstLaunchAtFullSizeEndToEnd, TheOlderLibraryAndTheMusicPlayersComeInWhole)
{
    ASSERT_TRUE(testsupport::haveProgram(QStringLiteral("sqlite3"))) << "needs sqlite3 (scripts/setup installs it)";
    MainRoad road;
    olderlibrary::Options older = olderLibraryOfEveryKind(300);
    older.cover = jpegCover();
    ASSERT_FALSE(older.cover.isEmpty());
    older.coverEvery = 3;
    older.shelves = {QStringLiteral("Read & Loved"), QStringLiteral("Films & Series"), QStringLiteral("Q&A")};
    older.borrowers = 3;
    older.loanEvery = 10;
    QString error;
    ASSERT_TRUE(olderlibrary::write(olderFolder(road), older, &error)) << error.toStdString();
    const MusicPlayerLibrary music{.albums = 180};
    const testsupport::ProcessResult written = writeMusicPlayerLibrary(musicPlayerLibrary(road), music);
    ASSERT_EQ(written.exitCode, 0) << written.standardError.toStdString();
    ASSERT_EQ(music.trackCount(), 2000);

    // An ASSERT failing inside launch() only leaves launch(); this wrapper makes it end the test
    // as well, instead of polling an application that never started.
    ASSERT_NO_FATAL_FAILURE(road.launch());
    // Waits for both imports, since neither count says anything about the other. The counts must
    // be equal, so too many rows also end in a failure here, with both numbers printed.
    ASSERT_TRUE(waitFor(
        road, [&] { return road.itemCount() == older.items && countOf(road, "iTunesTrack") == music.trackCount(); }))
        << road.itemCount() << " items, " << countOf(road, "iTunesTrack") << " tracks";

    // Every item with its type and title, each once.
    QStringList items;
    QStringList covered;
    QStringList shelved;
    QStringList lent;
    // One pass builds the four expected lists. The helpers answer for item i from `older`, and a
    // negative shelf or borrower means that the item has none and adds no row.
    for (int i = 0; i < older.items; ++i) {
        const QString uuid = olderlibrary::uuid(older, i);
        items.append(uuid + u'|' + olderlibrary::type(older, i) + u'|' + olderlibrary::title(i));
        if (olderlibrary::hasCover(older, i))
            covered.append(uuid);
        if (const int shelf = olderlibrary::shelf(older, i); shelf >= 0)
            shelved.append(older.shelves.at(shelf) + u'|' + uuid);
        if (const int borrower = olderlibrary::borrower(older, i); borrower >= 0)
            lent.append(uuid + u'|' + olderlibrary::borrowerID(borrower) + QStringLiteral("|Lent & due back"));
    }
    // In SQL, joining text with a NULL gives NULL, so an item that lost its type or title turns
    // into a row that matches nothing expected.
    EXPECT_EQ(road.query(QStringLiteral("SELECT t.uuidString || '|' || t.type || '|' || t.title "
                                        "FROM AbstractManagedObject AS t WHERE ")
                         + ofEntity("Medium") + QStringLiteral(" ORDER BY 1")),
              sorted(items));
    // The inner join drops items without a cover, so the list shows both that every expected cover
    // arrived and that no other item got one.
    EXPECT_EQ(road.query(QStringLiteral("SELECT t.uuidString FROM AbstractManagedObject AS t JOIN "
                                        "AbstractManagedObject AS c ON c.Z_PK = t.Z_coverImage WHERE ")
                         + ofEntity("Medium") + QStringLiteral(" AND ") + ofEntity("CoverImage", "c")
                         + QStringLiteral(" ORDER BY 1")),
              sorted(covered));
    // In the join table Z_SRC is the item and Z_DST the shelf. An item put on its shelf twice
    // would show as a repeated row.
    EXPECT_EQ(road.query(QStringLiteral("SELECT s.name || '|' || m.uuidString FROM Z_JOIN_Medium_shelves AS j "
                                        "JOIN AbstractManagedObject AS m ON m.Z_PK = j.Z_SRC "
                                        "JOIN AbstractManagedObject AS s ON s.Z_PK = j.Z_DST WHERE ")
                         + ofEntity("YourShelf", "s") + QStringLiteral(" ORDER BY 1")),
              sorted(shelved));
    // Goes from the loan to its item and its borrower. A loan lacking either falls out of the
    // joins and is missed in the comparison.
    EXPECT_EQ(road.query(QStringLiteral("SELECT m.uuidString || '|' || f.addressBookUniqueIDString || '|' || t.notes "
                                        "FROM AbstractManagedObject AS t "
                                        "JOIN AbstractManagedObject AS m ON m.Z_PK = t.Z_medium "
                                        "JOIN AbstractManagedObject AS f ON f.Z_PK = t.Z_borrower WHERE ")
                         + ofEntity("Loan") + QStringLiteral(" ORDER BY 1")),
              sorted(lent));

    // Every track once, in the collection of its kind.
    expectEveryTrackOnce(road, music.trackCount());
    // Compilations are stored as albums, hence 180 + 5 = 185, while the three seasons of the one
    // show are three collections.
    EXPECT_EQ(road.query(QStringLiteral("SELECT t.type || '|' || count(*) FROM AbstractManagedObject AS t WHERE ")
                         + ofEntity("iTunesAbstractCollection") + QStringLiteral(" GROUP BY t.type ORDER BY 1")),
              (QStringList{QStringLiteral("iTunesAlbum|%1").arg(music.albums + 5), QStringLiteral("iTunesAudiobook|5"),
                           QStringLiteral("iTunesMovie|10"), QStringLiteral("iTunesShow|3")}));
    // A compilation is one album whoever sings each track.
    EXPECT_EQ(road.query(QStringLiteral("SELECT count(DISTINCT t.Z_iTunesAbstractCollection) "
                                        "FROM AbstractManagedObject AS t WHERE t.album = 'Mix & Match 2' AND ")
                         + ofEntity("iTunesTrack")),
              QStringList{QStringLiteral("1")});
    // SQLite answers with the single row "ok" when it finds no damage, and otherwise with rows
    // describing the problems.
    EXPECT_EQ(road.query(QStringLiteral("PRAGMA integrity_check;")), QStringList{QStringLiteral("ok")});
}

// The application runs throughout: it mirrors a first database, then has to notice on its own that
// another file has taken its place, and bring the existing mirror up to date without doubling
// anything.
TEST(FirstLaunchAtFullSizeEndToEnd, TheMirrorFollowsRhythmboxReplacingItsDatabase)
{
    ASSERT_TRUE(testsupport::haveProgram(QStringLiteral("sqlite3"))) << "needs sqlite3 (scripts/setup installs it)";
    MainRoad road;
    const QString folder = road.environment().value(QStringLiteral("XDG_DATA_HOME")) + QStringLiteral("/rhythmbox");
    ASSERT_TRUE(QDir().mkpath(folder));
    // Two albums of six songs; `moved` sits on the third album.
    const auto database = [](int moved) {
        // Songs 0 to 5 go on Album 0 and 6 to 11 on Album 1, except the one numbered `moved`. With
        // -1 no song matches and there are two albums; with 4, Song 4 alone changes album and all
        // else stays the same.
        QByteArray xml = "<?xml version=\"1.0\" standalone=\"yes\"?>\n<rhythmdb version=\"2.0\">\n";
        for (int i = 0; i < 12; ++i) {
            const QByteArray album = i == moved ? "Third &amp; Last" : "Album " + QByteArray::number(i / 6);
            xml += "  <entry type=\"song\">\n    <title>Song " + QByteArray::number(i)
                + "</title>\n    <genre>Rock</genre>\n    <artist>The Band</artist>\n    <album>" + album
                + "</album>\n    <track-number>" + QByteArray::number(i % 6 + 1)
                + "</track-number>\n    <duration>200</duration>\n    <location>file:///music/song"
                + QByteArray::number(i) + ".ogg</location>\n  </entry>\n";
        }
        // The radio station is a thirteenth entry that must not become a track: the counts below
        // stay at 12.
        xml += "  <entry type=\"iradio\">\n    <title>A Radio</title>\n"
               "    <location>http://127.0.0.1:9/stream</location>\n  </entry>\n</rhythmdb>\n";
        return xml;
    };
    ASSERT_TRUE(testsupport::writeFile(folder + QStringLiteral("/rhythmdb.xml"), database(-1)));
    // Finds the song by its location, which is the same in both databases. The answer is empty
    // while the track has no collection and has two rows if the track is there twice, so comparing
    // with a single title rules out both.
    const auto albumOf = [&road](int song) {
        return road.query(QStringLiteral("SELECT c.title FROM AbstractManagedObject AS t "
                                         "JOIN AbstractManagedObject AS c ON c.Z_PK = t.Z_iTunesAbstractCollection "
                                         "WHERE t.location = 'file:///music/song%1.ogg' AND ")
                              .arg(song)
                          + ofEntity("iTunesTrack"));
    };

    ASSERT_NO_FATAL_FAILURE(road.launch());
    // The count alone does not show that tracks are linked to their albums, so the last song's
    // album is awaited too.
    ASSERT_TRUE(waitFor(
        road,
        [&] { return countOf(road, "iTunesTrack") == 12 && albumOf(11) == QStringList{QStringLiteral("Album 1")}; }))
        << countOf(road, "iTunesTrack") << " tracks";
    EXPECT_EQ(countOf(road, "iTunesAbstractCollection"), 2);

    // As Rhythmbox saves: a new file put in place of the old one.
    QFile replacement(folder + QStringLiteral("/rhythmdb.xml.tmp"));
    ASSERT_TRUE(replacement.open(QIODevice::WriteOnly));
    ASSERT_EQ(replacement.write(database(4)), database(4).size());
    // Newer than the file read, however coarse the file system's clock.
    ASSERT_TRUE(
        replacement.setFileTime(QDateTime::currentDateTimeUtc().addSecs(60), QFileDevice::FileModificationTime));
    // Writes out what QFile still holds in its buffer, so that the rename puts a complete file in
    // place.
    replacement.close();
    // The POSIX rename replaces an existing target in one step, so a reader finds either the old
    // file or the new one. QFile::rename would refuse, as the target exists.
    ASSERT_EQ(::rename(QFile::encodeName(folder + QStringLiteral("/rhythmdb.xml.tmp")).constData(),
                       QFile::encodeName(folder + QStringLiteral("/rhythmdb.xml")).constData()),
              0);
    EXPECT_TRUE(waitFor(road, [&] { return albumOf(4) == QStringList{QStringLiteral("Third & Last")}; }))
        << albumOf(4).join(u',').toStdString();
    // Still twelve: the moved song's track was updated, not added a second time under the new
    // album. The third collection is the new album, and Album 0 stays for the songs left on it,
    // such as song 5.
    EXPECT_EQ(countOf(road, "iTunesTrack"), 12);
    EXPECT_EQ(countOf(road, "iTunesAbstractCollection"), 3);
    EXPECT_EQ(albumOf(5), QStringList{QStringLiteral("Album 0")});
    EXPECT_EQ(road.query(QStringLiteral("PRAGMA integrity_check;")), QStringList{QStringLiteral("ok")});
}

// The older library's import is expected to reach the file as a whole or not at all. The test
// kills the application during the import, checks that no part of it is left, and launches again
// in the same home to see it completed without duplicates.
TEST(FirstLaunchAtFullSizeEndToEnd, KilledDuringTheOlderLibrarysImportTheLibraryHoldsNoneOfItThenAll)
{
    ASSERT_TRUE(testsupport::haveProgram(QStringLiteral("sqlite3"))) << "needs sqlite3 (scripts/setup installs it)";
    MainRoad road;
    // Large, because the import must still be going on when a poll, a quarter of a second apart
    // from the next, notices it and the kill follows.
    olderlibrary::Options older = olderLibraryOfEveryKind(30000);
    older.shelves = {QStringLiteral("Read & Loved")};
    QString error;
    ASSERT_TRUE(olderlibrary::write(olderFolder(road), older, &error)) << error.toStdString();

    ASSERT_NO_FATAL_FAILURE(road.launch());
    // Under way: the application itself lists items of the import, which
    // the file does not hold until the import is whole.
    const auto listed = [&road] {
        // Asks the running application over D-Bus rather than the file. A call that fails, as
        // while the service is not up yet, counts as not listed, and the wait goes on.
        const testsupport::ProcessResult answer =
            road.call(DocumentPath, QStringLiteral("org.freedesktop.DBus.Properties.Get"),
                      {DocumentInterface, QStringLiteral("media")});
        return answer.exitCode == 0 && answer.standardOutput.contains("/Medium/p");
    };
    ASSERT_TRUE(waitFor(road, listed));
    // SIGKILL cannot be caught, so the application gets no chance to save or tidy up. The file is
    // read only after the process has ended.
    ASSERT_TRUE(road.signalAndWait(SIGKILL));
    const int afterKill = road.itemCount();
    // The kill may also land just after the import was saved, so all 30000 is as good as none. Any
    // number in between would be a part of an import.
    EXPECT_TRUE(afterKill == 0 || afterKill == older.items) << afterKill << " of " << older.items;
    // Both outcomes pass, so the log is where one can see which of them a run had.
    std::cout << "killed with " << afterKill << " of " << older.items << " items in the file\n";
    EXPECT_EQ(road.query(QStringLiteral("PRAGMA integrity_check;")), QStringList{QStringLiteral("ok")});

    // The next launch finds the import unfinished and runs it again whole.
    ASSERT_NO_FATAL_FAILURE(road.launch());
    // Every item is made again under the sanitizers: a long wait, only
    // against a hang.
    ASSERT_TRUE(waitFor(
        road, [&] { return road.itemCount() >= older.items; }, 2 * StepTimeoutMs, 1000))
        << road.itemCount();
    // The wait above accepts more items than expected, so that an import added on top of an
    // earlier one ends it at once and fails here with the actual number, not by running out of
    // time.
    EXPECT_EQ(road.itemCount(), older.items);
    // With the total already checked, as many different UUIDs as items means that none is there
    // twice.
    EXPECT_EQ(road.query(QStringLiteral("SELECT count(DISTINCT t.uuidString) FROM AbstractManagedObject AS t WHERE ")
                         + ofEntity("Medium")),
              QStringList{QString::number(older.items)});
    // Half of the items are on the one shelf: 30000 / 2 = 15000 rows. Memberships are counted, not
    // items, so an item shelved twice would show.
    EXPECT_EQ(road.query(QStringLiteral("SELECT count(*) FROM Z_JOIN_Medium_shelves AS j "
                                        "JOIN AbstractManagedObject AS s ON s.Z_PK = j.Z_DST WHERE ")
                         + ofEntity("YourShelf", "s")),
              QStringList{QString::number(older.items / 2)});
    // The shelf itself must not be made a second time by the second import.
    EXPECT_EQ(countOf(road, "YourShelf"), 1);
    EXPECT_EQ(road.query(QStringLiteral("PRAGMA integrity_check;")), QStringList{QStringLiteral("ok")});
    // What it goes on with (a metadata file for each of the items) is not
    // this case's business.
    EXPECT_TRUE(road.signalAndWait(SIGKILL));
}

// Unlike the older library's import, the mirror is saved in parts, so a kill leaves some tracks in
// the file. The next launch has to add the rest without repeating those.
TEST(FirstLaunchAtFullSizeEndToEnd, AMirrorKilledHalfWayIsCompletedAtTheNextLaunchEveryTrackOnce)
{
    ASSERT_TRUE(testsupport::haveProgram(QStringLiteral("sqlite3"))) << "needs sqlite3 (scripts/setup installs it)";
    MainRoad road;
    // 15000 + 200 = 15200 tracks, enough for the mirroring to be still under way when the first
    // saved tracks are seen.
    const MusicPlayerLibrary music{.albums = 1500};
    const testsupport::ProcessResult written = writeMusicPlayerLibrary(musicPlayerLibrary(road), music);
    ASSERT_EQ(written.exitCode, 0) << written.standardError.toStdString();

    ASSERT_NO_FATAL_FAILURE(road.launch());
    // Killed once some of it is saved.
    ASSERT_TRUE(waitFor(road, [&] { return countOf(road, "iTunesTrack") > 0; }));
    ASSERT_TRUE(road.signalAndWait(SIGKILL));
    const int afterKill = countOf(road, "iTunesTrack");
    // What had been saved before the kill must outlast it. This also fails on the -1 of a file
    // that gives no answer.
    EXPECT_GT(afterKill, 0);
    std::cout << "killed with " << afterKill << " of " << music.trackCount() << " tracks in the file\n";
    EXPECT_EQ(road.query(QStringLiteral("PRAGMA integrity_check;")), QStringList{QStringLiteral("ok")});

    ASSERT_NO_FATAL_FAILURE(road.launch());
    ASSERT_TRUE(waitFor(road,
                        [&] {
                            // Surplus tracks end the wait, to be reported by the check below. The
                            // collections must come to exactly 1523, so one made twice for tracks
                            // from before and after the kill keeps the wait from succeeding.
                            return countOf(road, "iTunesTrack") >= music.trackCount()
                                && countOf(road, "iTunesAbstractCollection") == music.collectionCount();
                        }))
        << countOf(road, "iTunesTrack") << " tracks after " << afterKill;
    expectEveryTrackOnce(road, music.trackCount());
    EXPECT_EQ(road.query(QStringLiteral("PRAGMA integrity_check;")), QStringList{QStringLiteral("ok")});
}
