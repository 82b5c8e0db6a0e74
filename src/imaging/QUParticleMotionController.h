#pragma once

#include <QString>
#include <QVariantMap>

#include <memory>

class QUParticleCell;

inline const QString kQUParticleMotionFraction = QStringLiteral("fraction");
inline const QString kQUParticleExplosionMagnitude = QStringLiteral("magnitude");
inline const QString kQUParticleSizeReductionPercentage = QStringLiteral("sizeReductionPercentage");
inline const QString kQUParticleLocation = QStringLiteral("location");
inline const QString kQUParticleExplosionDuration = QStringLiteral("explosionDuration");
inline const QString kQUParticleMotionGravityMagnitude = QStringLiteral("magnitude");
inline const QString kQUParticleAngle = QStringLiteral("angle");

// A force acting on the shards of a particle layer, stepped over time
// before the shards fly. It acts only on steps that start at or after its
// time offset.
class QUParticleMotionController {
public:
    virtual ~QUParticleMotionController() = default;

    // A controller of class T with its defaults, then the given values set
    // by key ("magnitude", "fraction", …). A key the class does not have is
    // logged and left alone.
    template <typename T>
    static std::shared_ptr<T> motionControllerWithKeysAndValues(const QVariantMap& keysAndValues)
    {
        auto controller = std::make_shared<T>();
        for (auto it = keysAndValues.cbegin(); it != keysAndValues.cend(); ++it)
            controller->setValueForKey(it.value(), it.key());
        return controller;
    }

    // Changes the cell's velocity (and for an explosion its activity and
    // size) for one step starting at `startTime` and lasting `duration`
    // seconds.
    virtual void applyForcesToCell(QUParticleCell& cell, double startTime, double duration) const;

    double timeOffset = 0.0;

    // False for a key this class does not have.
    bool setValueForKey(const QVariant& value, const QString& key);

protected:
    virtual bool setOwnValue(const QVariant& value, const QString& key);
};
