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

inline const QString CurrentVersionIdentifier = QStringLiteral("Library 2");

// The entity classes of the library, apart from the base class, which
// build() always adds first.
QList<EntityClass> entityClasses();

// A finished model with the base entity and `classes`. The library uses it
// with entityClasses(); migrations and tests build other versions.
std::shared_ptr<ManagedObjectModel> build(const QString& versionIdentifier, const QList<EntityClass>& classes);

}  // namespace LibraryModel
