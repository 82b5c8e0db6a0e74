/*
 * Keeps a local picture of BlueZ's adapters and devices and sends it requests, all over
 * asynchronous D-Bus calls. start() exports the agent and the profile, subscribes to BlueZ's
 * signals and then reads all objects once; from there the signals keep the picture current. The
 * first read and the later signals meet in updateObject, and chooseAdapter then settles which
 * adapter counts. Requests such as pairing report their own end by a signal, while changes of
 * state arrive separately as property changes. When bluetoothd restarts, reading and registering
 * are done again.
 */
#include "BluetoothService.h"

#include "BluetoothLogging.h"
#include "BluetoothPairingAgent.h"
#include "BluetoothSerialProfile.h"
#include "BluetoothSerialSocket.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusUnixFileDescriptor>

#include <algorithm>

namespace {

const QString BluezService = QStringLiteral("org.bluez");
const QString BluezRoot = QStringLiteral("/org/bluez");
const QString ObjectManagerInterface = QStringLiteral("org.freedesktop.DBus.ObjectManager");
const QString PropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString AdapterInterface = QStringLiteral("org.bluez.Adapter1");
const QString DeviceInterface = QStringLiteral("org.bluez.Device1");
const QString AgentManagerInterface = QStringLiteral("org.bluez.AgentManager1");
const QString ProfileManagerInterface = QStringLiteral("org.bluez.ProfileManager1");
const QString AgentPath = QStringLiteral("/org/quindle/library/bluetooth/agent");
const QString ProfilePath = QStringLiteral("/org/quindle/library/bluetooth/serialport");

// Pairing waits for the user to wake the scanner or confirm; bluetoothd
// itself gives up well within this.
constexpr int PairingTimeoutMs = 90000;
// Holds for each device call other than Pair, so for Disconnect too.
constexpr int ConnectTimeoutMs = 60000;

using InterfaceProperties = QMap<QString, QVariantMap>;
using ManagedObjects = QMap<QDBusObjectPath, InterfaceProperties>;

// A map nested in a D-Bus message arrives still marshalled, as a QDBusArgument, and has to be
// unpacked with qdbus_cast; a value that is already a plain map takes the second way.
QVariantMap variantMap(const QVariant& value)
{
    if (value.canConvert<QDBusArgument>())
        return qdbus_cast<QVariantMap>(value.value<QDBusArgument>());
    return value.toMap();
}

// Never empty, even for an error without name or message, because of the colon: callDevice's
// callbacks take an empty string as success.
QString errorText(const QDBusError& error)
{
    return error.name() + QStringLiteral(": ") + error.message();
}

}  // namespace

// Starts with a placeholder connection that has no name. The system bus is only opened in start(),
// so constructing the service touches no bus.
BluetoothService::BluetoothService(QObject* parent) : BluetoothService(QDBusConnection(QString()), parent)
{
    onSystemBus_ = true;
}

// Uses the given bus as it is: onSystemBus_ is not set here, so start() does not replace it. The
// two map types must be registered before a reply that holds them can be unpacked.
BluetoothService::BluetoothService(const QDBusConnection& bus, QObject* parent) : QObject(parent), bus_(bus)
{
    qDBusRegisterMetaType<InterfaceProperties>();
    qDBusRegisterMetaType<ManagedObjects>();
}

BluetoothService::~BluetoothService()
{
    // Without start() nothing was exported or subscribed. The disconnect calls repeat the
    // arguments of the connect calls in start(), since a subscription is found by them; a change
    // there has to be made here too.
    if (!started_)
        return;
    bus_.unregisterObject(AgentPath);
    bus_.unregisterObject(ProfilePath);
    bus_.disconnect(BluezService, QString(), ObjectManagerInterface, QStringLiteral("InterfacesAdded"), this,
                    SLOT(interfacesAdded(QDBusMessage)));
    bus_.disconnect(BluezService, QString(), ObjectManagerInterface, QStringLiteral("InterfacesRemoved"), this,
                    SLOT(interfacesRemoved(QDBusMessage)));
    bus_.disconnect(BluezService, QString(), PropertiesInterface, QStringLiteral("PropertiesChanged"), this,
                    SLOT(propertiesChanged(QDBusMessage)));
}

