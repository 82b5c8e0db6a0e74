/*
 * Ties an open library to the phones and players around it. Setting a document stops whatever ran
 * for the old one and starts the device list, phone browser and mount monitor; the phone service
 * follows once both the computer's name and the pairings are known. What is asked of a phone waits
 * in m_waitingForPhones until the phone has an address and m_sync exists. Each linked player has
 * an exporter that follows its control file. For both kinds of device, shelves are taken from the
 * document's context first, and their items are read later through a separate read connection.
 */
#include "LibraryDocumentDevicesHelper.h"

#include "ComputerName.h"
#include "DeviceLibrary.h"
#include "DeviceStore.h"
#include "LibraryDocument.h"
#include "ManagedObjectContext.h"
#include "NetServiceExtras.h"
#include "PhoneBrowser.h"
#include "PhonePairings.h"
#include "PhoneSyncProtocol.h"
#include "PhoneSyncServer.h"
#include "PlayerNotesExporter.h"
#include "QUAbstractManagedObject.h"
#include "QUFriendsShelvesHeaderShelf.h"
#include "QULibraryManagedObject.h"
#include "QULibraryManagedObjectContext.h"
#include "QUUserShelvesHeaderShelf.h"
#include "SecretServiceKeychain.h"

#include <QLoggingCategory>
#include <QtConcurrent>

namespace {

Q_LOGGING_CATEGORY(lcDevicesHelper, "ql.devices.helper")

QList<QUShelf*> childrenOf(QUShelf* shelf)
{
    // A null shelf, or one without a children value, counts as having no children, so callers can
    // pass on a failed lookup.
    return shelf ? shelf->childrenShelves().value_or(QList<QUShelf*>{}) : QList<QUShelf*>{};
}

}  // namespace

LibraryDocumentDevicesHelper::LibraryDocumentDevicesHelper(QObject* parent) : LibraryDocumentHelper(parent)
{
    connect(&m_computerName, &QFutureWatcherBase::finished, this, [this] {
        // The store exists from start() to stop(), so it tells whether the helper is running.
        // After a restart the watcher follows the new future only.
        if (!m_store)
            return;
        m_knownComputerName = m_computerName.result();
        startServerWhenReady();
    });
}

LibraryDocumentDevicesHelper::~LibraryDocumentDevicesHelper()
{
    // Called explicitly because the order of steps in stop() matters; leaving it to the members'
    // destructors would follow their declaration order instead.
    stop();
}

void LibraryDocumentDevicesHelper::setLibraryDocument(LibraryDocument* document)
{
    // Comes before the base class switches documents, since the exporters' read functions ask for
    // libraryDocument() whenever they run.
    stop();
    LibraryDocumentHelper::setLibraryDocument(document);
    if (document && document->libraryManagedObjectContext())
        start();
}

void LibraryDocumentDevicesHelper::invalidate()
{
    stop();
    LibraryDocumentHelper::invalidate();
}

QString LibraryDocumentDevicesHelper::libraryUuid() const
{
    const LibraryDocument* document = libraryDocument();
    QULibraryManagedObjectContext* context = document ? document->libraryManagedObjectContext() : nullptr;
    // Empty without a document or its context.
    return context ? context->uuidString() : QString();
}

