/*
 * Runs Bluetooth scanning as a set of flags driven by timers and by signals from the service. A
 * periodic poll is the centre: it creates an interface for each paired scanner, then either
 * searches for new devices or reconnects the known ones, and raises the sheet when the user has to
 * act. Results come back through the channel callbacks, which clear the pairing state, end the
 * sheet or poll again. Turning scanning off clears the flags first, so that a late poll does
 * nothing. The LED animations are separate timer chains that end themselves once their condition
 * no longer holds.
 */
#include "QUBluetoothScannerController.h"

#include "BluetoothSerialSocket.h"
#include "BluetoothService.h"
#include "LocalizedStrings.h"
#include "ScannerInputLogging.h"

namespace {

QString localized(const char* text)
{
    return LocalizedStrings::localizedString(QString::fromUtf8(text));
}

// One phase of a blink: the light's state and how long it lasts. The tables are played in a
// circle, so a cordless round takes 1620 + 50 + 200 + 50 = 1920 ms and a pen round 400 ms.
struct LedStep {
    bool blue;
    int milliseconds;
};

// The cordless family blinks twice, quickly, every two seconds; the pen
// family blinks steadily.
constexpr LedStep CordlessBlink[] = {{false, 1620}, {true, 50}, {false, 200}, {true, 50}};
constexpr LedStep PenBlink[] = {{false, 200}, {true, 200}};

}  // namespace

QUBluetoothScannerController::QUBluetoothScannerController(BluetoothService* service, ScannerHost* host,
                                                           QObject* parent)
    : QUBluetoothScannerController(service, host, Timings{}, parent)
{
}

// Only sets up the timers; none runs before scanning is enabled or the sheet is shown. The poll
// and radio timers repeat, while the inquiry and LED timers are single-shot and are armed anew for
// each use. A null service is accepted, which is why other methods test for it.
QUBluetoothScannerController::QUBluetoothScannerController(BluetoothService* service, ScannerHost* host,
                                                           Timings timings, QObject* parent)
    : QObject(parent), service_(service), host_(host), timings_(timings)
{
    devicesPollTimer_.setInterval(timings_.devicesPollIntervalMs);
    connect(&devicesPollTimer_, &QTimer::timeout, this, &QUBluetoothScannerController::devicesPollTimerFired);
    radioAvailabilityTimer_.setInterval(timings_.radioCheckIntervalMs);
    connect(&radioAvailabilityTimer_, &QTimer::timeout, this, &QUBluetoothScannerController::checkBluetoothRadio);
    inquiryTimer_.setSingleShot(true);
    connect(&inquiryTimer_, &QTimer::timeout, this, &QUBluetoothScannerController::deviceInquiryComplete);
    rovTimer_.setSingleShot(true);
    connect(&rovTimer_, &QTimer::timeout, this, &QUBluetoothScannerController::stepROVLED);
    opnTimer_.setSingleShot(true);
    connect(&opnTimer_, &QTimer::timeout, this, &QUBluetoothScannerController::stepOPNLED);
    if (!service_)
        return;
    connect(service_, &BluetoothService::adapterChanged, this, &QUBluetoothScannerController::checkBluetoothRadio);
    connect(service_, &BluetoothService::devicesChanged, this, [this] {
        forgetVanishedDevices();
        emit changed();
    });
    // Completes what enableScanning() left open when the service was not ready yet: the radio
    // state first, then the first poll, unless scanning was turned off meanwhile.
    connect(service_, &BluetoothService::ready, this, [this] {
        checkBluetoothRadio();
        if (enabled_)
            devicesPollTimerFired();
    });
    connect(service_, &BluetoothService::pairingFinished, this, [this](const QString& path, const QString& error) {
        if (BKBluetoothScannerInterface* scanner = interfaceForPath(path))
            scanner->pairingFinished(error);
    });
    connect(service_, &BluetoothService::serialPortConnectFinished, this,
            [this](const QString& path, const QString& error) {
                if (BKBluetoothScannerInterface* scanner = interfaceForPath(path))
                    scanner->serialPortConnectFinished(error);
            });
    connect(service_, &BluetoothService::serialConnectionOpened, this,
            &QUBluetoothScannerController::incomingConnection);
    connect(service_, &BluetoothService::serialDisconnectionRequested, this, [this](const QString& path) {
        if (BKBluetoothScannerInterface* scanner = interfaceForPath(path)) {
            // The channel is detached first, because the call after it polls at once and may ask
            // this scanner to connect again.
            scanner->setRfcommChannel(nullptr);
            channelClosedForScannerInterface(scanner);
        }
    });
    // Answers with an empty code for a device without an interface or while scanning is off. The
    // address may be empty too, if the service no longer knows the device.
    service_->setPinCodeProvider([this](const QString& path) -> QString {
        const BKBluetoothScannerInterface* scanner = interfaceForPath(path);
        if (!scanner || !enabled_)
            return {};
        const std::optional<BluetoothDevice> device = service_->device(path);
        return BKBluetoothScannerInterface::pairingCodeForDevice(scanner->scannerType(),
                                                                 device ? device->address : QString());
    });
}

