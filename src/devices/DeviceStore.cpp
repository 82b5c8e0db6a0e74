/*
 * Keeps one list of phones and players, sorted by name, as a Qt list model. Signals from the phone
 * browser and the player monitor end in add() and remove(), which change the rows and may suggest
 * one to select. The store remembers which device is shown and which shown phone went away last,
 * so that a phone coming back, perhaps under its other service, can be selected again. The view
 * has to report its choice through setShownDevice() for this to work.
 */
#include "DeviceStore.h"

#include "DiskModePlayers.h"
#include "LocalizedStrings.h"
#include "NetServiceExtras.h"
#include "PhoneBrowser.h"

#include <QDir>

DeviceStore::DeviceStore(QObject* parent) : QAbstractListModel(parent)
{
    qRegisterMetaType<DeviceStore::Kind>();
}

QString DeviceStore::headerTitle()
{
    return QULocalizedString("DEVICES");
}

void DeviceStore::followPhones(PhoneBrowser* browser)
{
    connect(browser, &PhoneBrowser::phoneAppeared, this, [this](const QString& name, PhoneBrowser::Kind kind) {
        // The service name is the key, while the UUID taken from it is what links a phone's paired
        // and pairing entries.
        add({kind == PhoneBrowser::Kind::Paired ? Kind::PairedPhone : Kind::PairingPhone, name,
             NetServiceExtras::netServiceNameHumanReadablePortion(name),
             NetServiceExtras::netServiceNameLibraryUUIDPortion(name)});
    });
    connect(browser, &PhoneBrowser::phoneRemoved, this, [this](const QString& name, PhoneBrowser::Kind kind) {
        remove(kind == PhoneBrowser::Kind::Paired ? Kind::PairedPhone : Kind::PairingPhone, name);
    });
}

void DeviceStore::followPlayers(DiskModePlayers::Monitor* monitor)
{
    connect(monitor, &DiskModePlayers::Monitor::playerMounted, this, [this](const DiskModePlayers::Mount& mount) {
        // A player is keyed by its mount point and has no UUID, so it is never taken for a
        // returning phone.
        add({Kind::Player, mount.mountPoint, QDir(mount.mountPoint).dirName(), {}});
    });
    connect(monitor, &DiskModePlayers::Monitor::playerUnmounted, this,
            [this](const QString& mountPoint) { remove(Kind::Player, mountPoint); });
}

int DeviceStore::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_devices.size());
}

QVariant DeviceStore::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_devices.size())
        return {};
    const Device& device = m_devices.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return device.name;
    case KindRole:
        return QVariant::fromValue(device.kind);
    case KeyRole:
        return device.key;
    case PhoneUuidRole:
        return device.phoneUuid;
    default:
        return {};
    }
}

int DeviceStore::rowOf(const QString& key) const
{
    for (qsizetype row = 0; row < m_devices.size(); ++row)
        if (m_devices.at(row).key == key)
            return int(row);
    return -1;
}

void DeviceStore::setShownDevice(const QString& key)
{
    m_shown = key;
    const int row = rowOf(key);
    // Showing a listed phone ends the wait for the one that left; showing a player does not.
    if (row >= 0 && m_devices.at(row).kind != Kind::Player)
        m_lastDisconnectedPhone.clear();
}

int DeviceStore::insertionRow(const Device& device) const
{
    int row = 0;
    // Stepping past equal names puts a newcomer after them. This relies on the list already being
    // sorted.
    while (row < m_devices.size()
           && QString::compare(m_devices.at(row).name, device.name, Qt::CaseInsensitive) <= 0)
        ++row;
    return row;
}

void DeviceStore::add(const Device& device)
{
    // A repeated announcement is ignored, but the same key under another kind gets its own row.
    for (const Device& known : std::as_const(m_devices))
        if (known.kind == device.kind && known.key == device.key)
            return;
    const int row = insertionRow(device);
    beginInsertRows({}, row, row);
    m_devices.insert(row, device);
    endInsertRows();
    // Tested after the insertion, so a shown key that matches the new device counts as shown.
    const bool nothingShown = m_shown.isEmpty() || rowOf(m_shown) < 0;
    const bool returning = !device.phoneUuid.isEmpty() && device.phoneUuid == m_lastDisconnectedPhone;
    if (device.kind != Kind::Player && (returning || nothingShown)) {
        // Cleared before the signal, since a directly connected slot runs inside the emit and may
        // call back.
        m_lastDisconnectedPhone.clear();
        emit selectionSuggested(row);
    }
}

void DeviceStore::remove(Kind kind, const QString& key)
{
    for (qsizetype row = 0; row < m_devices.size(); ++row) {
        const Device& device = m_devices.at(row);
        if (device.kind != kind || device.key != key)
            continue;
        // The UUID is copied before removeAt(), which ends the life of the referenced device.
        if (device.key == m_shown && kind != Kind::Player)
            m_lastDisconnectedPhone = device.phoneUuid;
        beginRemoveRows({}, int(row), int(row));
        m_devices.removeAt(row);
        endRemoveRows();
        break;
    }
    // The phone already back under its other service: follow it there.
    if (!m_lastDisconnectedPhone.isEmpty()) {
        // If no row matches, the UUID stays set and add() makes the suggestion once the phone
        // reappears.
        for (qsizetype row = 0; row < m_devices.size(); ++row) {
            if (m_devices.at(row).phoneUuid == m_lastDisconnectedPhone) {
                m_lastDisconnectedPhone.clear();
                emit selectionSuggested(int(row));
                return;
            }
        }
    }
}
