/*
 * Simulates and paints particles, with the simulation driven by whoever reads it. Advancing, the
 * liveness check and drawing all go through particlesAt(), which runs step() until the particles
 * have caught up with the asked time; step() ages and moves them and calls born() for new ones.
 * That is why the simulation state is mutable and changes inside const methods. The emitter's
 * animatable settings are stored as layer values, and step() reads them back from the presentation
 * at its own time, so animations on them take effect step by step.
 */
#include "EmitterLayer.h"

#include <QPainter>

#include <cmath>

namespace {

constexpr double Step = 1.0 / 60.0;
// A clock that jumps far ahead (a view shown again after hours) would step
// for ever; past this much time the particles start over from now.
constexpr double LongestCatchUp = 10.0;

const QString EmitterPositionKey = QStringLiteral("emitterPosition");
const QString EmitterSizeKey = QStringLiteral("emitterSize");
const QString BirthRateKey = QStringLiteral("birthRate");
const QString LifetimeKey = QStringLiteral("lifetime");

double clamp01(double value)
{
    return std::clamp(value, 0.0, 1.0);
}

}  // namespace

std::shared_ptr<EmitterLayer> EmitterLayer::create(const QString& name)
{
    auto layer = std::make_shared<EmitterLayer>();
    layer->setName(name);
    // Seeds the generator explicitly, so layers left on the default seed draw the same sequence.
    layer->setSeed(0);
    layer->setValue(BirthRateKey, 1.0);
    layer->setValue(LifetimeKey, 1.0);
    layer->setValue(EmitterPositionKey, QPointF());
    layer->setValue(EmitterSizeKey, QSizeF());
    return layer;
}

QPointF EmitterLayer::emitterPosition() const
{
    return value(EmitterPositionKey).toPointF();
}

void EmitterLayer::setEmitterPosition(const QPointF& position)
{
    setValue(EmitterPositionKey, position);
}

QSizeF EmitterLayer::emitterSize() const
{
    return value(EmitterSizeKey).toSizeF();
}

void EmitterLayer::setEmitterSize(const QSizeF& size)
{
    setValue(EmitterSizeKey, size);
}

double EmitterLayer::birthRate() const
{
    return value(BirthRateKey).toDouble();
}

void EmitterLayer::setBirthRate(double multiplier)
{
    setValue(BirthRateKey, std::max(multiplier, 0.0));
}

double EmitterLayer::lifetime() const
{
    return value(LifetimeKey).toDouble();
}

void EmitterLayer::setLifetime(double multiplier)
{
    setValue(LifetimeKey, std::max(multiplier, 0.0));
}

void EmitterLayer::setSeed(std::uint64_t seed)
{
    seed_ = seed;
    random_.seed(seed);
    // The particles and owed births go with the old sequence; clearing started_ makes the next
    // particlesAt() begin from the time it is given.
    particles_.clear();
    owedBirths_.clear();
    started_ = false;
}

