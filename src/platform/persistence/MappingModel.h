#pragma once

#include "EntityMapping.h"

#include <QList>
#include <QString>

// The entity mappings that upgrade a store from one model version to the
// next, run in the order given.
class MappingModel {
public:
    MappingModel() = default;

    EntityMapping& addEntityMapping(const EntityMapping& mapping);
    const QList<EntityMapping>& entityMappings() const { return mappings_; }
    const EntityMapping* entityMappingNamed(const QString& name) const;
    // For a step that adjusts a mapping it started from.
    EntityMapping* entityMappingNamed(const QString& name);

private:
    QList<EntityMapping> mappings_;
};
