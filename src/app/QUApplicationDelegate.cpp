#include "QUApplicationDelegate.h"

#include <QDebug>
#include <QFutureWatcher>
#include <QGuiApplication>

#include "AppLogging.h"
#include "ApplicationRelaunch.h"
#include "ApplicationsFolderInstaller.h"
#include "BluetoothService.h"
#include "EmbeddedCatalogue.h"
#include "HidDeviceMonitor.h"
#include "ItemMetadataFiles.h"
#include "LibraryDocument.h"
#include "LibraryDocumentAmazonHelper.h"
#include "LibraryDocumentFriendHelper.h"
#include "LibraryDocumentLoanHelper.h"
#include "LibraryDocumentMediaHelper.h"
#include "LibraryDocumentServices.h"
#include "LibraryDocumentDevicesHelper.h"
#include "LibraryDocumentSharingHelper.h"
#include "LibraryDocumentShelvesHelper.h"
#include "LibraryDocumentSpeakToFindHelper.h"
#include "LibraryDocumentSpotlightHelper.h"
#include "LibraryFolderLock.h"
#include "Progress.h"
#include "PropertyList.h"
#include "QUAmazonMediaServerFetchOperation.h"
#include "QUApplication.h"
#include "QUBluetoothScannerController.h"
#include "QUKeyboardEmulatingScannerInterface.h"
#include "QULibraryManagedObjectContext.h"
#include "QULibraryV1Importer.h"
#include "QUMedia.h"
#include "QUSpeechManager.h"
#include "RunFolder.h"
#include "UPCAndEANAndISBN.h"
#include "UserDefaults.h"
#include "UserInterface.h"
#include "WidgetScannerHost.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QNetworkInformation>
#include <QStandardPaths>
#include <QThread>
#include <QUrl>
#include <QUuid>

namespace {

const QString MetadataExtensionPrefix = QStringLiteral("quindle2");

}  // namespace

QUApplicationDelegate::QUApplicationDelegate(UserInterface* userInterface, QObject* parent)
    : QObject(parent), userInterface_(userInterface)
{
}

QUApplicationDelegate::~QUApplicationDelegate()
{
    if (QUApplication* application = QUApplication::instance();
        application && application->currentDocument() == document_.get())
        application->setCurrentDocument(nullptr);
}

bool QUApplicationDelegate::anotherCopyIsRunning()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return false;
    return bus.interface()->isServiceRegistered(BusName).value();
}

bool QUApplicationDelegate::applicationWillFinishLaunching()
{
    // The copy that writes the library holds a lock on its folder, which
    // the kernel lets go when that copy ends, however it ends; the bus name
    // alone would miss a copy without a bus.
    const bool libraryHeld = LibraryFolderLock::isHeldElsewhere(LibraryDocument::standardLibraryFolderPath());
    if ((!libraryHeld && !anotherCopyIsRunning()) || !userInterface_)
        return offerToMoveIntoApplicationsFolder();
    const QString name = QCoreApplication::applicationName();
    const int answer = userInterface_->alert(
        UserInterface::AlertStyle::Critical, QStringLiteral("%1 is Already Running").arg(name),
        QStringLiteral("The other copy is using your library. If you continue, this copy opens it read-only: you can "
                       "look, but nothing you change here is saved. Please quit now unless that is what you want."),
        {QStringLiteral("Quit"), QStringLiteral("Continue")});
    return answer != 0 && offerToMoveIntoApplicationsFolder();
}

bool QUApplicationDelegate::offerToMoveIntoApplicationsFolder()
{
    ApplicationsFolderInstaller installer(
        ApplicationsFolderInstaller::standardPlaces(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()),
        QL_BUILD_NUMBER, userInterface_);
    const QString program = installer.installInApplicationsDirectoryIfDesired();
    if (program.isEmpty())
        return true;
    // The copy in place starts once this run has ended.
    ApplicationRelaunch::request(program);
    return false;
}

bool QUApplicationDelegate::applicationDidFinishLaunching()
{
    // Settled once: the user is asked at most once where the library goes
    // when its folder cannot be made.
    libraryFolder_ = LibraryDocument::standardPathToLibraryDatabase(userInterface_);
    if (libraryFolder_.isEmpty()) {
        userChoseToQuit_ = true;
        return false;
    }
    startupFileRepair_.offer(userInterface_, QDir(libraryFolder_).filePath(LibraryDocument::librarySQLFileName()));
    startReachabilityWatch();
    removeCachesFolder();
    // Temporaries of runs that were killed before they could clean up.
    RunFolder::removeStaleFolders();
    startCatalogueService();
    startScannerInputs();
    return openDocument();
}

