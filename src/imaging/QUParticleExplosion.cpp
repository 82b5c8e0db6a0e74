/*
 * Pushes shards away from a blast centre as a growing front reaches them. The particle layer calls
 * it before moving the shard, so a push shows in that same step. Activating a shard here also lets
 * controllers later in the list act on it within the step.
 */
#include "QUParticleExplosion.h"

#include "QUParticleCell.h"
#include "QUParticleLayer.h"

#include <cmath>

void QUParticleExplosion::applyForcesToCell(QUParticleCell& cell, double startTime, double duration) const
{
    if (timeOffset > startTime || startTime > timeOffset + explosionDuration || explosionDuration <= 0.0)
        return;
    const QSizeF area = cell.particleLayer ? cell.particleLayer->bounds().size() : QSizeF();
    const QPointF d = cell.precalculatedPosition - QPointF(location.x() * area.width(), location.y() * area.height());
    const double elapsed = startTime - timeOffset;
    // At 0.1 s into a 0.25 s blast of magnitude 500 the front is at 200 points and the strength
    // 300.
    const double radius = magnitude * elapsed / explosionDuration;
    if (!(radius > std::hypot(d.x(), d.y())))
        return;
    cell.isActive = true;
    // The angle is folded into the first quadrant; the signs of d restore the direction below.
    const double theta = d.x() != 0.0 ? std::abs(std::atan(d.y() / d.x())) : M_PI / 2.0;
    const double strength = magnitude * (explosionDuration - elapsed) / explosionDuration;
    cell.velocity.rx() += strength * std::cos(theta) * duration * 100.0 * (d.x() > 0 ? 1.0 : -1.0);
    cell.velocity.ry() += strength * std::sin(theta) * duration * 100.0 * (d.y() > 0 ? 1.0 : -1.0);
    // Shrinking compounds: three pushes at 0.2 leave 0.512 of the size.
    cell.precalculatedFractionalSize *= 1.0 - sizeReductionPercentage;
}

bool QUParticleExplosion::setOwnValue(const QVariant& value, const QString& key)
{
    if (key == kQUParticleExplosionMagnitude)
        magnitude = value.toDouble();
    else if (key == kQUParticleSizeReductionPercentage)
        sizeReductionPercentage = value.toDouble();
    else if (key == kQUParticleLocation)
        location = value.toPointF();
    else if (key == kQUParticleExplosionDuration)
        explosionDuration = value.toDouble();
    else
        return QUParticleMotionController::setOwnValue(value, key);
    return true;
}
