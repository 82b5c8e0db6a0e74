#include "PlayerNotesExporter.h"

#include "LocalizedStrings.h"

#include <QDir>
#include <QtConcurrent>

namespace {

// Saves closer together than this make one export.
constexpr int DebounceMs = 400;

}  // namespace

PlayerNotesExporter::PlayerNotesExporter(const DiskModePlayers::Mount& player, Gather gather, QObject* parent)
    : QObject(parent), m_player(player), m_gather(std::move(gather)),
      m_folder(std::make_shared<PlayerNotesFolder>(notesFolder()))
{
    qRegisterMetaType<PlayerNotesFolder::Report>();
    m_debounce.setSingleShot(true);
    m_debounce.setInterval(DebounceMs);
    connect(&m_debounce, &QTimer::timeout, this, &PlayerNotesExporter::exportNow);
    connect(&m_watcher, &QFutureWatcherBase::finished, this, [this] {
        m_running = false;
        const PlayerNotesFolder::Report report = m_watcher.result();
        if (!report.succeeded())
            emit failed(QULocalizedString("%1 notes could not be written to \u201c%2\u201d: %3")
                            .arg(report.failed)
                            .arg(QDir(m_player.mountPoint).dirName(), report.firstFailure));
        emit exported(report);
        if (m_pending)
            run(std::exchange(m_pending, nullptr));
    });
}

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
    // The items are read here, as they are now; names and files are made
    // and written on the worker.
    const QList<PlayerNotes::Shelf> shelves = m_gather ? m_gather() : QList<PlayerNotes::Shelf>{};
    const PlayerNotes::FileSystem fileSystem = PlayerNotes::fileSystemOfType(m_player.fileSystemType);
    run([shelves, fileSystem](PlayerNotesFolder& folder) {
        return folder.apply(PlayerNotes::noteFiles(shelves, fileSystem));
    });
}

void PlayerNotesExporter::removeNotes()
{
    m_debounce.stop();
    run([](PlayerNotesFolder& folder) { return folder.removeAll(); });
}

void PlayerNotesExporter::run(std::function<PlayerNotesFolder::Report(PlayerNotesFolder&)> work)
{
    if (m_running) {
        // The latest wish wins; it runs when the current export ends.
        m_pending = std::move(work);
        return;
    }
    m_running = true;
    std::shared_ptr<PlayerNotesFolder> folder = m_folder;
    m_watcher.setFuture(QtConcurrent::run([folder, work = std::move(work)] { return work(*folder); }));
}
