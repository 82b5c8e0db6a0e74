#pragma once

#include "LayerFilter.h"

#include <QBrush>
#include <QColor>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QTransform>
#include <QVariant>

// Where a layer's contents image sits in its bounds.
enum class ContentsGravity {
    Resize,
    ResizeAspect,
    ResizeAspectFill,
    Center,
    Top,
    Bottom,
    Left,
    Right,
    TopLeft,
    TopRight,
    BottomLeft,
    BottomRight,
};

// The values that make one layer's look, as set (the model) or as shown at
// a moment (the presentation: the model with its animations applied).
// Coordinates grow down and to the right, as in Qt. Every value can also be
// read and written by key path ("position.y", "bounds.size",
// "filters.pinch.inputScale"), which is how animations reach them; keys no
// field has live in `extra` (a subclass's own values, such as an emitter's).
struct LayerProperties {
    QRectF bounds;
    QPointF position;
    QPointF anchorPoint{0.5, 0.5};
    double zPosition = 0.0;
    QTransform transform;
    QTransform sublayerTransform;
    double opacity = 1.0;
    bool hidden = false;
    bool masksToBounds = false;
    double cornerRadius = 0.0;
    QColor backgroundColor;  // invalid: no fill
    QImage backgroundPattern;  // tiled over the bounds when set
    double borderWidth = 0.0;
    QColor borderColor{Qt::black};
    double shadowOpacity = 0.0;
    QColor shadowColor{Qt::black};
    QSizeF shadowOffset{0.0, 3.0};
    double shadowRadius = 3.0;
    QImage contents;
    QRectF contentsRect{0.0, 0.0, 1.0, 1.0};
    ContentsGravity contentsGravity = ContentsGravity::Resize;
    QString text;
    QString fontFamily;
    double fontSize = 36.0;
    QColor foregroundColor{Qt::white};
    bool wrapped = false;
    Qt::Alignment textAlignment = Qt::AlignLeft | Qt::AlignTop;
    LayerFilterList filters;
    QVariantMap extra;

    // The frame: the bounds placed by position and anchor point, through the
    // transform, in the superlayer's coordinates (a bounding box when the
    // transform rotates or projects).
    QRectF frame() const;
    // From this layer's coordinates to its superlayer's (without the
    // superlayer's sublayer transform).
    QTransform toSuperlayer() const;
    // The sublayer transform as applied to the sublayers: about the anchor
    // point, so a perspective or scale centres on it.
    QTransform sublayerTransformAboutAnchor() const;

    QVariant value(const QString& keyPath) const;
    // False when the key path names nothing this value can hold.
    bool setValue(const QString& keyPath, const QVariant& value);

    // The keys whose change animates implicitly.
    static bool isImplicitlyAnimatable(const QString& key);
};
