#pragma once

#include "LayerProperties.h"

#include <QList>
#include <QString>

#include <memory>

class Animation;
class LayerClock;
class LayerDelegate;

// One node of a retained tree of layers. A layer has a model (the values
// set on it) and a presentation (the model with its running animations
// applied at the tree's clock); drawing reads the presentation. Setting an
// animatable value of a layer that has a superlayer animates it unless the
// current Transaction disables actions or the delegate refuses.
//
// Layers are shared: a superlayer holds its sublayers, and a layer is made
// with create() (or make_shared of a subclass). Main thread only.
class Layer : public std::enable_shared_from_this<Layer> {
public:
    Layer() = default;
    virtual ~Layer();
    Layer(const Layer&) = delete;
    Layer& operator=(const Layer&) = delete;

    static std::shared_ptr<Layer> create(const QString& name = {});
    virtual QString typeName() const { return QStringLiteral("layer"); }

    QString name() const { return name_; }
    void setName(const QString& name) { name_ = name; }

    // Values
    const LayerProperties& model() const { return model_; }
    LayerProperties presentation() const;
    LayerProperties presentationAt(double time) const;
    QVariant value(const QString& keyPath) const { return model_.value(keyPath); }
    // False when the key path names nothing the layer can hold.
    bool setValue(const QString& keyPath, const QVariant& value);

    QRectF bounds() const { return model_.bounds; }
    void setBounds(const QRectF& bounds);
    QPointF position() const { return model_.position; }
    void setPosition(const QPointF& position);
    QPointF anchorPoint() const { return model_.anchorPoint; }
    void setAnchorPoint(const QPointF& anchorPoint);
    QRectF frame() const { return model_.frame(); }
    // Sets bounds size and position so the layer fills `frame` (the
    // transform left out, as when it is the identity).
    void setFrame(const QRectF& frame);
    double zPosition() const { return model_.zPosition; }
    void setZPosition(double z);
    QTransform transform() const { return model_.transform; }
    void setTransform(const QTransform& transform);
    QTransform sublayerTransform() const { return model_.sublayerTransform; }
    void setSublayerTransform(const QTransform& transform);
    double opacity() const { return model_.opacity; }
    void setOpacity(double opacity);
    bool isHidden() const { return model_.hidden; }
    void setHidden(bool hidden);
    bool masksToBounds() const { return model_.masksToBounds; }
    void setMasksToBounds(bool masks);
    double cornerRadius() const { return model_.cornerRadius; }
    void setCornerRadius(double radius);
    QColor backgroundColor() const { return model_.backgroundColor; }
    void setBackgroundColor(const QColor& color);
    void setBackgroundPattern(const QImage& tile);
    void setBorder(double width, const QColor& color);
    void setShadow(double opacity, double radius, const QSizeF& offset, const QColor& color = Qt::black);
    QImage contents() const { return model_.contents; }
    void setContents(const QImage& image);
    QRectF contentsRect() const { return model_.contentsRect; }
    void setContentsRect(const QRectF& unitRect);
    ContentsGravity contentsGravity() const { return model_.contentsGravity; }
    void setContentsGravity(ContentsGravity gravity);
    QString text() const { return model_.text; }
    void setText(const QString& text);
    void setFont(const QString& family, double size);
    void setForegroundColor(const QColor& color);
    void setWrapped(bool wrapped);
    void setTextAlignment(Qt::Alignment alignment);
    const LayerFilterList& filters() const { return model_.filters; }
    void setFilters(const LayerFilterList& filters);

