#pragma once

#include "QUFilesystemEventStreamHolderTarget.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>

class CSMCommand;
class QAction;
class QMenu;
class QMenuBar;
class QUFilesystemEventStreamHolder;
class QWidget;
class UserInterface;

// The Scripts menu: every script in the script folders is an item that
// runs it, placed as its control lines say (the Scripts menu by default,
// a submenu per subfolder, or anywhere in the menu bar). The folders are
// watched, so a script dropped in shows up without a restart. The menu
// stands before Help, and only while there is at least one script.
//
// Scripts drive the library over the session bus; they are started with
// "-pid <pid> -datafileURL <library URL>" and the application's
// environment.
class CSMScriptMenu : public QObject, public QUFilesystemEventStreamHolderTarget {
    Q_OBJECT

public:
    explicit CSMScriptMenu(QMenuBar* menuBar, QObject* parent = nullptr);
    ~CSMScriptMenu() override;

    // The user's folder, "$XDG_DATA_HOME/Quindle Library 2/Scripts", then
    // the same under each of $XDG_DATA_DIRS.
    static QString userApplicationScriptsPath();
    static QStringList scriptLocations();

    // The open library's URL, handed to the scripts.
    void setLibraryUrlProvider(std::function<QUrl()> provider) { libraryUrl_ = std::move(provider); }
    // Where launch failures, parse errors and folder errors are shown.
    void setUserInterface(UserInterface* userInterface) { userInterface_ = userInterface; }
    // Opens a folder for the user (QDesktopServices by default).
    void setFolderOpener(std::function<bool(const QString&)> opener) { openFolder_ = std::move(opener); }
    // Seconds the folder watch gathers changes before a rebuild.
    void setWatchLatency(double seconds) { latency_ = seconds; }

    // Builds the menu, then watches the folders.
    void applicationDidFinishLaunching();
    void updateScriptMenu();
    // Puts the Scripts menu back before Help (after the menu bar was
    // rebuilt).
    void placeInMenuBar();

    // Creates the user's folder if needed and opens it.
    void showScriptsFolder();
    bool sampleAppleScriptsAreInstalled() const;
    void setSampleAppleScriptsAreInstalled(bool installed);

    QMenu* scriptsMenu() const;

    void foldersDidChangeForEventStreamHolder(QUFilesystemEventStreamHolder* holder, qsizetype numberOfEvents,
                                              const QStringList& eventPaths, const QList<quint32>& eventFlags,
                                              const QList<quint64>& eventIds) override;

signals:
    void scriptMenuUpdated();

private:
    bool createUserApplicationScriptsPathIfNecessary();
    void addCommand(std::unique_ptr<CSMCommand> command);
    void insertItem(QAction* item, QWidget* menu, double position);
    QList<QKeySequence> shortcutsInUse() const;
    void runCommand(const CSMCommand* command);
    void presentError(const QString& description, const QString& reason);
    QAction* helpMenuAction() const;

    QPointer<QMenuBar> menuBar_;
    QMenu* scriptsMenu_ = nullptr;
    std::vector<std::unique_ptr<CSMCommand>> commands_;
    QList<QPointer<QAction>> mainMenuItems_;
    QList<QPointer<QMenu>> madeMenus_;
    std::unique_ptr<QUFilesystemEventStreamHolder> subscription_;
    std::function<QUrl()> libraryUrl_;
    std::function<bool(const QString&)> openFolder_;
    UserInterface* userInterface_ = nullptr;
    double latency_ = 1.0;
};
