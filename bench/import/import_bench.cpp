// Importing. `--make FOLDER` writes a 100,000-row delimited text (12
// columns, notes over several lines, dates) and a library of as many items
// made from it, an older version's library folder of 100,000 items and a
// music player's library of 50,000 tracks; `FOLDER` imports the text into
// a copy of that library and the others into libraries of their own, as
// the application does, on a worker with the main thread applying
// batches, and prints the seconds of each and the longest stretch the
// main thread was busy (what the window would not answer). The music
// library is mirrored once, then again after a hundredth of its tracks
// changed, and its reading (streamed, a track at a time) is set against
// libplist's reading of the same file. `FOLDER large` measures the memory
// of reading a text of 1 GiB. `FOLDER guess` times the layout guess of
// texts whose first line is 256 KiB long; `FOLDER oneline` imports a text
// of 200 MB on one line and prints its seconds and peak memory.

#include "BenchLibrary.h"
#include "DelimitedTextReader.h"
#include "FlatFileImport.h"
#include "FlatFileImportMapping.h"
#include "MusicLibraryReader.h"
#include "OlderLibraryFolder.h"
#include "PersistentStore.h"
#include "Progress.h"
#include "QULibraryManagedObject.h"
#include "QULibraryV1Importer.h"
#include "QUMedia.h"
#include "QUPersistentStoreCoordinator.h"
#include "QUiTunesTrackParser.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <QUrl>

#include <cstdio>
#include <cstring>
#include <ctime>

#include <plist/plist.h>

namespace {

// QL_BENCH_IMPORT_ITEMS makes smaller files for a quick check; the figures
// are named for 100,000 all the same.
int itemCount()
{
    bool ok = false;
    const int items = qEnvironmentVariableIntValue("QL_BENCH_IMPORT_ITEMS", &ok);
    return ok && items > 0 ? items : benchlibrary::sized(100000, 1000);
}

class Document : public benchlibrary::BenchDocument {
public:
    ManagedObject* library() const override { return root; }
    ManagedObject* root = nullptr;
};

struct Library {
    Document document;
    std::unique_ptr<QUPersistentStoreCoordinator> coordinator;
    std::unique_ptr<QULibraryManagedObjectContext> context;

