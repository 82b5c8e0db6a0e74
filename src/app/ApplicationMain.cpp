#include "ApplicationMain.h"

#include "AppLogging.h"
#include "ApplicationBackupAndRestoreHost.h"
#include "ApplicationUserInterface.h"
#include "BKLocalizedNibBundle.h"
#include "LibraryDocument.h"
#include "LibraryDocumentScripting.h"
#include "LibraryWindow.h"
#include "QUApplication.h"
#include "QUApplicationDelegate.h"
#include "QuitSignalNotifier.h"
#include "RunFolder.h"
#include "SafeText.h"
#include "SingleInstance.h"

#include <QDebug>
#include <QScopeGuard>

#include <cstdio>
#include <exception>

int runApplication(int argc, char* argv[], const std::function<void(LibraryWindow&)>& windowShown)
{
    // Strings from outside (scans, URLs, file names) reach log lines;
    // none may flood standard error.
    SafeText::capLogLines();
    try {
        QUApplication application(argc, argv);
        // SIGTERM, SIGINT and SIGHUP quit in order: saved, the library let
        // go of, temporaries removed.
        QuitSignalNotifier quitSignals;
        QObject::connect(&quitSignals, &QuitSignalNotifier::quitRequested, &application, &QUApplication::quitOnSignal);
        // The run's temporary folder goes however main() is left.
        const auto removeTemporaries = qScopeGuard([] { RunFolder::remove(); });
        QUApplication::prepareUserDefaults();

        // A later launch with files or library addresses hands them to the
        // copy that runs and ends there.
        const QStringList arguments = QUApplication::arguments().mid(1);
        if (!arguments.isEmpty() && SingleInstance::handOffToRunningCopy(arguments))
            return 0;

        ApplicationUserInterface userInterface;
        QUApplicationDelegate delegate(&userInterface);
        if (!delegate.applicationWillFinishLaunching())
            return 0;
        if (!delegate.applicationDidFinishLaunching()) {
            delegate.applicationWillTerminate();
            return delegate.userChoseToQuit() ? 0 : 1;
        }

        LibraryWindow window(delegate.document());
        // Closing the window quits, asking the document first.
        window.setQuitHandler(&QUApplication::windowAsksToQuit);
        window.restoreFrame();
        BKLocalizedNibBundle::localizeWindow(&window);
        userInterface.setWindow(&window);
        // Backup and restore; a restore opens a new document that the window
        // and the bus follow.
        ApplicationBackupAndRestoreHost backupAndRestore(&delegate, &userInterface);
        backupAndRestore.setWindow(&window);
        // The document on the session bus for scripts; it also takes the
        // application's bus name, so later launches hand their arguments here.
        LibraryDocumentScripting scripting(delegate.document());
        scripting.setFileOpener([&delegate](const QString& path) { return delegate.openFile(path); });
        QObject::connect(&delegate, &QUApplicationDelegate::documentChanged, &scripting,
                         &LibraryDocumentScripting::setDocument);
        QString busError;
        if (!scripting.publish(&busError))
            qCWarning(lcApp).noquote() << "quindle-library-2: scripting is off:" << busError;
        scripting.openArguments(arguments);
        window.show();
        if (windowShown)
            windowShown(window);
        const auto finish = [&delegate] {
            if (LibraryDocument* document = delegate.document())
                document->close();
            delegate.applicationWillTerminate();
        };
        QObject::connect(&application, &QCoreApplication::aboutToQuit, &delegate, finish);
        // A quit signal during the launch (an alert was open) has ended the
        // loops that ran; the main loop is not begun.
        if (application.quitSignal()) {
            finish();
            return 0;
        }
        return QUApplication::exec();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quindle-library-2: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "quindle-library-2: unknown exception\n");
    }
    return 1;
}