void LibraryDocumentDevicesHelper::start()
{
    // stop() leaves the keychain in place, so a restart uses the same one, and one that is already
    // set is not replaced.
    if (!m_keychain)
        m_keychain = std::make_shared<SecretServiceKeychain>();
    m_pairings = std::make_unique<PhonePairings>(m_defaults, m_keychain);
    m_store = std::make_unique<DeviceStore>();
    m_browser = std::make_unique<PhoneBrowser>(*m_pairings, m_defaults);
    m_browser->setBackend(m_backend);
    m_store->followPhones(m_browser.get());
    // One of the two ways a waiting request gets going: the phone's address has arrived. The other
    // is the end of startServer().
    connect(m_browser.get(), &PhoneBrowser::phoneChanged, this, &LibraryDocumentDevicesHelper::actOnReachablePhone);
    connect(m_browser.get(), &PhoneBrowser::phoneRemoved, this,
            [this](const QString& serviceName) {
                // The same phone may still be listed under its other service.
                if (m_browser && !m_browser->phone(serviceName))
                    m_waitingForPhones.remove(serviceName);
            });
    m_players = std::make_unique<DiskModePlayers::Monitor>(m_defaults);
    if (!m_mountInfoPath.isEmpty())
        m_players->setMountInfoPath(m_mountInfoPath);
    connect(m_players.get(), &DiskModePlayers::Monitor::playerMounted, this,
            &LibraryDocumentDevicesHelper::playerMounted);
    connect(m_players.get(), &DiskModePlayers::Monitor::playerUnmounted, this,
            &LibraryDocumentDevicesHelper::playerUnmounted);
    m_store->followPlayers(m_players.get());
    // Which phones are paired is known once the keyring has answered.
    connect(m_pairings.get(), &PhonePairings::loaded, this, [this] {
        if (m_browser)
            m_browser->start();
        startServerWhenReady();
    });
    // Called after connecting to loaded, so that the answer cannot be missed.
    m_pairings->load();
    // The first scan emits playerMounted from within start(), so the connections above, and the
    // store's, have to be made already.
    m_players->start();
    // Asking hostnamed may wait on the system bus: not on this thread.
    m_computerName.setFuture(QtConcurrent::run([] { return ComputerName::current(); }));
}

void LibraryDocumentDevicesHelper::startServerWhenReady()
{
    // Called when the name arrives and when the pairings are loaded; whichever comes last starts
    // the service. If the name is first, isLoaded() is still false and nothing happens until
    // loaded. The test of m_server keeps a further call from starting a second one.
    if (m_store && !m_server && m_knownComputerName && m_pairings && m_pairings->isLoaded())
        startServer(*m_knownComputerName);
}

void LibraryDocumentDevicesHelper::startServer(const QString& computerName)
{
    const QString uuid = libraryUuid();
    m_sync = std::make_unique<PhoneSync>(*m_pairings, uuid, computerName);
    connect(m_sync.get(), &PhoneSync::syncFinished, this,
            [this](const QString&, PhoneSync::Outcome outcome, const QString& errorText) {
                emit phoneSyncFinished(outcome == PhoneSync::Outcome::Succeeded, errorText);
            });
    connect(m_sync.get(), &PhoneSync::pairingFinished, this,
            [this](const QString&, bool accepted) { emit phonePairingFinished(accepted); });
    m_server = std::make_unique<PhoneSyncServer>(*m_pairings);
    m_server->setBackend(m_backend);
    // The function keeps a bare pointer to the browser, so the server must be gone before the
    // browser is; stop() keeps that order.
    m_server->setPairedPhoneAdvertised(
        [browser = m_browser.get()](const QString& phoneUuid) { return browser->advertisesPaired(phoneUuid); });
    // A sync the phone asks for takes the same path as one asked for here, waiting included.
    connect(m_server.get(), &PhoneSyncServer::syncRequested, this, &LibraryDocumentDevicesHelper::syncPhone);
    const QString name = PhoneSyncProtocol::libraryServiceName(uuid, computerName, ComputerName::hostName());
    // Without the service phones cannot ask to sync; the rest still works.
    if (!m_server->start(name, uuid))
        qCWarning(lcDevicesHelper).noquote() << "the library's phone service did not start:" << m_server->errorString();
    // These were asked for before m_sync existed. The loop runs over a copy of the keys because
    // actOnReachablePhone takes entries out of the map.
    const QStringList waiting = m_waitingForPhones.keys();
    for (const QString& serviceName : waiting)
        actOnReachablePhone(serviceName);
}

// May be called when nothing is running, as setLibraryDocument does for the first document: every
// step accepts empty members.
void LibraryDocumentDevicesHelper::stop()
{
    // The computer name's worker is not waited for: its answer finds no
    // store and is dropped.
    // The exporters and the sync read the library file on workers: they
    // finish (the sync cancelled) before the library may close.
    qDeleteAll(m_exporters);
    m_exporters.clear();
    // The waiting actions use m_sync, so they are dropped before it goes.
    m_waitingForPhones.clear();
    m_sync.reset();
    if (m_server)
        m_server->stop();
    // Goes before the browser, which its check for advertised phones points to.
    m_server.reset();
    if (m_browser)
        m_browser->stop();
    // The store follows the monitor and the browser, so it is released ahead of both.
    m_store.reset();
    m_players.reset();
    m_browser.reset();
    // Keyring work under way finishes on its worker; its results find no
    // pairings and are dropped.
    m_pairings.reset();
    // Emptied so that the next start() waits for a fresh answer instead of using the old name.
    m_knownComputerName.reset();
}