    // A new library at `path`, or a copy of the library `copyOf` when
    // given (the file is closed, so its log holds nothing).
    explicit Library(const QString& path, const QString& copyOf = {})
    {
        QFile::remove(path);
        if (!copyOf.isEmpty() && !QFile::copy(copyOf, path))
            throw std::runtime_error("the library to import into could not be copied");
        coordinator =
            std::make_unique<QUPersistentStoreCoordinator>(QULibraryManagedObjectContext::managedObjectModel());
        Error error;
        if (!coordinator->addPersistentStore(PersistentStore::Type::Sqlite, path, {}, &error))
            throw std::runtime_error(error.toString().toStdString());
        context = std::make_unique<QULibraryManagedObjectContext>(&document, coordinator.get());
        document.context = context.get();
        document.root = QULibraryManagedObject::loadOrMakeInManagedObjectContext(context.get());
        if (!context->processPendingChangesAndSave())
            throw std::runtime_error("the library could not be saved");
    }
};

const QStringList words = {"Garden", "Night", "river", "Stone",  "Letters", "Winter", "House", "Sea",
                           "Mirror", "City",  "Clock", "Island", "Road",    "Fire",   "Glass", "Voyage"};

// A player's library of `tracks` tracks, 12 to an album, with the keys a
// player writes for each (about 1.5 kB a track, its location a long
// percent-encoded URL, an ampersand as a character reference) and its
// playlists after them; `renamed` of the tracks (spread over the file)
// carry another name.
QByteArray musicLibrary(int tracks, int renamed)
{
    QByteArray xml;
    xml.reserve(qsizetype(tracks) * 1600 + 4096);
    xml += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n<dict>\n"
           "\t<key>Major Version</key><integer>1</integer>\n\t<key>Minor Version</key><integer>1</integer>\n"
           "\t<key>Date</key><date>2014-02-03T10:11:12Z</date>\n"
           "\t<key>Application Version</key><string>11.1.4</string>\n\t<key>Features</key><integer>5</integer>\n"
           "\t<key>Show Content Ratings</key><true/>\n"
           "\t<key>Music Folder</key><string>file:///Users/listener/Music/iTunes/iTunes%20Media/</string>\n"
           "\t<key>Library Persistent ID</key><string>0123456789ABCDEF</string>\n\t<key>Tracks</key>\n\t<dict>\n";
    const auto value = [&xml](const char* key, const char* type, const QByteArray& text) {
        xml += "\t\t\t<key>";
        xml += key;
        xml += "</key><";
        xml += type;
        xml += '>';
        xml += text;
        xml += "</";
        xml += type;
        xml += ">\n";
    };
    const auto integer = [&value](const char* key, qint64 number) {
        value(key, "integer", QByteArray::number(number));
    };
    const auto string = [&value](const char* key, const QString& text) {
        // As players write them: an ampersand as a character reference.
        value(key, "string", text.toUtf8().replace('&', "&#38;").replace('<', "&#60;"));
    };
    const auto date = [&value](const char* key, int days, int seconds) {
        value(key, "date",
              QDateTime(QDate(2008, 1, 1).addDays(days), QTime(0, 0), Qt::UTC)
                  .addSecs(seconds)
                  .toString(Qt::ISODate)
                  .toUtf8());
    };
    const auto flag = [&xml](const char* key) {
        xml += "\t\t\t<key>";
        xml += key;
        xml += "</key><true/>\n";
    };
    const QStringList genres = {QStringLiteral("Rock"), QStringLiteral("Jazz"), QStringLiteral("Classical"),
                                QStringLiteral("Pop"), QStringLiteral("Electronic")};
    const auto percentEncoded = [](const QString& text) { return QString::fromLatin1(QUrl::toPercentEncoding(text)); };
    const int step = renamed > 0 ? qMax(1, tracks / renamed) : 0;
    for (int i = 0; i < tracks; ++i) {
        const QString& a = words.at(i % words.size());
        const QString& b = words.at((i / 12) % words.size());
        const bool rename = step && i % step == 0;
        const QString name =
            a + QStringLiteral(" song ") + QString::number(i) + (rename ? QStringLiteral(" (live)") : QString());
        const QString artist = QStringLiteral("Artist %1 & Band").arg(i / 120);
        const QString album = QStringLiteral("%1 %2").arg(b).arg(i / 12);
        // Now and then a name beyond ASCII, as in any library.
        const QString composer =
            i % 8 == 0 ? QStringLiteral("Anton\u00edn Dvo\u0159\u00e1k") : QStringLiteral("Composer %1").arg(i / 60);
        const int number = i % 12 + 1;
        xml += "\t\t<key>" + QByteArray::number(i) + "</key>\n\t\t<dict>\n";
        integer("Track ID", i);
        string("Name", name);
        string("Artist", artist);
        // Album artists, composers and sort names only where they are set.
        if (i % 2 == 0)
            string("Album Artist", artist);
        if (i % 2 == 1 || i % 8 == 0)
            string("Composer", composer);
        string("Album", album);
        string("Genre", genres.at((i / 12) % genres.size()));
        string("Kind", i % 3 ? QStringLiteral("AAC audio file") : QStringLiteral("MPEG audio file"));
        integer("Size", 3000000 + qint64(i) * 7919 % 9000000);
        integer("Total Time", 120000 + i % 180000);
        integer("Disc Number", 1);
        integer("Disc Count", 1);
        integer("Track Number", number);
        integer("Track Count", 12);
        integer("Year", 1960 + i % 50);
        date("Date Modified", (i / 12) % 2000, i % 86400);
        date("Date Added", (i / 12) % 2000, 3600);
        integer("Bit Rate", i % 3 ? 256 : 320);
        integer("Sample Rate", 44100);
        integer("Play Count", i % 7);
        date("Play Date UTC", 2000 + i % 300, i % 86400);
        integer("Rating", i % 6 * 20);
        if (i % 5 == 0)
            flag("Loved");
        integer("Artwork Count", 1);
        if (i % 4 == 0) {
            string("Sort Album", album);
            string("Sort Artist", artist);
            string("Sort Name", name);
        }
        string("Persistent ID", QStringLiteral("%1").arg(i, 16, 16, QLatin1Char('0')).toUpper());
        string("Track Type", QStringLiteral("File"));
        string("Location",
               QStringLiteral("file:///Users/listener/Music/iTunes/iTunes%20Media/Music/") + percentEncoded(artist)
                   + u'/' + percentEncoded(album) + u'/'
                   + percentEncoded(QStringLiteral("%1 %2").arg(number, 2, 10, QLatin1Char('0')).arg(name))
                   + QStringLiteral(".m4a"));
        xml += "\t\t</dict>\n";
    }
    // The whole library as a playlist listing every track.
    xml += "\t</dict>\n\t<key>Playlists</key>\n\t<array>\n\t\t<dict>\n\t\t\t<key>Name</key><string>Library</string>\n"
           "\t\t\t<key>Master</key><true/>\n\t\t\t<key>Playlist ID</key><integer>100000</integer>\n"
           "\t\t\t<key>Playlist Persistent ID</key><string>00000000000000F0</string>\n"
           "\t\t\t<key>Visible</key><false/>\n\t\t\t<key>All Items</key><true/>\n"
           "\t\t\t<key>Playlist Items</key>\n\t\t\t<array>\n";
    for (int i = 0; i < tracks; ++i)
        xml += "\t\t\t\t<dict>\n\t\t\t\t\t<key>Track ID</key><integer>" + QByteArray::number(i)
            + "</integer>\n\t\t\t\t</dict>\n";
    xml += "\t\t\t</array>\n\t\t</dict>\n\t</array>\n</dict>\n</plist>\n";
    return xml;
}

int musicTrackCount()
{
    return qMax(1, itemCount() / 2);
}

// Made after the files, from the text (below).
void makeLibraryToImportInto(const QString& folder);

int makeFiles(const QString& folder)
{
    const int count = itemCount();
    QFile csv(folder + QStringLiteral("/rows.csv"));
    if (!csv.open(QIODevice::WriteOnly))
        throw std::runtime_error("rows.csv could not be written");
    csv.write("Title,Author,Publisher,Publish Date,Pages,ISBN,Genre,Language,Notes,Price,Rating,Format\r\n");
    for (int i = 0; i < count; ++i) {
        const QString& a = words.at(i % words.size());
        const QString& b = words.at((i / 16) % words.size());
        csv.write(QStringLiteral("\"%1\",\"Author %2, Jr.\",%3 Press,%4,%5,%6,%7,English,\"first line\nsecond "
                                 "\"\"quoted\"\" line\",$%8.99,%9,Paperback\r\n")
                      .arg(olderlibrary::title(i))
                      .arg(i % 997)
                      .arg(b, QDate(1950, 1, 1).addDays(i % 25000).toString(Qt::ISODate))
                      .arg(50 + i % 900)
                      .arg(1000000000 + i)
                      .arg(a)
                      .arg(i % 60)
                      .arg(i % 6)
                      .toUtf8());
    }
    olderlibrary::Options older;
    older.items = count;
    QString error;
    if (!olderlibrary::write(folder + QStringLiteral("/Quindle Library"), older, &error))
        throw std::runtime_error(error.toStdString());
    QFile music(folder + QStringLiteral("/music.xml"));
    QFile changed(folder + QStringLiteral("/music-changed.xml"));
    if (!music.open(QIODevice::WriteOnly) || !changed.open(QIODevice::WriteOnly))
        throw std::runtime_error("the music libraries could not be written");
    music.write(musicLibrary(musicTrackCount(), 0));
    changed.write(musicLibrary(musicTrackCount(), musicTrackCount() / 100));
    if (!csv.flush() || !music.flush() || !changed.flush())
        return 1;
    csv.close();
    makeLibraryToImportInto(folder);
    return 0;
}

// Runs the event loop until `finished` is emitted by `sender`, and answers
// the longest time the loop did not come round (one slice of work). The
// loop is looked at every millisecond rather than at every turn: a
// zero-interval timer would keep this thread busy while a worker reads,
// and have the processor time count that too.
template <typename Sender, typename Signal>
double runUntil(Sender* sender, Signal finished)
{
    QEventLoop loop;
    QObject::connect(sender, finished, &loop, &QEventLoop::quit);
    QElapsedTimer sinceLast;
    double longest = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        longest = std::max(longest, benchlibrary::elapsedMilliseconds(sinceLast));
        sinceLast.restart();
    });
    sinceLast.start();
    tick.start();
    loop.exec();
    return longest;
}