QUBluetoothScannerController::~QUBluetoothScannerController()
{
    // The provider captures this object, and the service is not owned and may live on, so it must
    // not keep the callback.
    if (service_)
        service_->setPinCodeProvider({});
    disableScanning();
    qDeleteAll(interfaces_);
}

QList<BKBluetoothScannerInterface*> QUBluetoothScannerController::bluetoothScannerInterfaces() const
{
    return interfaces_;
}

QList<BluetoothDevice> QUBluetoothScannerController::pairedScanners() const
{
    QList<BluetoothDevice> scanners;
    if (!service_)
        return scanners;
    for (const BluetoothDevice& device : service_->devices())
        if (device.paired
            && BKBluetoothScannerInterface::scannerTypeForDevice(device.classOfDevice, device.name)
                != BKBluetoothScannerInterface::NotAScanner)
            scanners.append(device);
    return scanners;
}

BKBluetoothScannerInterface* QUBluetoothScannerController::interfaceForPath(const QString& devicePath) const
{
    for (BKBluetoothScannerInterface* scanner : interfaces_)
        if (scanner->devicePath() == devicePath)
            return scanner;
    return nullptr;
}

// Returns the one interface kept per device path, creating it on first sight, so repeated polls
// make no duplicates. The result is null for a device that is no scanner. Interfaces stay in the
// list until the device vanishes or the controller is destroyed.
BKBluetoothScannerInterface* QUBluetoothScannerController::interfaceForDevice(const BluetoothDevice& device)
{
    const auto type = BKBluetoothScannerInterface::scannerTypeForDevice(device.classOfDevice, device.name);
    if (type == BKBluetoothScannerInterface::NotAScanner)
        return nullptr;
    if (BKBluetoothScannerInterface* existing = interfaceForPath(device.path))
        return existing;
    auto* scanner = new BKBluetoothScannerInterface(host_, this, device.path, type, this);
    connect(scanner, &BKBluetoothScannerInterface::channelClosed, this,
            &QUBluetoothScannerController::channelClosedForScannerInterface);
    interfaces_.append(scanner);
    return scanner;
}

void QUBluetoothScannerController::forgetVanishedDevices()
{
    // A device bluetoothd forgot (removed, or bluetoothd stopped) has no
    // scanner left to talk to.
    for (qsizetype i = interfaces_.size() - 1; i >= 0; --i) {
        BKBluetoothScannerInterface* scanner = interfaces_.at(i);
        if (service_->device(scanner->devicePath()))
            continue;
        interfaces_.removeAt(i);
        // The QPointer would clear itself only when the deferred deletion happens; until then the
        // status text would still name this scanner.
        if (pairingWith_ == scanner)
            pairingWith_ = nullptr;
        scanner->shutdown();
        scanner->deleteLater();
    }
}

QString QUBluetoothScannerController::bluetoothScanningToggleMenuItemTitleString() const
{
    return enabled_ ? localized("Disable Bluetooth Scanning") : localized("Enable Bluetooth Scanning\u2026");
}

QString QUBluetoothScannerController::bluetoothScanningSheetTitleString() const
{
    switch (tabIndex_) {
    case AddScannerTab:
        return localized("Add Bluetooth Scanner");
    case WakeScannerTab:
        return localized("Wake Bluetooth Scanner");
    default:
        return localized("Turn Bluetooth On");
    }
}

