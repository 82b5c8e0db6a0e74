#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QString>

class PhoneBrowser;
namespace DiskModePlayers {
class Monitor;
}

// The devices the source list shows under its DEVICES header: each phone
// on the network (waiting to pair, or paired with this library) and each
// disk-mode player mounted, sorted by name. Never saved with the library.
// When the shown phone goes away and comes back under its other service
// (it has just been paired or unpaired), the store suggests selecting it
// again, so that the selection follows the phone.
class DeviceStore : public QAbstractListModel
{
    Q_OBJECT
public:
    enum class Kind { PairingPhone, PairedPhone, Player };
    enum Role { KindRole = Qt::UserRole + 1, KeyRole, PhoneUuidRole };

    explicit DeviceStore(QObject* parent = nullptr);

    // The header's title.
    static QString headerTitle();

    void followPhones(PhoneBrowser* browser);
    void followPlayers(DiskModePlayers::Monitor* monitor);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    // The row of a device by its key (service name or mount point), or -1.
    int rowOf(const QString& key) const;

    // The device the user shows, by key (empty: none).
    void setShownDevice(const QString& key);
    QString shownDevice() const { return m_shown; }

signals:
    // The device at `row` should be selected: a new phone while none is
    // shown, or the shown phone back under its other service.
    void selectionSuggested(int row);

private:
    struct Device
    {
        Kind kind;
        QString key;
        QString name;
        QString phoneUuid;
    };
    void add(const Device& device);
    void remove(Kind kind, const QString& key);
    int insertionRow(const Device& device) const;

    QList<Device> m_devices;
    QString m_shown;
    // The UUID of the shown phone whose entry went away, awaiting its return.
    QString m_lastDisconnectedPhone;
};

Q_DECLARE_METATYPE(DeviceStore::Kind)
