#pragma once

#include "QUParticleMotionController.h"

#include <cmath>

// A steady pull on active shards. The angle is counted anticlockwise from
// the right as seen on screen, so the default 3π/2 pulls straight down.
class QUParticleGravity : public QUParticleMotionController {
public:
    void applyForcesToCell(QUParticleCell& cell, double startTime, double duration) const override;

    double magnitude = 100.0;
    double angle = 3.0 * M_PI / 2.0;

protected:
    bool setOwnValue(const QVariant& value, const QString& key) override;
};