QString QUBluetoothScannerController::bluetoothScanningStatusTextFieldValueString() const
{
    // The first state that applies wins: pairing, then connecting, then searching. A scanner being
    // paired is thus not also reported as being looked for.
    if (pairingWith_)
        return localized("Pairing with scanner \u201c%@\u2026\u201d")
            .replace(QStringLiteral("%@"), pairingWith_->displayName());
    QStringList connecting;
    for (const BKBluetoothScannerInterface* scanner : interfaces_)
        if (scanner->isConnecting())
            connecting.append(scanner->displayName());
    if (!connecting.isEmpty())
        return localized("Looking for scanner \u201c%@\u2026\u201d")
            .replace(QStringLiteral("%@"), connecting.join(QStringLiteral(", ")));
    if (inquiryRunning_)
        return localized("Searching for scanners\u2026");
    return {};
}

QString QUBluetoothScannerController::bluetoothScanningMenuItemImageName() const
{
    bool cordless = false;
    for (const BKBluetoothScannerInterface* scanner : interfaces_) {
        if (!scanner->isChannelOpen())
            continue;
        if (scanner->scannerType() == BKBluetoothScannerInterface::PenScanner)
            return QStringLiteral("opnscannerTemplate");
        // Only noted, not returned, since a pen scanner later in the list takes precedence.
        cordless = true;
    }
    return cordless ? QStringLiteral("rovscannerTemplate") : QString();
}

bool QUBluetoothScannerController::wakePageShowsFamily(int type) const
{
    const QList<BluetoothDevice> paired = pairedScanners();
    if (paired.isEmpty())
        return true;
    for (const BluetoothDevice& device : paired)
        if (BKBluetoothScannerInterface::scannerTypeForDevice(device.classOfDevice, device.name) == type)
            return true;
    return false;
}

bool QUBluetoothScannerController::wakePageShowsPenScanner() const
{
    return wakePageShowsFamily(BKBluetoothScannerInterface::PenScanner);
}

bool QUBluetoothScannerController::wakePageShowsCordlessScanner() const
{
    return wakePageShowsFamily(BKBluetoothScannerInterface::CordlessScanner);
}

void QUBluetoothScannerController::toggleBluetoothScanner()
{
    if (enabled_)
        disableScanning();
    else
        enableScanning();
    emit changed();
}

void QUBluetoothScannerController::findMoreScanners()
{
    if (!enabled_)
        return;
    // Set before the poll, which reads it to choose searching over reconnecting and to pick the
    // sheet's page.
    discovering_ = true;
    devicesPollTimerFired();
}

void QUBluetoothScannerController::sheetDone()
{
    endSheet(0);
}

void QUBluetoothScannerController::enableScanning()
{
    enabled_ = true;
    setPairingWith(nullptr);
    devicesPollTimer_.start();
    // The service and the radio check are started once; disableScanning() leaves both running, so
    // the radio state stays current while scanning is off.
    if (service_ && !serviceStarted_) {
        serviceStarted_ = true;
        radioAvailabilityTimer_.start();
        // Read before start(), which may become ready within the call. The ready handler then has
        // already checked the radio and polled, and reading it afterwards would do both twice.
        const bool wasReady = service_->isReady();
        service_->start();
        // Otherwise the first poll follows once bluetoothd's objects are
        // read (at once when there is no system bus at all).
        if (!wasReady)
            return;
        checkBluetoothRadio();
    }
    devicesPollTimerFired();
}

// Clears the flags before shutting the scanners down, so that a channel closing in response finds
// scanning disabled and its poll returns early. It emits no changed() at the end; the callers that
// need it do so themselves.
void QUBluetoothScannerController::disableScanning()
{
    discovering_ = false;
    enabled_ = false;
    devicesPollTimer_.stop();
    if (inquiryRunning_) {
        inquiryTimer_.stop();
        inquiryRunning_ = false;
        if (service_)
            service_->stopDiscovery();
    }
    setPairingWith(nullptr);
    for (BKBluetoothScannerInterface* scanner : std::as_const(interfaces_))
        scanner->shutdown();
}

