/*
 * Converts a device's sync choice to and from its two stored forms: a phone's optional shelf list
 * and a player's typed choice. The setters change related fields together while the choice is
 * edited. The comparison then looks only at fields that have an effect.
 */
#include "DeviceSyncSettings.h"

#include "LocalizedStrings.h"
#include "PhonePairings.h"
#include "PlayerNotes.h"

#include <QSet>

DeviceSyncSettings DeviceSyncSettings::ofPhone(const PhonePairings& pairings, const QString& phoneUuid)
{
    const std::optional<QStringList> shelves = pairings.shelfIds(phoneUuid);
    // A missing list means everything, but a stored empty list means sync on with no shelf chosen.
    return {true, !shelves.has_value(), shelves.value_or(QStringList())};
}

void DeviceSyncSettings::storeForPhone(PhonePairings& pairings, const QString& phoneUuid) const
{
    if (enabled)
        pairings.setShelfIds(phoneUuid, everything ? std::nullopt : std::optional<QStringList>(shelfIds));
}

DeviceSyncSettings DeviceSyncSettings::ofPlayer(const DiskModePlayers::Choice& choice)
{
    switch (choice.type) {
    case DiskModePlayers::SyncType::ChosenShelves:
        return {true, false, choice.shelfIds};
    case DiskModePlayers::SyncType::Everything:
        return {true, true, {}};
    case DiskModePlayers::SyncType::Nothing:
    case DiskModePlayers::SyncType::NotLinked:
        break;
    }
    return {false, true, {}};
}

DiskModePlayers::Choice DeviceSyncSettings::playerChoice() const
{
    if (enabled && everything)
        return {DiskModePlayers::SyncType::Everything, {}};
    if (enabled && !shelfIds.isEmpty())
        return {DiskModePlayers::SyncType::ChosenShelves, shelfIds};
    // Sync on with an empty shelf list also ends here, so {true, false, {}} loads again as {false,
    // true, {}}.
    return {DiskModePlayers::SyncType::Nothing, {}};
}

void DeviceSyncSettings::setEnabled(bool on)
{
    enabled = on;
    everything = true;
    if (!on)
        shelfIds.clear();
}

void DeviceSyncSettings::setEverything(bool on, const QStringList& allShelfIds)
{
    everything = on;
    // Switching everything off keeps the list, so choosing starts from the shelves already in it.
    if (on)
        shelfIds = allShelfIds;
}

bool DeviceSyncSettings::differsFrom(const DeviceSyncSettings& stored) const
{
    if (enabled != stored.enabled)
        return true;
    if (!enabled)
        return false;
    if (everything != stored.everything)
        return true;
    // The lists have no effect now and may well differ: ofPlayer leaves the list empty,
    // setEverything fills it.
    if (everything)
        return false;
    // Compared as sets, so order and repeats do not count: a, b equals b, a, a.
    return QSet<QString>(shelfIds.begin(), shelfIds.end()) != QSet<QString>(stored.shelfIds.begin(), stored.shelfIds.end());
}

QString playerItemCountWarning(bool enabled, int itemCount)
{
    if (!enabled || itemCount <= PlayerNotes::MaximumItems)
        return {};
    return QULocalizedString("You are attempting to publish %1 items, but your iPod can only show the first %2 ")
        .arg(itemCount)
        .arg(PlayerNotes::MaximumItems);
}