// May also be called after start(): the agent does not hold the provider itself but looks up this
// member at each question. Without a provider each PIN is empty, and so the agent refuses.
void BluetoothService::setPinCodeProvider(std::function<QString(const QString& devicePath)> provider)
{
    pinCodeProvider_ = std::move(provider);
}

void BluetoothService::start()
{
    if (started_)
        return;
    // Set before the bus is tested, so a start that found no bus is not tried again by a second
    // call.
    started_ = true;
    if (onSystemBus_)
        bus_ = QDBusConnection::systemBus();
    if (!bus_.isConnected()) {
        qCInfo(lcBluetooth).noquote() << "No system bus, so no Bluetooth:" << bus_.lastError().message();
        // Having no bus counts as ready too, so whoever waits for the signal is not left waiting.
        // Here it is emitted from within start(), so receivers must be connected before that call.
        ready_ = true;
        emit ready();
        return;
    }
    agent_ = std::make_unique<BluetoothPairingAgent>(
        [this](const QString& path) { return pinCodeProvider_ ? pinCodeProvider_(path) : QString(); });
    profile_ = std::make_unique<BluetoothSerialProfile>();
    connect(profile_.get(), &BluetoothSerialProfile::connectionOpened, this, &BluetoothService::serialConnectionOpened);
    connect(profile_.get(), &BluetoothSerialProfile::disconnectionRequested, this,
            &BluetoothService::serialDisconnectionRequested);
    // Both objects are exported before bluetoothd is told their paths further down, so that its
    // first call already finds them.
    bus_.registerObject(AgentPath, agent_.get(), QDBusConnection::ExportAllSlots);
    bus_.registerObject(ProfilePath, profile_.get(), QDBusConnection::ExportAllSlots);
    // The empty path matches the signals of any object, which propertiesChanged needs, as each
    // device has its own path. Subscribing comes before readObjects(), so a change between the two
    // is not lost.
    bus_.connect(BluezService, QString(), ObjectManagerInterface, QStringLiteral("InterfacesAdded"), this,
                 SLOT(interfacesAdded(QDBusMessage)));
    bus_.connect(BluezService, QString(), ObjectManagerInterface, QStringLiteral("InterfacesRemoved"), this,
                 SLOT(interfacesRemoved(QDBusMessage)));
    bus_.connect(BluezService, QString(), PropertiesInterface, QStringLiteral("PropertiesChanged"), this,
                 SLOT(propertiesChanged(QDBusMessage)));
    // A newly started bluetoothd knows neither our agent nor our profile, and its objects are new
    // as well, so both steps are repeated for it. This also covers a bluetoothd that was not yet
    // running at start().
    watcher_ = std::make_unique<QDBusServiceWatcher>(
        BluezService, bus_, QDBusServiceWatcher::WatchForRegistration | QDBusServiceWatcher::WatchForUnregistration);
    connect(watcher_.get(), &QDBusServiceWatcher::serviceRegistered, this, [this] {
        qCInfo(lcBluetooth) << "bluetoothd started";
        readObjects();
        registerAgentAndProfile();
    });
    connect(watcher_.get(), &QDBusServiceWatcher::serviceUnregistered, this, &BluetoothService::bluetoothdWentAway);
    readObjects();
    registerAgentAndProfile();
}