// Only the player exporters hear of a save; a phone is synced on request.
void LibraryDocumentDevicesHelper::libraryManagedObjectContextObjectsDidSave(const ObjectChanges& changes)
{
    if (changes.isEmpty())
        return;
    // Each export rewrites only the notes that changed.
    for (PlayerNotesExporter* exporter : std::as_const(m_exporters))
        exporter->itemsChanged();
}

QList<QUShelf*> LibraryDocumentDevicesHelper::shelvesAppropriateForDevices() const
{
    const LibraryDocument* document = libraryDocument();
    auto* root = document ? dynamic_cast<QULibraryManagedObject*>(document->library()) : nullptr;
    if (!root)
        return {};
    // Only direct children of the root and of the user shelves header are offered; a shelf nested
    // deeper is not listed by itself.
    return childrenOf(root) + childrenOf(QUUserShelvesHeaderShelf::loadOrMakeShelfInRootShelf(root));
}

QStringList LibraryDocumentDevicesHelper::appropriateShelfIds() const
{
    QStringList ids;
    for (QUShelf* shelf : shelvesAppropriateForDevices())
        ids.append(shelf->objectIDString());
    return ids;
}

QList<QUShelf*> LibraryDocumentDevicesHelper::chosenShelves(const QStringList& ids, bool everything) const
{
    const QList<QUShelf*> appropriate = shelvesAppropriateForDevices();
    if (everything)
        return appropriate;
    QList<QUShelf*> chosen;
    // Walking the library's shelves rather than the ids keeps the library's order and drops ids
    // that no longer match: with shelves a, b, c, the ids c, x, a give a, c.
    for (QUShelf* shelf : appropriate) {
        if (ids.contains(shelf->objectIDString()))
            chosen.append(shelf);
    }
    return chosen;
}

void LibraryDocumentDevicesHelper::whenPhoneIsReachable(const QString& serviceName,
                                                        std::function<void(const PhoneBrowser::Phone&)> action)
{
    // A request for a phone that is not listed is dropped, not kept for its return.
    if (!m_browser || !m_browser->phone(serviceName))
        return;
    // The latest thing asked of a phone is what it gets.
    m_waitingForPhones.insert(serviceName, std::move(action));
    // Tried at once: if the phone has its address and m_sync exists, the action runs before this
    // returns. Otherwise it stays in the map.
    actOnReachablePhone(serviceName);
}

void LibraryDocumentDevicesHelper::actOnReachablePhone(const QString& serviceName)
{
    // A phone is listed as soon as it is found; its address comes a moment
    // later, and the phone service (which talks to it) once the computer's
    // name and the pairings are known. Until both, what the user asked of
    // it waits rather than going nowhere.
    const std::optional<PhoneBrowser::Phone> phone = m_browser ? m_browser->phone(serviceName) : std::nullopt;
    if (!phone || !phone->resolved || !m_sync || !m_waitingForPhones.contains(serviceName))
        return;
    // Taken out before it runs, so it runs once, and a new request the action makes for the same
    // phone is not removed with it.
    const std::function<void(const PhoneBrowser::Phone&)> action = m_waitingForPhones.take(serviceName);
    action(*phone);
}

void LibraryDocumentDevicesHelper::pairPhone(const QString& serviceName, const QString& code)
{
    // m_sync is looked up when the action runs, as it may not exist yet when pairing is asked for;
    // actOnReachablePhone checks it just before.
    whenPhoneIsReachable(serviceName, [this, serviceName, code](const PhoneBrowser::Phone& phone) {
        m_sync->pair(serviceName, phone.endpoint, code);
    });
}

void LibraryDocumentDevicesHelper::syncPhone(const QString& serviceName)
{
    whenPhoneIsReachable(serviceName,
                         [this, serviceName](const PhoneBrowser::Phone& phone) { syncReachablePhone(serviceName, phone); });
}