// Called by the timer and directly whenever something changed that should not wait for the next
// tick. Does nothing until scanning is on and the service is ready.
void QUBluetoothScannerController::devicesPollTimerFired()
{
    if (!enabled_ || !service_ || !service_->isReady())
        return;
    const QList<BluetoothDevice> paired = pairedScanners();
    for (const BluetoothDevice& device : paired)
        interfaceForDevice(device);
    // Taken before any connection attempt below, so the sheet decision reflects the state this
    // poll found. A scanner that is only now starting to connect still brings up the wake page.
    bool anyChannelOpen = false;
    bool anyConnecting = false;
    for (const BKBluetoothScannerInterface* scanner : std::as_const(interfaces_)) {
        anyChannelOpen = anyChannelOpen || scanner->isChannelOpen();
        anyConnecting = anyConnecting || scanner->isConnecting();
    }
    // With nothing to reconnect to, searching is the only useful mode. The flag then stays set
    // until the sheet ends or scanning is disabled, even if a scanner becomes paired.
    if (paired.isEmpty())
        discovering_ = true;
    if (discovering_) {
        showSheet();
        // No search starts during a connection attempt; a later poll makes up for it. With the
        // default timings a search lasts 5 s and polls come every 15 s, so searches repeat while
        // discovery is on.
        if (!inquiryRunning_ && !anyConnecting)
            startInquiry();
    } else {
        setPairingWith(nullptr);
        // Iterates over a copy, because a connection attempt may call back into the controller and
        // change the list.
        const QList<BKBluetoothScannerInterface*> scanners = interfaces_;
        for (BKBluetoothScannerInterface* scanner : scanners)
            if (scanner->isPaired())
                scanner->connectIfYouNeedTo();
        if (!anyChannelOpen)
            showSheet();
    }
    emit changed();
}

void QUBluetoothScannerController::startInquiry()
{
    qCInfo(lcScannerInput) << "Searching for Bluetooth scanners";
    inquiryRunning_ = true;
    service_->startDiscovery();
    inquiryTimer_.start(timings_.inquiryLengthMs);
}

void QUBluetoothScannerController::deviceInquiryComplete()
{
    // Guards against an expiry that arrives after the inquiry was already ended by disabling.
    if (!inquiryRunning_)
        return;
    inquiryRunning_ = false;
    service_->stopDiscovery();
    if (discovering_ && !pairingWith_) {
        // The first scanner found that is not paired yet; devices that are
        // no scanners are passed over.
        for (const BluetoothDevice& device : service_->devices()) {
            if (device.paired)
                continue;
            BKBluetoothScannerInterface* scanner = interfaceForDevice(device);
            if (!scanner)
                continue;
            qCInfo(lcScannerInput).noquote() << "Pairing with Bluetooth scanner" << scanner->displayName();
            // Set before connecting, so that a failure reported from within the call finds this
            // scanner and clears it. In the other order the controller would go on showing a
            // pairing that had failed.
            setPairingWith(scanner);
            scanner->connectIfYouNeedTo();
            // One scanner is paired at a time; others found are left for a later inquiry.
            break;
        }
    }
    emit changed();
}

void QUBluetoothScannerController::incomingConnection(const QString& devicePath, BluetoothSerialSocket* socket)
{
    const std::optional<BluetoothDevice> device = service_->device(devicePath);
    // A device may connect on its own before a poll has seen it, so its interface is created here
    // if needed.
    BKBluetoothScannerInterface* scanner = device && enabled_ ? interfaceForDevice(*device) : nullptr;
    qCInfo(lcScannerInput).noquote() << "Serial connection from Bluetooth device" << devicePath
                                     << (scanner ? "(a scanner)" : "(refused)");
    if (!scanner) {
        // Not a scanner, or scanning is off: nothing it sends is a code.
        socket->close();
        socket->deleteLater();
        return;
    }
    scanner->channelOpened(socket);
}

void QUBluetoothScannerController::channelOpenCompleteForScannerInterface(BKBluetoothScannerInterface*)
{
    setPairingWith(nullptr);
    // Code 1 closes the sheet but keeps scanning on, unlike the Done button's 0.
    if (sheetUp_)
        endSheet(1);
    emit changed();
}

void QUBluetoothScannerController::channelDidNotOpenForScannerInterface(BKBluetoothScannerInterface* scanner)
{
    // The failure of another scanner must not cancel the pairing in progress.
    if (pairingWith_ == scanner)
        setPairingWith(nullptr);
    emit changed();
}