// Asks for all objects at once and returns before the answer is there; the picture fills when the
// reply is handled. The watcher is a child of the service, so no reply is handled after the
// service is gone.
void BluetoothService::readObjects()
{
    const QDBusMessage call = QDBusMessage::createMethodCall(BluezService, QStringLiteral("/"), ObjectManagerInterface,
                                                             QStringLiteral("GetManagedObjects"));
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
        finished->deleteLater();
        const QDBusPendingReply<ManagedObjects> reply = *finished;
        if (reply.isError()) {
            // Without bluetoothd (no adapter, or not installed) there is
            // simply no Bluetooth; its start is watched for.
            qCInfo(lcBluetooth).noquote() << "No Bluetooth service:" << errorText(reply.error());
        } else {
            const ManagedObjects objects = reply.value();
            // Each object carries several interfaces, and updateObject skips those that are
            // neither adapter nor device.
            for (auto object = objects.cbegin(); object != objects.cend(); ++object)
                for (auto interface = object.value().cbegin(); interface != object.value().cend(); ++interface)
                    updateObject(object.key().path(), interface.key(), interface.value());
            // Waits until the loop is done, so that the choice is made among all adapters and
            // listeners hear of one change, not one for each object.
            chooseAdapter();
            emit devicesChanged();
        }
        // Reached after an error as well. As the read is repeated when bluetoothd starts, ready()
        // can be emitted more than once, and receivers must bear that.
        ready_ = true;
        emit ready();
    });
}

// Sends both registrations without waiting for either. A refusal is only logged: the device list
// works without them, but pairing questions or serial connections then do not reach us.
void BluetoothService::registerAgentAndProfile()
{
    const auto logFailure = [this](const QDBusPendingCall& call, const char* what) {
        auto* watcher = new QDBusPendingCallWatcher(call, this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [what](QDBusPendingCallWatcher* finished) {
            finished->deleteLater();
            if (finished->isError())
                qCInfo(lcBluetooth).noquote() << "Could not register the" << what << errorText(finished->error());
        });
    };
    QDBusMessage agent =
        QDBusMessage::createMethodCall(BluezService, BluezRoot, AgentManagerInterface, QStringLiteral("RegisterAgent"));
    // The second argument tells BlueZ what the agent can do for the user, which affects the
    // pairing method it picks and so which of the agent's slots it calls.
    agent << QVariant::fromValue(QDBusObjectPath(AgentPath)) << QStringLiteral("KeyboardDisplay");
    logFailure(bus_.asyncCall(agent), "pairing agent:");
    // No role given: we connect to scanners and they connect to us.
    QDBusMessage profile = QDBusMessage::createMethodCall(BluezService, BluezRoot, ProfileManagerInterface,
                                                          QStringLiteral("RegisterProfile"));
    const QVariantMap options{{QStringLiteral("Name"), QStringLiteral("Serial Port")},
                              {QStringLiteral("AutoConnect"), false}};
    profile << QVariant::fromValue(QDBusObjectPath(ProfilePath)) << SerialPortUuid << options;
    logFailure(bus_.asyncCall(profile), "serial port profile:");
}

void BluetoothService::bluetoothdWentAway()
{
    qCInfo(lcBluetooth) << "bluetoothd went away";
    // The objects ended with the daemon. With adapters_ empty, chooseAdapter falls back to an
    // empty path and no power, and emits adapterChanged if that is news.
    adapters_.clear();
    devices_.clear();
    chooseAdapter();
    emit devicesChanged();
}

// Merges properties into what is known of the object, creating it when new. A PropertiesChanged
// signal carries only what changed, so a property that is missing from the map keeps its old
// value: a map with just Connected leaves name and address alone. Emits nothing; the callers
// signal once they have merged everything.
void BluetoothService::updateObject(const QString& path, const QString& interface, const QVariantMap& properties)
{
    if (interface == AdapterInterface) {
        QVariantMap& adapter = adapters_[path];
        for (auto value = properties.cbegin(); value != properties.cend(); ++value)
            adapter.insert(value.key(), value.value());
        return;
    }
    if (interface != DeviceInterface)
        return;
    auto found = devices_.find(path);
    if (found == devices_.end()) {
        found = devices_.insert(path, BluetoothDevice{});
        found->path = path;
        // Numbers devices in the order they were first seen, which devices() sorts by. The counter
        // is not set back, so a device that is removed and found again goes to the end of the
        // list.
        found->order = nextOrder_++;
    }
    BluetoothDevice& device = *found;
    if (properties.contains(QStringLiteral("Adapter")))
        device.adapterPath = properties.value(QStringLiteral("Adapter")).value<QDBusObjectPath>().path();
    if (properties.contains(QStringLiteral("Address")))
        device.address = properties.value(QStringLiteral("Address")).toString();
    // Alias only fills in while no name is known. A device first seen with just an alias shows
    // that, a later Name replaces it, and a later Alias no longer changes it.
    if (properties.contains(QStringLiteral("Name")))
        device.name = properties.value(QStringLiteral("Name")).toString();
    else if (device.name.isEmpty() && properties.contains(QStringLiteral("Alias")))
        device.name = properties.value(QStringLiteral("Alias")).toString();
    if (properties.contains(QStringLiteral("Class")))
        device.classOfDevice = properties.value(QStringLiteral("Class")).toUInt();
    if (properties.contains(QStringLiteral("Paired")))
        device.paired = properties.value(QStringLiteral("Paired")).toBool();
    if (properties.contains(QStringLiteral("Connected")))
        device.connected = properties.value(QStringLiteral("Connected")).toBool();
}

