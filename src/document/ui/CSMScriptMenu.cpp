/*
 * Builds menu items from the script files in the Scripts folders and runs a script when its item
 * is chosen. updateScriptMenu() throws away what it made before and starts again: it lists the
 * files, makes a command of each that qualifies, and addCommand() places an item in the Scripts
 * menu or, if the script's control lines give a path, in the menu bar. A watch on the folders
 * triggers the same rebuild. The lists of made items, made menus and commands must stay in step,
 * since the items point to the commands. The rest creates and opens the user's folder and installs
 * or removes the samples.
 */
#include "CSMScriptMenu.h"

#include "CSMCommand.h"
#include "CSMControlLines.h"
#include "CSMMenuPositions.h"
#include "DocumentLogging.h"
#include "LocalizedStrings.h"
#include "QUFilesystemEventStreamHolder.h"
#include "UserInterface.h"

#include <QAction>
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QStandardPaths>
#include <QUrl>

namespace {

const QString ProcessName = QStringLiteral("Quindle Library 2");
const QString SamplesFolderName = QStringLiteral("Sample AppleScripts");
const QString SamplesResource = QStringLiteral(":/scripts/Sample AppleScripts");
// Set by insertItem() and read back by describe(), so that a script's item can be told from the
// application's own and its position is remembered on the action.
const char* const ScriptItemProperty = "csmScriptItem";
const char* const TagProperty = "csmTag";

// The title without the mnemonic marks, so that "&File" compares equal to "File".
QString plainTitle(const QAction* action)
{
    QString title = action->text();
    title.remove(QLatin1Char('&'));
    return title;
}

// The items come in the same order as menu->actions(), so an index that CSMMenuPositions finds in
// this list is valid there too. An action without the properties reads as false and 0.
QList<CSMMenuPositions::Item> describe(const QWidget* menu)
{
    QList<CSMMenuPositions::Item> items;
    for (const QAction* action : menu->actions())
        items.append({plainTitle(action), action->menu() != nullptr, action->property(ScriptItemProperty).toBool(),
                      action->property(TagProperty).toInt()});
    return items;
}

// Qt's key sequence for a shortcut as written: "command" and "control"
// both mean Ctrl here, "option" Alt.
QKeySequence keySequence(const CSMControlLines& lines)
{
    // Only a single character can be a key here; with anything else, or nothing, the script gets
    // no shortcut.
    if (lines.keyEquivalent.size() != 1)
        return {};
    QStringList parts;
    // One "Ctrl" is added even when both modifiers are set. Command and Shift with the key "k"
    // become "Ctrl+Shift+K".
    if (lines.modifiers & (CSMControlLines::Control | CSMControlLines::Command))
        parts.append(QStringLiteral("Ctrl"));
    if (lines.modifiers & CSMControlLines::Option)
        parts.append(QStringLiteral("Alt"));
    if (lines.modifiers & CSMControlLines::Shift)
        parts.append(QStringLiteral("Shift"));
    parts.append(lines.keyEquivalent.toUpper());
    return QKeySequence::fromString(parts.join(QLatin1Char('+')), QKeySequence::PortableText);
}

// Descends into submenus at any depth and appends to the caller's list; the same shortcut may
// appear twice, which does no harm to a membership test.
void collectShortcuts(const QList<QAction*>& actions, QList<QKeySequence>* shortcuts)
{
    for (const QAction* action : actions) {
        for (const QKeySequence& shortcut : action->shortcuts()) {
            if (!shortcut.isEmpty())
                shortcuts->append(shortcut);
        }
        if (action->menu())
            collectShortcuts(action->menu()->actions(), shortcuts);
    }
}

// Copies a folder tree, making each target folder first. It stops at the first failure, puts the
// path concerned in `failure` and leaves in place what was copied until then.
bool copyFolder(const QString& from, const QString& to, QString* failure)
{
    if (!QDir().mkpath(to)) {
        *failure = to;
        return false;
    }
    QDirIterator entries(from, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
    while (entries.hasNext()) {
        const QFileInfo entry(entries.next());
        const QString target = to + QLatin1Char('/') + entry.fileName();
        if (entry.isDir()) {
            if (!copyFolder(entry.filePath(), target, failure))
                return false;
            continue;
        }
        // QFile::copy() does not overwrite, so a file from an earlier installation has to go
        // first.
        QFile::remove(target);
        if (!QFile::copy(entry.filePath(), target)) {
            *failure = target;
            return false;
        }
        // Copies from the resources are read-only; scripts must run.
        QFile::setPermissions(target,
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                  | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    }
    return true;
}

}  // namespace

// The menu is only created here; it enters the menu bar when updateScriptMenu() finds something to
// put in it.
CSMScriptMenu::CSMScriptMenu(QMenuBar* menuBar, QObject* parent)
    : QObject(parent), menuBar_(menuBar),
      openFolder_([](const QString& path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); })
{
    scriptsMenu_ = new QMenu(LocalizedStrings::localizedString(QStringLiteral("Scripts")), menuBar);
    scriptsMenu_->setObjectName(QStringLiteral("ScriptsMenu"));
    scriptsMenu_->setIcon(QIcon::fromTheme(QStringLiteral("text-x-script")));
}

CSMScriptMenu::~CSMScriptMenu()
{
    // The watch ends first, so that no folder change starts a rebuild while the items are being
    // deleted.
    subscription_.reset();
    for (const QPointer<QAction>& item : std::as_const(mainMenuItems_))
        delete item.data();
    // A submenu inside another one is deleted with its parent; its QPointer is then null, and
    // deleting null does nothing.
    for (const QPointer<QMenu>& menu : std::as_const(madeMenus_))
        delete menu.data();
    // The menu is a child of the bar, which deletes it along with itself, so it is deleted here
    // only while there is a bar.
    if (menuBar_)
        delete scriptsMenu_;
}

QString CSMScriptMenu::userApplicationScriptsPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QLatin1Char('/') + ProcessName
        + QStringLiteral("/Scripts");
}

