#pragma once

#include "ManagedObjectModel.h"

#include <QList>
#include <QString>

#include <memory>

// The library's object model, put together from one pair of functions per
// entity class: `define` adds the class's entities while the model is being
// built, `behave` registers the class (factory, derived keys, setters) once
// the model is finished. Adding an entity class means adding its pair to
// the table in LibraryModel.cpp.
namespace LibraryModel {

using Definition = void (*)(ManagedObjectModel& model);
using Behaviour = void (*)(ManagedObjectModel& model);

struct EntityClass {
    Definition define = nullptr;
    Behaviour behave = nullptr;
};

// The identifier of the newest model version, the last entry of the table
// in LibraryModelVersions.cpp.
QString currentVersionIdentifier();
inline const QString CurrentVersionIdentifier = currentVersionIdentifier();

// The entity classes of the library, apart from the base class, which
// build() always adds first.
QList<EntityClass> entityClasses();
// The model of the nearby shared libraries' in-memory store: the library's
// with the entity of a nearby friend. That entity is never in a library
// file, so it is no version of the library's model.
QList<EntityClass> entityClassesOfNearbyLibraries();
// Those of "Library 2", the last version whose items worked out their
// sort keys on every read (LibraryModelVersions.cpp).
QList<EntityClass> entityClassesOfLibrary2();
// Those of "Library 3", the last version without the music player's mirror.
QList<EntityClass> entityClassesOfLibrary3();
// Those of "Library 4", the last version whose loans have no lent date.
QList<EntityClass> entityClassesOfLibrary4();

// A finished model with the base entity and `classes`. The library uses it
// with entityClasses(); migrations and tests build other versions.
std::shared_ptr<ManagedObjectModel> build(const QString& versionIdentifier, const QList<EntityClass>& classes);
// The same model without the classes' behaviour: its objects are plain
// objects that store what they are given and run no code of ours. It
// reads and writes the same files as build() (the same version hash).
std::shared_ptr<ManagedObjectModel> buildStructure(const QString& versionIdentifier, const QList<EntityClass>& classes);

}  // namespace LibraryModel