void LibraryDocumentDevicesHelper::syncReachablePhone(const QString& serviceName, const PhoneBrowser::Phone& phone)
{
    const LibraryDocument* document = libraryDocument();
    QULibraryManagedObjectContext* context = document ? document->libraryManagedObjectContext() : nullptr;
    // A request that comes while a sync is under way is dropped here; it has already left the
    // waiting map.
    if (!context || m_sync->isBusy())
        return;
    // Read when the sync runs, not when it was asked for, so a choice changed during the wait
    // counts.
    const DeviceSyncSettings settings = phoneSettings(serviceName);
    auto* root = dynamic_cast<QULibraryManagedObject*>(document->library());
    // The worker reads what the file holds: what the user did is saved first.
    context->processPendingChangesAndSave();
    const DeviceLibrary::PhoneRequest request = DeviceLibrary::takePhoneShelves(
        chosenShelves(settings.shelfIds, settings.everything),
        childrenOf(QUUserShelvesHeaderShelf::loadOrMakeShelfInRootShelf(root)),
        childrenOf(QUShelf::loadOrMakeShelfInRootShelf<QUFriendsShelvesHeaderShelf>(root)));
    // The function below runs on a worker, so it captures no document or shelf, only the request
    // and the coordinator, and opens its own connection. The coordinator has to stay alive until
    // it ends, which is why stop() ends the sync before the document changes.
    PersistentStoreCoordinator* coordinator = context->persistentStoreCoordinator();
    m_sync->sync(serviceName, phone.endpoint, [request, coordinator] {
        ManagedObjectContext reader(coordinator, ManagedObjectContext::Connection::OwnReadConnection);
        Error error;
        std::optional<PhoneDatabase::Contents> contents = DeviceLibrary::readPhoneContents(request, reader, nullptr, &error);
        if (!contents)
            qCWarning(lcDevicesHelper).noquote() << "the items to sync could not be read:" << error.toString();
        return contents;
    });
}

void LibraryDocumentDevicesHelper::unpairPhone(const QString& serviceName)
{
    whenPhoneIsReachable(serviceName, [this, serviceName](const PhoneBrowser::Phone& phone) {
        m_sync->unpair(serviceName, phone.endpoint);
    });
}

DeviceSyncSettings LibraryDocumentDevicesHelper::phoneSettings(const QString& serviceName) const
{
    // Without pairings the answer is the default choice: sync on, everything.
    if (!m_pairings)
        return {};
    // The choice is kept under the phone's UUID, which is cut out of the service name, so it does
    // not depend on the rest of that name.
    return DeviceSyncSettings::ofPhone(*m_pairings, NetServiceExtras::netServiceNameLibraryUUIDPortion(serviceName));
}

void LibraryDocumentDevicesHelper::applyPhoneSettings(const QString& serviceName, const DeviceSyncSettings& settings)
{
    if (!m_pairings)
        return;
    // A phone has no stored form for sync off, so turning it off means unpairing, which waits
    // until the phone can be reached.
    if (!settings.enabled) {
        unpairPhone(serviceName);
        return;
    }
    // This only stores the choice; it does not start a sync.
    settings.storeForPhone(*m_pairings, NetServiceExtras::netServiceNameLibraryUUIDPortion(serviceName));
}

// Reads the volume's file on each call, so a choice just written is seen at once.
DeviceSyncSettings LibraryDocumentDevicesHelper::playerSettings(const QString& mountPoint) const
{
    return DeviceSyncSettings::ofPlayer(
        DiskModePlayers::choiceOf(DiskModePlayers::readControlFile(mountPoint), libraryUuid()));
}

int LibraryDocumentDevicesHelper::playerItemCount(const DeviceSyncSettings& settings) const
{
    if (!settings.enabled)
        return 0;
    // Adds up the shelves' item lists, so an item listed on two shelves counts twice: lists of 30
    // and 20 give 50.
    qsizetype count = 0;
    for (const DeviceLibrary::PlayerRequest::Shelf& shelf :
         DeviceLibrary::takePlayerShelves(chosenShelves(settings.shelfIds, settings.everything)).shelves)
        count += shelf.items.size();
    // qsizetype can be wider than int, so a larger sum is capped rather than wrapped.
    return int(std::min<qsizetype>(count, std::numeric_limits<int>::max()));
}

