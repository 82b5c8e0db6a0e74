/*
 * Runs note exports and removals for one player on a worker thread, one at a time. itemsChanged()
 * restarts a timer that ends in exportNow(); exportNow() and removeNotes() both hand a job to
 * run(), which starts it or parks it in m_pending while another is running. When a job ends, the
 * watcher's handler reports the result and starts the parked one. m_running and m_pending are
 * touched only on the exporter's own thread, so they need no lock.
 */
#include "PlayerNotesExporter.h"

#include "LocalizedStrings.h"

#include <QDir>
#include <QtConcurrent>

namespace {

// Saves closer together than this make one export.
constexpr int DebounceMs = 400;

}  // namespace

// notesFolder() is called while the members are being initialized and reads m_player, so m_player
// must stay declared before m_folder.
PlayerNotesExporter::PlayerNotesExporter(const DiskModePlayers::Mount& player, Gather gather, QObject* parent)
    : QObject(parent), m_player(player), m_gather(std::move(gather)),
      m_folder(std::make_shared<PlayerNotesFolder>(notesFolder()))
{
    qRegisterMetaType<PlayerNotesFolder::Report>();
    m_debounce.setSingleShot(true);
    m_debounce.setInterval(DebounceMs);
    connect(&m_debounce, &QTimer::timeout, this, &PlayerNotesExporter::exportNow);
    // Runs on this object's thread. m_running is cleared before the signals go out, so a slot may
    // ask for another export straight away.
    connect(&m_watcher, &QFutureWatcherBase::finished, this, [this] {
        m_running = false;
        const PlayerNotesFolder::Report report = m_watcher.result();
        if (!report.succeeded())
            emit failed((report.failed == 1
                             ? QULocalizedString("1 note could not be written to \u201c%1\u201d: %2")
                             : QULocalizedString("%3 notes could not be written to \u201c%1\u201d: %2"))
                            .arg(QDir(m_player.mountPoint).dirName(), report.firstFailure, QString::number(report.failed)));
        emit exported(report);
        if (m_pending)
            run(std::exchange(m_pending, nullptr));
    });
}

// Waits for the job that is running. A parked job is dropped, as the handler that would start it
// no longer runs.
PlayerNotesExporter::~PlayerNotesExporter()
{
    m_watcher.waitForFinished();
}

QString PlayerNotesExporter::notesFolder() const
{
    return QDir(m_player.mountPoint).filePath(PlayerNotes::NotesFolderName + QLatin1Char('/') + PlayerNotes::LibraryFolderName);
}

void PlayerNotesExporter::exportNow()
{
    m_debounce.stop();
    // The shelves are noted here, as they are now; the items are read and
    // the files made and written on the worker.
    Read read = m_gather ? m_gather() : Read{};
    // Taken by value into the job, which therefore does not touch this object from the worker.
    const PlayerNotes::FileSystem fileSystem = PlayerNotes::fileSystemOfType(m_player.fileSystemType);
    run([read = std::move(read), fileSystem](PlayerNotesFolder& folder) {
        const std::optional<QList<PlayerNotes::Shelf>> shelves = read ? read() : QList<PlayerNotes::Shelf>{};
        // No value means the read failed, and the folder is left as it is. An empty list is a
        // valid answer and makes apply() remove the old notes.
        if (!shelves) {
            PlayerNotesFolder::Report report;
            report.failed = 1;
            report.firstFailure = QULocalizedString("The library could not be read.");
            return report;
        }
        return folder.apply(PlayerNotes::noteFiles(*shelves, fileSystem));
    });
}

void PlayerNotesExporter::removeNotes()
{
    // A timer still running would otherwise write the notes again after their removal.
    m_debounce.stop();
    run([](PlayerNotesFolder& folder) { return folder.removeAll(); });
}

void PlayerNotesExporter::run(std::function<PlayerNotesFolder::Report(PlayerNotesFolder&)> work)
{
    // One slot is enough because each job brings the folder to a complete state: of three requests
    // made during an export only the last one runs.
    if (m_running) {
        // The latest wish wins; it runs when the current export ends.
        m_pending = std::move(work);
        return;
    }
    m_running = true;
    // The job shares ownership of the folder object, whose memory of written files carries over
    // from one job to the next.
    std::shared_ptr<PlayerNotesFolder> folder = m_folder;
    m_watcher.setFuture(QtConcurrent::run([folder, work = std::move(work)] { return work(*folder); }));
}