    // Tree
    Layer* superlayer() const { return superlayer_; }
    const QList<std::shared_ptr<Layer>>& sublayers() const { return sublayers_; }
    void addSublayer(const std::shared_ptr<Layer>& layer);
    void insertSublayer(const std::shared_ptr<Layer>& layer, qsizetype index);
    void insertSublayerBelow(const std::shared_ptr<Layer>& layer, const Layer* sibling);
    void insertSublayerAbove(const std::shared_ptr<Layer>& layer, const Layer* sibling);
    void replaceSublayer(const Layer* old, const std::shared_ptr<Layer>& replacement);
    void setSublayers(const QList<std::shared_ptr<Layer>>& layers);
    void removeFromSuperlayer();
    // The sublayers in drawing order: by z position, ties kept in order.
    QList<std::shared_ptr<Layer>> sublayersByZ() const;
    Layer* rootLayer();
    // A layer whose alpha masks this one (drawn in this layer's coordinates).
    const std::shared_ptr<Layer>& mask() const { return mask_; }
    void setMask(const std::shared_ptr<Layer>& mask) { mask_ = mask; }

    // Delegate (not owned) and display
    LayerDelegate* delegate() const { return delegate_; }
    void setDelegate(LayerDelegate* delegate) { delegate_ = delegate; }
    void setNeedsDisplay() { needsDisplay_ = true; }
    bool needsDisplay() const { return needsDisplay_; }
    // Runs the display hook when the layer was marked; the mark is cleared
    // first, so the hook may mark it again for the next pass.
    void displayIfNeeded();
    // Displays every marked layer of this subtree.
    void displayTreeIfNeeded();

    // Animations
    void addAnimation(const std::shared_ptr<Animation>& animation, const QString& key);
    void removeAnimation(const QString& key);
    void removeAllAnimations();
    std::shared_ptr<const Animation> animation(const QString& key) const;
    QStringList animationKeys() const;
    // Whether this layer (or, with `deep`, anything in its subtree) has an
    // animation still running or an emitter still live: a view ticks only
    // while this holds.
    bool isAnimating(double now, bool deep = true) const;
    // Ends the animations of this subtree whose time is over at `now`
    // (their stop hooks run, those to be removed go) and lets subclasses
    // step their simulations. A view calls it on each tick.
    void advance(double now);

    // Clock
    void setClock(std::shared_ptr<LayerClock> clock) { clock_ = std::move(clock); }
    std::shared_ptr<LayerClock> clock() const;
    double currentTime() const;

    // Geometry through transforms
    // From this layer's coordinates into its superlayer's, the
    // superlayer's sublayer transform included.
    QTransform transformToSuperlayer() const;
    QTransform transformToRoot() const;
    // Converts between this layer's coordinates and `other`'s (nullptr:
    // the root's superlayer space, where the root is placed).
    QTransform transformTo(const Layer* other) const;
    QPointF convertPoint(const QPointF& point, const Layer* other) const;
    QPointF convertPointFrom(const QPointF& point, const Layer* other) const;
    QRectF convertRect(const QRectF& rect, const Layer* other) const;
    QRectF convertRectFrom(const QRectF& rect, const Layer* other) const;
    bool containsPoint(const QPointF& point) const;
    // The frontmost visible layer of this subtree under `point`, given in
    // the superlayer's coordinates; nullptr when none.
    Layer* hitTest(const QPointF& pointInSuperlayer);

    // Draws what only this kind of layer draws (after text, before
    // sublayers), in layer coordinates, with the presentation values at
    // `time`.
    virtual void drawOwnContents(QPainter& painter, const LayerProperties& presented, double time) const;

protected:
    // Steps what this kind of layer simulates up to `now`.
    virtual void advanceSelf(double now);
    virtual bool isSelfLive(double now) const;

private:
    struct RunningAnimation {
        QString key;
        std::shared_ptr<Animation> animation;
        double begin = 0.0;
        bool stopped = false;
    };

    void adopt(const std::shared_ptr<Layer>& layer);
    void stopAnimation(RunningAnimation entry, bool finished);

    QString name_;
    LayerProperties model_;
    Layer* superlayer_ = nullptr;
    QList<std::shared_ptr<Layer>> sublayers_;
    std::shared_ptr<Layer> mask_;
    LayerDelegate* delegate_ = nullptr;
    bool needsDisplay_ = false;
    QList<RunningAnimation> animations_;
    std::shared_ptr<LayerClock> clock_;
};
