/*
 * Turns a layer into shards and plays their flights. animate() drives it: createCells() draws a
 * cut-up snapshot and gives each shard a window on it, animationGroupForParticleCell() simulates
 * each flight up front and turns it into keyframes, and animationDidStop() drops shards as they
 * finish. Cuts, flight lengths and spins draw from the same random_ in a fixed order, so adding or
 * moving a draw changes the result for a given seed. A shared pointer must own the layer before
 * animate() runs.
 */
#include "QUParticleLayer.h"

#include "AnimationGroup.h"
#include "BasicAnimation.h"
#include "KeyframeAnimation.h"
#include "LayerRenderer.h"
#include "QUParticleCell.h"
#include "QUParticleExplosion.h"
#include "Transaction.h"

#include <QMatrix4x4>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

std::shared_ptr<QUParticleLayer> QUParticleLayer::particleLayerForLayer(const std::shared_ptr<Layer>& source,
                                                                        std::uint64_t seed)
{
    auto layer = std::make_shared<QUParticleLayer>();
    layer->random_.seed(seed);
    layer->sourceLayer = source;
    if (source) {
        layer->setAnchorPoint(source->anchorPoint());
        layer->setBounds(QRectF(QPointF(0, 0), source->frame().size()));
        layer->setPosition(source->position());
    }
    return layer;
}

int QUParticleLayer::stepCountForDuration(double duration)
{
    const double steps = duration * StepsPerSecond;
    // Written negated so that NaN also gives one step. The cap comes before the conversion because
    // an int cannot hold every double. A duration of 0.75 s is 22.5 steps, cut to 22.
    if (!(steps >= 1.0))
        return 1;
    return int(std::min(steps, 1e6));
}

void QUParticleLayer::createCells()
{
    const int s = std::max(1, int(std::lround(cellSize)));
    const double width = bounds().width(), height = bounds().height();
    // Partial squares at the right and bottom edges count as whole ones: 100 by 30 points at size
    // 12 gives 9 columns and 3 rows, so 54 shards.
    const int columns = int(std::ceil(width / s)), rows = int(std::ceil(height / s));
    if (columns <= 0 || rows <= 0 || !sourceLayer)
        return;
    const int imageWidth = int(std::ceil(width)) * 2, imageHeight = int(std::ceil(height));

    // The left shards in the left half of one image, the right shards in
    // the right half, each half a copy of the source.
    struct Square {
        int x0, y0, column, row;
    };
    QList<Square> squares;
    QPainterPath shards;
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            const int x0 = column * s, y0 = row * s;
            const int a = int(random_.bounded(std::uint32_t(s))) + 1;
            const int b = int(random_.bounded(std::uint32_t(s))) + 1;
            // Both polygons use the same cut, from x0 + b at the top to x0 + a at the bottom, so
            // the two pieces meet along it.
            shards.addPolygon(
                QPolygonF({QPointF(x0, y0), QPointF(x0, y0 + s), QPointF(x0 + a, y0 + s), QPointF(x0 + b, y0)}));
            shards.closeSubpath();
            shards.addPolygon(QPolygonF({QPointF(width + x0 + b, y0), QPointF(width + x0 + a, y0 + s),
                                         QPointF(width + x0 + s, y0 + s), QPointF(width + x0 + s, y0)}));
            shards.closeSubpath();
            squares.append({x0, y0, column, row});
        }
    }
    QImage image(imageWidth, imageHeight, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    const QImage snapshot = LayerRenderer::imageOfLayerAndSublayers(*sourceLayer);
    {
        QPainter painter(&image);
        painter.setClipPath(shards);
        painter.drawImage(QRectF(0, 0, width, height), snapshot);
        painter.drawImage(QRectF(width, 0, width, height), snapshot);
    }

    TransactionScope quiet(true);
    for (const Square& square : squares) {
        for (int half = 0; half < 2; ++half) {
            auto cell = QUParticleCell::cell();
            cell->randomDurationVariation = (double(random_.bounded(100)) - 50.0) / 100.0 * animationDuration;
            cell->particleLayer = this;
            cell->setContents(image);
            // Both shards of a square get the whole square as their frame; the clipping above
            // leaves each one's missing piece transparent.
            cell->setFrame(QRectF(square.x0, square.y0, s, s));
            // Given as fractions of the image; half 1 shifts by the source's width to reach the
            // second copy.
            cell->setContentsRect(QRectF((square.x0 + half * width) / imageWidth, double(square.y0) / imageHeight,
                                         double(s) / imageWidth, double(s) / imageHeight));
            addSublayer(cell);
            cells.append(cell);
        }
    }
}

void QUParticleLayer::activateAllCells()
{
    for (const auto& cell : cells)
        cell->isActive = true;
}

