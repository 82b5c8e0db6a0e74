/*
 * Creates shards under shared ownership, which the particle layer's cell list requires.
 */
#include "QUParticleCell.h"

std::shared_ptr<QUParticleCell> QUParticleCell::cell()
{
    return std::make_shared<QUParticleCell>();
}