// Draws a new particle's starting state. The order of the random draws is part of the result:
// adding, removing or moving one changes the later particles for the same seed.
EmitterLayer::Particle EmitterLayer::born(int cellIndex, double time, const LayerProperties& presented) const
{
    const EmitterCell& cell = cells_[cellIndex];
    const QPointF origin = presented.extra.value(EmitterPositionKey).toPointF();
    const QSizeF size = presented.extra.value(EmitterSizeKey).toSizeF();
    const double lifetimeMultiplier = presented.extra.value(LifetimeKey, 1.0).toDouble();
    Particle particle;
    particle.cell = cellIndex;
    particle.born = time;
    switch (shape_) {
    case Shape::Point:
        particle.position = origin;
        break;
    case Shape::Line:
        particle.position = origin + QPointF((random_.unit() - 0.5) * size.width(), 0.0);
        break;
    case Shape::Rectangle:
        particle.position =
            origin + QPointF((random_.unit() - 0.5) * size.width(), (random_.unit() - 0.5) * size.height());
        break;
    // Only the width sets the radius. Half the radius encloses a quarter of the area, hence the
    // square root: with width 100, a draw of 0.25 gives radius 25.
    case Shape::Sphere: {
        // A ball seen from the front: evenly over the disc of its radius.
        const double radius = size.width() / 2.0 * std::sqrt(random_.unit());
        const double angle = random_.unit() * 2.0 * M_PI;
        particle.position = origin + QPointF(radius * std::cos(angle), radius * std::sin(angle));
        break;
    }
    }
    const double direction = cell.emissionLongitude + cell.emissionRange * random_.signedUnit();
    const double speed = cell.velocity + cell.velocityRange * random_.signedUnit();
    // As y grows down, a direction of pi/2 sends the particle down the screen.
    particle.velocity = QPointF(speed * std::cos(direction), speed * std::sin(direction));
    // The multiplier counts only at birth; changing it later leaves living particles as they are.
    // A lifetime of 2 with multiplier 0.5 gives 1 second.
    particle.lifetime = std::max(0.0, (cell.lifetime + cell.lifetimeRange * random_.signedUnit()) * lifetimeMultiplier);
    particle.scale = std::max(0.0, cell.scale + cell.scaleRange * random_.signedUnit());
    particle.scaleSpeed = cell.scaleSpeed;
    particle.spin = cell.spin + cell.spinRange * random_.signedUnit();
    const QColor c = cell.color.toRgb();
    particle.red = clamp01(c.redF() + cell.redRange * random_.signedUnit());
    particle.green = clamp01(c.greenF() + cell.greenRange * random_.signedUnit());
    particle.blue = clamp01(c.blueF() + cell.blueRange * random_.signedUnit());
    particle.alpha = clamp01(c.alphaF() + cell.alphaRange * random_.signedUnit());
    return particle;
}

// Moves the simulation on by dt, where `time` is the end of the step.
void EmitterLayer::step(double time, double dt) const
{
    const LayerProperties presented = presentationAt(time);
    const double rateMultiplier = presented.extra.value(BirthRateKey, 1.0).toDouble();
    // Age and move the living first, then add the newborn where they start.
    for (qsizetype i = 0; i < particles_.size();) {
        Particle& p = particles_[i];
        if (time - p.born >= p.lifetime) {
            // The next particle slides into this index, so i must not advance; p no longer refers
            // to the removed one.
            particles_.removeAt(i);
            continue;
        }
        const EmitterCell& cell = cells_[p.cell];
        // Velocity changes before position, so the acceleration already counts in this step's
        // movement.
        p.velocity += QPointF(cell.xAcceleration, cell.yAcceleration) * dt;
        p.position += p.velocity * dt;
        p.scale = std::max(0.0, p.scale + p.scaleSpeed * dt);
        p.angle += p.spin * dt;
        p.red = clamp01(p.red + cell.redSpeed * dt);
        p.green = clamp01(p.green + cell.greenSpeed * dt);
        p.blue = clamp01(p.blue + cell.blueSpeed * dt);
        p.alpha = clamp01(p.alpha + cell.alphaSpeed * dt);
        ++i;
    }
    owedBirths_.resize(cells_.size(), 0.0);
    for (int c = 0; c < cells_.size(); ++c) {
        // Fractions of a birth carry over between steps. At 100 a second a step owes about 1.67:
        // the first makes one particle and keeps 0.67, the second reaches 2.33 and makes two.
        owedBirths_[c] += std::max(0.0, cells_[c].birthRate * rateMultiplier) * dt;
        while (owedBirths_[c] >= 1.0) {
            owedBirths_[c] -= 1.0;
            Particle particle = born(c, time, presented);
            // A particle with no lifetime is dropped, but its birth and its random draws are spent
            // all the same.
            if (particle.lifetime > 0.0)
                particles_.append(particle);
        }
    }
}

