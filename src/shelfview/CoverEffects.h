#pragma once

#include "Layer.h"
#include "LayerClock.h"
#include "ManagedObjectID.h"

#include <QColor>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QRectF>

#include <functional>
#include <memory>

class EmitterLayer;
class QPainter;
class QTimer;

// The bookshelf's short animations, played by layer trees of their own
// drawn over (or, for the beam's sparks, under) the covers in view
// coordinates: a deleted book burns away in flames from the top down, any
// other deleted item shatters into particles, and a new item is beamed
// onto its shelf in a column of sparks of its cover's colour while it grows
// from its foot. Every effect draws from its own seeded generator, so a
// fixed seed gives the same picture on every run. A timer ticks only while
// something animates. At most eight delete effects play at once; further
// deleted covers vanish at once (duration 0). Main thread only.
class CoverEffects : public QObject {
    Q_OBJECT

public:
    static constexpr int MostDeleteEffectsAtOnce = 8;
    // How long the view's cover stays away: the whole flame, half the
    // shards' flight.
    static constexpr double FlameDuration = 2.0;
    static constexpr double ShatterDuration = 0.625;
    static constexpr double ShatterFlightDuration = 1.25;
    static constexpr double BeamInDuration = 1.5;
    // The cover stays invisible for the first half of the beam.
    static constexpr double BeamInGrowthStart = 0.75;
    static constexpr int TickMilliseconds = 16;

    explicit CoverEffects(QObject* parent = nullptr);
    ~CoverEffects() override;

    // The clock the effects run on (the process's by default) and the seed
    // of the first effect's generator (each later effect takes the next).
    void setClock(std::shared_ptr<LayerClock> clock);
    double now() const;
    void setSeed(quint64 seed) { nextSeed_ = seed; }

    // Plays the delete effect of a cover whose picture is `snapshot`,
    // standing in `frame` (view coordinates): flames for a book, shards
    // otherwise; `coverSize` is the cover size preference (96 to 512).
    // Answers how long the cover stays away, 0 when nothing plays (too
    // many effects already running, an empty picture or frame).
    double showDeleteEffect(const QImage& snapshot, const QRectF& frame, bool isBook, double coverSize);
    int runningDeleteEffectCount() const;

    // Beams the cover of `cover` (its frame in view coordinates) in from
    // `columnTop` down to its foot, with sparks of `color`.
    void showBeamInEffect(const ManagedObjectID& cover, const QRectF& frame, double columnTop, const QColor& color,
                          double coverSize);
    bool isBeamingIn(const ManagedObjectID& cover) const { return beams_.contains(cover); }
    // How much of a beaming cover shows, from its foot (0 … 1); 1 when it
    // is not beaming.
    double beamInGrowth(const ManagedObjectID& cover) const;

    bool isAnimating() const;
    // Keeps the timer ticking for `seconds` (an animation drawn by the
    // view itself).
    void keepTicking(double seconds)
    {
        schedule(seconds, [] {});
    }
    // Runs what is due at the clock's time (the timer calls it).
    void tick();
    // Draws the effects; the painter is in view coordinates.
    void render(QPainter& painter, bool behindCovers) const;
    Layer& frontLayer() { return *front_; }
    Layer& backLayer() { return *back_; }

signals:
    // Something moved: the view draws again.
    void needsDisplay();
    void beamInFinished(const ManagedObjectID& cover);

private:
    struct Scheduled {
        double time = 0.0;
        std::function<void()> action;
    };
    struct DeleteEffect {
        std::weak_ptr<Layer> carrier;  // gone from the tree when it ends
        double end = 0.0;
    };

    void schedule(double delay, std::function<void()> action);
    void startTimer();
    std::uint64_t takeSeed() { return nextSeed_++; }
    double showShatter(const QImage& snapshot, const QRectF& frame, double coverSize);
    double showFlame(const QImage& snapshot, const QRectF& frame, double coverSize);

    std::shared_ptr<LayerClock> clock_;
    std::shared_ptr<Layer> front_;
    std::shared_ptr<Layer> back_;
    QTimer* timer_ = nullptr;
    quint64 nextSeed_ = 1;
    QList<Scheduled> scheduled_;
    QList<DeleteEffect> deletes_;
    QHash<ManagedObjectID, double> beams_;  // cover -> start time
};
