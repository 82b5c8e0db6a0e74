/*
 * Paints a tree of layers recursively onto a QPainter, with one time passed down to the whole
 * tree. render() places a layer in its superlayer, then paints it through drawBody, or through
 * drawOffscreen when it has filters or a mask; drawBody calls render() again for the sublayers.
 * Shadows and filtered layers pass through images made at pixelScale's density, and their pixel
 * sizes and origins are divided by that same scale when drawn back. The painter's state is
 * inherited down the recursion, so changes to it are wrapped in save and restore.
 */
#include "LayerRenderer.h"

#include "ImageFilterRegistry.h"
#include "ImageFilters.h"
#include "Layer.h"
#include "LayerDelegate.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

// Declared ahead because bodyImage calls it, while drawBody itself reaches bodyImage through
// drawShadow.
void drawBody(const Layer& layer, const LayerProperties& p, QPainter& painter, double time, bool withShadow);

// Serves both the fill and the clip, so background and clipped contents share one edge.
QPainterPath shapeOf(const LayerProperties& p)
{
    QPainterPath shape;
    if (p.cornerRadius > 0.0)
        shape.addRoundedRect(p.bounds, p.cornerRadius, p.cornerRadius);
    else
        shape.addRect(p.bounds);
    return shape;
}

// Pixels per point of the painter's current coordinates, so offscreen
// images stay sharp at device pixel ratio 2 and under scaling.
double pixelScale(const QPainter& painter)
{
    const QTransform t = painter.combinedTransform();
    // The root of the determinant's magnitude is the geometric mean of the two axis scales:
    // stretching by 4 across and 1 down gives 2. Rotation and mirroring leave it unchanged.
    double scale = std::sqrt(std::abs(t.m11() * t.m22() - t.m12() * t.m21()));
    if (painter.device())
        scale *= painter.device()->devicePixelRatioF();
    // Bounds the cost of offscreen images: a layer enlarged tenfold is drawn at 4 and stretched
    // the rest of the way.
    return std::clamp(scale, 0.25, 4.0);
}

// Rounds up and keeps at least one pixel a side, since a painter cannot open a null image. Bounds
// of 10.5 by 20 at scale 2 give 21 by 40 pixels.
QImage offscreen(const QRectF& bounds, double scale)
{
    const QSize size(std::max(1, int(std::ceil(bounds.width() * scale))),
                     std::max(1, int(std::ceil(bounds.height() * scale))));
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has uninitialised pixels, so it is cleared before anything is blended onto it.
    image.fill(Qt::transparent);
    return image;
}

// The layer's own drawing (everything but the shadow) as an image of its
// bounds at `scale`.
QImage bodyImage(const Layer& layer, const LayerProperties& p, double scale, double time)
{
    QImage image = offscreen(p.bounds, scale);
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    painter.scale(scale, scale);
    // Brings the bounds' top left corner to pixel (0, 0). Called after the scale, so the shift is
    // in points.
    painter.translate(-p.bounds.topLeft());
    // The shadow must stay out here: drawShadow calls this function, and would otherwise recurse
    // without end.
    drawBody(layer, p, painter, time, false);
    return image;
}

// Paints the whole body a second time, sublayers and delegate drawing included. Nested shadows
// multiply this: a layer inside two shadowed ancestors is painted four times.
void drawShadow(const Layer& layer, const LayerProperties& p, QPainter& painter, double time)
{
    const double scale = pixelScale(painter);
    QImage body = bodyImage(layer, p, scale, time);
    // The silhouette in the shadow's colour, blurred.
    QPainter tint(&body);
    // SourceIn multiplies the fill by the alpha already present, so half-transparent parts cast a
    // half-strength shadow.
    tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
    tint.fillRect(body.rect(), p.shadowColor);
    tint.end();
    // The radius goes from points to pixels and is halved: 3 points at scale 2 give 3 pixels.
    const FilterImage blurred = ImageFilters::gaussianBlur(FilterImage{body, QPoint()}, p.shadowRadius * scale * 0.5);
    painter.save();
    painter.setOpacity(painter.opacity() * p.shadowOpacity);
    // The blurred image's origin is an offset in pixels, so it is divided by the scale: (-6, -6)
    // at scale 2 moves the shadow 3 points up and left.
    const QPointF at =
        p.bounds.topLeft() + QPointF(p.shadowOffset.width(), p.shadowOffset.height()) + QPointF(blurred.origin) / scale;
    painter.drawImage(QRectF(at, QSizeF(blurred.image.size()) / scale), blurred.image);
    painter.restore();
}