void QUBluetoothScannerController::channelClosedForScannerInterface(BKBluetoothScannerInterface*)
{
    setPairingWith(nullptr);
    emit changed();
    // Tries to reconnect at once instead of waiting up to a whole poll interval; after
    // disableScanning() this returns immediately.
    devicesPollTimerFired();
}

void QUBluetoothScannerController::setPairingWith(BKBluetoothScannerInterface* scanner)
{
    pairingWith_ = scanner;
}

void QUBluetoothScannerController::checkBluetoothRadio()
{
    radioAvailable_ = service_ && service_->adapterIsAvailable();
    const bool on = radioAvailable_ && service_->adapterIsPowered();
    // The page and the animations are refreshed only when the radio's state flips, although this
    // check runs periodically.
    if (on != radioOn_) {
        radioOn_ = on;
        updateSetupPanelTabIndex();
    }
    emit changed();
}

void QUBluetoothScannerController::showSheet()
{
    const bool wasUp = sheetUp_;
    // Must precede the tab update, whose LED start returns early while the sheet is down. Later
    // calls with the sheet up only refresh the page and do not emit sheetShouldShow() again.
    sheetUp_ = true;
    updateSetupPanelTabIndex();
    if (!wasUp)
        emit sheetShouldShow();
}

void QUBluetoothScannerController::endSheet(int returnCode)
{
    // Makes a second call harmless, for instance a Done click after a connection has already ended
    // the sheet.
    if (!sheetUp_)
        return;
    sheetUp_ = false;
    discovering_ = false;
    setPairingWith(nullptr);
    if (returnCode == 0)
        disableScanning();
    emit sheetDidEnd(returnCode);
    emit changed();
}

void QUBluetoothScannerController::updateSetupPanelTabIndex()
{
    // A radio that is off outranks the other pages, as neither adding nor waking a scanner can
    // work without it.
    if (!radioOn_)
        tabIndex_ = TurnBluetoothOnTab;
    else if (discovering_)
        tabIndex_ = AddScannerTab;
    else
        tabIndex_ = WakeScannerTab;
    startFlashingLEDs();
    emit changed();
}

void QUBluetoothScannerController::startFlashingLEDs()
{
    if (!sheetUp_)
        return;
    // Each flag means that a timer chain is alive; without the test every page update would start
    // another one and disturb the rhythm.
    if (!animatingROV_) {
        animatingROV_ = true;
        rovStep_ = 0;
        stepROVLED();
    }
    if (!animatingOPN_) {
        animatingOPN_ = true;
        opnStep_ = 0;
        // Remembers the mode at the start, since it decides which condition later ends the pen
        // animation.
        opnInDiscoveryMode_ = discovering_;
        stepOPNLED();
    }
}

// Shows one phase and arms the timer for the next. From index 0 that is dark for 1620 ms, lit for
// 50, dark for 200, lit for 50, then index 0 again. When the condition fails no timer is armed, so
// the chain ends with the light off and may be started anew.
void QUBluetoothScannerController::stepROVLED()
{
    if (!((discovering_ || enabled_) && sheetUp_)) {
        animatingROV_ = false;
        flashROV_ = false;
        emit changed();
        return;
    }
    const LedStep& step = CordlessBlink[rovStep_];
    rovStep_ = (rovStep_ + 1) % int(std::size(CordlessBlink));
    flashROV_ = step.blue;
    rovTimer_.start(step.milliseconds);
    emit changed();
}

void QUBluetoothScannerController::stepOPNLED()
{
    // A chain begun during discovery ends with discovery, even if the sheet is still up; one begun
    // on another page lasts as long as the sheet and scanning do.
    const bool goOn = opnInDiscoveryMode_ ? discovering_ : (enabled_ && sheetUp_);
    if (!goOn) {
        animatingOPN_ = false;
        flashOPN_ = false;
        emit changed();
        return;
    }
    const LedStep& step = PenBlink[opnStep_];
    opnStep_ = (opnStep_ + 1) % int(std::size(PenBlink));
    flashOPN_ = step.blue;
    opnTimer_.start(step.milliseconds);
    emit changed();
}
