/*
 * Keeps entity mappings in order of adding and finds them by name; the first match wins.
 */
#include "MappingModel.h"

EntityMapping& MappingModel::addEntityMapping(const EntityMapping& mapping)
{
    mappings_.append(mapping);
    // The reference holds only until the next mapping is added.
    return mappings_.last();
}

const EntityMapping* MappingModel::entityMappingNamed(const QString& name) const
{
    return const_cast<MappingModel*>(this)->entityMappingNamed(name);
}

EntityMapping* MappingModel::entityMappingNamed(const QString& name)
{
    for (EntityMapping& mapping : mappings_) {
        if (mapping.name() == name)
            return &mapping;
    }
    return nullptr;
}
