/*
 * Opens a SQLite library file on the real model, adds titled items and reads them back. The
 * coordinator holds the store and the context works on it; both exist only while the file is open.
 * addItems() and titles() need a successful open() first.
 */
#include "BackupRestoreTestSupport.h"

#include "FetchRequest.h"
#include "LibraryModel.h"
#include "ManagedObject.h"
#include "PersistentStore.h"
#include "TestSupport.h"

#include <algorithm>

namespace backuptest {

LibraryFile::LibraryFile(QString path) : path_(std::move(path)) { }

LibraryFile::~LibraryFile()
{
    close();
}

bool LibraryFile::open(Error* error)
{
    // Lets open() be called again on an open library, for instance after the file has been
    // replaced.
    close();
    static const auto model =
        LibraryModel::build(LibraryModel::CurrentVersionIdentifier, LibraryModel::entityClasses());
    coordinator_ = std::make_unique<PersistentStoreCoordinator>(model);
    if (!coordinator_->addPersistentStore(PersistentStore::Type::Sqlite, path_, {}, error)) {
        coordinator_.reset();
        return false;
    }
    context_ = std::make_unique<ManagedObjectContext>(coordinator_.get());
    return true;
}

void LibraryFile::close()
{
    // The context was given a bare pointer to the coordinator, so it has to go first.
    context_.reset();
    coordinator_.reset();
}

void LibraryFile::addItems(const QStringList& titles)
{
    for (const QString& title : titles) {
        ManagedObject* item = context_->insertNewObject(QStringLiteral("Medium"));
        item->setValueForKey(title, QStringLiteral("title"));
    }
    context_->processPendingChanges();
    Error error;
    if (!context_->save(&error))
        qFatal("saving the test library failed: %s", qPrintable(error.toString()));
}

QStringList LibraryFile::titles()
{
    QStringList result;
    for (ManagedObject* item : context_->executeFetchRequest(FetchRequest(QStringLiteral("Medium"))))
        result.append(item->valueForKey(QStringLiteral("title")).toString());
    // A fetch without sort order promises none, so sorting makes lists comparable.
    std::sort(result.begin(), result.end());
    return result;
}

QStringList titlesInFile(const QString& path)
{
    LibraryFile file(path);
    if (!file.open())
        return {QStringLiteral("<cannot open>")};
    return file.titles();
}

}  // namespace backuptest