// Processor time of the calling thread: what a read costs whatever else
// runs on the machine.
double threadCpuMilliseconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
}

struct DelimitedRun {
    double guessMs = 0;
    double seconds = 0;
    double cpuSeconds = 0;
    double mainCpuSeconds = 0;
    double sliceMs = 0;
};

// The columns mapped by their titles, as the import sheet proposes, for
// books; `reader` is left after the titles' row.
FlatFileRecordConverter::Settings bookSettings(DelimitedTextReader& reader, Library& library)
{
    DelimitedTextReader::Record header;
    reader.rewind();
    reader.nextRecord(&header);
    FlatFileImportMapping mapping(FlatFileImport::itemEntity(&library.document));
    FlatFileRecordConverter::Settings settings;
    settings.headers = header.fields;
    settings.columnNames = mapping.guessColumnNames(header.fields).columnNames;
    settings.mediaType = QUBookMediumType;
    return settings;
}

// The text at `path` imported into `library` as the import sheet does: a
// worker reads, the main thread applies batches until the import ends.
DelimitedRun importDelimited(Library& library, const QString& path)
{
    DelimitedRun run;
    QElapsedTimer timer;
    timer.start();
    // Processor time of the whole process (the reading worker too) and of
    // the main thread, which a loaded machine does not inflate.
    const double cpuMs = benchlibrary::processCpuMilliseconds();
    const double mainCpuMs = threadCpuMilliseconds();
    Error error;
    std::unique_ptr<DelimitedTextReader> reader = DelimitedTextReader::open(path, &error);
    if (!reader)
        throw std::runtime_error(error.toString().toStdString());
    run.guessMs = benchlibrary::elapsedMilliseconds(timer);
    FlatFileRecordConverter::Settings settings = bookSettings(*reader, library);
    FlatFileImport import(&library.document, std::move(reader), std::move(settings));
    if (!import.start(&error))
        throw std::runtime_error(error.toString().toStdString());
    FlatFileImport::Outcome outcome = FlatFileImport::Outcome::Failed;
    QObject::connect(&import, &FlatFileImport::finished,
                     [&outcome](const FlatFileImport::Result& result) { outcome = result.outcome; });
    run.sliceMs = runUntil(&import, &FlatFileImport::finished);
    run.seconds = benchlibrary::elapsedMilliseconds(timer) / 1000.0;
    run.cpuSeconds = (benchlibrary::processCpuMilliseconds() - cpuMs) / 1000.0;
    run.mainCpuSeconds = (threadCpuMilliseconds() - mainCpuMs) / 1000.0;
    if (outcome != FlatFileImport::Outcome::Imported)
        throw std::runtime_error("the text import did not complete");
    return run;
}

