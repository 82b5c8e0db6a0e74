#pragma once

#include "LibraryServices.h"

#include <functional>

class LibraryDocument;

// What the library's model gets of its document: the one services object
// the document owns and sets on its library context. It answers from the
// document and its helpers as they are at the time of the call, so a
// helper added or dropped later is seen without telling the model.
class LibraryDocumentServices : public LibraryServices {
public:
    explicit LibraryDocumentServices(LibraryDocument& document);

    UndoManager* undoManager() const override;
    QULibraryManagedObjectContext* libraryManagedObjectContext() const override;
    UserInterface* userInterface() const override;
    ManagedObject* library() const override;
    bool libraryDidFailToSave(const Error& error) override;

    // The loans calendar of the document's loan helper, while it keeps
    // loans in the calendar store.
    CalendarStore* loanCalendarStore() override;
    std::optional<Calendar> loanCalendar() override;
    void presentLocalizedCalendarFailure(const QString& action, const QString& reason) override;

    QUMediaDataFetcherHost* mediaDataFetcherHost() override;
    void waitUntilCatalogueIsReady(const Progress* progress) override;
    void scanMediumOntoSelectedShelves(QUMedia* medium, const QList<ManagedObject*>& shelves) override;
    void selectMediumAndReadTitle(QUMedia* medium, bool readTitle) override;
    void speakString(const QString& text, const QString& voiceName, double delaySeconds) override;
    void startManualItemCreation(const QString& keywords) override;
    void openDateAndTimeSettings() override;

    // How a lookup waits for the catalogue to be reachable (the application
    // starts its embedded service in the background); by default it does
    // not wait. Called on lookup threads, so it must be thread-safe. Set it
    // before the first lookup.
    using CatalogueReadyWait = std::function<void(const Progress* progress)>;
    void setCatalogueReadyWait(CatalogueReadyWait wait) { catalogueReadyWait_ = std::move(wait); }

private:
    LibraryDocument& document_;
    CatalogueReadyWait catalogueReadyWait_;
};
