// What a user waits for behind a phone sync and a player's notes, timed on
// the pieces themselves (the views that start them are not in the window
// yet): the phone database of 10,000 items with covers, from the gathered
// items to the gzip written, and a player's notes on a real FAT volume
// (fusefat) after one item's edit, from the edit to the note written.

#include "BenchSmoke.h"
#include "PhoneDatabase.h"
#include "PlayerNotes.h"
#include "PlayerNotesFolder.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// Each seed gives its own hue by stepping 37 degrees round the colour wheel: seed 9 gives 333,
// seed 10 gives 370 % 360 = 10. As 37 and 360 share no factor, the 32 seeds used here never repeat
// a hue.
QByteArray coverBytes(int seed)
{
    QImage cover(300, 450, QImage::Format_RGB32);
    QPainter painter(&cover);
    painter.fillRect(cover.rect(), QColor::fromHsv(seed * 37 % 360, 160, 200));
    painter.drawText(cover.rect(), Qt::AlignCenter, QStringLiteral("Cover %1").arg(seed));
    painter.end();
    QByteArray bytes;
    // The buffer writes into `bytes` by pointer, so `bytes` is declared first and outlives it.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    cover.save(&buffer, "JPEG", 85);
    return bytes;
}

void databaseBenchmark(int itemCount)
{
    // The covers are encoded once, before the clock, and shared by the items in turn: item 33
    // takes cover 1. JPEG encoding is therefore no part of the measured time.
    QList<QByteArray> covers;
    for (int i = 0; i < 32; ++i)
        covers.append(coverBytes(i));
    PhoneDatabase::Contents contents;
    PhoneDatabase::Shelf shelf{QStringLiteral("YourShelf"), {{QStringLiteral("name"), QStringLiteral("Everything")}}, {}};
    for (int i = 0; i < itemCount; ++i) {
        PhoneDatabase::Item item;
        item.entityName = QStringLiteral("Book");
        item.attributes = {{QStringLiteral("title"), QStringLiteral("Title number %1").arg(i)},
                           {QStringLiteral("creatorsCompositeString"), QStringLiteral("Author %1").arg(i % 700)},
                           {QStringLiteral("uuidString"), QStringLiteral("ITEM-%1").arg(i)},
                           {QStringLiteral("publishDate"), QDateTime(QDate(1950 + i % 70, 1, 1), QTime(0, 0))}};
        item.coverImageData = covers.at(i % covers.size());
        item.synopsis = QStringLiteral("A story about item %1.").arg(i);
        contents.items.append(item);
        // Items are named by their position in contents.items. Both lists grow in the same pass,
        // so `i` is the position just filled.
        shelf.items.append(i);
    }
    // The shelf is copied here, so it has to be filled first.
    contents.shelves = {shelf};
    QElapsedTimer clock;
    clock.start();
    const std::optional<QByteArray> database = PhoneDatabase::compressedDatabase(contents);
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    if (!database) {
        std::fprintf(stderr, "the phone database could not be built\n");
        return;
    }
    // The metric names stay the same whatever itemCount is, so a smoke run of 200 items also
    // prints under 10k.
    std::printf("metric phones.db_10k_s %.3f s\n", seconds);
    std::printf("metric phones.db_10k_bytes %lld bytes\n", static_cast<long long>(database->size()));
}

// True only when the program started, ended by itself within 60 seconds and returned 0. A program
// that puts a daemon in the background counts as finished once the started process exits.
bool run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    // fusefat's daemon keeps talking on the output it was given.
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, arguments);
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// The notes are exported twice to the mounted volume: once untimed to fill it, then timed after
// one author has changed. Without the first export the second would write every note.
void notesBenchmark(int itemCount)
{
    // A missing tool ends this benchmark with a message and no metric; it does not change the exit
    // status of the program.
    for (const char* tool : {"mkfs.vfat", "fusefat", "fusermount"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            std::fprintf(stderr, "phones.player_notes_one_edit_ms needs %s (scripts/debian-packages)\n", tool);
            return;
        }
    }
    QTemporaryDir folder;
    const QString image = folder.filePath(QStringLiteral("player.img"));
    const QString mountPoint = folder.filePath(QStringLiteral("player"));
    QDir().mkpath(mountPoint);
    // Large clusters: fusefat does not grow a folder beyond its first one.
    if (!run(QStringLiteral("mkfs.vfat"), {QStringLiteral("-s"), QStringLiteral("64"), QStringLiteral("-C"), image,
                                          QStringLiteral("65536")})
        || !run(QStringLiteral("fusefat"), {QStringLiteral("-o"), QStringLiteral("rw+"), image, mountPoint})) {
        std::fprintf(stderr, "the FAT volume could not be made or mounted\n");
        return;
    }
    // The items spread over shelves as a library's are, ten of them.
    QList<PlayerNotes::Shelf> shelves;
    for (int shelf = 0; shelf < 10; ++shelf)
        shelves.append({QStringLiteral("Shelf %1").arg(shelf), false, {}});
    for (int i = 0; i < itemCount; ++i) {
        // The order of the fields matters: the edit below reaches the author as fields[1].
        shelves[i % 10].items.append(PlayerNotes::Item{QStringLiteral("Title: number %1").arg(i),
                                                       {{{}, {}, true},
                                                        {QStringLiteral("Author"), QStringLiteral("Author %1").arg(i % 700)},
                                                        {QStringLiteral("Format"), QStringLiteral("Paperback")}}});
    }
    PlayerNotesFolder notes(mountPoint + QStringLiteral("/Notes/Quindle Library"));
    const PlayerNotesFolder::Report first = notes.apply(PlayerNotes::noteFiles(shelves, PlayerNotes::FileSystem::Fat));
    if (!first.succeeded()) {
        // Unmounted before returning, because the temporary folder that holds the mount point is
        // removed when this function ends.
        run(QStringLiteral("fusermount"), {QStringLiteral("-u"), mountPoint});
        std::fprintf(stderr, "the first export failed %d times: %s\n", first.failed, qPrintable(first.firstFailure));
        return;
    }
    // With 999 items, shelf 3 holds 100 (3, 13, ... 993), and its middle one, index 50, is item
    // 503. Shelf 3 has an item only when itemCount is at least 4.
    shelves[3].items[shelves[3].items.size() / 2].fields[1].value = QStringLiteral("Someone Else");
    QElapsedTimer clock;
    clock.start();
    // Composing all the notes again is timed along with applying them.
    const PlayerNotesFolder::Report report = notes.apply(PlayerNotes::noteFiles(shelves, PlayerNotes::FileSystem::Fat));
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    run(QStringLiteral("fusermount"), {QStringLiteral("-u"), mountPoint});
    // Exactly one note must have been written; any other count means the time is not that of a
    // single edit, so no metric is printed.
    if (!report.succeeded() || report.written != 1) {
        std::fprintf(stderr, "the edit rewrote %d notes, %d failed: %s\n", report.written, report.failed,
                     qPrintable(report.firstFailure));
        return;
    }
    std::printf("metric phones.player_notes_one_edit_ms %.1f ms\n", ms);
}

}  // namespace

int main(int argc, char** argv)
{
    benchlibrary::takeSmokeArgument(argc, argv);
    // Qt reads the platform when the application object is made, so this comes before it. The
    // application object itself is needed for the text drawn on the covers.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    const bool smoke = benchlibrary::smokeRun();
    databaseBenchmark(smoke ? 200 : 10'000);
    notesBenchmark(smoke ? 50 : 999);
    return 0;
}