QString libraryToImportIntoPath(const QString& folder)
{
    return folder + QStringLiteral("/items.quindleLibrary2");
}

// The library the text is imported into: as many items as the text has
// rows, made by importing the text once.
void makeLibraryToImportInto(const QString& folder)
{
    Library library(libraryToImportIntoPath(folder));
    importDelimited(library, folder + QStringLiteral("/rows.csv"));
}

// The music player's library mirrored, then mirrored again after a
// hundredth of its tracks changed, and its reading set against libplist's;
// `import_bench FOLDER music` measures only this.
int measureMusic(const QString& folder)
{
    const QString musicPath = folder + QStringLiteral("/music.xml");
    const QString changedPath = folder + QStringLiteral("/music-changed.xml");
    QFile file(musicPath);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("music.xml could not be read");
    const QByteArray bytes = file.readAll();
    file.close();
    Library library(folder + QStringLiteral("/music.quindleLibrary2"));
    QUiTunesTrackParser parser(&library.document);
    parser.setLibraryFilePath(musicPath);
    QElapsedTimer timer;
    timer.start();
    double cpuMs = threadCpuMilliseconds();
    // Read as the mirror's worker reads it: each track taken as it comes
    // and let go unless kept, so that memory holds a track, not the file,
    // and only the keys the mirror reads.
    qsizetype identified = 0;
    const MusicLibraryReader::Contents contents = MusicLibraryReader::readFile(
        musicPath,
        [&identified](QVariantMap&& track) {
            identified += !track.value(QStringLiteral("Persistent ID")).toString().isEmpty();
        },
        nullptr, parser.trackKeysRead());
    const double oursMs = benchlibrary::elapsedMilliseconds(timer);
    const double oursCpuMs = threadCpuMilliseconds() - cpuMs;
    if (!contents.complete || identified != musicTrackCount())
        throw std::runtime_error("the music library read " + std::to_string(identified) + " tracks");
    timer.restart();
    cpuMs = threadCpuMilliseconds();
    plist_t root = nullptr;
    plist_from_xml(bytes.constData(), uint32_t(bytes.size()), &root);
    const double libplistMs = benchlibrary::elapsedMilliseconds(timer);
    const double libplistCpuMs = threadCpuMilliseconds() - cpuMs;
    if (!root)
        throw std::runtime_error("libplist could not read the music library");
    plist_free(root);
    // Every track kept, as a first mirror keeps them for the main thread.
    timer.restart();
    cpuMs = threadCpuMilliseconds();
    const qsizetype kept = MusicLibraryReader::readFile(musicPath).tracks.size();
    const double keptMs = benchlibrary::elapsedMilliseconds(timer);
    const double keptCpuMs = threadCpuMilliseconds() - cpuMs;
    if (kept != musicTrackCount())
        throw std::runtime_error("the music library kept " + std::to_string(kept) + " tracks");

    timer.restart();
    // Processor time besides the wall clock's: on a loaded machine the
    // two part.
    std::clock_t cpu = std::clock();
    parser.parseTracks();
    const double slice = runUntil(&parser, &QUiTunesTrackParser::mirrorUpdated);
    const double firstSeconds = benchlibrary::elapsedMilliseconds(timer) / 1000.0;
    const double firstCpuSeconds = double(std::clock() - cpu) / CLOCKS_PER_SEC;
    const qint64 tracks = library.context->countForFetchRequest(FetchRequest(QStringLiteral("iTunesTrack")));
    if (tracks != musicTrackCount())
        throw std::runtime_error("the mirror holds " + std::to_string(tracks) + " tracks");
    // The player rewrites its file: a hundredth of the names changed.
    QFile::remove(musicPath);
    QFile::copy(changedPath, musicPath);
    QFile touched(musicPath);
    if (!touched.open(QIODevice::ReadWrite)
        || !touched.setFileTime(QDateTime::currentDateTimeUtc().addSecs(60), QFileDevice::FileModificationTime))
        throw std::runtime_error("music.xml could not be touched");
    touched.close();
    timer.restart();
    cpu = std::clock();
    parser.parseTracks();
    const double rereadSlice = runUntil(&parser, &QUiTunesTrackParser::mirrorUpdated);
    const double rereadSeconds = benchlibrary::elapsedMilliseconds(timer) / 1000.0;
    const double rereadCpuSeconds = double(std::clock() - cpu) / CLOCKS_PER_SEC;
    std::printf("metric import.music_library_50k_tracks_s %.2f s\n", firstSeconds);
    std::printf("metric import.music_reread_1pct_50k_s %.2f s\n", rereadSeconds);
    std::printf("metric import.music_library_50k_tracks_cpu_s %.2f s\n", firstCpuSeconds);
    std::printf("metric import.music_reread_1pct_50k_cpu_s %.2f s\n", rereadCpuSeconds);
    std::printf("metric import.music_gui_slice_max_ms %.1f ms\n", std::max(slice, rereadSlice));
    std::printf("metric import.music_read_50k_ms %.1f ms\n", oursMs);
    std::printf("metric import.music_libplist_read_50k_ms %.1f ms\n", libplistMs);
    std::printf("metric import.music_read_kept_50k_ms %.1f ms\n", keptMs);
    std::printf("metric import.music_read_kept_50k_cpu_ms %.1f ms\n", keptCpuMs);
    std::printf("ratio import.music_read_vs_libplist %.2f\n", oursMs / libplistMs);
    std::printf("ratio import.music_read_vs_libplist_cpu %.2f\n", oursCpuMs / libplistCpuMs);
    std::fflush(stdout);
    return 0;
}

