#pragma once

#include "Error.h"
#include "ManagedObjectContext.h"
#include "PersistentStoreCoordinator.h"
#include "RecordingUserInterface.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace backuptest {

using testsupport::RecordingUserInterface;

// A library database with a few items, on the library's own model.
class LibraryFile {
public:
    explicit LibraryFile(QString path);
    ~LibraryFile();

    bool open(Error* error = nullptr);
    void close();
    bool isOpen() const { return context_ != nullptr; }
    ManagedObjectContext* context() const { return context_.get(); }

    void addItems(const QStringList& titles);
    QStringList titles();
    const QString& path() const { return path_; }

private:
    QString path_;
    std::unique_ptr<PersistentStoreCoordinator> coordinator_;
    std::unique_ptr<ManagedObjectContext> context_;
};

// The titles of the items stored in a library file, read back through the store.
QStringList titlesInFile(const QString& path);

}  // namespace backuptest
