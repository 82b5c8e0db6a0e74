#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <memory>

#include "EmbeddedCatalogue.h"
#include "StartupFileRepair.h"

class BluetoothService;
class Error;
class HidDeviceMonitor;
class QUBluetoothScannerController;
class QUKeyboardEmulatingScannerInterface;
class WidgetScannerHost;
class LibraryDocument;
class UserInterface;

// Runs the launch in its fixed order (the second-copy warning, cleaning the
// caches, the network watch, the library document), opens the per-item
// files handed to the application, and answers the application-wide menu
// validation.
class QUApplicationDelegate : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool networkIsUp READ networkIsUp NOTIFY networkIsUpChanged)

public:
    static inline const QString NetworkIsUpAttributeKey = QStringLiteral("networkIsUp");
    static inline const QString BusName = QStringLiteral("com.brightkettle.QuindleLibrary2");

    explicit QUApplicationDelegate(UserInterface* userInterface, QObject* parent = nullptr);
    ~QUApplicationDelegate() override;

    // False when the user chose to quit because another copy runs, or when
    // the program put itself into ~/.local/bin and that copy is to start
    // in this run's place.
    bool applicationWillFinishLaunching();
    // Ends with the library document open; false when it could not be
    // opened (the user has been told) or the user chose to quit.
    bool applicationDidFinishLaunching();
    // Whether the launch ended because the user chose to quit (no folder
    // for the library), not because of a failure.
    bool userChoseToQuit() const { return userChoseToQuit_; }
    // The folder of the library: settled once at launch, the standard one
    // until then.
    QString libraryFolder() const;
    // The Bluetooth scanners' controller, once launched.
    QUBluetoothScannerController* bluetoothScannerController() const { return bluetoothScanners_.get(); }
    // The end of the run: stops what the launch started (the embedded
    // catalogue).
    void applicationWillTerminate();

    static bool applicationShouldOpenUntitledFile() { return false; }
    static bool applicationShouldTerminateAfterLastWindowClosed() { return true; }

    // An item metadata file handed to the application: shows the item (by
    // the UUID the file carries, else the one it is named by), or looks its
    // number up. False for files that are not ours or unreadable.
    bool openFile(const QString& path);

    // The item with the UUID when the library has it, else a lookup of the
    // catalogue number; nothing with neither.
    void showOrAddMedium(const QString& uuidString, const QString& asin);

    // Menu validation of the delegate's own items.
    static bool validateMenuItem(const QString& action);

    bool networkIsUp() const { return networkIsUp_; }
    void setNetworkIsUp(bool up);

    // One entry per catalogue store: "countryName" and "countryCode".
    QVariantList amazonServersCountriesDictionaries();

    LibraryDocument* document() const { return document_.get(); }
    // Opens the library document with its helpers; false when it could not
    // be opened (the user told, or the reason in `error` when given).
    bool openDocument(Error* error = nullptr);
    // Closes the library document without quitting, so its file can be
    // replaced. The closed document lives on until the next close or the
    // delegate's end: the action that asked may still be running in it.
    void closeDocument();
    // The Shift-at-launch offer to repair the library file.
    StartupFileRepair& startupFileRepair() { return startupFileRepair_; }
    // Whether another copy of the application runs in this session.
    static bool anotherCopyIsRunning();

signals:
    void networkIsUpChanged(bool up);
    // The library document was closed (null) or a new one opened.
    void documentChanged(LibraryDocument* document);

private:
    bool offerToMoveIntoApplicationsFolder();
    void startCatalogueService();
    void startReachabilityWatch();
    void removeCachesFolder();
    void startScannerInputs();

    UserInterface* userInterface_;
    std::unique_ptr<LibraryDocument> document_;
    std::unique_ptr<LibraryDocument> closedDocument_;
    StartupFileRepair startupFileRepair_;
    QString libraryFolder_;
    bool userChoseToQuit_ = false;
    QVariantList countries_;
    bool networkIsUp_ = false;
    // The embedded catalogue's start; lookups wait for it on their workers.
    QFuture<EmbeddedCatalogue::Start> catalogueStarted_;
    // USB keyboards read as barcode scanners, for as long as the run lasts.
    std::unique_ptr<HidDeviceMonitor> inputDevices_;
    std::unique_ptr<WidgetScannerHost> scannerHost_;
    std::unique_ptr<QUKeyboardEmulatingScannerInterface> keyboardScanners_;
    // Bluetooth scanners through bluetoothd on the system bus, asked
    // nothing until the user turns Bluetooth scanning on.
    std::unique_ptr<BluetoothService> bluetooth_;
    std::unique_ptr<QUBluetoothScannerController> bluetoothScanners_;
};