// The delimited text imported into a library that already holds as many
// items; `import_bench FOLDER delimited` measures only this.
void measureDelimited(const QString& folder)
{
    Library library(folder + QStringLiteral("/delimited.quindleLibrary2"), libraryToImportIntoPath(folder));
    const qint64 before = library.context->countForFetchRequest(FetchRequest(QUMediumEntityName));
    if (before != itemCount())
        throw std::runtime_error("the library to import into holds " + std::to_string(before) + " items");
    const DelimitedRun run = importDelimited(library, folder + QStringLiteral("/rows.csv"));
    const qint64 imported = library.context->countForFetchRequest(FetchRequest(QUMediumEntityName)) - before;
    if (imported != itemCount())
        throw std::runtime_error("the text import made " + std::to_string(imported) + " items");
    std::printf("metric import.guess_layout_100k_rows_ms %.1f ms\n", run.guessMs);
    std::printf("metric import.delimited_100k_rows_s %.2f s\n", run.seconds);
    std::printf("metric import.delimited_100k_rows_cpu_s %.2f s\n", run.cpuSeconds);
    std::printf("metric import.delimited_100k_rows_main_cpu_s %.2f s\n", run.mainCpuSeconds);
    std::printf("metric import.gui_slice_max_ms %.1f ms\n", run.sliceMs);
    std::fflush(stdout);
}

