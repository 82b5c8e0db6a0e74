/*
 * Saves a context in three ways that differ in who hears of a failure.
 * saveProcessingPendingChanges() does the save and the log entry; processPendingChangesAndSave()
 * adds the alert on top of it before returning, so its caller waits for the user's answer. The
 * variant for closing saves by itself, first takes in text still being edited, and shows no alert.
 */
#include "QULibraryExtras.h"

#include "BugReportAddress.h"
#include "Error.h"
#include "LocalizedStrings.h"
#include "ManagedObjectContext.h"
#include "ModelLogging.h"
#include "QUCoreDataSaveErrorSimplification.h"
#include "UserInterface.h"

#include <QDebug>

namespace QULibraryExtras {

namespace {

// The values are positions in the button list of presentFailedSave(); reorder both together.
enum FailedSaveChoice { CreateCrashReport = 0, ContinueAnyway = 1, Quit = 2 };

}  // namespace

bool processPendingChangesAndSave(ManagedObjectContext& context, UserInterface* userInterface,
                                  const std::function<void(int)>& exit)
{
    Error error;
    if (saveProcessingPendingChanges(context, &error))
        return true;
    if (userInterface)
        presentFailedSave(error, userInterface, exit);
    return false;
}

bool saveProcessingPendingChanges(ManagedObjectContext& context, Error* failure)
{
    context.processPendingChanges();
    Error error;
    if (context.save(&error)) {
        // A save can succeed and still fill in the error; that counts as saved and is only logged.
        if (error)
            qCWarning(lcModel).noquote() << "The library was saved, with a warning:" << error.plainDescription();
        return true;
    }
    const QString description =
        QUCoreDataSaveErrorSimplification::libraryCoreDataValidationSimplifiedDescription(error);
    qCWarning(lcModel).noquote() << QStringLiteral("The library could not be saved:\n%1").arg(description);
    // The caller gets the error itself; the simplified description is for the log.
    if (failure)
        *failure = error;
    return false;
}

void presentFailedSave(const Error& error, UserInterface* userInterface, const std::function<void(int)>& exit)
{
    if (!userInterface)
        return;
    const QString description =
        QUCoreDataSaveErrorSimplification::libraryCoreDataValidationSimplifiedDescription(error);
    const QString title = LocalizedStrings::localizedString(QStringLiteral("Quindle Library is Confused"));
    // The address goes in before the lookup, so it is part of the key that is looked up. The %@ is
    // not a place marker for arg() and stays until stringWithFormat() puts the description there.
    const QString format = LocalizedStrings::localizedString(
        QStringLiteral("I apologize, but I have become confused, and am in kind of a bad state. I can't save your very "
                       "latest changes, and I recommend you restart me to get me back into a normal state.\n\nHere is "
                       "my debugging information. Please report this part to <%1>:\n\n %@")
            .arg(BugReportMailAddress));
    const QString message = LocalizedStrings::stringWithFormat(format, {description});
    const QStringList buttons = {LocalizedStrings::localizedString(QStringLiteral("Create Crash Report")),
                                 LocalizedStrings::localizedString(QStringLiteral("Continue Anyway")),
                                 LocalizedStrings::localizedString(QStringLiteral("Quit"))};
    switch (userInterface->alert(UserInterface::AlertStyle::Critical, title, message, buttons)) {
    case Quit:
        if (exit)
            exit(0);
        return;
    case CreateCrashReport:
        // Thrown from here the exception would unwind through the event
        // loop, which neither reports nor survives it.
        userInterface->createCrashReport(QStringLiteral("ERROR in processPendingChangesAndSave"), description);
        return;
    // "Continue Anyway", and whatever else the alert may return.
    default:
        return;
    }
}

bool processPendingChangesAndSaveForClosing(ManagedObjectContext& context, Error* failure)
{
    // Input still in an editor has to reach the objects before the save, or it would be left out.
    context.commitEditing();
    context.processPendingChanges();
    Error error;
    if (context.save(&error))
        return true;
    qCWarning(lcModel).noquote() << "Closing the library without saving its last changes:" << error.plainDescription();
    if (failure)
        *failure = error;
    return false;
}

}  // namespace QULibraryExtras