// `p` must be the layer's presentation at `time`. Leaving out the shadow concerns this layer
// alone; sublayers still draw theirs, as render() asks for them.
void drawBody(const Layer& layer, const LayerProperties& p, QPainter& painter, double time, bool withShadow)
{
    if (withShadow && p.shadowOpacity > 0.0)
        drawShadow(layer, p, painter, time);
    const QPainterPath shape = shapeOf(p);
    // A pattern replaces the colour, so its transparent parts show what lies behind the layer.
    if (!p.backgroundPattern.isNull())
        painter.fillPath(shape, QBrush(p.backgroundPattern));
    else if (p.backgroundColor.isValid() && p.backgroundColor.alpha() > 0)
        painter.fillPath(shape, p.backgroundColor);

    // This state lasts through the sublayers. Restoring it drops the clip, font and pen before the
    // border is stroked.
    painter.save();
    // Intersecting keeps the ancestors' clips in force; replacing them would let this layer paint
    // outside them.
    if (p.masksToBounds)
        painter.setClipPath(shape, Qt::IntersectClip);
    if (!p.contents.isNull()) {
        // contentsRect is in fractions of the image: (0.5, 0, 0.5, 1) of 200 by 100 pixels reads
        // 100 by 100 pixels from x = 100. `shown` is in points, so at pixel ratio 2 that part
        // counts as 50 by 50.
        const QRectF unit = p.contentsRect;
        const QSizeF full = QSizeF(p.contents.size()) / p.contents.devicePixelRatio();
        const QRectF source(unit.x() * p.contents.width(), unit.y() * p.contents.height(),
                            unit.width() * p.contents.width(), unit.height() * p.contents.height());
        const QSizeF shown(full.width() * unit.width(), full.height() * unit.height());
        if (source.width() > 0 && source.height() > 0) {
            const QRectF target = LayerRenderer::contentsRectInBounds(shown, p.bounds, p.contentsGravity);
            painter.drawImage(target, p.contents, source);
        }
    }
    if (layer.delegate())
        layer.delegate()->drawLayer(layer, painter);
    if (!p.text.isEmpty()) {
        // Starting from the painter's font means a layer without a family takes the one an
        // ancestor's text set on this painter.
        QFont font = painter.font();
        if (!p.fontFamily.isEmpty())
            font.setFamily(p.fontFamily);
        // QFont needs a whole pixel size above zero: 12.5 becomes 13, and 0.2 becomes 1.
        font.setPixelSize(std::max(1, int(std::lround(p.fontSize))));
        painter.setFont(font);
        painter.setPen(p.foregroundColor);
        painter.drawText(p.bounds, int(p.textAlignment) | (p.wrapped ? Qt::TextWordWrap : 0), p.text);
    }
    layer.drawOwnContents(painter, p, time);

    auto children = layer.sublayers();
    QList<std::pair<double, const Layer*>> ordered;
    for (const auto& child : children)
        ordered.append({child->presentationAt(time).zPosition, child.get()});
    // The stable sort keeps sublayers of equal z in list order, later ones on top.
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    const QTransform childTransform = p.sublayerTransformAboutAnchor();
    for (const auto& [z, child] : ordered) {
        painter.save();
        // `true` combines with the transform in force; replacing it would lose this layer's own
        // place.
        painter.setTransform(childTransform, true);
        LayerRenderer::render(*child, painter, time);
        painter.restore();
    }
    painter.restore();

    if (p.borderWidth > 0.0 && p.borderColor.alpha() > 0) {
        // A stroke is centred on its path, so the path moves in by half the width to keep the
        // border inside: width 4 on bounds 100 wide runs from 2 to 98 and covers 0 to 4 and 96 to
        // 100.
        const double inset = p.borderWidth / 2.0;
        QPainterPath border;
        const QRectF r = p.bounds.adjusted(inset, inset, -inset, -inset);
        const double radius = std::max(0.0, p.cornerRadius - inset);
        border.addRoundedRect(r, radius, radius);
        painter.strokePath(border, QPen(p.borderColor, p.borderWidth));
    }
}

// Draws through filters and mask: the layer into an image, the image
// through the chain, the mask's alpha over it, the result in place.
void drawOffscreen(const Layer& layer, const LayerProperties& p, QPainter& painter, double time)
{
    const double scale = pixelScale(painter);
    FilterImage image{offscreen(p.bounds, scale), QPoint()};
    {
        // Confined to a block so that painting has ended before the filters read the image.
        QPainter inner(&image.image);
        inner.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        inner.scale(scale, scale);
        inner.translate(-p.bounds.topLeft());
        drawBody(layer, p, inner, time, true);
        if (layer.mask()) {
            // The mask's layers are blended together in an image of their own first, because their
            // combined alpha is what counts.
            QImage alpha(image.image.size(), QImage::Format_ARGB32_Premultiplied);
            alpha.fill(Qt::transparent);
            QPainter maskPainter(&alpha);
            maskPainter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
            maskPainter.scale(scale, scale);
            maskPainter.translate(-p.bounds.topLeft());
            // Placed by its own position and transform in this layer's coordinates. A hidden mask
            // leaves `alpha` empty, which erases the layer.
            LayerRenderer::render(*layer.mask(), maskPainter, time);
            maskPainter.end();
            // The mask image already matches pixel for pixel, so the scale and shift must not
            // apply again.
            inner.resetTransform();
            inner.setCompositionMode(QPainter::CompositionMode_DestinationIn);
            inner.drawImage(0, 0, alpha);
        }
    }
    if (!p.filters.isEmpty()) {
        // Filter inputs given in points (centres, radii) are read in pixels
        // of this image; at scale 1 the two agree.
        std::optional<FilterImage> filtered = ImageFilterRegistry::shared().applyChain(p.filters, image);
        // When the chain fails the layer is not drawn at all, rather than drawn unfiltered.
        if (!filtered)
            return;
        image = std::move(*filtered);
    }
    const QRectF target(p.bounds.topLeft() + QPointF(image.origin) / scale, QSizeF(image.image.size()) / scale);
    painter.drawImage(target, image.image);
}

}  // namespace

