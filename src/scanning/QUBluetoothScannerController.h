#pragma once

#include "BKBluetoothScannerInterface.h"
#include "BluetoothService.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <optional>

class BluetoothSerialSocket;
class ScannerHost;

// Manages the application's Bluetooth barcode scanners: whether Bluetooth
// scanning is on, which paired scanners exist, finding and pairing new
// ones, keeping paired ones connected, the state of the radio, and the
// state of the setup sheet that guides the user (add a scanner, wake a
// scanner, turn Bluetooth on) with pictures whose LEDs blink as the real
// scanners' do. The sheet itself is the user interface's: it shows when
// sheetShouldShow() is emitted, calls sheetDone() for its Done button and
// closes on sheetDidEnd(). Every state change is told by changed().
//
// bluetoothd is asked nothing before scanning is first turned on.
class QUBluetoothScannerController : public QObject {
    Q_OBJECT

public:
    enum SetupPanelTab : unsigned {
        AddScannerTab = 0,
        WakeScannerTab = 1,
        TurnBluetoothOnTab = 2,
    };

    struct Timings {
        int devicesPollIntervalMs = 15000;
        int radioCheckIntervalMs = 10000;
        int inquiryLengthMs = 5000;
    };

    // Codes from the scanners go to `host`; the service is started when
    // scanning is first turned on (neither is owned).
    QUBluetoothScannerController(BluetoothService* service, ScannerHost* host, QObject* parent = nullptr);
    QUBluetoothScannerController(BluetoothService* service, ScannerHost* host, Timings timings,
                                 QObject* parent = nullptr);
    ~QUBluetoothScannerController() override;

    BluetoothService* service() const { return service_; }

    bool bluetoothScanningIsEnabled() const { return enabled_; }
    unsigned bluetoothScannersSetupPanelTabIndex() const { return tabIndex_; }
    bool flashROVLEDBlue() const { return flashROV_; }
    bool flashOPNLEDBlue() const { return flashOPN_; }
    bool isAnimatingROVLED() const { return animatingROV_; }
    bool isAnimatingOPNLED() const { return animatingOPN_; }
    bool isSheetUp() const { return sheetUp_; }
    bool bluetoothIsDiscoveringDevices() const { return discovering_; }
    bool bluetoothRadioIsAvailable() const { return radioAvailable_; }
    bool bluetoothRadioIsOn() const { return radioOn_; }
    bool deviceInquiryIsRunning() const { return inquiryRunning_; }
    QList<BKBluetoothScannerInterface*> bluetoothScannerInterfaces() const;
    int pairedBluetoothScannerCount() const { return int(pairedScanners().size()); }
    BKBluetoothScannerInterface* pairingWithScannerInterface() const { return pairingWith_; }
    // The paired devices that are scanners.
    QList<BluetoothDevice> pairedScanners() const;

    // "Disable Bluetooth Scanning" or "Enable Bluetooth Scanning…".
    QString bluetoothScanningToggleMenuItemTitleString() const;
    // The sheet's title for its page.
    QString bluetoothScanningSheetTitleString() const;
    // What is going on: pairing, looking for paired scanners, searching;
    // empty when nothing is.
    QString bluetoothScanningStatusTextFieldValueString() const;
    // The menu item's image: the pen family's when one is connected, else
    // the cordless family's when one is, else none (empty).
    QString bluetoothScanningMenuItemImageName() const;
    // Which families the wake page shows: those with a paired scanner
    // (both when none is paired).
    bool wakePageShowsPenScanner() const;
    bool wakePageShowsCordlessScanner() const;

    // The menu command and the sheet's buttons.
    void toggleBluetoothScanner();
    void findMoreScanners();
    void sheetDone();
    // Ends the sheet: code 0 (Done) also turns scanning off.
    void endSheet(int returnCode);

    // From the scanners.
    void channelOpenCompleteForScannerInterface(BKBluetoothScannerInterface* scanner);
    void channelDidNotOpenForScannerInterface(BKBluetoothScannerInterface* scanner);
    void channelClosedForScannerInterface(BKBluetoothScannerInterface* scanner);

signals:
    void changed();
    void sheetShouldShow();
    void sheetDidEnd(int returnCode);

private:
    void enableScanning();
    void disableScanning();
    void devicesPollTimerFired();
    void checkBluetoothRadio();
    void startInquiry();
    void deviceInquiryComplete();
    void showSheet();
    void updateSetupPanelTabIndex();
    void startFlashingLEDs();
    void stepROVLED();
    void stepOPNLED();
    void setPairingWith(BKBluetoothScannerInterface* scanner);
    BKBluetoothScannerInterface* interfaceForDevice(const BluetoothDevice& device);
    BKBluetoothScannerInterface* interfaceForPath(const QString& devicePath) const;
    void incomingConnection(const QString& devicePath, BluetoothSerialSocket* socket);
    void forgetVanishedDevices();
    bool wakePageShowsFamily(int type) const;

    BluetoothService* service_;
    ScannerHost* host_;
    Timings timings_;
    bool serviceStarted_ = false;
    bool enabled_ = false;
    unsigned tabIndex_ = WakeScannerTab;
    bool flashROV_ = false;
    bool flashOPN_ = false;
    bool animatingROV_ = false;
    bool animatingOPN_ = false;
    bool opnInDiscoveryMode_ = false;
    int rovStep_ = 0;
    int opnStep_ = 0;
    bool sheetUp_ = false;
    bool discovering_ = false;
    bool radioAvailable_ = false;
    bool radioOn_ = false;
    bool inquiryRunning_ = false;
    QList<BKBluetoothScannerInterface*> interfaces_;
    QPointer<BKBluetoothScannerInterface> pairingWith_;
    QTimer devicesPollTimer_;
    QTimer radioAvailabilityTimer_;
    QTimer inquiryTimer_;
    QTimer rovTimer_;
    QTimer opnTimer_;
};