// The peak resident memory of the process since it was last reset.
double peakMegabytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("VmHWM:"))
                return double(line.mid(6).trimmed().split(' ').value(0).toLongLong()) / 1024.0;
        }
    }
    return -1;
}

void resetPeakMemory()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// The peak of the process's resident memory while a text of 1 GiB is read
// and its rows converted into item values, as the import's worker does;
// the values are dropped instead of saved (saving millions of items would
// take the bench many minutes and measures the library, not the reading).
// The text, the bench's rows repeated, is written for this run and removed
// after it. `import_bench FOLDER large` runs this alone, in a process of
// its own so that no earlier step's memory counts.
void measureLargeText(const QString& folder)
{
    const qint64 size = benchlibrary::sized(qint64(1) << 30, qint64(4) << 20);
    const QString path = folder + QStringLiteral("/large.csv");
    struct Removed {
        QString path;
        ~Removed() { QFile::remove(path); }
    } removed{path};
    {
        QFile rows(folder + QStringLiteral("/rows.csv"));
        QFile large(path);
        if (!rows.open(QIODevice::ReadOnly) || !large.open(QIODevice::WriteOnly))
            throw std::runtime_error("large.csv could not be written");
        const QByteArray all = rows.readAll();
        const qsizetype headerEnd = all.indexOf('\n') + 1;
        large.write(all.left(headerEnd));
        const QByteArrayView body = QByteArrayView(all).sliced(headerEnd);
        while (large.size() < size) {
            if (large.write(body.data(), body.size()) != body.size())
                throw std::runtime_error("large.csv could not be written");
        }
    }
    Library library(folder + QStringLiteral("/large.quindleLibrary2"));
    // The peak from here on: what the library and Qt hold already is
    // counted, what the steps before left behind is not.
    resetPeakMemory();
    QElapsedTimer timer;
    timer.start();
    const double cpuMs = benchlibrary::processCpuMilliseconds();
    Error error;
    std::unique_ptr<DelimitedTextReader> reader = DelimitedTextReader::open(path, &error);
    if (!reader)
        throw std::runtime_error(error.toString().toStdString());
    const FlatFileRecordConverter::Settings settings = bookSettings(*reader, library);
    FlatFileRecordConverter converter(FlatFileImport::itemEntity(&library.document));
    DelimitedTextReader::Record record;
    if (!converter.prepare(settings))
        throw std::runtime_error("the columns could not be mapped");
    ImportProblems problems;
    qint64 rows = 0;
    QList<QVariantMap> batch;
    while (reader->nextRecord(&record)) {
        batch.append(converter.convert(record.fields, record.line, &problems));
        if (batch.size() >= FlatFileImport::defaultBatchSize) {
            rows += batch.size();
            batch.clear();
        }
    }
    rows += batch.size();
    const double seconds = benchlibrary::elapsedMilliseconds(timer) / 1000.0;
    const double cpuSeconds = (benchlibrary::processCpuMilliseconds() - cpuMs) / 1000.0;
    if (rows < qint64(size / (QFile(folder + QStringLiteral("/rows.csv")).size() + 1)) * itemCount())
        throw std::runtime_error("the large text gave only " + std::to_string(rows) + " rows");
    std::printf("metric import.delimited_1GB_read_s %.2f s\n", seconds);
    std::printf("metric import.delimited_1GB_read_cpu_s %.2f s\n", cpuSeconds);
    std::printf("metric import.delimited_1GB_peak_mb %.1f MB\n", peakMegabytes());
    std::fflush(stdout);
}

