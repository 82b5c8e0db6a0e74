/*
 * Drag takes a share of the velocity a shard already has, so it slows motion without ever starting
 * any.
 */
#include "QUParticleAirResistance.h"

#include "QUParticleCell.h"

void QUParticleAirResistance::applyForcesToCell(QUParticleCell& cell, double startTime, double duration) const
{
    if (timeOffset > startTime || !cell.isActive)
        return;
    // A fraction of 0.15 over a 0.1 s step keeps 98.5% of the velocity.
    cell.velocity -= cell.velocity * fraction * duration;
}

bool QUParticleAirResistance::setOwnValue(const QVariant& value, const QString& key)
{
    if (key != kQUParticleMotionFraction)
        return QUParticleMotionController::setOwnValue(value, key);
    fraction = value.toDouble();
    return true;
}
