#pragma once

#include "LibraryModel.h"
#include "LibraryServices.h"
#include "ManagedObject.h"
#include "QUAbstractManagedObject.h"
#include "QULibraryManagedObjectContext.h"
#include "QUMedia.h"
#include "QUPersistentStoreCoordinator.h"
#include "RecordingUserInterface.h"
#include "TestSupport.h"
#include "UndoManager.h"
#include "UserInterface.h"

#include <gtest/gtest.h>

#include <QList>
#include <QStringList>

#include <memory>
#include <utility>

// Entities of our own for the model's tests: items on shelves with tags,
// and a chain of dependent objects (an item's cover, the cover's
// thumbnail) whose required relationships make them go with their owner.
namespace modeltest {

class TestItem : public QUAbstractManagedObject {
public:
    static QString classEntityName() { return QStringLiteral("TestItem"); }
    bool isDeletableByUser() const override { return true; }
    QVariantMap attributeDictionary() const override;
};

class TestShelf : public QUAbstractManagedObject {
public:
    static QString classEntityName() { return QStringLiteral("TestShelf"); }
    bool isDeletableByUser() const override { return true; }
    QVariantMap attributeDictionary() const override;
};

class TestCover : public QUAbstractManagedObject {
public:
    static QString classEntityName() { return QStringLiteral("TestCover"); }
    bool isAutomaticallyDeleted() const override { return true; }
    QVariantMap attributeDictionary() const override;
};

LibraryModel::EntityClass testEntityClass();
std::shared_ptr<ManagedObjectModel> makeModel(const QString& version = QStringLiteral("Test Library 1"));
// The same entities without their classes: plain objects that write
// whatever they are given, as a damaged or foreign file would hold it.
std::shared_ptr<ManagedObjectModel> makeBareModel(const QString& version = QStringLiteral("Test Library 1"));

// Answers every alert with `answer` (the second button unless told
// otherwise) and remembers what it was shown.
struct RecordingUserInterface : testsupport::RecordingUserInterface {
    RecordingUserInterface() : testsupport::RecordingUserInterface(1) { }
};

// The library context with its lookups by UUID counted.
class CountingContext : public QULibraryManagedObjectContext {
public:
    using QULibraryManagedObjectContext::QULibraryManagedObjectContext;
    int uuidFetches = 0;

protected:
    QList<ManagedObject*> fetchObjectsWithUUIDString(const QString& uuidString, const EntityDescription* entity,
                                                     Error* error) override
    {
        ++uuidFetches;
        return QULibraryManagedObjectContext::fetchObjectsWithUUIDString(uuidString, entity, error);
    }
};

class FakeDocument : public LibraryServices {
public:
    UndoManager* undoManager() const override { return undo.get(); }
    QULibraryManagedObjectContext* libraryManagedObjectContext() const override { return context; }
    UserInterface* userInterface() const override { return ui.get(); }
    ArrayController* shelfMediaArrayController() const override { return shelfMedia; }
    QUMediaDataFetcherHost* mediaDataFetcherHost() override { return lookupHost; }

    // What the answers of lookups end in, recorded.
    void scanMediumOntoSelectedShelves(QUMedia* medium, const QList<ManagedObject*>& shelves) override
    {
        scanned.append({medium, shelves});
    }
    void selectMediumAndReadTitle(QUMedia* medium, bool readTitle) override
    {
        selected.append({medium, readTitle});
        selectedWhileUnsaved.append(medium && medium->hasChanges());
    }
    void speakString(const QString& text, const QString&, double) override { spoken.append(text); }
    void startManualItemCreation(const QString& keywords) override { manualCreations.append(keywords); }
    void openDateAndTimeSettings() override { ++dateSettingsOpened; }

    QUMediaDataFetcherHost* lookupHost = nullptr;
    QList<std::pair<QUMedia*, QList<ManagedObject*>>> scanned;
    QList<std::pair<QUMedia*, bool>> selected;
    // Whether each item shown was saved by the time it was shown.
    QList<bool> selectedWhileUnsaved;
    QStringList spoken;
    QStringList manualCreations;
    int dateSettingsOpened = 0;

    std::unique_ptr<UndoManager> undo = std::make_unique<UndoManager>();
    ArrayController* shelfMedia = nullptr;
    std::unique_ptr<RecordingUserInterface> ui = std::make_unique<RecordingUserInterface>();
    QULibraryManagedObjectContext* context = nullptr;
};

// A library file in a private home with a document and its context;
// reopen() closes everything and opens the file again.
class LibraryFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        path = home.filePath(QStringLiteral("Library.quindleLibrary2"));
        reopen();
    }
    void TearDown() override { close(); }

    void close()
    {
        document.context = nullptr;
        context.reset();
        coordinator.reset();
    }

    void reopen()
    {
        close();
        coordinator = std::make_unique<QUPersistentStoreCoordinator>(model);
        Error error;
        ASSERT_TRUE(coordinator->addPersistentStore(PersistentStore::Type::Sqlite, path, {}, &error))
            << error.toString().toStdString();
        context = std::make_unique<CountingContext>(&document, coordinator.get());
        context->setExitAction([this](int status) { exitStatuses.append(status); });
        document.context = context.get();
        document.undo->removeAllActions();
    }

    template <class T>
    T* insert()
    {
        return dynamic_cast<T*>(context->insertNewObject(T::classEntityName()));
    }
    TestItem* item(const QString& title, ManagedObject* shelf = nullptr)
    {
        TestItem* object = insert<TestItem>();
        object->setValueForKey(title, QStringLiteral("title"));
        if (shelf)
            object->setToOne(shelf, QStringLiteral("shelf"));
        return object;
    }
    TestShelf* shelf(const QString& name)
    {
        TestShelf* object = insert<TestShelf>();
        object->setValueForKey(name, QStringLiteral("name"));
        return object;
    }
    void save() { ASSERT_TRUE(context->processPendingChangesAndSave()); }
    // Lets the event loop finish the current event (pending changes,
    // delayed saves, undo groups).
    static void endEvent();

    const EntityDescription* entity(const QString& name) const { return model->entityNamed(name); }
    QList<ManagedObject*> fetchAll(const QString& entityName);

    testsupport::IsolatedHome home;
    QString path;
    std::shared_ptr<ManagedObjectModel> model = makeModel();
    std::unique_ptr<QUPersistentStoreCoordinator> coordinator;
    std::unique_ptr<CountingContext> context;
    FakeDocument document;
    QList<int> exitStatuses;
};

}  // namespace modeltest