bool LibraryDocumentDevicesHelper::applyPlayerSettings(const QString& mountPoint, const DeviceSyncSettings& settings,
                                                       QString* why)
{
    // playerChoice() never gives NotLinked, so applying sync off stores an empty entry and the
    // library stays linked. That keeps an exporter at hand to remove the notes.
    const QVariantMap control = DiskModePlayers::withChoice(DiskModePlayers::readControlFile(mountPoint),
                                                            libraryUuid(), settings.playerChoice());
    if (!DiskModePlayers::writeControlFile(mountPoint, control, why))
        return false;
    if (!m_players)
        return true;
    // The file is already written at this point, and followPlayerChoice reads it back rather than
    // taking the settings from here. A player that is no longer mounted gets no exporter.
    for (const DiskModePlayers::Mount& mount : m_players->players()) {
        if (mount.mountPoint == mountPoint)
            followPlayerChoice(mount);
    }
    return true;
}

void LibraryDocumentDevicesHelper::playerMounted(const DiskModePlayers::Mount& mount)
{
    followPlayerChoice(mount);
}

void LibraryDocumentDevicesHelper::playerUnmounted(const QString& mountPoint)
{
    // A player without an exporter gives null here, which delete accepts; the signal is sent all
    // the same.
    delete m_exporters.take(mountPoint);
    emit playerExporterChanged(mountPoint);
}

void LibraryDocumentDevicesHelper::followPlayerChoice(const DiskModePlayers::Mount& mount)
{
    const DiskModePlayers::Choice choice =
        DiskModePlayers::choiceOf(DiskModePlayers::readControlFile(mount.mountPoint), libraryUuid());
    PlayerNotesExporter* exporter = m_exporters.value(mount.mountPoint);
    // Without an entry for this library the player is not its concern: the exporter goes, but
    // removeNotes() is not called.
    if (choice.type == DiskModePlayers::SyncType::NotLinked) {
        delete m_exporters.take(mount.mountPoint);
        emit playerExporterChanged(mount.mountPoint);
        return;
    }
    if (!exporter) {
        // Works in two steps: this function looks up the current choice and takes the shelves from
        // the document's context, and the function it returns holds only the request and the
        // coordinator, so that it can run on a worker.
        exporter = new PlayerNotesExporter(mount, [this, mountPoint = mount.mountPoint]() -> PlayerNotesExporter::Read {
            const LibraryDocument* document = libraryDocument();
            QULibraryManagedObjectContext* context = document ? document->libraryManagedObjectContext() : nullptr;
            if (!context)
                return {};
            // Looked up on each read instead of captured, so an exporter that already exists
            // follows a changed choice.
            const DeviceSyncSettings settings = playerSettings(mountPoint);
            const DeviceLibrary::PlayerRequest request = DeviceLibrary::takePlayerShelves(
                settings.enabled ? chosenShelves(settings.shelfIds, settings.everything) : QList<QUShelf*>{});
            return [request, coordinator = context->persistentStoreCoordinator()] {
                ManagedObjectContext reader(coordinator, ManagedObjectContext::Connection::OwnReadConnection);
                Error error;
                std::optional<QList<PlayerNotes::Shelf>> shelves = DeviceLibrary::readPlayerShelves(request, reader, &error);
                if (!shelves)
                    qCWarning(lcDevicesHelper).noquote() << "the items for a player's notes could not be read:"
                                                         << error.toString();
                return shelves;
            };
        }, this);
        // Connected before the first export below, so that a failure of it is reported too.
        connect(exporter, &PlayerNotesExporter::failed, this, &LibraryDocumentDevicesHelper::problem);
        m_exporters.insert(mount.mountPoint, exporter);
        // Sent when an exporter is created or dropped, not when the choice changes under an
        // existing one.
        emit playerExporterChanged(mount.mountPoint);
    }
    // Everything and ChosenShelves are handled alike here; the read function tells them apart when
    // it picks the shelves.
    if (choice.type == DiskModePlayers::SyncType::Nothing)
        exporter->removeNotes();
    else
        exporter->exportNow();
}
