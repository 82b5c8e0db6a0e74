// Importing into a new library. `--make FOLDER` writes a 100,000-row
// delimited text (12 columns, notes over several lines, dates), an older
// version's library folder of 100,000 items and a music player's library
// of 50,000 tracks; `FOLDER` imports each into a library of its own as the
// application does, on a worker with the main thread applying batches, and
// prints the seconds of each and the longest stretch the main thread was
// busy (what the window would not answer). The music library is mirrored
// once, then again after a hundredth of its tracks changed, and its
// reading (streamed, a track at a time) is set against libplist's reading
// of the same file.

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
    return ok && items > 0 ? items : 100000;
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

    explicit Library(const QString& path)
    {
        QFile::remove(path);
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

QString xmlEscaped(QString text)
{
    return text.replace(u'&', QStringLiteral("&amp;")).replace(u'<', QStringLiteral("&lt;"));
}

// A player's library of `tracks` tracks, 12 to an album; `renamed` of them
// (spread over the file) carry another name.
QByteArray musicLibrary(int tracks, int renamed)
{
    QByteArray xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST "
        "1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n<dict>\n"
        "\t<key>Major Version</key><integer>1</integer>\n"
        "\t<key>Library Persistent ID</key><string>0123456789ABCDEF</string>\n\t<key>Tracks</key>\n\t<dict>\n";
    const int step = renamed > 0 ? qMax(1, tracks / renamed) : 0;
    for (int i = 0; i < tracks; ++i) {
        const QString& a = words.at(i % words.size());
        const QString& b = words.at((i / 12) % words.size());
        const bool rename = step && i % step == 0;
        xml += QStringLiteral("\t\t<key>%1</key>\n\t\t<dict>\n"
                              "\t\t\t<key>Track ID</key><integer>%1</integer>\n"
                              "\t\t\t<key>Name</key><string>%2</string>\n"
                              "\t\t\t<key>Artist</key><string>Artist %3 &amp; Band</string>\n"
                              "\t\t\t<key>Album Artist</key><string>Artist %3 &amp; Band</string>\n"
                              "\t\t\t<key>Album</key><string>%4 %5</string>\n"
                              "\t\t\t<key>Genre</key><string>Rock</string>\n"
                              "\t\t\t<key>Kind</key><string>AAC audio file</string>\n"
                              "\t\t\t<key>Total Time</key><integer>%6</integer>\n"
                              "\t\t\t<key>Disc Number</key><integer>1</integer>\n"
                              "\t\t\t<key>Track Number</key><integer>%7</integer>\n"
                              "\t\t\t<key>Year</key><integer>%8</integer>\n"
                              "\t\t\t<key>Date Added</key><date>2009-05-01T12:00:00Z</date>\n"
                              "\t\t\t<key>Play Count</key><integer>%9</integer>\n"
                              "\t\t\t<key>Rating</key><integer>%10</integer>\n"
                              "\t\t\t<key>Persistent ID</key><string>%11</string>\n"
                              "\t\t\t<key>Location</key><string>file:///music/%1.m4a</string>\n"
                              "\t\t</dict>\n")
                   .arg(i)
                   .arg(xmlEscaped(a + QStringLiteral(" song ") + QString::number(i)
                                   + (rename ? QStringLiteral(" (live)") : QString())))
                   .arg(i / 120)
                   .arg(b, QString::number(i / 12))
                   .arg(120000 + i % 180000)
                   .arg(i % 12 + 1)
                   .arg(1960 + i % 50)
                   .arg(i % 7)
                   .arg(i % 6 * 20)
                   .arg(QStringLiteral("%1").arg(i, 16, 16, QLatin1Char('0')).toUpper())
                   .toUtf8();
    }
    xml += "\t</dict>\n\t<key>Playlists</key>\n\t<array>\n\t\t<dict><key>Name</key><string>Library</string></dict>\n"
           "\t</array>\n</dict>\n</plist>\n";
    return xml;
}

int musicTrackCount()
{
    return qMax(1, itemCount() / 2);
}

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
    return csv.flush() && music.flush() && changed.flush() ? 0 : 1;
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
    QElapsedTimer timer;
    timer.start();
    double cpuMs = threadCpuMilliseconds();
    // Read as the mirror's worker reads it: each track taken as it comes
    // and let go unless kept, so that memory holds a track, not the file.
    qsizetype identified = 0;
    const MusicLibraryReader::Contents contents =
        MusicLibraryReader::readFile(musicPath, [&identified](QVariantMap&& track) {
            identified += !track.value(QStringLiteral("Persistent ID")).toString().isEmpty();
        });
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

    Library library(folder + QStringLiteral("/music.quindleLibrary2"));
    QUiTunesTrackParser parser(&library.document);
    parser.setLibraryFilePath(musicPath);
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

// The delimited text imported into a new library; `import_bench FOLDER
// delimited` measures only this.
void measureDelimited(const QString& folder)
{
    {
        Library library(folder + QStringLiteral("/delimited.quindleLibrary2"));
        QElapsedTimer timer;
        timer.start();
        // Processor time of the whole process (the reading worker too) and
        // of the main thread, which a loaded machine does not inflate.
        const double cpuMs = benchlibrary::processCpuMilliseconds();
        const double mainCpuMs = threadCpuMilliseconds();
        Error error;
        std::unique_ptr<DelimitedTextReader> reader =
            DelimitedTextReader::open(folder + QStringLiteral("/rows.csv"), &error);
        if (!reader)
            throw std::runtime_error(error.toString().toStdString());
        const double guessMs = benchlibrary::elapsedMilliseconds(timer);
        DelimitedTextReader::Record header;
        reader->rewind();
        reader->nextRecord(&header);
        FlatFileImportMapping mapping(FlatFileImport::itemEntity(&library.document));
        FlatFileRecordConverter::Settings settings;
        settings.headers = header.fields;
        settings.columnNames = mapping.guessColumnNames(header.fields).columnNames;
        settings.mediaType = QUBookMediumType;
        FlatFileImport import(&library.document, std::move(reader), settings);
        if (!import.start(&error))
            throw std::runtime_error(error.toString().toStdString());
        const double slice = runUntil(&import, &FlatFileImport::finished);
        const double seconds = benchlibrary::elapsedMilliseconds(timer) / 1000.0;
        const double cpuSeconds = (benchlibrary::processCpuMilliseconds() - cpuMs) / 1000.0;
        const double mainCpuSeconds = (threadCpuMilliseconds() - mainCpuMs) / 1000.0;
        const qint64 imported = library.context->countForFetchRequest(FetchRequest(QUMediumEntityName));
        if (imported != itemCount())
            throw std::runtime_error("the text import made " + std::to_string(imported) + " items");
        std::printf("metric import.guess_layout_100k_rows_ms %.1f ms\n", guessMs);
        std::printf("metric import.delimited_100k_rows_s %.2f s\n", seconds);
        std::printf("metric import.delimited_100k_rows_cpu_s %.2f s\n", cpuSeconds);
        std::printf("metric import.delimited_100k_rows_main_cpu_s %.2f s\n", mainCpuSeconds);
        std::printf("metric import.gui_slice_max_ms %.1f ms\n", slice);
        std::fflush(stdout);
    }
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
    if (argc < 2) {
        std::fprintf(stderr, "usage: import_bench --make FOLDER | FOLDER [music|delimited]\n");
        return 2;
    }
    const bool make = std::strcmp(argv[1], "--make") == 0;
    const bool musicOnly = !make && argc > 2 && std::strcmp(argv[2], "music") == 0;
    const bool delimitedOnly = !make && argc > 2 && std::strcmp(argv[2], "delimited") == 0;
    const QString folder = QString::fromLocal8Bit(argv[make ? 2 : 1]);
    benchlibrary::isolateHome(folder);
    return benchlibrary::runProgram(argc, argv, "import_bench", [&] {
        if (delimitedOnly) {
            measureDelimited(folder);
            return 0;
        }
        return make ? makeFiles(folder) : musicOnly ? measureMusic(folder) : measure(folder);
    });
}
