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

private:
    QList<EntityMapping> mappings_;
};
