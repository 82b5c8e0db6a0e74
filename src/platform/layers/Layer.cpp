/*
 * Implements a tree of layers whose model values change at once while animations shape what is
 * presented. Setters for animatable properties go through one function that stores the value and
 * may start an implicit animation from the value last shown. A superlayer owns its sublayers
 * through shared pointers and they point back with a raw pointer, so every change to the tree must
 * update both sides. Advancing the tree ends animations and calls their stop hooks, which may
 * change the tree, so loops run over copies.
 */
#include "Layer.h"

#include "Animation.h"
#include "BasicAnimation.h"
#include "KeyframeAnimation.h"
#include "LayerClock.h"
#include "LayerDelegate.h"
#include "LayersLogging.h"
#include "Transaction.h"

#include <QPainterPath>

Layer::~Layer()
{
    // Sublayers may outlive this layer when others hold them, so their raw back pointers must be
    // cleared.
    for (const auto& sublayer : sublayers_)
        sublayer->superlayer_ = nullptr;
}

std::shared_ptr<Layer> Layer::create(const QString& name)
{
    auto layer = std::make_shared<Layer>();
    layer->setName(name);
    return layer;
}

LayerProperties Layer::presentation() const
{
    return presentationAt(currentTime());
}

LayerProperties Layer::presentationAt(double time) const
{
    if (animations_.isEmpty())
        return model_;
    // Animations work on a copy in the order they were added, so a later one can override an
    // earlier one on the same property. The model itself is never changed here.
    LayerProperties presented = model_;
    for (const RunningAnimation& entry : animations_)
        entry.animation->apply(presented, time - entry.begin);
    return presented;
}

bool Layer::setValue(const QString& keyPath, const QVariant& value)
{
    // Only the first part decides whether a property animates: "position.x" is looked up as
    // "position".
    const QString key = keyPath.section(QLatin1Char('.'), 0, 0);
    const bool animates = superlayer_ && !Transaction::disableActions() && Transaction::animationDuration() > 0.0
        && LayerProperties::isImplicitlyAnimatable(key);
    // Must be read before the model changes. It is the value on screen, so a change made in the
    // middle of an animation carries on from there without a jump.
    const QVariant shown = animates ? presentation().value(keyPath) : QVariant();
    if (!model_.setValue(keyPath, value))
        return false;
    // Compares with the stored value, so setting what is already shown starts no animation.
    if (!animates || shown == model_.value(keyPath))
        return true;
    const LayerAction action = delegate_ ? delegate_->actionForLayer(*this, keyPath) : LayerAction::standard();
    switch (action.kind) {
    case LayerAction::Kind::None:
        break;
    case LayerAction::Kind::Custom:
        if (action.animation)
            addAnimation(action.animation, keyPath);
        break;
    case LayerAction::Kind::Standard: {
        // The key path doubles as the animation's key, so a second change to the same property
        // replaces the running animation instead of adding to it.
        auto implicit = BasicAnimation::make(keyPath, shown, model_.value(keyPath), Transaction::animationDuration());
        implicit->easing = QEasingCurve(QEasingCurve::InOutQuad);
        addAnimation(implicit, keyPath);
        break;
    }
    }
    return true;
}

void Layer::setBounds(const QRectF& bounds)
{
    setValue(QStringLiteral("bounds"), bounds);
}

void Layer::setPosition(const QPointF& position)
{
    setValue(QStringLiteral("position"), position);
}

void Layer::setAnchorPoint(const QPointF& anchorPoint)
{
    setValue(QStringLiteral("anchorPoint"), anchorPoint);
}

// Stores the frame as bounds and position; the bounds keep their origin and the transform is not
// considered. A frame at (10, 20) of 100x50 with an anchor of (0.5, 0.5) gives the position (60,
// 45).
void Layer::setFrame(const QRectF& frame)
{
    setBounds(QRectF(model_.bounds.topLeft(), frame.size()));
    setPosition(QPointF(frame.x() + model_.anchorPoint.x() * frame.width(),
                        frame.y() + model_.anchorPoint.y() * frame.height()));
}

void Layer::setZPosition(double z)
{
    setValue(QStringLiteral("zPosition"), z);
}

void Layer::setTransform(const QTransform& transform)
{
    setValue(QStringLiteral("transform"), QVariant::fromValue(transform));
}

void Layer::setSublayerTransform(const QTransform& transform)
{
    setValue(QStringLiteral("sublayerTransform"), QVariant::fromValue(transform));
}

void Layer::setOpacity(double opacity)
{
    setValue(QStringLiteral("opacity"), std::clamp(opacity, 0.0, 1.0));
}

// Writes the model directly, as do the other setters that skip setValue, so the change is
// immediate and the delegate is not asked for an action.
void Layer::setHidden(bool hidden)
{
    model_.hidden = hidden;
}