namespace LayerRenderer {

QRectF contentsRectInBounds(const QSizeF& imageSize, const QRectF& bounds, ContentsGravity gravity)
{
    const double w = imageSize.width(), h = imageSize.height();
    if (w <= 0 || h <= 0)
        return bounds;
    switch (gravity) {
    case ContentsGravity::Resize:
        return bounds;
    case ContentsGravity::ResizeAspect:
    case ContentsGravity::ResizeAspectFill: {
        const double sx = bounds.width() / w, sy = bounds.height() / h;
        // For a 200 by 100 image in 100 by 100 bounds, sx is 0.5 and sy is 1: the smaller fits it
        // as 100 by 50, the larger fills with 200 by 100, reaching 50 past each side.
        const double s = gravity == ContentsGravity::ResizeAspect ? std::min(sx, sy) : std::max(sx, sy);
        QRectF r(0, 0, w * s, h * s);
        r.moveCenter(bounds.center());
        return r;
    }
    default:
        break;
    }
    // Starts centred; the first switch then settles y and the second x, so corner gravities take
    // part in both.
    double x = bounds.center().x() - w / 2, y = bounds.center().y() - h / 2;
    switch (gravity) {
    case ContentsGravity::Top:
    case ContentsGravity::TopLeft:
    case ContentsGravity::TopRight:
        y = bounds.top();
        break;
    case ContentsGravity::Bottom:
    case ContentsGravity::BottomLeft:
    case ContentsGravity::BottomRight:
        y = bounds.bottom() - h;
        break;
    default:
        break;
    }
    switch (gravity) {
    case ContentsGravity::Left:
    case ContentsGravity::TopLeft:
    case ContentsGravity::BottomLeft:
        x = bounds.left();
        break;
    case ContentsGravity::Right:
    case ContentsGravity::TopRight:
    case ContentsGravity::BottomRight:
        x = bounds.right() - w;
        break;
    default:
        break;
    }
    return QRectF(x, y, w, h);
}

void render(const Layer& layer, QPainter& painter, double time)
{
    const LayerProperties p = layer.presentationAt(time);
    if (p.hidden || p.opacity <= 0.0)
        return;
    painter.save();
    painter.setTransform(p.toSuperlayer(), true);
    // Opacities multiply down the tree: 0.5 inside 0.5 gives 0.25. On the direct path each drawing
    // is faded separately, while drawOffscreen fades the finished image as a whole.
    painter.setOpacity(painter.opacity() * p.opacity);
    if (!p.filters.isEmpty() || layer.mask())
        drawOffscreen(layer, p, painter, time);
    else
        drawBody(layer, p, painter, time, true);
    painter.restore();
}

// Opacity is not consulted, so a layer at opacity 0 still draws here; filters and mask do apply.
void renderContents(const Layer& layer, QPainter& painter, double time)
{
    LayerProperties p = layer.presentationAt(time);
    if (p.hidden)
        return;
    if (!p.filters.isEmpty() || layer.mask())
        drawOffscreen(layer, p, painter, time);
    else
        drawBody(layer, p, painter, time, true);
}

QImage imageOfLayerAndSublayers(Layer& layer, const LayerFilterList& filters, double scale)
{
    const QRectF frame = layer.frame();
    const QRectF bounds = layer.bounds();
    const int width = std::max(0, int(frame.width() * scale));
    const int height = std::max(0, int(frame.height() * scale));
    // Changes the layer itself, and does so even when no image comes out below.
    layer.setSublayers(layer.sublayersByZ());
    if (width == 0 || height == 0 || bounds.width() <= 0 || bounds.height() <= 0)
        return {};
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform | QPainter::TextAntialiasing);
        // Each axis stretches on its own: a 200 by 50 image of 100 by 100 bounds scales by 2 and
        // 0.5.
        painter.scale(width / bounds.width(), height / bounds.height());
        painter.translate(-bounds.topLeft());
        renderContents(layer, painter, layer.currentTime());
    }
    if (filters.isEmpty())
        return image;
    const std::optional<FilterImage> filtered = ImageFilterRegistry::shared().applyChain(filters, {image, QPoint()});
    if (!filtered || filtered->image.isNull())
        return {};
    // The filtered origin is dropped, so callers do not learn how far the filters shifted the
    // picture.
    return filtered->image;
}

}  // namespace LayerRenderer