void BluetoothService::chooseAdapter()
{
    // The first adapter by path: hci0 before hci1.
    QStringList paths = adapters_.keys();
    std::sort(paths.begin(), paths.end());
    // With no adapters this is an empty string, and the lookups below then give false for both
    // flags. The empty path is what callAdapter tests for.
    const QString path = paths.value(0);
    const QVariantMap adapter = adapters_.value(path);
    const bool powered = adapter.value(QStringLiteral("Powered")).toBool();
    const bool discovering = adapter.value(QStringLiteral("Discovering")).toBool();
    // Emits only for a real change: if a second adapter hci1 is switched on while hci0 is chosen,
    // all three values stay the same and nobody is told.
    if (path == adapterPath_ && powered == adapterPowered_ && discovering == adapterDiscovering_)
        return;
    adapterPath_ = path;
    adapterPowered_ = powered;
    adapterDiscovering_ = discovering;
    emit adapterChanged();
}

// One message can add several interfaces of one object. They are all merged first, so that
// listeners see the device or adapter complete.
void BluetoothService::interfacesAdded(const QDBusMessage& message)
{
    const QList<QVariant> arguments = message.arguments();
    if (arguments.size() < 2)
        return;
    const QString path = arguments.at(0).value<QDBusObjectPath>().path();
    const auto interfaces = qdbus_cast<InterfaceProperties>(arguments.at(1).value<QDBusArgument>());
    for (auto interface = interfaces.cbegin(); interface != interfaces.cend(); ++interface)
        updateObject(path, interface.key(), interface.value());
    if (interfaces.contains(AdapterInterface))
        chooseAdapter();
    if (interfaces.contains(DeviceInterface))
        emit devicesChanged();
}

void BluetoothService::interfacesRemoved(const QDBusMessage& message)
{
    const QList<QVariant> arguments = message.arguments();
    if (arguments.size() < 2)
        return;
    const QString path = arguments.at(0).value<QDBusObjectPath>().path();
    const QStringList interfaces = arguments.at(1).toStringList();
    if (interfaces.contains(AdapterInterface)) {
        adapters_.remove(path);
        chooseAdapter();
    }
    // Removing a device that was not in the map changes nothing, so it is not announced.
    if (interfaces.contains(DeviceInterface) && devices_.remove(path) > 0)
        emit devicesChanged();
}

void BluetoothService::propertiesChanged(const QDBusMessage& message)
{
    const QList<QVariant> arguments = message.arguments();
    if (arguments.size() < 2)
        return;
    const QString interface = arguments.at(0).toString();
    if (interface != AdapterInterface && interface != DeviceInterface)
        return;
    // A device we have not seen yet is read whole when it is added.
    if (interface == DeviceInterface && !devices_.contains(message.path()))
        return;
    // The signal's arguments name only the interface; the object it concerns is the path the
    // message was sent from.
    updateObject(message.path(), interface, variantMap(arguments.at(1)));
    if (interface == AdapterInterface)
        chooseAdapter();
    else
        emit devicesChanged();
}

