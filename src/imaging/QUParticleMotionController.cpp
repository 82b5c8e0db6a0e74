/*
 * Routes keyed values to force settings: a subclass's setOwnValue() tries first and passes keys it
 * does not know up to this class, which knows only the time offset.
 */
#include "QUParticleMotionController.h"

#include "ImagingLogging.h"

void QUParticleMotionController::applyForcesToCell(QUParticleCell&, double, double) const { }

bool QUParticleMotionController::setValueForKey(const QVariant& value, const QString& key)
{
    if (setOwnValue(value, key))
        return true;
    qCWarning(lcImaging) << "a particle motion controller has no value for the key" << key;
    return false;
}

bool QUParticleMotionController::setOwnValue(const QVariant& value, const QString& key)
{
    if (key != QLatin1String("timeOffset"))
        return false;
    // QVariant gives 0 for a value it cannot convert.
    timeOffset = value.toDouble();
    return true;
}
