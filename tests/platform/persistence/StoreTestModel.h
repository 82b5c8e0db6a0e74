#pragma once

#include "ManagedObjectModel.h"
#include "PersistentStoreCoordinator.h"

#include <QString>

#include <memory>

// A small library model for the store's tests: an abstract Thing with
// Book and Movie below it, shelves holding things, tags on things
// (many-to-many) and loans that go with their thing.
namespace storetest {

// `variant` changes the stored form (an extra attribute), giving a second
// model version.
std::shared_ptr<ManagedObjectModel> makeModel(const QString& version = QStringLiteral("1"), int variant = 0);

// A coordinator with the model and a store at `path` (in memory when empty).
std::unique_ptr<PersistentStoreCoordinator> openStore(const QString& path, Error* error = nullptr,
                                                      std::shared_ptr<ManagedObjectModel> model = nullptr,
                                                      const PersistentStore::Options& options = {});

// The sqlite3 shell's verdict on a file: "ok" when sound.
QString integrityCheck(const QString& path);

// Runs SQL through the sqlite3 shell and returns its output, trimmed.
QString sqliteShell(const QString& path, const QString& sql);

}  // namespace storetest