// Lists the devices of the chosen adapter, so the result also changes when another adapter is
// chosen. A device whose adapter is not known yet is kept in. The order is that of discovery, not
// that of the map.
QList<BluetoothDevice> BluetoothService::devices() const
{
    QList<BluetoothDevice> list;
    for (const BluetoothDevice& device : devices_)
        if (device.adapterPath.isEmpty() || device.adapterPath == adapterPath_)
            list.append(device);
    std::sort(list.begin(), list.end(),
              [](const BluetoothDevice& a, const BluetoothDevice& b) { return a.order < b.order; });
    return list;
}

// Looks among the devices of all adapters, so it can find one that devices() leaves out. The
// answer is a copy that later changes do not reach.
std::optional<BluetoothDevice> BluetoothService::device(const QString& path) const
{
    const auto found = devices_.constFind(path);
    if (found == devices_.cend())
        return std::nullopt;
    return *found;
}

// Does nothing without an adapter, and a failure is only logged: callers learn that discovery runs
// from the adapter's Discovering property, by way of adapterChanged.
void BluetoothService::callAdapter(const QString& method)
{
    if (adapterPath_.isEmpty())
        return;
    const QDBusMessage call = QDBusMessage::createMethodCall(BluezService, adapterPath_, AdapterInterface, method);
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [method](QDBusPendingCallWatcher* finished) {
        finished->deleteLater();
        if (finished->isError())
            qCInfo(lcBluetooth).noquote() << method << "failed:" << errorText(finished->error());
    });
}

void BluetoothService::startDiscovery()
{
    callAdapter(QStringLiteral("StartDiscovery"));
}

void BluetoothService::stopDiscovery()
{
    callAdapter(QStringLiteral("StopDiscovery"));
}

// Calls a BlueZ device method and runs `done` with an empty string on success or the error text
// otherwise. `done` must be set, as it is called unchecked.
void BluetoothService::callDevice(const QString& devicePath, const QString& method, const QVariantList& arguments,
                                  std::function<void(const QString& error)> done)
{
    QDBusMessage call = QDBusMessage::createMethodCall(BluezService, devicePath, DeviceInterface, method);
    call.setArguments(arguments);
    const int timeout = method == QLatin1String("Pair") ? PairingTimeoutMs : ConnectTimeoutMs;
    // Asynchronous so that the event loop stays free: during Pair, bluetoothd calls back into our
    // agent before it answers. As a child of the service the watcher dies with it, so a callback
    // holding `this` does not run afterwards.
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, timeout), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [done = std::move(done)](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                done(finished->isError() ? errorText(finished->error()) : QString());
            });
}

// Ends in one pairingFinished, with an empty error on success. The device's paired flag is not set
// here; it follows from bluetoothd's property change.
void BluetoothService::pair(const QString& devicePath)
{
    callDevice(devicePath, QStringLiteral("Pair"), {}, [this, devicePath](const QString& error) {
        if (!error.isEmpty())
            qCInfo(lcBluetooth).noquote() << "Pairing with" << devicePath << "failed:" << error;
        emit pairingFinished(devicePath, error);
    });
}

// Reports only how the call ended. The socket itself comes by another way, through the profile's
// NewConnection and then serialConnectionOpened.
void BluetoothService::connectSerialPort(const QString& devicePath)
{
    callDevice(devicePath, QStringLiteral("ConnectProfile"), {SerialPortUuid},
               [this, devicePath](const QString& error) {
                   if (!error.isEmpty())
                       qCInfo(lcBluetooth).noquote() << "Connecting to" << devicePath << "failed:" << error;
                   emit serialPortConnectFinished(devicePath, error);
               });
}

// Drops the whole connection to the device, not just the serial port. No signal tells of the
// call's end; success shows when bluetoothd reports Connected as false and devicesChanged follows.
void BluetoothService::disconnectDevice(const QString& devicePath)
{
    callDevice(devicePath, QStringLiteral("Disconnect"), {}, [devicePath](const QString& error) {
        if (!error.isEmpty())
            qCInfo(lcBluetooth).noquote() << "Error" << error << "closing baseband connection to Bluetooth device.";
    });
}
