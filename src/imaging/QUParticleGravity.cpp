/*
 * Adds the same velocity change on each step of equal length to shards that are already active, so
 * the pull builds up over time.
 */
#include "QUParticleGravity.h"

#include "QUParticleCell.h"

void QUParticleGravity::applyForcesToCell(QUParticleCell& cell, double startTime, double duration) const
{
    if (timeOffset > startTime || !cell.isActive)
        return;
    // With the defaults a 0.1 s step adds 1000 points per second downwards and practically nothing
    // sideways.
    cell.velocity.rx() += 100.0 * magnitude * std::cos(angle) * duration;
    // Layers count y downwards; the angle counts it upwards.
    cell.velocity.ry() -= 100.0 * magnitude * std::sin(angle) * duration;
}

bool QUParticleGravity::setOwnValue(const QVariant& value, const QString& key)
{
    if (key == kQUParticleMotionGravityMagnitude)
        magnitude = value.toDouble();
    else if (key == kQUParticleAngle)
        angle = value.toDouble();
    else
        return QUParticleMotionController::setOwnValue(value, key);
    return true;
}