// The user's folder comes first, so its scripts are added before those of the other data folders.
// A data folder "/usr/share" adds "/usr/share/Quindle Library 2/Scripts"; a location already
// listed is not added twice.
QStringList CSMScriptMenu::scriptLocations()
{
    QStringList locations{userApplicationScriptsPath()};
    const QString own = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    for (const QString& folder : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
        const QString location = folder + QLatin1Char('/') + ProcessName + QStringLiteral("/Scripts");
        if (folder != own && !locations.contains(location))
            locations.append(location);
    }
    return locations;
}

QMenu* CSMScriptMenu::scriptsMenu() const
{
    return scriptsMenu_;
}

void CSMScriptMenu::applicationDidFinishLaunching()
{
    updateScriptMenu();
    subscription_ = QUFilesystemEventStreamHolder::subscriptionForPaths(
        scriptLocations(), QUFilesystemEventStreamHolder::EventIdSinceNow, latency_, this);
}

// Which files changed does not matter, as the menu is rebuilt as a whole.
void CSMScriptMenu::foldersDidChangeForEventStreamHolder(QUFilesystemEventStreamHolder*, qsizetype, const QStringList&,
                                                         const QList<quint32>&, const QList<quint64>&)
{
    updateScriptMenu();
}

// Finds the Help menu by its object name or by its localized title. The callers pass the result to
// insertAction(), where null means the end of the bar.
QAction* CSMScriptMenu::helpMenuAction() const
{
    if (!menuBar_)
        return nullptr;
    const QString help = LocalizedStrings::localizedString(QStringLiteral("Help"));
    for (QAction* action : menuBar_->actions()) {
        if (action->menu() && (action->menu()->objectName() == QLatin1String("HelpMenu") || plainTitle(action) == help))
            return action;
    }
    return nullptr;
}