void QUApplicationDelegate::startScannerInputs()
{
    scannerHost_ = std::make_unique<WidgetScannerHost>([](const QString& code) {
        if (QUApplication* application = QUApplication::instance())
            application->processBarcode(code);
    });
    inputDevices_ = std::make_unique<HidDeviceMonitor>();
    keyboardScanners_ = std::make_unique<QUKeyboardEmulatingScannerInterface>(scannerHost_.get(), inputDevices_.get());
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, keyboardScanners_.get(),
            [scanners = keyboardScanners_.get()](Qt::ApplicationState state) {
                scanners->setApplicationActive(state == Qt::ApplicationActive);
            });
    bluetooth_ = std::make_unique<BluetoothService>();
    bluetoothScanners_ = std::make_unique<QUBluetoothScannerController>(bluetooth_.get(), scannerHost_.get());
}

QString QUApplicationDelegate::libraryFolder() const
{
    return libraryFolder_.isEmpty() ? LibraryDocument::standardLibraryFolderPath() : libraryFolder_;
}

void QUApplicationDelegate::applicationWillTerminate()
{
    disconnect();
    // Grabbed scanners are let go before the window goes.
    keyboardScanners_.reset();
    bluetoothScanners_.reset();
    bluetooth_.reset();
    // The embedded catalogue keeps its products in this run's temporary
    // folder, so it ends with the run: a start still under way is waited
    // for, then the service stops.
    if (catalogueStarted_.isValid()) {
        catalogueStarted_.waitForFinished();
        EmbeddedCatalogue::stop();
    }
}

void QUApplicationDelegate::startReachabilityWatch()
{
    if (!QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability))
        return;
    QNetworkInformation* information = QNetworkInformation::instance();
    auto update = [this](QNetworkInformation::Reachability reachability) {
        setNetworkIsUp(reachability == QNetworkInformation::Reachability::Online);
    };
    connect(information, &QNetworkInformation::reachabilityChanged, this, update);
    update(information->reachability());
}

void QUApplicationDelegate::setNetworkIsUp(bool up)
{
    if (up == networkIsUp_)
        return;
    networkIsUp_ = up;
    emit networkIsUpChanged(up);
}

void QUApplicationDelegate::removeCachesFolder()
{
    // Our own scratch folder in the caches; the per-item metadata files
    // live elsewhere (under "Metadata") and stay.
    const QString caches = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (caches.isEmpty())
        return;
    QDir folder(QDir(caches).filePath(QCoreApplication::applicationName()));
    if (!folder.exists())
        return;
    // A caches location set to the data location (XDG_CACHE_HOME the same
    // as XDG_DATA_HOME) makes this folder the library's own, or one that
    // holds it: removing it would delete the user's library.
    const QString scratch = folder.canonicalPath();
    const QString library = QFileInfo(libraryFolder()).canonicalFilePath();
    if (!library.isEmpty() && (library == scratch || library.startsWith(scratch + QLatin1Char('/')))) {
        qCWarning(lcApp) << "Not removing the caches folder" << scratch << "because it holds the library";
        return;
    }
    folder.removeRecursively();
}

void QUApplicationDelegate::startCatalogueService()
{
    // The catalogue the lookups ask, unless the hosts are configured
    // otherwise. Its products load on a worker; lookups wait for it there.
    catalogueStarted_ = EmbeddedCatalogue::startAsync();
    auto* watcher = new QFutureWatcher<EmbeddedCatalogue::Start>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        const EmbeddedCatalogue::Start outcome = watcher->result();
        watcher->deleteLater();
        if (outcome.port != 0)
            return;
        const QString message = QStringLiteral("The catalogue service could not be started.");
        qCWarning(lcApp).noquote() << message << outcome.error;
        if (userInterface_)
            userInterface_->alert(UserInterface::AlertStyle::Warning, message,
                                  outcome.error
                                      + QStringLiteral("\n\nLookups will fail until the application is started again."),
                                  {QStringLiteral("OK")});
    });
    watcher->setFuture(catalogueStarted_);
}

