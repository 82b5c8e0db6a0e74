#pragma once

#include "LibraryModel.h"
#include "LibraryServices.h"
#include "QULibraryManagedObjectContext.h"
#include "QUMedia.h"
#include "QUPersistentStoreCoordinator.h"
#include "RecordingUserInterface.h"
#include "TestSupport.h"
#include "UndoManager.h"
#include "UserInterface.h"

#include <QJsonObject>
#include <QString>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <memory>

// A library of real items in a private home, without the document around
// it, for the metadata files' tests.
namespace metadatatest {

using SilentUserInterface = testsupport::RecordingUserInterface;

class BareDocument : public LibraryServices {
public:
    UndoManager* undoManager() const override { return undo.get(); }
    QULibraryManagedObjectContext* libraryManagedObjectContext() const override { return context; }
    UserInterface* userInterface() const override { return ui.get(); }

    std::unique_ptr<UndoManager> undo = std::make_unique<UndoManager>();
    std::unique_ptr<SilentUserInterface> ui = std::make_unique<SilentUserInterface>();
    QULibraryManagedObjectContext* context = nullptr;
};

class MetadataLibrary : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    QUMedia* medium(const QVariantMap& values);
    // Saves through the library's one save path and lets the event end.
    void save();

    testsupport::IsolatedHome home;
    std::unique_ptr<QUPersistentStoreCoordinator> coordinator;
    std::unique_ptr<QULibraryManagedObjectContext> context;
    BareDocument document;
};

// The file as plistutil reads it, turned into JSON by Debian's python
// (data values become {"data": size}); a failure is reported on `problem`.
QJsonObject judgedDictionary(const QString& path, QString* problem);

// The identity of each file in a folder (inode and change time), to tell
// which files a step replaced.
QHash<QString, QString> fileIdentities(const QString& folder);

}  // namespace metadatatest
