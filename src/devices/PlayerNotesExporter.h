#pragma once

#include "DiskModePlayers.h"
#include "PlayerNotes.h"
#include "PlayerNotesFolder.h"

#include <QFutureWatcher>
#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>

// Keeps one player's notes up to date with the library: saves that touch
// items are coalesced (debounced), the items are gathered on this thread,
// and the notes are written on a worker, one export at a time, only where
// they changed. A failed export is reported once.
class PlayerNotesExporter : public QObject
{
    Q_OBJECT
public:
    using Gather = std::function<QList<PlayerNotes::Shelf>()>;

    PlayerNotesExporter(const DiskModePlayers::Mount& player, Gather gather, QObject* parent = nullptr);
    ~PlayerNotesExporter() override;

    void setDebounceMs(int ms) { m_debounce.setInterval(ms); }
    QString notesFolder() const;

    // Items changed: export once the changes settle.
    void itemsChanged() { m_debounce.start(); }
    // Export now (the user applied a choice).
    void exportNow();
    // The library is no longer linked: its notes go.
    void removeNotes();
    bool isIdle() const { return !m_running && !m_debounce.isActive() && !m_pending; }

signals:
    void exported(const PlayerNotesFolder::Report& report);
    // One message per failed export, for the user.
    void failed(const QString& message);

private:
    void run(std::function<PlayerNotesFolder::Report(PlayerNotesFolder&)> work);

    DiskModePlayers::Mount m_player;
    Gather m_gather;
    std::shared_ptr<PlayerNotesFolder> m_folder;
    QTimer m_debounce;
    QFutureWatcher<PlayerNotesFolder::Report> m_watcher;
    bool m_running = false;
    std::function<PlayerNotesFolder::Report(PlayerNotesFolder&)> m_pending;
};

Q_DECLARE_METATYPE(PlayerNotesFolder::Report)
