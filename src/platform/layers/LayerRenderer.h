#pragma once

#include "LayerProperties.h"

#include <QImage>

class Layer;
class QPainter;

// Draws layer trees with QPainter, reading each layer's presentation at a
// given time: shadow, fill, contents, delegate drawing, text, the kind's own
// drawing, sublayers by z position (clipped when the layer masks to its
// bounds), border; filters and masks through an offscreen image.
namespace LayerRenderer {

// Draws `layer` where it stands in its superlayer: the painter's current
// coordinates are the superlayer's.
void render(const Layer& layer, QPainter& painter, double time);
// Draws `layer` in its own coordinates (its bounds), without its own
// place, transform and opacity.
void renderContents(const Layer& layer, QPainter& painter, double time);
// A still image of the layer and its sublayers as large as the layer's
// frame (whole pixels, times `scale`), its bounds stretched to fill it,
// passed through `filters` when given (then as large as the filtered
// result); a null image when the frame is empty or a filter fails. Puts
// the layer's sublayers in z order, as they are drawn.
QImage imageOfLayerAndSublayers(Layer& layer, const LayerFilterList& filters = {}, double scale = 1.0);
// Where an image of `imageSize` goes in `bounds` under a gravity.
QRectF contentsRectInBounds(const QSizeF& imageSize, const QRectF& bounds, ContentsGravity gravity);

}  // namespace LayerRenderer
