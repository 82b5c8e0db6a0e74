/*
 * Plays short effects for covers in two layer trees, front_ painted over the covers and back_
 * behind them. Starting an effect adds layers to a tree and queues its later steps with
 * schedule(); tick() runs the steps that are due, advances both trees and asks for a repaint,
 * which the owner answers through render(). The timer stops once nothing is queued or moving.
 * Queued steps hold their layers weakly, so a layer that has gone is skipped. All times are
 * readings of clock_.
 */
#include "CoverEffects.h"

#include "AnimationGroup.h"
#include "BasicAnimation.h"
#include "EmitterLayer.h"
#include "LayerRenderer.h"
#include "QUImageHolder.h"
#include "QUParticleAirResistance.h"
#include "QUParticleExplosion.h"
#include "QUParticleGravity.h"
#include "QUParticleLayer.h"
#include "Transaction.h"

#include <QEasingCurve>
#include <QPainter>
#include <QTimer>

#include <cmath>
#include <numbers>

namespace {

// Cover sizes are clamped to this range before effects are scaled. Sizes relative to the smallest
// grow from 1 to about 5.33 times, and those relative to the largest from 0.1875 to 1.
constexpr double CoverEffectsSmallestCoverSize = 96.0;
constexpr double CoverEffectsLargestCoverSize = 512.0;

// A flame image no larger than `side` pixels either way.
QImage coverEffectsFlameImage(const QString& name, int side)
{
    const QUImageHolder* holder = QUImageHolder::imageHolderForImageName(name);
    if (!holder || holder->image().isNull() || side <= 0)
        return {};
    return holder->image().scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

// A white disc of `alpha` filling a square of `side` pixels, inset by one.
QImage coverEffectsDisc(int side, double alpha)
{
    // Three pixels is the least that leaves a disc one pixel wide after the inset on both sides.
    QImage image(std::max(side, 3), std::max(side, 3), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgbF(1, 1, 1, float(alpha)));
    painter.drawEllipse(QRectF(image.rect()).adjusted(1, 1, -1, -1));
    return image;
}

}  // namespace

CoverEffects::CoverEffects(QObject* parent)
    : QObject(parent), clock_(LayerClock::system()), front_(Layer::create(QStringLiteral("effects"))),
      back_(Layer::create(QStringLiteral("effectsBehindCovers")))
{
    front_->setClock(clock_);
    back_->setClock(clock_);
    timer_ = new QTimer(this);
    timer_->setInterval(TickMilliseconds);
    connect(timer_, &QTimer::timeout, this, &CoverEffects::tick);
}

CoverEffects::~CoverEffects() = default;

void CoverEffects::setClock(std::shared_ptr<LayerClock> clock)
{
    // Null brings back the system clock. Times already stored for steps, beams and deletions are
    // absolute and are not converted, so a clock with another origin belongs before the first
    // effect.
    clock_ = clock ? std::move(clock) : LayerClock::system();
    front_->setClock(clock_);
    back_->setClock(clock_);
}

double CoverEffects::now() const
{
    return clock_->now();
}

void CoverEffects::schedule(double delay, std::function<void()> action)
{
    // Stored as an absolute time. The timer must run even if no layer moves yet, or the step would
    // never come due.
    scheduled_.append({now() + delay, std::move(action)});
    startTimer();
}

void CoverEffects::startTimer()
{
    if (!timer_->isActive())
        timer_->start();
}

int CoverEffects::runningDeleteEffectCount() const
{
    const double time = now();
    int count = 0;
    for (const DeleteEffect& effect : deletes_) {
        // Checks the layer and the end time itself instead of counting entries, since tick() may
        // not yet have dropped the finished ones.
        const std::shared_ptr<Layer> carrier = effect.carrier.lock();
        if (carrier && carrier->superlayer() && time < effect.end)
            ++count;
    }
    return count;
}

double CoverEffects::showDeleteEffect(const QImage& snapshot, const QRectF& frame, bool isBook, double coverSize)
{
    // Zero tells the caller that no effect plays, also when too many deletions are still running.
    if (snapshot.isNull() || frame.isEmpty() || runningDeleteEffectCount() >= MostDeleteEffectsAtOnce)
        return 0.0;
    const double size = std::clamp(coverSize, CoverEffectsSmallestCoverSize, CoverEffectsLargestCoverSize);
    // The returned duration is not the life of the layers: shards and dying flames stay in the
    // tree longer and keep counting towards the limit.
    const double duration = isBook ? showFlame(snapshot, frame, size) : showShatter(snapshot, frame, size);
    startTimer();
    emit needsDisplay();
    return duration;
}

double CoverEffects::showShatter(const QImage& snapshot, const QRectF& frame, double coverSize)
{
    const std::shared_ptr<Layer> source = Layer::create(QStringLiteral("shattering"));
    {
        TransactionScope quiet(true);
        source->setFrame(frame);
        source->setContents(snapshot);
        front_->addSublayer(source);
    }
    const std::shared_ptr<QUParticleLayer> particles = QUParticleLayer::particleLayerForLayer(source, takeSeed());
    particles->animationDuration = ShatterFlightDuration;
    // The explosion grows with the cover, so large covers burst in proportion: magnitude 1200 at
    // size 96, 2400 at 192 and 6400 at 512.
    particles->particleMotionControllers = {
        QUParticleMotionController::motionControllerWithKeysAndValues<QUParticleExplosion>(
            {{kQUParticleExplosionMagnitude, coverSize / CoverEffectsSmallestCoverSize * 1200.0},
             {kQUParticleExplosionDuration, 0.08}}),
        QUParticleMotionController::motionControllerWithKeysAndValues<QUParticleGravity>({}),
        QUParticleMotionController::motionControllerWithKeysAndValues<QUParticleAirResistance>(
            {{kQUParticleMotionFraction, 15.0}}),
    };
    // Shards grow by the same factor, 8 at size 96 and 16 at 192, so a larger cover breaks into
    // larger pieces rather than more of them.
    particles->cellSize = coverSize / CoverEffectsSmallestCoverSize * 8.0;
    particles->animate();
    // The shards fly up to half as long again as the flight.
    deletes_.append({particles, now() + ShatterFlightDuration * 1.5 + 0.1});
    return ShatterDuration;
}

double CoverEffects::showFlame(const QImage& snapshot, const QRectF& frame, double coverSize)
{
    const std::shared_ptr<Layer> burning = Layer::create(QStringLiteral("burning"));
    // Gives 20 pixels at size 96 and 107 at 512.
    const double flameSide = std::rint(coverSize / CoverEffectsSmallestCoverSize * 20.0);
    const std::shared_ptr<EmitterLayer> flames = EmitterLayer::create(QStringLiteral("flames"));
    {
        TransactionScope quiet(true);
        // Burns from the top down to its foot, which stays where it stood.
        burning->setAnchorPoint(QPointF(0.5, 1.0));
        burning->setFrame(frame);
        burning->setContents(snapshot);
        burning->setShadow(1.0, 3.0, QSizeF(0, 3));
        front_->addSublayer(burning);

        // A line of flames along the burning edge, in a band reaching half
        // a cover above it.
        const QRectF band = frame.adjusted(-flameSide, -frame.height() * 0.5, flameSide, flameSide).toAlignedRect();
        flames->setFrame(band);
        flames->setMasksToBounds(true);
        flames->setZPosition(5);
        flames->setEmitterShape(EmitterLayer::Shape::Line);
        flames->setRenderMode(EmitterLayer::RenderMode::Additive);
        // Given in the band's own coordinates. For a frame from y 200 to 300, the band starts at
        // 150 and the emitter stands at 50, on the cover's top edge.
        flames->setEmitterPosition(QPointF(frame.center().x() - band.left(), frame.top() - band.top()));
        flames->setEmitterSize(QSizeF(frame.width(), 0));
        flames->setLifetime(1.0);
        // Density follows the cover size: 1300 at size 512, 243.75 at 96.
        flames->setBirthRate(coverSize / CoverEffectsLargestCoverSize * 1300.0);
        flames->setSeed(takeSeed());
        EmitterCell flame;
        flame.name = QStringLiteral("flame");
        flame.contents = coverEffectsFlameImage(QStringLiteral("fire"), int(flameSide));
        flame.color = QColor::fromRgbF(1.0f, 0.5f, 0.0f, 1.0f);
        // Copied after the name, image and colour are set, then given its own; the motion both
        // share is set in the loop below.
        EmitterCell higher = flame;
        higher.name = QStringLiteral("higherFlame");
        higher.contents = coverEffectsFlameImage(QStringLiteral("fire2"), int(std::rint(flameSide * 0.5)));
        higher.color = QColor::fromRgbF(1.0f, 0.1f, 0.0f, 1.0f);
        for (EmitterCell* cell : {&flame, &higher}) {
            // Negative is upwards here, as y grows downwards.
            cell->yAcceleration = -1000.0;
            cell->alphaRange = 1.0;
            cell->spinRange = 3.0 * std::numbers::pi;
        }
        EmitterCell heat;
        heat.name = QStringLiteral("heat");
        heat.contents = coverEffectsDisc(int(std::ceil(flameSide * 0.25)), 0.25);
        heat.color = QColor::fromRgbF(1.0f, 1.0f, 0.5f, 1.0f);
        heat.yAcceleration = -500.0;
        heat.alphaRange = 0.5;
        for (EmitterCell* cell : {&flame, &higher, &heat}) {
            cell->lifetime = 0.5;
            cell->lifetimeRange = 0.05;
            cell->birthRate = 1.0;
            cell->scaleRange = 0.5;
            // Over a life of about 0.5 seconds this takes off a full 1.0 of alpha, so a particle
            // has faded by the time it dies.
            cell->alphaSpeed = -2.0;
        }
        // The loops above change the local cells through pointers, so the cells are handed over
        // only after them.
        flames->setCells({flame, higher, heat});
        front_->addSublayer(flames);
    }
    // After a moment the cover shrinks to its foot and the flames follow
    // the edge down; at the end the flames die out and go.
    constexpr double burnStart = 2.0 / 3.0, burnLength = 4.0 / 3.0;
    // The cover's bottom edge in band coordinates: with the emitter at 50 and a height of 100 it
    // is 150, which is y 300 outside.
    const double foot = flames->emitterPosition().y() + frame.height();
    std::weak_ptr<Layer> weakBurning = burning;
    std::weak_ptr<EmitterLayer> weakFlames = flames;
    schedule(burnStart, [weakBurning, weakFlames, foot] {
        const auto shrink = std::make_shared<AnimationGroup>();
        // Cropping the picture together with the height burns it away instead of squashing it: at
        // half height the lower half of the image is left, standing on the bottom anchor.
        const auto contents =
            BasicAnimation::make(QStringLiteral("contentsRect"), QVariant(), QRectF(0.0, 1.0, 1.0, 0.0), burnLength);
        const auto bounds = BasicAnimation::make(QStringLiteral("bounds.size.height"), QVariant(), 0.0, burnLength);
        shrink->animations = {contents, bounds};
        shrink->duration = burnLength;
        shrink->easing = QEasingCurve(QEasingCurve::InOutQuad);
        // Holds the shrunken state after the animation ends; otherwise the cover would jump back
        // to full height until the step at FlameDuration removes it.
        shrink->fillMode = FillMode::Forwards;
        shrink->removedOnCompletion = false;
        if (const std::shared_ptr<Layer> layer = weakBurning.lock())
            layer->addAnimation(shrink, QStringLiteral("shrinkGroupAnimation"));
        // Same length and easing as the shrinking, or the flames would drift off the burning edge.
        const auto movement = BasicAnimation::make(QStringLiteral("emitterPosition.y"), QVariant(), foot, burnLength);
        movement->easing = QEasingCurve(QEasingCurve::InOutQuad);
        movement->fillMode = FillMode::Forwards;
        movement->removedOnCompletion = false;
        if (const std::shared_ptr<EmitterLayer> layer = weakFlames.lock())
            layer->addAnimation(movement, QStringLiteral("fireMovementAnimation"));
    });
    // The cover goes at once, but the flames merely stop being born. Those alive last about half a
    // second, well within the second before their layer is removed.
    schedule(FlameDuration, [weakBurning, weakFlames] {
        TransactionScope quiet(true);
        if (const std::shared_ptr<Layer> layer = weakBurning.lock())
            layer->removeFromSuperlayer();
        if (const std::shared_ptr<EmitterLayer> layer = weakFlames.lock())
            layer->setBirthRate(0.0);
    });
    schedule(FlameDuration + 1.0, [weakFlames] {
        if (const std::shared_ptr<EmitterLayer> layer = weakFlames.lock())
            layer->removeFromSuperlayer();
    });
    // The flames are tracked rather than the cover because their layer leaves the tree last.
    deletes_.append({flames, now() + FlameDuration + 1.0});
    return FlameDuration;
}

void CoverEffects::showBeamInEffect(const ManagedObjectID& cover, const QRectF& frame, double columnTop,
                                    const QColor& color, double coverSize)
{
    // A second call for a cover whose beam is still running is ignored, so its start time stands.
    if (frame.isEmpty() || beams_.contains(cover))
        return;
    const double size = std::clamp(coverSize, CoverEffectsSmallestCoverSize, CoverEffectsLargestCoverSize);
    const std::shared_ptr<EmitterLayer> sparks = EmitterLayer::create(QStringLiteral("beam"));
    {
        TransactionScope quiet(true);
        // The column never starts below the cover's top: with a frame top of 200, a columnTop of 0
        // gives a column from 0, while 250 gives one from 200.
        const QRectF column = QRectF(QPointF(frame.left(), std::min(columnTop, frame.top())), frame.bottomRight());
        sparks->setFrame(column.toAlignedRect());
        sparks->setMasksToBounds(true);
        sparks->setEmitterShape(EmitterLayer::Shape::Sphere);
        sparks->setRenderMode(EmitterLayer::RenderMode::BackToFront);
        sparks->setEmitterPosition(QPointF(frame.width() * 0.5, 0.0));
        sparks->setEmitterSize(QSizeF(frame.width() * 0.85, 0));
        sparks->setLifetime(1.5);
        sparks->setBirthRate(1000.0);
        sparks->setSeed(takeSeed());
        EmitterCell spark;
        spark.name = QStringLiteral("spark");
        // The spark is 22 pixels wide at size 512 and 4 at 96.
        spark.contents = coverEffectsDisc(int(std::rint(size / CoverEffectsLargestCoverSize * 22.0)), 0.9);
        spark.birthRate = 3.0;
        spark.lifetime = 1.5;
        spark.yAcceleration = 1200.0;
        spark.scaleRange = 0.5;
        QColor tint = color.isValid() ? color : QColor(Qt::blue);
        // Starts around half opacity; at 2/3 per second a spark starting at 0.5 is opaque after
        // 0.75 seconds.
        tint.setAlphaF(0.5f);
        spark.color = tint;
        spark.alphaRange = 0.5;
        spark.alphaSpeed = 2.0 / 3.0;
        spark.redRange = spark.greenRange = spark.blueRange = 0.1;
        spark.redSpeed = spark.greenSpeed = spark.blueSpeed = 2.0 / 3.0;
        sparks->setCells({spark});
        back_->addSublayer(sparks);
    }
    // The start time from which beamInGrowth() works out how far the cover has grown.
    beams_.insert(cover, now());
    std::weak_ptr<EmitterLayer> weakSparks = sparks;
    schedule(1.0, [weakSparks] {
        TransactionScope quiet(true);
        if (const std::shared_ptr<EmitterLayer> layer = weakSparks.lock())
            layer->setBirthRate(0.0);
    });
    schedule(BeamInDuration, [this, cover] {
        // Removed before the signal, so a slot that asks for the growth gets 1.0 and may start a
        // new beam for the same cover.
        beams_.remove(cover);
        emit beamInFinished(cover);
    });
    schedule(BeamInDuration + 1.0, [weakSparks] {
        if (const std::shared_ptr<EmitterLayer> layer = weakSparks.lock())
            layer->removeFromSuperlayer();
    });
    emit needsDisplay();
}

double CoverEffects::beamInGrowth(const ManagedObjectID& cover) const
{
    const auto found = beams_.constFind(cover);
    // A cover without a beam counts as fully grown, so callers can ask about covers that never had
    // one.
    if (found == beams_.cend())
        return 1.0;
    const double elapsed = now() - *found;
    if (elapsed <= BeamInGrowthStart)
        return 0.0;
    // Growth waits for BeamInGrowthStart and then fills the rest of the beam's time. A quarter of
    // the way through, the easing gives 0.125; halfway, 0.5.
    const double fraction = std::min(1.0, (elapsed - BeamInGrowthStart) / (BeamInDuration - BeamInGrowthStart));
    return QEasingCurve(QEasingCurve::InOutQuad).valueForProgress(fraction);
}

bool CoverEffects::isAnimating() const
{
    const double time = now();
    // Queued steps count even while nothing moves, or the timer would stop before running them.
    return !scheduled_.isEmpty() || !beams_.isEmpty() || front_->isAnimating(time) || back_->isAnimating(time);
}

void CoverEffects::tick()
{
    const double time = now();
    // Actions may schedule others; run what is due in time order.
    for (;;) {
        // Searched afresh after each step, so one just added that is already due runs in this same
        // tick. After a long stall, overdue steps still run in order, such as the shrinking before
        // the removal.
        qsizetype due = -1;
        for (qsizetype i = 0; i < scheduled_.size(); ++i) {
            if (scheduled_[i].time <= time && (due < 0 || scheduled_[i].time < scheduled_[due].time))
                due = i;
        }
        if (due < 0)
            break;
        // Taken out of the list before it runs, because the action may append to the list and move
        // its elements.
        const std::function<void()> action = scheduled_.takeAt(due).action;
        action();
    }
    front_->advance(time);
    back_->advance(time);
    // This ends only the bookkeeping; no layer is removed from its tree here.
    deletes_.removeIf([time](const DeleteEffect& effect) {
        const std::shared_ptr<Layer> carrier = effect.carrier.lock();
        return !carrier || !carrier->superlayer() || time >= effect.end;
    });
    // Sent before the timer may stop, so the last change, such as a removed layer, is still
    // painted.
    emit needsDisplay();
    if (!isAnimating())
        timer_->stop();
}

void CoverEffects::render(QPainter& painter, bool behindCovers) const
{
    // The owner calls this twice per paint, with behindCovers set before drawing the covers and
    // unset after.
    const Layer& root = behindCovers ? *back_ : *front_;
    if (root.sublayers().isEmpty())
        return;
    const double time = now();
    // Order of z rather than of insertion: the flames' z of 5 puts them over the burning cover.
    for (const std::shared_ptr<Layer>& layer : root.sublayersByZ())
        LayerRenderer::render(*layer, painter, time);
}
