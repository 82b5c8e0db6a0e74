#pragma once

#include "EmitterCell.h"
#include "Layer.h"
#include "SeededRandom.h"

#include <QList>

#include <cstdint>

// A layer that emits particles of its cells from a point, a line, a
// rectangle or a sphere (seen flat: a disc), in its own coordinates. It
// steps its particles in fixed steps of 1/60 s from the moment it is first
// advanced or drawn, with a generator of its own seeded by `seed`, so a
// given seed and clock make the same particles every run. The emitter's
// position, size, birth-rate and lifetime multipliers are animatable
// ("emitterPosition.y", "birthRate").
class EmitterLayer : public Layer {
public:
    enum class Shape { Point, Line, Rectangle, Sphere };
    enum class RenderMode { Unordered, OldestFirst, BackToFront, Additive };

    struct Particle {
        int cell = 0;
        double born = 0.0;
        double lifetime = 0.0;
        QPointF position;
        QPointF velocity;
        double scale = 1.0;
        double scaleSpeed = 0.0;
        double angle = 0.0;
        double spin = 0.0;
        double red = 1.0, green = 1.0, blue = 1.0, alpha = 1.0;
    };

    static std::shared_ptr<EmitterLayer> create(const QString& name = {});
    QString typeName() const override { return QStringLiteral("emitter"); }

    QPointF emitterPosition() const;
    void setEmitterPosition(const QPointF& position);
    QSizeF emitterSize() const;
    void setEmitterSize(const QSizeF& size);
    double birthRate() const;
    void setBirthRate(double multiplier);
    double lifetime() const;
    void setLifetime(double multiplier);
    Shape emitterShape() const { return shape_; }
    void setEmitterShape(Shape shape) { shape_ = shape; }
    RenderMode renderMode() const { return renderMode_; }
    void setRenderMode(RenderMode mode) { renderMode_ = mode; }
    std::uint64_t seed() const { return seed_; }
    // Also starts the particles over.
    void setSeed(std::uint64_t seed);
    const QList<EmitterCell>& cells() const { return cells_; }
    void setCells(const QList<EmitterCell>& cells) { cells_ = cells; }

    // The live particles at `time` (stepping to it first; time never runs
    // back).
    const QList<Particle>& particlesAt(double time) const;

    void drawOwnContents(QPainter& painter, const LayerProperties& presented, double time) const override;

protected:
    void advanceSelf(double now) override;
    bool isSelfLive(double now) const override;

private:
    void step(double time, double dt) const;
    Particle born(int cellIndex, double time, const LayerProperties& presented) const;

    Shape shape_ = Shape::Point;
    RenderMode renderMode_ = RenderMode::Unordered;
    std::uint64_t seed_ = 0;
    QList<EmitterCell> cells_;

    // The simulation, stepped lazily when read.
    mutable SeededRandom random_;
    mutable QList<Particle> particles_;
    mutable QList<double> owedBirths_;
    mutable double simulatedUntil_ = 0.0;
    mutable bool started_ = false;
    mutable QList<QImage> tinted_;
};
