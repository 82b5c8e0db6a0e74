/*
 * Stands between the user interface and the current document, held through a guarded pointer that
 * turns null when the document is destroyed. Actions, validation and barcodes are passed straight
 * to it, and without a document they fail or do nothing. There are two ways out: terminate() asks
 * and closes the document before quitting, while quitOnSignal() leaves the loops at once.
 */
#include "QUApplication.h"

#include "AppLogging.h"

#include "BKLogWindowController.h"
#include "LibraryDocument.h"
#include "LibraryDocumentHelper.h"
#include "QuitSignalNotifier.h"
#include "UserDefaults.h"

#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QUrl>

namespace {

// Debugging switches that must never survive a restart.
const QString SqlDebugKey = QStringLiteral("com.apple.CoreData.SQLDebug");
const QString MakerHomePage = QStringLiteral("http://www.brightkettle.com/");

}  // namespace

QUApplication::QUApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("Quindle Library 2"));
    setOrganizationDomain(QStringLiteral("brightkettle.com"));
    setApplicationVersion(QStringLiteral(QL_VERSION));
    setDesktopFileName(QStringLiteral("com.brightkettle.QuindleLibrary2"));
    setQuitOnLastWindowClosed(true);
}

QUApplication::~QUApplication() = default;

// Static and free of any document, so it can run before a library is opened.
void QUApplication::prepareUserDefaults()
{
    UserDefaults& defaults = UserDefaults::standard();
    defaults.removeObjectForKey(SqlDebugKey);
    for (const QString& name : BKLogWindowController::debugLogWindowNames())
        defaults.removeObjectForKey(name);
    defaults.registerDefaults({
        {MediaUseListModePreferenceName, 0},
        {CoverImageMaximumHeightInPixelsPreferenceName, 256},
        {DoNotRemindForUpdatesPreferenceName, false},
        {SourceIconIsSmallPreferenceName, false},
    });
}

QString QUApplication::aboutBoxCreditsFilePath() const
{
    return QStringLiteral(":/app/Credits.html");
}

QString QUApplication::versionNumberString() const
{
    return QStringLiteral(QL_VERSION_STRING);
}

LibraryDocumentHelper* QUApplication::targetForAction(const QString& action) const
{
    return document_ ? document_->helperForAction(action) : nullptr;
}

bool QUApplication::sendAction(const QString& action, const QVariant& sender)
{
    return document_ && document_->performAction(action, sender);
}

bool QUApplication::validateMenuItem(const QString& action, int tag) const
{
    // The tag is tested before the action name, so an item tagged -2112 follows the camera
    // whatever action it sends.
    if (tag == CameraMenuItemTag) {
        // Enabled only with a camera; the camera helper answers this action
        // while it has one.
        if (!document_)
            return false;
        return document_->validateUserInterfaceItem(QStringLiteral("toggleVideoScanning:")).value_or(false);
    }
    // These two work without a document, so they are enabled before it is looked at.
    if (action == QLatin1String("terminate:") || action == QLatin1String("visitBrightkettleWebsite:"))
        return true;
    if (!document_)
        return false;
    return document_->validateUserInterfaceItem(action).value_or(false);
}

// isTerminating_ stays set through canClose(), close() and quit(), so a window closed on the way
// does not start a second quit. Both the refused and the completed path reset it.
bool QUApplication::terminate()
{
    isTerminating_ = true;
    if (document_) {
        document_->setApplicationIsTerminating(true);
        const bool mayClose = document_->canClose();
        // The document's own flag covers only the question and is lowered before the answer is
        // acted on, so a refused quit leaves the document as it was.
        document_->setApplicationIsTerminating(false);
        if (!mayClose) {
            isTerminating_ = false;
            return false;
        }
        document_->close();
    }
    quit();
    isTerminating_ = false;
    return true;
}

void QUApplication::quitOnSignal(int signalNumber)
{
    qCInfo(lcApp).noquote() << "Quitting on" << QuitSignalNotifier::signalName(signalNumber);
    // Stored before the loops end, so the code that runs after them can tell which signal caused
    // the quit.
    quitSignal_ = signalNumber;
    // exit(), not quit(): no window may refuse, and a nested event loop (an
    // open alert) ends too.
    exit(0);
}

void QUApplication::processBarcode(const QString& string)
{
    if (document_)
        document_->scannerSawString(string);
}

void QUApplication::visitBrightkettleWebsite()
{
    QDesktopServices::openUrl(QUrl(MakerHomePage));
}

bool QUApplication::windowAsksToQuit()
{
    QUApplication* running = instance();
    // The order matters: terminate() runs only when there is an application and no quit is under
    // way, so the user is not asked twice.
    return !running || running->isTerminating() || running->terminate();
}