void Layer::setMasksToBounds(bool masks)
{
    model_.masksToBounds = masks;
}

void Layer::setCornerRadius(double radius)
{
    setValue(QStringLiteral("cornerRadius"), std::max(radius, 0.0));
}

void Layer::setBackgroundColor(const QColor& color)
{
    setValue(QStringLiteral("backgroundColor"), color);
}

void Layer::setBackgroundPattern(const QImage& tile)
{
    model_.backgroundPattern = tile;
}

void Layer::setBorder(double width, const QColor& color)
{
    setValue(QStringLiteral("borderWidth"), std::max(width, 0.0));
    setValue(QStringLiteral("borderColor"), color);
}

void Layer::setShadow(double opacity, double radius, const QSizeF& offset, const QColor& color)
{
    setValue(QStringLiteral("shadowOpacity"), std::clamp(opacity, 0.0, 1.0));
    setValue(QStringLiteral("shadowRadius"), std::max(radius, 0.0));
    setValue(QStringLiteral("shadowOffset"), offset);
    setValue(QStringLiteral("shadowColor"), color);
}

void Layer::setContents(const QImage& image)
{
    model_.contents = image;
}

void Layer::setContentsRect(const QRectF& unitRect)
{
    setValue(QStringLiteral("contentsRect"), unitRect);
}

void Layer::setContentsGravity(ContentsGravity gravity)
{
    model_.contentsGravity = gravity;
}

void Layer::setText(const QString& text)
{
    model_.text = text;
}

void Layer::setFont(const QString& family, double size)
{
    model_.fontFamily = family;
    model_.fontSize = size;
}

void Layer::setForegroundColor(const QColor& color)
{
    setValue(QStringLiteral("foregroundColor"), color);
}

void Layer::setWrapped(bool wrapped)
{
    model_.wrapped = wrapped;
}

void Layer::setTextAlignment(Qt::Alignment alignment)
{
    model_.textAlignment = alignment;
}

void Layer::setFilters(const LayerFilterList& filters)
{
    model_.filters = filters;
}

// Tree

void Layer::adopt(const std::shared_ptr<Layer>& layer)
{
    Q_ASSERT(layer && layer.get() != this);
    // The argument may refer to the very entry in the old superlayer's list that is about to be
    // removed; the copy keeps the layer alive. Only the back pointer is set here, and the caller
    // adds the list entry.
    auto keep = layer;
    layer->removeFromSuperlayer();
    layer->superlayer_ = this;
}

void Layer::addSublayer(const std::shared_ptr<Layer>& layer)
{
    insertSublayer(layer, sublayers_.size());
}

void Layer::insertSublayer(const std::shared_ptr<Layer>& layer, qsizetype index)
{
    if (!layer || layer.get() == this)
        return;
    auto keep = layer;
    adopt(keep);
    // The index is clamped after adopting, because taking the layer out of this same list shortens
    // it. Moving the first of three to index 3 ends at index 2.
    sublayers_.insert(std::clamp<qsizetype>(index, 0, sublayers_.size()), keep);
}

void Layer::insertSublayerBelow(const std::shared_ptr<Layer>& layer, const Layer* sibling)
{
    qsizetype index = 0;
    for (; index < sublayers_.size(); ++index)
        if (sublayers_[index].get() == sibling)
            break;
    // A layer that is already a child is taken out first and the search repeated, since its
    // removal can shift the sibling's index. On the second call it has no superlayer, so the
    // recursion ends.
    if (layer && layer->superlayer_ == this) {
        auto keep = layer;
        layer->removeFromSuperlayer();
        insertSublayerBelow(keep, sibling);
        return;
    }
    // An unknown sibling puts the layer at the very back.
    insertSublayer(layer, index == sublayers_.size() ? 0 : index);
}

void Layer::insertSublayerAbove(const std::shared_ptr<Layer>& layer, const Layer* sibling)
{
    if (layer && layer->superlayer_ == this) {
        auto keep = layer;
        layer->removeFromSuperlayer();
        insertSublayerAbove(keep, sibling);
        return;
    }
    qsizetype index = 0;
    for (; index < sublayers_.size(); ++index)
        if (sublayers_[index].get() == sibling)
            break;
    // An unknown sibling puts the layer at the very front.
    insertSublayer(layer, index == sublayers_.size() ? sublayers_.size() : index + 1);
}

void Layer::replaceSublayer(const Layer* old, const std::shared_ptr<Layer>& replacement)
{
    for (qsizetype i = 0; i < sublayers_.size(); ++i) {
        if (sublayers_[i].get() != old)
            continue;
        // Holds the old layer until the replacement is in place, as the list may have had the last
        // reference. A null replacement just removes the old one.
        auto keepOld = sublayers_[i];
        keepOld->superlayer_ = nullptr;
        sublayers_.removeAt(i);
        if (replacement)
            insertSublayer(replacement, i);
        return;
    }
}

