#pragma once

#include "QUParticleMotionController.h"

// Slows active shards by a fraction of their velocity per second.
class QUParticleAirResistance : public QUParticleMotionController {
public:
    void applyForcesToCell(QUParticleCell& cell, double startTime, double duration) const override;

    double fraction = 0.15;

protected:
    bool setOwnValue(const QVariant& value, const QString& key) override;
};