// Rows of a comma-separated text whose line ends were lost.
constexpr char lostLineEnds[] = "\"Dune\",\"Herbert, Frank\",\"1965\",\"Chilton Books\",\"A desert planet, spice and "
                                "a prophecy\",";

// Writes `size` bytes of `pattern` repeated, with `head` before them and
// no line end anywhere unless the pattern has one.
void writeRepeated(const QString& path, const QByteArray& head, const QByteArray& pattern, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error(path.toStdString() + " could not be written");
    file.write(head);
    QByteArray block;
    while (block.size() < (1 << 20))
        block += pattern;
    while (file.size() < size) {
        const QByteArrayView piece = QByteArrayView(block).first(qMin<qint64>(block.size(), size - file.size()));
        if (file.write(piece.data(), piece.size()) != piece.size())
            throw std::runtime_error(path.toStdString() + " could not be written");
    }
}

// The layout guess of texts whose first line is 256 KiB long, then a few
// ordinary lines: the line of a file whose line ends were lost, one of a
// damaged file with a different run of marks between every two words, and
// one word without any delimiter. The slowest of the three, each the best
// of three tries.
void measureGuess(const QString& folder)
{
    constexpr qint64 lineBytes = 256 * 1024;
    QByteArray marks;
    for (int i = 0; marks.size() < lineBytes; ++i) {
        static const char symbols[] = "!#$%&*+-./:<=>?@^_|~";
        marks += 'w';
        marks += symbols[i % 20];
        marks += symbols[i / 20 % 20];
        marks += symbols[i / 400 % 20];
        marks += symbols[i / 8000 % 20];
    }
    struct Line {
        const char* name;
        QByteArray line;
    };
    const Line lines[] = {
        {"lost line ends", QByteArray(lostLineEnds).repeated(6000).left(lineBytes)},
        {"many runs", marks.left(lineBytes)},
        {"one word", QByteArray(lineBytes, 'x')},
    };
    double slowest = 0;
    for (const Line& line : lines) {
        const QString path = folder + QStringLiteral("/guess.csv");
        writeRepeated(path, line.line + "\n", "Dune,Frank Herbert,1965,Chilton Books\n", line.line.size() + 4096);
        double best = std::numeric_limits<double>::max();
        for (int attempt = 0; attempt < 3; ++attempt) {
            QElapsedTimer timer;
            timer.start();
            Error error;
            if (!DelimitedTextReader::open(path, &error))
                throw std::runtime_error(error.toString().toStdString());
            best = std::min(best, benchlibrary::elapsedMilliseconds(timer));
        }
        std::printf("# guess of a 256 KiB first line (%s): %.1f ms\n", line.name, best);
        slowest = std::max(slowest, best);
        QFile::remove(path);
    }
    std::printf("metric import.guess_layout_256k_first_line_ms %.1f ms\n", slowest);
    std::fflush(stdout);
}