const QList<EmitterLayer::Particle>& EmitterLayer::particlesAt(double time) const
{
    // The first call only sets the clock, so it returns no particles. After a long jump the list
    // starts over too, while the generator carries on where it was.
    if (!started_ || time - simulatedUntil_ > LongestCatchUp) {
        started_ = true;
        simulatedUntil_ = time;
        particles_.clear();
        owedBirths_.clear();
    }
    // Only whole steps are run. From 0 to 0.04 that is two, up to about 0.033, and the rest waits
    // for a later call. A time earlier than simulatedUntil_ runs none and returns the particles as
    // they stand.
    while (simulatedUntil_ + Step <= time) {
        simulatedUntil_ += Step;
        step(simulatedUntil_, Step);
    }
    return particles_;
}

void EmitterLayer::advanceSelf(double now)
{
    particlesAt(now);
}

bool EmitterLayer::isSelfLive(double now) const
{
    if (!particlesAt(now).isEmpty())
        return true;
    // No particles are left, so the layer is live only if more can be born: the presented
    // multiplier and at least one cell's rate must be above zero.
    if (presentationAt(now).extra.value(BirthRateKey, 1.0).toDouble() <= 0.0)
        return false;
    return std::any_of(cells_.cbegin(), cells_.cend(), [](const EmitterCell& c) { return c.birthRate > 0.0; });
}

void EmitterLayer::drawOwnContents(QPainter& painter, const LayerProperties&, double time) const
{
    const QList<Particle>& particles = particlesAt(time);
    if (particles.isEmpty())
        return;
    // Each cell's image tinted with its colour once; a particle adds its
    // own alpha. Colour ranges and speeds change the particles' state, the
    // tint stays the cell's.
    if (tinted_.size() != cells_.size()) {
        tinted_.clear();
        for (const EmitterCell& cell : cells_) {
            QImage image = cell.contents.convertToFormat(QImage::Format_ARGB32_Premultiplied);
            if (!image.isNull()) {
                QPainter tint(&image);
                tint.setCompositionMode(QPainter::CompositionMode_Multiply);
                QColor opaque = cell.color.toRgb();
                // born() already puts the colour's alpha into the particle, so leaving it in the
                // tint would count it twice.
                opaque.setAlphaF(1.0f);
                tint.fillRect(image.rect(), opaque);
                // The fill also covered the transparent pixels; this cuts the result back to the
                // picture's own alpha.
                tint.setCompositionMode(QPainter::CompositionMode_DestinationIn);
                tint.drawImage(0, 0, cell.contents);
            }
            // Null images are added as well, to keep tinted_ indexed by cell.
            tinted_.append(image);
        }
    }
    // These pointers lead into particles_, so nothing may step the simulation until painting is
    // done.
    QList<const Particle*> order;
    for (const Particle& p : particles)
        order.append(&p);
    if (renderMode_ == RenderMode::BackToFront || renderMode_ == RenderMode::OldestFirst)
        std::stable_sort(order.begin(), order.end(),
                         [](const Particle* a, const Particle* b) { return a->born < b->born; });
    painter.save();
    if (renderMode_ == RenderMode::Additive)
        painter.setCompositionMode(QPainter::CompositionMode_Plus);
    // setOpacity() replaces the painter's opacity, so the layer's own is multiplied in: 0.5 with a
    // particle alpha of 0.4 paints at 0.2.
    const double baseOpacity = painter.opacity();
    for (const Particle* p : order) {
        const QImage& image = tinted_[p->cell];
        if (image.isNull() || p->alpha <= 0.0 || p->scale <= 0.0)
            continue;
        const QSizeF size = QSizeF(image.size()) * p->scale;
        painter.save();
        // Moving to the particle before rotating, and drawing the image centred on the origin,
        // makes it spin about its own middle.
        painter.translate(p->position);
        if (p->angle != 0.0)
            painter.rotate(p->angle * 180.0 / M_PI);
        painter.setOpacity(baseOpacity * p->alpha);
        painter.drawImage(QRectF(QPointF(-size.width() / 2, -size.height() / 2), size), image);
        painter.restore();
    }
    painter.restore();
}