void Layer::setSublayers(const QList<std::shared_ptr<Layer>>& layers)
{
    // The argument may be this layer's own list, which is cleared below, so it is copied first.
    const auto keep = layers;
    for (const auto& sublayer : sublayers_)
        sublayer->superlayer_ = nullptr;
    sublayers_.clear();
    for (const auto& layer : keep)
        addSublayer(layer);
}

void Layer::removeFromSuperlayer()
{
    Layer* parent = superlayer_;
    if (!parent)
        return;
    // Clearing this first means a second call during the removal returns early.
    superlayer_ = nullptr;
    // The last reference may be the superlayer's: this may be destroyed
    // when the entry goes, so take it out of the list last.
    std::shared_ptr<Layer> keep;
    for (qsizetype i = 0; i < parent->sublayers_.size(); ++i) {
        if (parent->sublayers_[i].get() == this) {
            keep = parent->sublayers_.takeAt(i);
            break;
        }
    }
}

QList<std::shared_ptr<Layer>> Layer::sublayersByZ() const
{
    QList<std::shared_ptr<Layer>> sorted = sublayers_;
    // The stable sort keeps insertion order among equal z positions. It uses model values, so a
    // running z animation does not affect the order.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a->model_.zPosition < b->model_.zPosition; });
    return sorted;
}

Layer* Layer::rootLayer()
{
    Layer* layer = this;
    while (layer->superlayer_)
        layer = layer->superlayer_;
    return layer;
}

void Layer::displayIfNeeded()
{
    if (!needsDisplay_)
        return;
    // Cleared before the delegate runs, so a need for display raised during the call stays set for
    // the next pass.
    needsDisplay_ = false;
    if (delegate_)
        delegate_->displayLayer(*this);
}

void Layer::displayTreeIfNeeded()
{
    // The delegate may drop the last reference to this layer or change its sublayers, hence this
    // reference and the copied list below.
    auto keep = weak_from_this().lock();
    displayIfNeeded();
    const auto children = sublayers_;
    for (const auto& child : children)
        child->displayTreeIfNeeded();
}

// Animations

void Layer::addAnimation(const std::shared_ptr<Animation>& animation, const QString& key)
{
    if (!animation)
        return;
    RunningAnimation entry;
    entry.key = key;
    // The layer runs its own clone, so later changes to the caller's object have no effect on it.
    // A begin time of zero or less means now.
    entry.animation = animation->clone();
    entry.begin = animation->beginTime > 0.0 ? animation->beginTime : currentTime();
    if (auto keyframes = std::dynamic_pointer_cast<KeyframeAnimation>(entry.animation);
        keyframes && !keyframes->keyTimesFitValues()) {
        qCWarning(lcLayers) << "key times of" << keyframes->keyPath << "do not fit its" << keyframes->values.size()
                            << "values; spread evenly";
    }
    std::optional<RunningAnimation> replaced;
    for (qsizetype i = 0; i < animations_.size(); ++i) {
        // Animations with an empty key never replace each other and can run side by side.
        if (!key.isEmpty() && animations_[i].key == key) {
            replaced = animations_.takeAt(i);
            break;
        }
    }
    // The new animation is in the list before the old one's stop hook runs, so the hook sees the
    // final state and may change the list itself.
    animations_.append(entry);
    if (replaced && !replaced->stopped)
        stopAnimation(*replaced, false);
}

// Taking the entry by value keeps the animation alive while its hook runs, even if the hook
// removes it from the layer.
void Layer::stopAnimation(RunningAnimation entry, bool finished)
{
    if (entry.animation->didStop)
        entry.animation->didStop(*entry.animation, finished);
}

void Layer::removeAnimation(const QString& key)
{
    for (qsizetype i = 0; i < animations_.size(); ++i) {
        if (animations_[i].key == key) {
            const RunningAnimation entry = animations_.takeAt(i);
            if (!entry.stopped)
                stopAnimation(entry, false);
            return;
        }
    }
}

void Layer::removeAllAnimations()
{
    // The list is emptied before any hook runs, so an animation added by a hook survives.
    const auto entries = animations_;
    animations_.clear();
    for (const auto& entry : entries)
        if (!entry.stopped)
            stopAnimation(entry, false);
}

std::shared_ptr<const Animation> Layer::animation(const QString& key) const
{
    for (const auto& entry : animations_)
        if (entry.key == key)
            return entry.animation;
    return nullptr;
}

QStringList Layer::animationKeys() const
{
    QStringList keys;
    for (const auto& entry : animations_)
        keys.append(entry.key);
    return keys;
}

