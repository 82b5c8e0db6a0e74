#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class BluetoothPairingAgent;
class BluetoothSerialProfile;
class BluetoothSerialSocket;
class QDBusMessage;
class QDBusPendingCallWatcher;
class QDBusServiceWatcher;

// A Bluetooth device as bluetoothd knows it.
struct BluetoothDevice {
    QString path;  // BlueZ's object path
    QString adapterPath;
    QString address;  // "00:11:22:33:44:55"
    QString name;  // the device's name, else its alias
    quint32 classOfDevice = 0;
    bool paired = false;
    bool connected = false;
    // When the device appeared, counting from 0 in this run: devices found
    // by an inquiry come in the order they were found.
    quint64 order = 0;
};

// The machine's Bluetooth through bluetoothd (BlueZ over D-Bus, the system
// bus in the application): its first adapter and its devices as the
// object manager tells them, kept up to date from its signals; discovery,
// pairing with our agent answering the PIN, and serial-port connections,
// which bluetoothd opens and hands to our registered profile as sockets.
// Every call is asynchronous: the window never waits on bluetoothd.
// bluetoothd starting again (or late) is followed: its objects are read
// and the agent and profile registered anew.
class BluetoothService : public QObject {
    Q_OBJECT

public:
    static inline const QString SerialPortUuid = QStringLiteral("00001101-0000-1000-8000-00805f9b34fb");

    // On the system bus, connected to only when started.
    explicit BluetoothService(QObject* parent = nullptr);
    BluetoothService(const QDBusConnection& bus, QObject* parent = nullptr);
    ~BluetoothService() override;

    // Reads bluetoothd's objects and registers the agent and the profile
    // (ready() when read); nothing happens before.
    void start();
    bool isReady() const { return ready_; }

    // The PIN for a device being paired (empty: refused).
    void setPinCodeProvider(std::function<QString(const QString& devicePath)> provider);

    bool adapterIsAvailable() const { return !adapterPath_.isEmpty(); }
    bool adapterIsPowered() const { return adapterIsAvailable() && adapterPowered_; }
    bool isDiscovering() const { return adapterIsAvailable() && adapterDiscovering_; }
    // The devices of the adapter, in the order they appeared.
    QList<BluetoothDevice> devices() const;
    std::optional<BluetoothDevice> device(const QString& path) const;

    void startDiscovery();
    void stopDiscovery();
    // pairingFinished when bluetoothd answers.
    void pair(const QString& devicePath);
    // bluetoothd finds the device's serial port and connects it:
    // serialConnectionOpened with the socket, then serialPortConnectFinished.
    void connectSerialPort(const QString& devicePath);
    void disconnectDevice(const QString& devicePath);

signals:
    void ready();
    // The adapter came, went, or changed power or discovery.
    void adapterChanged();
    void devicesChanged();
    // An empty error is success; else BlueZ's error name and message.
    void pairingFinished(const QString& devicePath, const QString& error);
    void serialPortConnectFinished(const QString& devicePath, const QString& error);
    // A serial connection to the device, ours or its own; the socket is the
    // receiver's (it is deleted with the service when nobody takes it).
    void serialConnectionOpened(const QString& devicePath, BluetoothSerialSocket* socket);
    void serialDisconnectionRequested(const QString& devicePath);

private Q_SLOTS:
    void interfacesAdded(const QDBusMessage& message);
    void interfacesRemoved(const QDBusMessage& message);
    void propertiesChanged(const QDBusMessage& message);

private:
    void readObjects();
    void registerAgentAndProfile();
    void bluetoothdWentAway();
    void updateObject(const QString& path, const QString& interface, const QVariantMap& properties);
    void chooseAdapter();
    void callAdapter(const QString& method);
    void callDevice(const QString& devicePath, const QString& method, const QVariantList& arguments,
                    std::function<void(const QString& error)> done);

    QDBusConnection bus_{QString()};
    bool onSystemBus_ = false;
    std::unique_ptr<BluetoothPairingAgent> agent_;
    std::unique_ptr<BluetoothSerialProfile> profile_;
    std::unique_ptr<QDBusServiceWatcher> watcher_;
    std::function<QString(const QString&)> pinCodeProvider_;
    bool started_ = false;
    bool ready_ = false;
    QHash<QString, QVariantMap> adapters_;
    QString adapterPath_;
    bool adapterPowered_ = false;
    bool adapterDiscovering_ = false;
    QHash<QString, BluetoothDevice> devices_;
    quint64 nextOrder_ = 0;
};