bool QUApplicationDelegate::openDocument(Error* error)
{
    if (document_)
        closeDocument();
    auto document = std::make_unique<LibraryDocument>(userInterface_);
    if (!libraryFolder_.isEmpty())
        document->setLibraryFolder(libraryFolder_);
    // The repair offered at launch also serves a library found damaged
    // when it opens or while it runs.
    if (startupFileRepair_.repairRunner())
        document->setRepairRunner(startupFileRepair_.repairRunner());
    document->setNewLibraryMetadata(QULibraryV1Importer::newLibraryMetadata());
    if (!document->open(error))
        return false;
    auto* lookups = new LibraryDocumentAmazonHelper;
    QObject::connect(lookups, &LibraryDocumentAmazonHelper::speakRequested,
                     [](const QString& text, const QString& voice, double delay) {
                         QUSpeechManager::speakString(text, voice, delay);
                     });
    document->addHelper(lookups);
    // The window's source list and item views.
    document->addHelper(new LibraryDocumentShelvesHelper);
    document->addHelper(new LibraryDocumentMediaHelper);
    if (catalogueStarted_.isValid()) {
        document->services()->setCatalogueReadyWait([started = catalogueStarted_](const Progress* progress) {
            // A lookup cancelled meanwhile (the document closing) stops waiting.
            while (!started.isFinished()) {
                if (progress ? progress->waitForCancellation(std::chrono::milliseconds(20))
                             : (QThread::msleep(20), false))
                    return;
            }
        });
    }
    document->addHelper(new LibraryDocumentSpotlightHelper);
    document->addHelper(new LibraryDocumentFriendHelper);
    // Loans as events of the user's calendar.
    document->addHelper(new LibraryDocumentLoanHelper);
    // Saying a title or a creator selects the items (when the user turns it on).
    document->addHelper(new LibraryDocumentSpeakToFindHelper);
    // "Share my library": nearby users see it while the preference is on.
    document->addHelper(new LibraryDocumentSharingHelper);
    // Phones on the network and mounted players, shown under DEVICES.
    document->addHelper(new LibraryDocumentDevicesHelper);
    QObject::connect(document.get(), &LibraryDocument::spoke,
                     [](const QString& text, const QString& voice) { QUSpeechManager::speakString(text, voice); });
    document_ = std::move(document);
    if (QUApplication* application = QUApplication::instance())
        application->setCurrentDocument(document_.get());
    emit documentChanged(document_.get());
    return true;
}

void QUApplicationDelegate::closeDocument()
{
    if (!document_)
        return;
    document_->close();
    if (QUApplication* application = QUApplication::instance();
        application && application->currentDocument() == document_.get())
        application->setCurrentDocument(nullptr);
    closedDocument_ = std::move(document_);
    emit documentChanged(nullptr);
}

bool QUApplicationDelegate::openFile(const QString& path)
{
    if (!QFileInfo(path).suffix().startsWith(MetadataExtensionPrefix))
        return false;
    Error error;
    const std::optional<QVariant> list = PropertyList::readFile(path, &error);
    if (!list) {
        qCWarning(lcApp).noquote() << error.plainDescription();
        return false;
    }
    const QVariantMap record = list->toMap();
    // Older files name the item by a catalogue address; ours carry the
    // item's UUID and numbers under the keys the previewer reads.
    QString asin;
    const QString address = record.value(QStringLiteral("amazonURL")).toString();
    for (const QString& component : QUrl(address).path().split(u'/', Qt::SkipEmptyParts)) {
        const QString candidate = UPCAndEANAndISBN::amazonStringForUnknownNumericIdentifierString(component);
        if (!candidate.isEmpty()) {
            asin = candidate;
            break;
        }
    }
    if (asin.isEmpty())
        asin = ItemMetadataFiles::numericIdentifierInDictionary(record);
    QString uuidString = record.value(QStringLiteral("uuidString")).toString();
    if (uuidString.isEmpty())
        uuidString = record.value(QUQuickLookUUIDStringKey).toString();
    if (uuidString.isEmpty()) {
        // Our files are named by their item's UUID.
        const QString name = QFileInfo(path).completeBaseName();
        if (!QUuid::fromString(name).isNull())
            uuidString = name;
    }
    showOrAddMedium(uuidString, asin);
    return true;
}

void QUApplicationDelegate::showOrAddMedium(const QString& uuidString, const QString& asin)
{
    LibraryDocument* document = document_.get();
    if (!document || !document->isOpen() || document->isClosed())
        return;
    if (!uuidString.isEmpty()) {
        if (auto* medium = document->libraryManagedObjectContext()->managedObjectWithUUIDString<QUMedia>(uuidString)) {
            document->selectMedia({medium}, true);
            document->showWindows();
            return;
        }
    }
    if (!asin.isEmpty()) {
        document->lookupNewUnknownMediumWithNumericIdentifierString(asin);
        document->showWindows();
    }
}

bool QUApplicationDelegate::validateMenuItem(const QString& action)
{
    if (action == QLatin1String("doNothingButEnforceValidationForDrawingShelfLabels:"))
        return !UserDefaults::standard().boolForKey(QUApplication::MediaUseListModePreferenceName);
    return true;
}

QVariantList QUApplicationDelegate::amazonServersCountriesDictionaries()
{
    if (countries_.isEmpty()) {
        for (const QString& code : QUAmazonMediaServerFetchOperation::availableAmazonISOCountryCodes()) {
            countries_.append(QVariantMap{
                {QStringLiteral("countryName"), QUAmazonMediaServerFetchOperation::localizedCountryName(code)},
                {QStringLiteral("countryCode"), code},
            });
        }
    }
    return countries_;
}