bool Layer::isAnimating(double now, bool deep) const
{
    // Finished animations that stay on the layer still shape the presentation but no longer count
    // as running.
    for (const auto& entry : animations_)
        if (!entry.stopped)
            return true;
    (void)now;
    if (isSelfLive(now))
        return true;
    if (deep)
        for (const auto& sublayer : sublayers_)
            if (sublayer->isAnimating(now, true))
                return true;
    return false;
}

void Layer::advance(double now)
{
    // A stop hook may take this layer out of its tree and drop the last
    // reference to it.
    auto keep = weak_from_this().lock();
    advanceSelf(now);
    QList<RunningAnimation> ended;
    for (qsizetype i = 0; i < animations_.size();) {
        RunningAnimation& entry = animations_[i];
        // The time offset counts as time already played: begin 10, duration 2 and offset 0.5 end
        // at 11.5. The stopped flag keeps a remaining animation from being reported again on each
        // tick.
        if (!entry.stopped && now >= entry.begin + entry.animation->activeDuration() - entry.animation->timeOffset) {
            entry.stopped = true;
            ended.append(entry);
            if (entry.animation->removedOnCompletion) {
                animations_.removeAt(i);
                continue;
            }
        }
        ++i;
    }
    // Hooks run only after the loop, because they may add or remove animations and would upset its
    // index and reference.
    for (const auto& entry : ended)
        stopAnimation(entry, true);
    const auto children = sublayers_;
    for (const auto& child : children)
        child->advance(now);
}

void Layer::advanceSelf(double) { }

bool Layer::isSelfLive(double) const
{
    return false;
}

std::shared_ptr<LayerClock> Layer::clock() const
{
    // The nearest clock up the tree wins, so one set on the root drives every layer below that has
    // none of its own.
    for (const Layer* layer = this; layer; layer = layer->superlayer_)
        if (layer->clock_)
            return layer->clock_;
    return LayerClock::system();
}

double Layer::currentTime() const
{
    return clock()->now();
}

// Geometry

QTransform Layer::transformToSuperlayer() const
{
    QTransform transform = model_.toSuperlayer();
    // QTransform products apply the left side first: the layer's own placement, then the transform
    // its superlayer gives to all sublayers.
    if (superlayer_)
        transform *= superlayer_->model_.sublayerTransformAboutAnchor();
    return transform;
}

QTransform Layer::transformToRoot() const
{
    QTransform transform;
    for (const Layer* layer = this; layer; layer = layer->superlayer_)
        transform *= layer->transformToSuperlayer();
    return transform;
}

// Goes up to the root and back down into `other`, so the two layers need not be related directly.
// Without `other`, the result is in the space outside the root.
QTransform Layer::transformTo(const Layer* other) const
{
    return transformToRoot() * (other ? other->transformToRoot().inverted() : QTransform());
}

QPointF Layer::convertPoint(const QPointF& point, const Layer* other) const
{
    return transformTo(other).map(point);
}

QPointF Layer::convertPointFrom(const QPointF& point, const Layer* other) const
{
    return transformTo(other).inverted().map(point);
}

QRectF Layer::convertRect(const QRectF& rect, const Layer* other) const
{
    return transformTo(other).mapRect(rect);
}

QRectF Layer::convertRectFrom(const QRectF& rect, const Layer* other) const
{
    return transformTo(other).inverted().mapRect(rect);
}

bool Layer::containsPoint(const QPointF& point) const
{
    // With rounded corners, the cut-off corner areas do not count as inside.
    if (model_.cornerRadius > 0.0) {
        QPainterPath shape;
        shape.addRoundedRect(model_.bounds, model_.cornerRadius, model_.cornerRadius);
        return shape.contains(point);
    }
    return model_.bounds.contains(point);
}

Layer* Layer::hitTest(const QPointF& pointInSuperlayer)
{
    // A hidden or fully transparent layer also rules out its whole subtree.
    if (model_.hidden || model_.opacity <= 0.0)
        return nullptr;
    bool invertible = false;
    QTransform toSuper = transformToSuperlayer();
    const QTransform fromSuper = toSuper.inverted(&invertible);
    if (!invertible)
        return nullptr;
    const QPointF local = fromSuper.map(pointInSuperlayer);
    // Only a masking layer limits its sublayers to its own shape; otherwise they can be hit
    // outside its bounds.
    if (model_.masksToBounds && !containsPoint(local))
        return nullptr;
    const auto ordered = sublayersByZ();
    // Walks from the highest z position down, so the layer drawn on top is found first, and tries
    // sublayers before this layer.
    for (auto it = ordered.crbegin(); it != ordered.crend(); ++it)
        if (Layer* hit = (*it)->hitTest(local))
            return hit;
    return containsPoint(local) ? this : nullptr;
}

void Layer::drawOwnContents(QPainter&, const LayerProperties&, double) const { }
