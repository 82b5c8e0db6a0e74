/*
 * Reads the keyboard when asked and, with Shift held and the user's consent, runs the repair on
 * the given path before returning; both steps go through replaceable functions.
 */
#include "StartupFileRepair.h"

#include "QUFileRepairWindow.h"
#include "UserInterface.h"

#include <QGuiApplication>

StartupFileRepair::StartupFileRepair()
    : modifiers_([] { return QGuiApplication::queryKeyboardModifiers(); }),
      runner_([](const QString& path) { return QUFileRepairWindow::runRepairWindow(path); })
{
}

bool StartupFileRepair::offer(UserInterface* userInterface, const QString& librarySQLFilePath) const
{
    // With nobody to ask, or no way to read the keys, nothing is repaired.
    if (!userInterface || !modifiers_ || !(modifiers_() & Qt::ShiftModifier))
        return false;
    const int answer = userInterface->alert(
        UserInterface::AlertStyle::Informational, QStringLiteral("Quindle Library File Repair"),
        QStringLiteral("You were holding down the “shift” key when you started Quindle Library, which allows you to "
                       "repair your data file if it‘s gotten corrupted."),
        {QStringLiteral("Begin Repairs"), QStringLiteral("Skip Repairs")});
    if (answer != 0 || !runner_)
        return false;
    // The runner's outcome is not passed on: true means that the repair ran, not how it ended.
    runner_(librarySQLFilePath);
    return true;
}
