#pragma once

#include "Error.h"
#include "LibraryModel.h"
#include "MappingModel.h"

#include <QList>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class ManagedObjectModel;

// Every version of the library's object model that has ever written a
// library, oldest first, in one table (LibraryModelVersions.cpp). The last
// entry is the current model. A library written by any entry opens: the
// opening path finds its version in the file's metadata and runs the
// mapping step of each version from there to the newest, in order.
//
// A version is known by its version hash, not by its identifier: a model
// changed without a new entry writes files no entry knows, and the
// checked-in library of each version stops opening in the tests.
namespace LibraryModelVersions {

// The mapping that takes a store of one version (`source`) to the next
// (`destination`). Relationship mappings may call the functions of
// LibraryCustomMigrationManager. May throw std::invalid_argument for a
// mapping that cannot be made; the upgrade then fails with that reason.
using MappingStep =
    std::function<MappingModel(const ManagedObjectModel& source, const ManagedObjectModel& destination)>;

struct Version {
    QString identifier;
    // The version's entity classes: LibraryModel::build(identifier,
    // entityClasses()) is its model.
    std::function<QList<LibraryModel::EntityClass>()> entityClasses;
    // Upgrades a store of this version to the next one; empty on the last.
    MappingStep mappingToNext;

    // The model with its classes' behaviour, as the program uses it.
    std::shared_ptr<ManagedObjectModel> build() const;
    // Its structure alone: what an upgrade reads and writes, so that no
    // code of the entity classes runs on a library being converted.
    std::shared_ptr<ManagedObjectModel> buildStructure() const;
};

// The program's versions, oldest first.
const QList<Version>& versions();
const Version& current();

// Where the version that wrote a store with `metadata` stands in
// `versions`; nullopt when none of them wrote it.
std::optional<qsizetype> indexOfStoredVersion(const QVariantMap& metadata, const QList<Version>& versions);

// Whether a store of versions[from] can be upgraded to the last version:
// an older entry, and a mapping step for each version from it on.
bool canUpgrade(const QList<Version>& versions, qsizetype from);

// The mapping a step starts from: every concrete entity of `source` that
// `destination` has too is copied with the attributes both have (same
// name and type) and the relationships both have, connected through
// LibraryCustomMigrationManager. Attributes new in `destination` take
// their default values. What it cannot infer is the step's to add:
// entities that are renamed or dropped (their objects are not carried
// over), attributes that are renamed or change type, values computed from
// old ones.
MappingModel inferredMapping(const ManagedObjectModel& source, const ManagedObjectModel& destination);

// Writes at `destinationPath` (which must not exist) the store at
// `sourcePath`, written by versions[from], upgraded to the last version:
// each step from versions[from] on runs in order, through intermediate
// files beside `destinationPath` that are removed afterwards. The source
// is only read. On failure nothing is left at `destinationPath`.
bool migrateStore(const QString& sourcePath, const QList<Version>& versions, qsizetype from,
                  const QString& destinationPath, Error* error = nullptr);

}  // namespace LibraryModelVersions