// Moves the Scripts menu to its place before Help again, for when the bar's other menus have
// changed. While the menu is not in the bar it stays out.
void CSMScriptMenu::placeInMenuBar()
{
    if (!menuBar_ || !menuBar_->actions().contains(scriptsMenu_->menuAction()))
        return;
    menuBar_->removeAction(scriptsMenu_->menuAction());
    menuBar_->insertAction(helpMenuAction(), scriptsMenu_->menuAction());
}

void CSMScriptMenu::updateScriptMenu()
{
    // Items and menus go before commands_ is cleared, because each item's handler holds a plain
    // pointer to its command.
    for (const QPointer<QAction>& item : std::as_const(mainMenuItems_))
        delete item.data();
    for (const QPointer<QMenu>& menu : std::as_const(madeMenus_))
        delete menu.data();
    mainMenuItems_.clear();
    madeMenus_.clear();
    commands_.clear();
    // Taken out of the bar for the rebuild and put back only if it has items, so that no empty
    // Scripts menu shows.
    if (menuBar_)
        menuBar_->removeAction(scriptsMenu_->menuAction());
    scriptsMenu_->clear();

    for (const QString& location : scriptLocations()) {
        const QFileInfo folder(location);
        if (!folder.isDir() || folder.isSymLink())
            continue;
        // Links to folders are not followed: they could lead anywhere,
        // and round in circles.
        QDirIterator entries(location, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        QStringList subpaths;
        const QDir root(location);
        while (entries.hasNext()) {
            const QString subpath = root.relativeFilePath(entries.next());
            // Drops what is hidden at the top level, including whole folders: ".cache/a.sh" is
            // left out. "Tools/.a.sh" does not begin with a dot and is left for
            // commandInDirectory() to judge.
            if (!subpath.startsWith(QLatin1Char('.')))
                subpaths.append(subpath);
        }
        // The iterator promises no order; sorting keeps the menu the same from one rebuild to the
        // next.
        subpaths.sort();
        for (const QString& subpath : std::as_const(subpaths)) {
            if (std::unique_ptr<CSMCommand> command = CSMCommand::commandInDirectory(location, subpath))
                addCommand(std::move(command));
        }
    }

    if (!scriptsMenu_->isEmpty()) {
        scriptsMenu_->addSeparator();
        QAction* open =
            scriptsMenu_->addAction(LocalizedStrings::localizedString(QStringLiteral("Open Scripts Folder")));
        connect(open, &QAction::triggered, this, &CSMScriptMenu::showScriptsFolder);
        // Without the watch (before it starts, or where it cannot) the
        // user rebuilds by hand.
        if (!subscription_) {
            QAction* update =
                scriptsMenu_->addAction(LocalizedStrings::localizedString(QStringLiteral("Update Scripts Menu")));
            // Queued because the rebuild clears the Scripts menu and so deletes this very action,
            // which must not happen while it is still emitting triggered.
            connect(update, &QAction::triggered, this, &CSMScriptMenu::updateScriptMenu, Qt::QueuedConnection);
        }
        if (menuBar_)
            menuBar_->insertAction(helpMenuAction(), scriptsMenu_->menuAction());
    }
    emit scriptMenuUpdated();
}

// Marks the item and puts it where its position belongs among the items already there. An index
// past the last action yields null, and insertAction() then appends.
void CSMScriptMenu::insertItem(QAction* item, QWidget* menu, double position)
{
    item->setProperty(ScriptItemProperty, true);
    item->setProperty(TagProperty, CSMMenuPositions::tagForPosition(position));
    const QList<QAction*> actions = menu->actions();
    const qsizetype index = CSMMenuPositions::insertionIndex(describe(menu), position);
    menu->insertAction(actions.value(index, nullptr), item);
}

// Looks through the menu bar, the window and the window's child widgets. The Scripts menu is
// searched separately because during a rebuild it is not in the bar.
QList<QKeySequence> CSMScriptMenu::shortcutsInUse() const
{
    QList<QKeySequence> shortcuts;
    if (!menuBar_)
        return shortcuts;
    collectShortcuts(menuBar_->actions(), &shortcuts);
    collectShortcuts(scriptsMenu_->actions(), &shortcuts);
    if (QWidget* window = menuBar_->window()) {
        collectShortcuts(window->actions(), &shortcuts);
        for (const QWidget* child : window->findChildren<QWidget*>())
            collectShortcuts(child->actions(), &shortcuts);
    }
    return shortcuts;
}

// Finds or makes the chain of submenus for a script, then adds its item at the end of that chain.
// Errors in the control lines are reported, but the script still gets its item.
void CSMScriptMenu::addCommand(std::unique_ptr<CSMCommand> command)
{
    const CSMControlLines lines = command->controlLines();
    for (const CSMControlLines::ParseError& error : lines.errors)
        presentError(CSMControlLines::errorDescription(command->filePath(), error), QString());

    QWidget* target = scriptsMenu_;
    QList<CSMControlLines::MenuEntry> path;
    if (lines.hasPath) {
        path = lines.path;
        if (menuBar_)
            target = menuBar_;
    } else {
        // Without a path of its own the script follows its folders inside the Scripts menu.
        // "Export/Notes/list.sh" gives the submenus Export and Notes; the last part is the file
        // name and is left out.
        const QStringList folders = command->subpath().split(QLatin1Char('/'));
        for (qsizetype index = 0; index + 1 < folders.size(); ++index)
            path.append({folders.at(index), CSMControlLines::NoPosition});
    }
    for (const CSMControlLines::MenuEntry& component : std::as_const(path)) {
        const QList<QAction*> actions = target->actions();
        // An existing submenu is reused, whether an earlier script made it or the application did,
        // so scripts can share one or join a built-in menu.
        const qsizetype match = CSMMenuPositions::matchingSubmenu(describe(target), component);
        if (match >= 0) {
            target = actions.at(match)->menu();
            continue;
        }
        // An entry without a title that matches nothing cannot name a new menu; it is skipped and
        // the search goes on in the current one.
        if (component.title.isEmpty())
            continue;
        auto* submenu = new QMenu(component.title, target);
        submenu->setObjectName(QStringLiteral("scriptSubmenu"));
        // Remembered so that the next rebuild can delete it, wherever in the bar it was put.
        madeMenus_.append(submenu);
        insertItem(submenu->menuAction(), target, component.position);
        target = submenu;
    }

    auto* item = new QAction(lines.hasTitle ? lines.title.title : command->defaultMenuItemName(), target);
    const QKeySequence shortcut = keySequence(lines);
    // The item is not in a menu yet, so the search below cannot meet the script's own shortcut.
    if (!shortcut.isEmpty()) {
        // Qt turns off every action of a shortcut that two share: the
        // script's is dropped rather than the command already there.
        if (shortcutsInUse().contains(shortcut))
            qCInfo(lcDocument).noquote() << "Script" << command->filePath()
                                         << "keeps no shortcut:" << shortcut.toString() << "is in use";
        else
            item->setShortcut(shortcut);
    }
    // Moving the unique_ptr into commands_ leaves the command itself where it is, so this pointer
    // holds until commands_ is cleared.
    const CSMCommand* raw = command.get();
    connect(item, &QAction::triggered, this, [this, raw] { runCommand(raw); });
    insertItem(item, target, lines.hasTitle ? lines.title.position : CSMControlLines::NoPosition);
    mainMenuItems_.append(item);
    commands_.push_back(std::move(command));
}

// Runs the script with the library's URL, or an empty URL when no provider is set, and shows the
// error if it fails.
void CSMScriptMenu::runCommand(const CSMCommand* command)
{
    Error error;
    if (!command->executeScript(libraryUrl_ ? libraryUrl_() : QUrl(), &error))
        presentError(error.localizedDescription(), error.localizedFailureReason());
}

// The log gets the error in any case; the alert needs an interface.
void CSMScriptMenu::presentError(const QString& description, const QString& reason)
{
    qCWarning(lcDocument).noquote() << description << reason;
    if (userInterface_)
        userInterface_->alert(UserInterface::AlertStyle::Warning, description, reason,
                              {LocalizedStrings::localizedString(QStringLiteral("OK"))});
}

// mkpath() also succeeds when the folder already exists. On failure the parents are examined from
// the innermost outwards, up to the home folder, to name the one at fault.
bool CSMScriptMenu::createUserApplicationScriptsPathIfNecessary()
{
    const QString path = userApplicationScriptsPath();
    if (QDir().mkpath(path))
        return true;
    // Say which folder on the way is in the way.
    const QString home = QDir::homePath();
    for (QString folder = QFileInfo(path).absolutePath(); folder.startsWith(home);
         folder = QFileInfo(folder).absolutePath()) {
        const QFileInfo info(folder);
        // A folder that does not exist yet is not the obstacle; the cause lies further up.
        if (!info.exists())
            continue;
        // The path as shown in the message, relative to home: with "/home/me", the folder
        // "/home/me/.local/share" reads ".local/share". Home itself is shown in full.
        const QString relative = folder.size() > home.size() ? folder.mid(home.size() + 1) : folder;
        if (!info.isDir()) {
            presentError(LocalizedStrings::localizedString(QStringLiteral("AppleScript Folder Cannot be Created")),
                         LocalizedStrings::stringWithFormat(
                             LocalizedStrings::localizedString(QStringLiteral(
                                 "One of the folders in the Library folder of your home directory has incorrectly "
                                 "been created as a file instead of a folder. Please delete the file that is "
                                 "highlighted in the Finder (which will be at %@).")),
                             {relative}));
            return false;
        }
        if (!info.isWritable()) {
            presentError(LocalizedStrings::localizedString(QStringLiteral("AppleScript Folder Cannot be Created")),
                         LocalizedStrings::stringWithFormat(
                             LocalizedStrings::localizedString(QStringLiteral(
                                 "One of the folders in the Library folder of your home directory has incorrectly "
                                 "been set to not be writable by you. Please inspect the folder that is highlighted "
                                 "in the Finder (which will be at %@), and change its permissions so you can write "
                                 "to it.")),
                             {relative}));
            return false;
        }
        // The walk ends at home. If home is "/", its parent is "/" again and the loop condition
        // alone would not end it.
        if (folder == home)
            break;
    }
    // Reached when no folder on the way explains the failure, or when the path lies outside home;
    // the message then names the whole path.
    presentError(LocalizedStrings::localizedString(QStringLiteral("AppleScript Folder Cannot be Created")), path);
    return false;
}

void CSMScriptMenu::showScriptsFolder()
{
    if (!createUserApplicationScriptsPathIfNecessary())
        return;
    if (openFolder_)
        openFolder_(userApplicationScriptsPath());
}

// Judged by the folder alone; its contents are not compared with the samples.
bool CSMScriptMenu::sampleAppleScriptsAreInstalled() const
{
    return QFileInfo(userApplicationScriptsPath() + QLatin1Char('/') + SamplesFolderName).isDir();
}

// Installing again renews the files of the same names and leaves others in the folder. Removing
// deletes the folder with everything in it, and does nothing if it is not there.
void CSMScriptMenu::setSampleAppleScriptsAreInstalled(bool installed)
{
    const QString samples = userApplicationScriptsPath() + QLatin1Char('/') + SamplesFolderName;
    if (installed) {
        if (!createUserApplicationScriptsPathIfNecessary())
            return;
        QString failure;
        if (!copyFolder(SamplesResource, samples, &failure))
            presentError(
                LocalizedStrings::localizedString(QStringLiteral("The sample scripts could not be installed.")),
                failure);
    } else if (QFileInfo::exists(samples) && !QDir(samples).removeRecursively()) {
        presentError(LocalizedStrings::localizedString(QStringLiteral("The sample scripts could not be removed.")),
                     samples);
    }
    // Without a watch the menu follows at once.
    if (!subscription_)
        updateScriptMenu();
}
