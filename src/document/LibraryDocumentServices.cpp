/*
 * Passes the library model's requests on to the document or to one of two helpers: the loan helper
 * for calendar matters, the Amazon helper for lookups, scanning, speech and settings. Helpers are
 * found by type on each call and never kept; a missing one turns the call into a null or empty
 * answer, or into nothing. The document is held by reference, so it must outlive this object.
 */
#include "LibraryDocumentServices.h"

#include "LibraryDocument.h"
#include "LibraryDocumentAmazonHelper.h"
#include "LibraryDocumentLoanHelper.h"

LibraryDocumentServices::LibraryDocumentServices(LibraryDocument& document) : document_(document) { }

UndoManager* LibraryDocumentServices::undoManager() const
{
    return document_.undoManager();
}

QULibraryManagedObjectContext* LibraryDocumentServices::libraryManagedObjectContext() const
{
    return document_.libraryManagedObjectContext();
}

UserInterface* LibraryDocumentServices::userInterface() const
{
    return document_.userInterface();
}

ManagedObject* LibraryDocumentServices::library() const
{
    return document_.library();
}

bool LibraryDocumentServices::libraryDidFailToSave(const Error& error)
{
    return document_.libraryDidFailToSave(error);
}

CalendarStore* LibraryDocumentServices::loanCalendarStore()
{
    // A helper that is present but not using the calendar store gives null too, so callers cannot
    // tell the two cases apart.
    auto* helper = document_.helper<LibraryDocumentLoanHelper>();
    return helper && helper->isUsingCalendarStore() ? helper->calendarStore() : nullptr;
}

std::optional<Calendar> LibraryDocumentServices::loanCalendar()
{
    // Unlike loanCalendarStore(), this does not ask whether the store is in use: a calendar may
    // come back while the store is null.
    auto* helper = document_.helper<LibraryDocumentLoanHelper>();
    return helper ? helper->calendar() : std::nullopt;
}

void LibraryDocumentServices::presentLocalizedCalendarFailure(const QString& action, const QString& reason)
{
    if (auto* helper = document_.helper<LibraryDocumentLoanHelper>())
        helper->presentLocalizedCalendarFailure(action, reason);
}

QUMediaDataFetcherHost* LibraryDocumentServices::mediaDataFetcherHost()
{
    return document_.helper<LibraryDocumentAmazonHelper>();
}

void LibraryDocumentServices::waitUntilCatalogueIsReady(const Progress* progress)
{
    // Calling an empty std::function throws, so an unset wait is skipped.
    if (catalogueReadyWait_)
        catalogueReadyWait_(progress);
}

void LibraryDocumentServices::scanMediumOntoSelectedShelves(QUMedia* medium, const QList<ManagedObject*>& shelves)
{
    if (auto* helper = document_.helper<LibraryDocumentAmazonHelper>())
        helper->scanMediumOntoSelectedShelves(medium, shelves);
}

void LibraryDocumentServices::selectMediumAndReadTitle(QUMedia* medium, bool readTitle)
{
    // Keeps a null medium out of the list given to the document.
    if (medium)
        document_.selectMedia({medium}, readTitle);
}

void LibraryDocumentServices::speakString(const QString& text, const QString& voiceName, double delaySeconds)
{
    if (auto* helper = document_.helper<LibraryDocumentAmazonHelper>())
        helper->speakString(text, voiceName, delaySeconds);
}

void LibraryDocumentServices::startManualItemCreation(const QString& keywords)
{
    if (auto* helper = document_.helper<LibraryDocumentAmazonHelper>())
        helper->startManualItemCreation(keywords);
}

void LibraryDocumentServices::openDateAndTimeSettings()
{
    if (auto* helper = document_.helper<LibraryDocumentAmazonHelper>())
        helper->openDateAndTimeSettings();
}