// A text of 200 MB on one line imported into a new library as the import
// sheet does (its first record taken as the header row): comma-separated
// values whose line ends were lost, and one value longer than the longest
// field read, which is cut and the rest of its line left out. The seconds
// and the peak of the process's resident memory of each; the figures are
// the larger of the two. `import_bench FOLDER oneline` runs this alone, in
// a process of its own.
void measureOneLine(const QString& folder)
{
    constexpr qint64 size = qint64(200) * 1000 * 1000;
    struct Text {
        const char* name;
        QByteArray pattern;
    };
    const Text texts[] = {
        {"values", lostLineEnds},
        {"one value", "the spice must flow and the sleeper must awaken "},
    };
    double slowest = 0;
    double peak = 0;
    for (const Text& text : texts) {
        const QString path = folder + QStringLiteral("/oneline.csv");
        struct Removed {
            QString path;
            ~Removed() { QFile::remove(path); }
        } removed{path};
        writeRepeated(path, {}, text.pattern, size);
        Library library(folder + QStringLiteral("/oneline.quindleLibrary2"));
        resetPeakMemory();
        const DelimitedRun run = importDelimited(library, path);
        const double megabytes = peakMegabytes();
        std::printf("# one line of 200 MB (%s): %.2f s, %.2f s of processor time, peak %.1f MB\n", text.name,
                    run.seconds, run.cpuSeconds, megabytes);
        slowest = std::max(slowest, run.seconds);
        peak = std::max(peak, megabytes);
    }
    std::printf("metric import.one_line_200mb_s %.2f s\n", slowest);
    std::printf("metric import.one_line_200mb_peak_mb %.1f MB\n", peak);
    std::fflush(stdout);
}

int measure(const QString& folder)
{
    measureDelimited(folder);
    {
        Library library(folder + QStringLiteral("/older.quindleLibrary2"));
        QULibraryV1Importer importer(&library.document);
        importer.setXmlFilePath(folder + QStringLiteral("/Quindle Library/Library Media Data.xml"));
        importer.setDesktopPath(folder);
        QElapsedTimer timer;
        timer.start();
        Error error;
        if (!importer.start(&error))
            throw std::runtime_error(error.toString().toStdString());
        const double slice = runUntil(&importer, &QULibraryV1Importer::finished);
        const double seconds = benchlibrary::elapsedMilliseconds(timer) / 1000.0;
        const qint64 imported = library.context->countForFetchRequest(FetchRequest(QUMediumEntityName));
        if (imported != itemCount())
            throw std::runtime_error("the older library's import made " + std::to_string(imported) + " items");
        std::printf("metric import.library_v1_100k_s %.2f s\n", seconds);
        std::printf("metric import.library_v1_gui_slice_max_ms %.1f ms\n", slice);
        std::fflush(stdout);
    }
    return measureMusic(folder);
}

}  // namespace

int main(int argc, char** argv)
{
    benchlibrary::takeSmokeArgument(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: import_bench --make FOLDER | FOLDER [music|delimited|large|guess|oneline]\n");
        return 2;
    }
    const bool make = std::strcmp(argv[1], "--make") == 0;
    const bool musicOnly = !make && argc > 2 && std::strcmp(argv[2], "music") == 0;
    const bool delimitedOnly = !make && argc > 2 && std::strcmp(argv[2], "delimited") == 0;
    const bool largeOnly = !make && argc > 2 && std::strcmp(argv[2], "large") == 0;
    const bool guessOnly = !make && argc > 2 && std::strcmp(argv[2], "guess") == 0;
    const bool oneLineOnly = !make && argc > 2 && std::strcmp(argv[2], "oneline") == 0;
    const QString folder = QString::fromLocal8Bit(argv[make ? 2 : 1]);
    benchlibrary::isolateHome(folder);
    return benchlibrary::runProgram(argc, argv, "import_bench", [&] {
        if (delimitedOnly) {
            measureDelimited(folder);
            return 0;
        }
        if (largeOnly) {
            measureLargeText(folder);
            return 0;
        }
        if (guessOnly) {
            measureGuess(folder);
            return 0;
        }
        if (oneLineOnly) {
            measureOneLine(folder);
            return 0;
        }
        return make ? makeFiles(folder) : musicOnly ? measureMusic(folder) : measure(folder);
    });
}
