#pragma once

#include "DeviceSyncSettings.h"
#include "DiskModePlayers.h"
#include "LibraryDocumentHelper.h"
#include "PhoneBrowser.h"
#include "PhoneSync.h"

#include <QFutureWatcher>
#include <QHash>
#include <QList>

#include <functional>
#include <memory>

class DeviceStore;
class Keychain;
class NetServiceBackend;
class PhoneBrowser;
class PhonePairings;
class PhoneSyncServer;
class PlayerNotesExporter;
class QUShelf;
class UserDefaults;

// The document's phones and players: the library's phone service (the
// server that paired phones ask to sync), the browsing for phones, the
// watching of mounted players and the DEVICES store the source list shows,
// all started with the document and stopped when it closes; the phones are
// looked for once the pairings are read from the keyring. A phone syncs
// and a player's notes are written from what the library file holds: the
// shelves are noted here and the items read on a worker.
class LibraryDocumentDevicesHelper : public LibraryDocumentHelper
{
    Q_OBJECT
public:
    explicit LibraryDocumentDevicesHelper(QObject* parent = nullptr);
    ~LibraryDocumentDevicesHelper() override;

    // Other services for tests; set before the document.
    void setBackend(NetServiceBackend* backend) { m_backend = backend; }
    void setDefaults(UserDefaults* defaults) { m_defaults = defaults; }
    void setMountInfoPath(const QString& path) { m_mountInfoPath = path; }
    // The keyring the passcodes are kept in; the desktop's unless set.
    void setKeychain(std::shared_ptr<Keychain> keychain) { m_keychain = std::move(keychain); }

    void setLibraryDocument(LibraryDocument* document) override;
    void invalidate() override;
    void libraryManagedObjectContextObjectsDidSave(const ObjectChanges& changes) override;

    DeviceStore* deviceStore() const { return m_store.get(); }
    PhoneBrowser* phoneBrowser() const { return m_browser.get(); }
    PhoneSyncServer* server() const { return m_server.get(); }
    PhoneSync* phoneSync() const { return m_sync.get(); }
    PhonePairings* pairings() const { return m_pairings.get(); }
    bool isRunning() const { return bool(m_store); }

    // The shelves a device may sync: the library's own (one per medium
    // type...) followed by the user's shelves, in the source list's order.
    QList<QUShelf*> shelvesAppropriateForDevices() const;
    // Object-ID strings of those.
    QStringList appropriateShelfIds() const;

    // Phones, by service name.
    void pairPhone(const QString& serviceName, const QString& code);
    void syncPhone(const QString& serviceName);
    void unpairPhone(const QString& serviceName);
    DeviceSyncSettings phoneSettings(const QString& serviceName) const;
    void applyPhoneSettings(const QString& serviceName, const DeviceSyncSettings& settings);

    // Players, by mount point.
    DeviceSyncSettings playerSettings(const QString& mountPoint) const;
    // Writes the choice into the player's control file and exports (or
    // removes) the notes. false with `why` when the control file cannot be
    // written.
    bool applyPlayerSettings(const QString& mountPoint, const DeviceSyncSettings& settings, QString* why = nullptr);
    // The items the choice puts on a player, counted once per shelf.
    int playerItemCount(const DeviceSyncSettings& settings) const;
    PlayerNotesExporter* playerExporter(const QString& mountPoint) const { return m_exporters.value(mountPoint); }

signals:
    // A message for the user (a failed sync or export).
    void problem(const QString& message);
    void phonePairingFinished(bool accepted);
    // errorText is empty when there is nothing to tell (a cancel).
    void phoneSyncFinished(bool succeeded, const QString& errorText);
    void playerExporterChanged(const QString& mountPoint);

private:
    void start();
    void stop();
    // The phone service needs the computer's name and the pairings.
    void startServerWhenReady();
    void startServer(const QString& computerName);
    void playerMounted(const DiskModePlayers::Mount& mount);
    void playerUnmounted(const QString& mountPoint);
    void followPlayerChoice(const DiskModePlayers::Mount& mount);
    QList<QUShelf*> chosenShelves(const QStringList& ids, bool everything) const;
    // Runs `action` on the phone once it can be talked to (see
    // actOnReachablePhone()); nothing when the phone is not listed.
    void whenPhoneIsReachable(const QString& serviceName, std::function<void(const PhoneBrowser::Phone&)> action);
    void actOnReachablePhone(const QString& serviceName);
    void syncReachablePhone(const QString& serviceName, const PhoneBrowser::Phone& phone);
    QString libraryUuid() const;

    NetServiceBackend* m_backend = nullptr;
    UserDefaults* m_defaults = nullptr;
    QString m_mountInfoPath;
    std::shared_ptr<Keychain> m_keychain;
    std::optional<QString> m_knownComputerName;
    std::unique_ptr<PhonePairings> m_pairings;
    std::unique_ptr<DeviceStore> m_store;
    std::unique_ptr<PhoneBrowser> m_browser;
    std::unique_ptr<PhoneSyncServer> m_server;
    std::unique_ptr<PhoneSync> m_sync;
    // What the user asked of phones not reachable yet, by service name.
    QHash<QString, std::function<void(const PhoneBrowser::Phone&)>> m_waitingForPhones;
    std::unique_ptr<DiskModePlayers::Monitor> m_players;
    QHash<QString, PlayerNotesExporter*> m_exporters;
    QFutureWatcher<QString> m_computerName;
};
