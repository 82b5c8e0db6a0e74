#pragma once

#include "FilterImage.h"

#include <QColor>
#include <QPointF>

#include <optional>

class ImageFilterRegistry;

// The kit's CPU image filters, each a plain function on premultiplied
// images, and their registration under the names callers ask for (with
// the inputs each reads):
//   "GaussianBlur" (inputRadius), "SharpenLuminance" (inputSharpness,
//   inputRadius), "DisplacementDistortion" (inputDisplacementImage or
//   inputSeed, inputScale), "FalseColor" (inputColor0, inputColor1),
//   "AdditionCompositing" (inputBackgroundImage), "SepiaTone"
//   (inputIntensity), "ColorMonochrome" (inputColor, inputIntensity),
//   "PinchDistortion" (inputCenter, inputRadius, inputScale), "Bloom"
//   (inputRadius, inputIntensity), "LightenBlendMode"
//   (inputBackgroundImage), "ChalkKernel", "GlowKernel", "QUChalkOutline",
//   "QUGlow" (inputRadius, inputColor) and "QUMaterialMap"
//   (inputMaterialMap, inputRadius, inputScale).
namespace ImageFilters {

void registerBuiltIns(ImageFilterRegistry& registry);

// A blur of standard deviation `radius` pixels; the result spreads three
// deviations past the input on every side.
FilterImage gaussianBlur(const FilterImage& input, double radius);
FilterImage sharpenLuminance(const FilterImage& input, double sharpness, double radius = 2.5);
// Moves each pixel by the red and green of `displacement` (tiled; 0.5 is
// no move) times `scale`.
FilterImage displacementDistortion(const FilterImage& input, const QImage& displacement, double scale);
// Grey noise of our seeded generator, the same for a seed on every run.
QImage noiseImage(const QSize& size, quint64 seed);
FilterImage falseColor(const FilterImage& input, const QColor& dark, const QColor& light);
FilterImage additionCompositing(const FilterImage& input, const FilterImage& background);
FilterImage lightenBlend(const FilterImage& input, const FilterImage& background);
FilterImage sepiaTone(const FilterImage& input, double intensity);
FilterImage colorMonochrome(const FilterImage& input, const QColor& color, double intensity);
// Magnifies towards `center` (pixels from the image's top left) inside
// `radius` as `scale` grows; 0 leaves the image unchanged.
FilterImage pinchDistortion(const FilterImage& input, const QPointF& center, double radius, double scale);
FilterImage bloom(const FilterImage& input, double radius, double intensity);
// The outline of the input's opaque shape, in white.
FilterImage chalkKernel(const FilterImage& input);
// The input's shape filled with white.
FilterImage glowKernel(const FilterImage& input);
// A rough chalk line around the shape: the outline, softened, sharpened
// and shaken by fixed noise.
FilterImage chalkOutline(const FilterImage& input);
// The shape with a soft halo of `color` of the given radius around a white
// core.
FilterImage glow(const FilterImage& input, double radius, const QColor& color);
// The shape as a relief shaded by `material`; nothing when the material is
// missing or the radius or scale is not above zero.
std::optional<FilterImage> materialMap(const FilterImage& input, const QImage& material, double radius, double scale);

}  // namespace ImageFilters