// The simulation runs on the cell itself. Velocity, size and activity are not reset here, so a
// second call for the same cell would start from what the first one left.
std::shared_ptr<AnimationGroup> QUParticleLayer::animationGroupForParticleCell(QUParticleCell& cell)
{
    const int n = stepCountForDuration(animationDuration);
    const double dt = animationDuration / n;
    for (const auto& controller : particleMotionControllers) {
        if (auto explosion = std::dynamic_pointer_cast<QUParticleExplosion>(controller))
            animationDuration = std::max(animationDuration, explosion->explosionDuration);
    }

    cell.precalculatedPosition = cell.position();
    QPainterPath path(cell.precalculatedPosition);
    QVariantList sizes;
    QList<QPointF> group;
    int step = 0;
    // Steps go in threes, each three one curve of the path, until the
    // flight's steps are done.
    while (step < n) {
        for (int i = 0; i < 3; ++i, ++step) {
            for (const auto& controller : particleMotionControllers)
                controller->applyForcesToCell(cell, step * dt, dt);
            const QPointF moved = cell.precalculatedPosition + cell.velocity * dt;
            // Positions snap to whole points, so a shard on whole coordinates that would move less
            // than half a point in a step stays where it is.
            cell.precalculatedPosition = QPointF(std::rint(moved.x()), std::rint(moved.y()));
            group.append(cell.precalculatedPosition);
            const double side = cell.precalculatedFractionalSize * cellSize;
            sizes.append(QSizeF(side, side));
        }
        // The first two positions are control points and the third is the curve's end. A count of
        // 22 steps runs on to 24, giving 8 curves and, with the closing zero, 25 sizes.
        path.cubicTo(group[0], group[1], group[2]);
        group.clear();
    }
    sizes.append(QSizeF(0, 0));
    // One key time for each size: the sizes, not the nominal step count,
    // decide how many there are.
    QList<double> keyTimes;
    const qsizetype intervals = sizes.size() - 1;
    for (qsizetype k = 0; k <= intervals; ++k)
        keyTimes.append(double(k) / double(intervals));

    // One length for all three animations keeps path, size and spin together; a variation of 0.225
    // s on 0.75 s makes 0.975 s.
    const double flight = animationDuration + cell.randomDurationVariation;
    auto position = std::make_shared<KeyframeAnimation>();
    position->keyPath = QStringLiteral("position");
    position->path = path;
    position->duration = flight;
    auto size = std::make_shared<KeyframeAnimation>();
    size->keyPath = QStringLiteral("bounds.size");
    size->values = sizes;
    size->keyTimes = keyTimes;
    size->duration = flight;
    auto axis = [this] { return (double(random_.bounded(200)) - 100.0) / 100.0; };
    QMatrix4x4 turn;
    // Drawn into named values one after another, because C++ leaves the evaluation order of
    // function arguments open and the seeded axis would depend on it.
    const double ax = axis(), ay = axis(), az = axis();
    turn.rotate(float(135.0), float(ax), float(ay), float(az));
    auto spin = BasicAnimation::make(QStringLiteral("transform"), QVariant::fromValue(QTransform()),
                                     QVariant::fromValue(turn.toTransform(float(PerspectiveDistance))), flight);
    auto motion = std::make_shared<AnimationGroup>();
    motion->animations = {position, size, spin};
    motion->duration = flight;
    motion->easing = QEasingCurve(QEasingCurve::InQuad);
    motion->fillMode = FillMode::Forwards;
    motion->removedOnCompletion = false;
    motion->autoreverses = autoreverses;
    return motion;
}

void QUParticleLayer::animate()
{
    createCells();
    if (sourceLayer && sourceLayer->superlayer()) {
        Layer* parent = sourceLayer->superlayer();
        TransactionScope quiet(true);
        // Insertion comes first because the source, still in the tree, marks the place;
        // sourceLayer keeps it alive after its removal.
        parent->insertSublayerBelow(std::static_pointer_cast<Layer>(shared_from_this()), sourceLayer.get());
        sourceLayer->removeFromSuperlayer();
    }
    for (const auto& cell : cells) {
        auto motion = animationGroupForParticleCell(*cell);
        QUParticleCell* raw = cell.get();
        // A weak reference keeps the callback from owning the layer that owns the cell. The raw
        // cell pointer is only compared with list entries, not followed.
        std::weak_ptr<Layer> self = weak_from_this();
        motion->didStop = [self, raw](const Animation&, bool) {
            if (auto layer = std::static_pointer_cast<QUParticleLayer>(self.lock()))
                layer->animationDidStop(raw);
        };
        cell->addAnimation(motion, QStringLiteral("particleMotion"));
    }
}

void QUParticleLayer::animationDidStop(QUParticleCell* cell)
{
    // Holds the layer until the function returns, since leaving the superlayer may release another
    // owner.
    auto keep = weak_from_this().lock();
    for (qsizetype i = 0; i < cells.size(); ++i) {
        if (cells[i].get() == cell) {
            auto gone = cells.takeAt(i);
            gone->removeFromSuperlayer();
            break;
        }
    }
    if (cells.isEmpty()) {
        TransactionScope quiet(true);
        removeFromSuperlayer();
    }
}
