#pragma once

#include "DiskModePlayers.h"

#include <QString>
#include <QStringList>

#include <optional>

class PhonePairings;

// What the user chose to sync to one device, as its pane edits it: sync on
// or off, everything or the listed shelves (object-ID strings). The same
// for phones (kept in the pairings) and players (kept in the volume's
// control file); Apply and Cancel are enabled while the edited choice
// differs from the stored one.
struct DeviceSyncSettings
{
    bool enabled = true;
    bool everything = true;
    QStringList shelfIds;

    // A paired phone always syncs; no shelf entry means everything.
    static DeviceSyncSettings ofPhone(const PhonePairings& pairings, const QString& phoneUuid);
    // Stores the shelf choice of an enabled phone (the caller unpairs a
    // phone whose sync was turned off).
    void storeForPhone(PhonePairings& pairings, const QString& phoneUuid) const;

    static DeviceSyncSettings ofPlayer(const DiskModePlayers::Choice& choice);
    // Everything, the shelves chosen, or nothing (sync off or no shelf).
    DiskModePlayers::Choice playerChoice() const;

    // Turning sync on or off chooses everything; off also empties the list.
    void setEnabled(bool on);
    // Everything lists every shelf that can be synced.
    void setEverything(bool on, const QStringList& allShelfIds);

    bool differsFrom(const DeviceSyncSettings& stored) const;
};

// The warning a player's pane shows when more items are chosen than a
// player shows notes for; empty when there is none to show.
QString playerItemCountWarning(bool enabled, int itemCount);
