/*
 * Implements CPU image filters as functions that take a picture with its origin and return a new
 * one, and registers them by name. Pixels are handled as premultiplied 32-bit values, where no
 * colour channel may exceed alpha. Single-picture colour filters run through one mapping helper
 * and two-picture filters through one compositing helper, while the Gaussian blur feeds
 * sharpening, bloom, glow and relief shading. The blur enlarges the picture and moves its origin
 * up and left, so code that compares a blurred picture with its source shifts coordinates by the
 * difference of the two origins. The registered lambdas read inputs from a variant map and fill in
 * defaults.
 */
#include "ImageFilters.h"

#include "ImageFilterRegistry.h"
#include "LayersLogging.h"
#include "SeededRandom.h"

#include <QPainter>

#include <cmath>
#include <limits>
#include <vector>

namespace {

// An image already in the right format is returned as it is, sharing its pixels with the caller.
// Filters that edit in place therefore take a copy first.
QImage premultiplied(const QImage& image)
{
    return image.format() == QImage::Format_ARGB32_Premultiplied
        ? image
        : image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// A new QImage holds uninitialised memory, so the fill is what makes every pixel a filter skips
// come out transparent.
QImage blank(const QSize& size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// Rounds before limiting, so 254.6 gives 255 and -3 gives 0.
int clampByte(double value)
{
    return std::clamp(int(std::lround(value)), 0, 255);
}

// Premultiplied colour from straight components and alpha.
QRgb premultipliedRgb(double r, double g, double b, double a)
{
    // Colours are scaled by the rounded alpha, not by the exact one, so components within 0..1 can
    // never end up above it. Red 1.0 at alpha 0.5 gives alpha 128 and red 128.
    const int alpha = clampByte(a * 255.0);
    const double f = alpha / 255.0;
    return qRgba(clampByte(r * 255.0 * f), clampByte(g * 255.0 * f), clampByte(b * 255.0 * f), alpha);
}

// Expects a straight colour; a premultiplied one would read as darker the more transparent it is.
// The weights add up to 1, so white gives 1.0.
double luminance(QRgb straight)
{
    return (0.2126 * qRed(straight) + 0.7152 * qGreen(straight) + 0.0722 * qBlue(straight)) / 255.0;
}

// Runs a function over every pixel, handing it premultiplied values and expecting the same back.
// Size and origin stay as they were, and a null image passes through because its height is zero.
template <typename PixelFunction>
FilterImage mapPixels(const FilterImage& input, PixelFunction function)
{
    // The deep copy gives the loop a buffer of its own, as the conversion may return the input's
    // shared pixels.
    FilterImage output{premultiplied(input.image).copy(), input.origin};
    for (int y = 0; y < output.image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(output.image.scanLine(y));
        for (int x = 0; x < output.image.width(); ++x)
            line[x] = function(line[x]);
    }
    return output;
}

// Weights for the offsets -pad to pad, stored from index 0, so the centre sits at index `pad`.
// `sigma` must be above zero because it is a divisor.
std::vector<float> gaussianKernel(double sigma, int pad)
{
    std::vector<float> kernel(size_t(2 * pad + 1));
    double sum = 0.0;
    for (int i = -pad; i <= pad; ++i) {
        const double w = std::exp(-(i * i) / (2.0 * sigma * sigma));
        kernel[size_t(i + pad)] = float(w);
        sum += w;
    }
    // Cutting the curve off at `pad` loses its tails. Dividing by the sum makes the weights total
    // 1, so flat areas keep their brightness.
    for (float& w : kernel)
        w = float(w / sum);
    return kernel;
}

// Bilinear sample of a premultiplied image; outside it is transparent.
QRgb sample(const QImage& image, double x, double y)
{
    // Pixel centres lie at half coordinates. At x = 3.5, x0 is 3 and fx is 0, so pixel 3 is
    // returned alone; at x = 4.0, fx is 0.5 and pixels 3 and 4 mix equally.
    const int x0 = int(std::floor(x - 0.5)), y0 = int(std::floor(y - 0.5));
    const double fx = (x - 0.5) - x0, fy = (y - 0.5) - y0;
    double acc[4] = {0, 0, 0, 0};
    for (int j = 0; j < 2; ++j) {
        for (int i = 0; i < 2; ++i) {
            const int px = x0 + i, py = y0 + j;
            // A neighbour outside adds nothing and its weight is not shared out among the others,
            // so samples near the border fade out instead of stretching the edge pixels.
            if (px < 0 || py < 0 || px >= image.width() || py >= image.height())
                continue;
            const double w = (i ? fx : 1.0 - fx) * (j ? fy : 1.0 - fy);
            const QRgb p = reinterpret_cast<const QRgb*>(image.constScanLine(py))[px];
            acc[0] += w * qRed(p);
            acc[1] += w * qGreen(p);
            acc[2] += w * qBlue(p);
            acc[3] += w * qAlpha(p);
        }
    }
    return qRgba(clampByte(acc[0]), clampByte(acc[1]), clampByte(acc[2]), clampByte(acc[3]));
}

// Combines two pictures pixel by pixel over the union of their extents. Extents of 10x10 at (0,0)
// and at (5,5) give a 15x15 result at (0,0). Where a picture does not reach, `combine` receives 0,
// which is transparent.
template <typename Combine>
FilterImage composite(const FilterImage& input, const FilterImage& background, Combine combine)
{
    const QRect extent = input.extent().united(background.extent());
    FilterImage output{blank(extent.size()), extent.topLeft()};
    const QImage top = premultiplied(input.image), bottom = premultiplied(background.image);
    for (int y = 0; y < extent.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(output.image.scanLine(y));
        for (int x = 0; x < extent.width(); ++x) {
            const QPoint at = extent.topLeft() + QPoint(x, y);
            // The loop runs in the space both origins are given in; subtracting an origin turns
            // the point into that picture's own pixel position.
            const QPoint a = at - input.origin, b = at - background.origin;
            // The containment test must come first, since QImage::pixel has no defined result
            // outside the image.
            const QRgb pa = top.rect().contains(a) ? top.pixel(a) : 0;
            const QRgb pb = bottom.rect().contains(b) ? bottom.pixel(b) : 0;
            line[x] = combine(pa, pb);
        }
    }
    return output;
}

// Accepts either a FilterImage, whose origin is kept, or a plain QImage, which is placed at (0,0).
// A missing value or one of another kind that does not convert gives a null image, and the filters
// using it test for that.
FilterImage imageInput(const QVariant& value)
{
    // The exact type is checked as well, because canConvert also accepts types that merely have a
    // conversion.
    if (value.canConvert<FilterImage>() && value.userType() == qMetaTypeId<FilterImage>())
        return value.value<FilterImage>();
    return FilterImage{premultiplied(value.value<QImage>()), QPoint()};
}

// A missing key, text that is no number, NaN and infinity all give the fallback. Zero and negative
// numbers pass through, so each filter has to deal with its own range.
double number(const QVariantMap& inputs, const char* key, double fallback)
{
    const QVariant value = inputs.value(QLatin1String(key));
    bool ok = false;
    const double parsed = value.toDouble(&ok);
    return ok && std::isfinite(parsed) ? parsed : fallback;
}

QColor color(const QVariantMap& inputs, const char* key, const QColor& fallback)
{
    const QColor value = inputs.value(QLatin1String(key)).value<QColor>();
    return value.isValid() ? value : fallback;
}

}  // namespace

namespace ImageFilters {

FilterImage gaussianBlur(const FilterImage& input, double radius)
{
    // Written as a negated comparison so that NaN is turned away too. The input comes back without
    // padding and with its old origin, so a caller that works out the shift from the origins gets
    // zero.
    if (!(radius > 0.0) || input.image.isNull())
        return input;
    // Three deviations hold nearly all of the curve's weight. A radius of 2.5 gives a pad of 8 and
    // 17 weights, and a 100x50 picture grows to 116x66.
    const int pad = int(std::ceil(radius * 3.0));
    const std::vector<float> kernel = gaussianKernel(radius, pad);
    const QImage source = premultiplied(input.image);
    const int w = source.width() + 2 * pad, h = source.height() + 2 * pad;
    // Horizontal pass into floats, then vertical pass into the result.
    std::vector<float> horizontal(size_t(w) * size_t(h) * 4, 0.0f);
    for (int y = 0; y < source.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(source.constScanLine(y));
        // Source rows start `pad` rows down, which leaves room for the vertical pass. The
        // horizontal writes need no bounds check: x + pad + k runs from 0 to w - 1.
        float* out = &horizontal[(size_t(y + pad) * size_t(w)) * 4];
        for (int x = 0; x < source.width(); ++x) {
            const QRgb p = line[x];
            // An all-zero pixel would add nothing to its neighbours, so skipping it saves a whole
            // kernel run in empty areas.
            if (p == 0)
                continue;
            for (int k = -pad; k <= pad; ++k) {
                const float weight = kernel[size_t(k + pad)];
                float* o = out + size_t(x + pad + k) * 4;
                o[0] += weight * float(qRed(p));
                o[1] += weight * float(qGreen(p));
                o[2] += weight * float(qBlue(p));
                o[3] += weight * float(qAlpha(p));
            }
        }
    }
    // Moving the origin back by the pad keeps the picture's content in its place although the
    // image has grown.
    FilterImage output{blank(QSize(w, h)), input.origin - QPoint(pad, pad)};
    std::vector<float> column(size_t(h) * 4);
    for (int x = 0; x < w; ++x) {
        // The column buffer is reused for every x, so sums from the previous column must be
        // cleared.
        std::fill(column.begin(), column.end(), 0.0f);
        for (int y = pad; y < pad + source.height(); ++y) {
            const float* p = &horizontal[(size_t(y) * size_t(w) + size_t(x)) * 4];
            if (p[3] == 0.0f && p[0] == 0.0f && p[1] == 0.0f && p[2] == 0.0f)
                continue;
            for (int k = -pad; k <= pad; ++k) {
                const int yy = y + k;
                if (yy < 0 || yy >= h)
                    continue;
                const float weight = kernel[size_t(k + pad)];
                float* o = &column[size_t(yy) * 4];
                for (int c = 0; c < 4; ++c)
                    o[c] += weight * p[c];
            }
        }
        for (int y = 0; y < h; ++y) {
            const float* c = &column[size_t(y) * 4];
            // Alpha is rounded first and caps the colours, since separately summed floats could
            // otherwise round to a channel just above alpha and break the premultiplied rule.
            const int a = clampByte(c[3]);
            reinterpret_cast<QRgb*>(output.image.scanLine(y))[x] =
                qRgba(std::min(clampByte(c[0]), a), std::min(clampByte(c[1]), a), std::min(clampByte(c[2]), a), a);
        }
    }
    return output;
}

// Compares each pixel's brightness with that of the blurred picture and adds the scaled difference
// equally to red, green and blue, which sharpens light and dark without pulling the colours apart.
// A negative sharpness softens instead.
FilterImage sharpenLuminance(const FilterImage& input, double sharpness, double radius)
{
    if (sharpness == 0.0 || input.image.isNull())
        return input;
    const FilterImage blurred = gaussianBlur(input, radius);
    // Offset from a source pixel to the same spot in the larger blurred picture. With the default
    // radius of 2.5 it is (8, 8).
    const QPoint shift = input.origin - blurred.origin;
    FilterImage output{premultiplied(input.image).copy(), input.origin};
    for (int y = 0; y < output.image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(output.image.scanLine(y));
        const auto* soft = reinterpret_cast<const QRgb*>(blurred.image.constScanLine(y + shift.y()));
        for (int x = 0; x < output.image.width(); ++x) {
            const QRgb p = line[x];
            const int a = qAlpha(p);
            if (a == 0)
                continue;
            const QRgb s = soft[x + shift.x()];
            const double lp = 0.2126 * qRed(p) + 0.7152 * qGreen(p) + 0.0722 * qBlue(p);
            const double ls = 0.2126 * qRed(s) + 0.7152 * qGreen(s) + 0.0722 * qBlue(s);
            // At sharpness 0.4, a pixel of brightness 100 in surroundings of 80 gains 8, while one
            // of 80 in surroundings of 100 loses 8.
            const double delta = sharpness * (lp - ls);
            line[x] = qRgba(std::min(clampByte(qRed(p) + delta), a), std::min(clampByte(qGreen(p) + delta), a),
                            std::min(clampByte(qBlue(p) + delta), a), a);
        }
    }
    return output;
}

// Each channel has its own draw, so red and green move a displaced pixel independently in x and y.
// Full alpha makes any colour value valid in the premultiplied format. The generator is local and
// starts from the seed on every call.
QImage noiseImage(const QSize& size, quint64 seed)
{
    QImage noise(size, QImage::Format_ARGB32_Premultiplied);
    SeededRandom random(seed);
    for (int y = 0; y < size.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(noise.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            line[x] = qRgba(int(random.bounded(256)), int(random.bounded(256)), int(random.bounded(256)), 255);
    }
    return noise;
}

FilterImage displacementDistortion(const FilterImage& input, const QImage& displacement, double scale)
{
    if (input.image.isNull() || displacement.isNull() || scale == 0.0)
        return input;
    const QImage source = premultiplied(input.image);
    // The offsets are read from the straight colour. In a premultiplied map, transparency would
    // lower red and green and so change the distance.
    const QImage map = displacement.convertToFormat(QImage::Format_ARGB32);
    FilterImage output{blank(source.size()), input.origin};
    for (int y = 0; y < source.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(output.image.scanLine(y));
        const auto* offsets = reinterpret_cast<const QRgb*>(map.constScanLine(y % map.height()));
        for (int x = 0; x < source.width(); ++x) {
            const QRgb d = offsets[x % map.width()];
            // With a scale of 50, red 255 reads 25 pixels to the right and red 0 reads 25 to the
            // left. The offset says where the colour is taken from, so the content appears to move
            // the other way.
            const double dx = (qRed(d) / 255.0 - 0.5) * scale;
            const double dy = (qGreen(d) / 255.0 - 0.5) * scale;
            // The added 0.5 aims at the pixel's centre, so a zero offset returns the pixel
            // unchanged. Reads beyond the border bring in transparency.
            line[x] = sample(source, x + 0.5 + dx, y + 0.5 + dy);
        }
    }
    return output;
}

// Replaces each colour by a mix of `dark` and `light` chosen by its luminance. Passing the same
// colour twice paints the whole shape flat, which is how the glow filter uses it.
FilterImage falseColor(const FilterImage& input, const QColor& dark, const QColor& light)
{
    const QColor a = dark.toRgb(), b = light.toRgb();
    return mapPixels(input, [&](QRgb p) -> QRgb {
        const int alpha = qAlpha(p);
        if (alpha == 0)
            return 0;
        const double l = luminance(qUnpremultiply(p));
        // The alpha of the two colours is mixed in the same way and then multiplied with the
        // pixel's own, so a half-transparent tint thins the shape.
        const double mixAlpha = a.alphaF() + (b.alphaF() - a.alphaF()) * l;
        return premultipliedRgb(a.redF() + (b.redF() - a.redF()) * l, a.greenF() + (b.greenF() - a.greenF()) * l,
                                a.blueF() + (b.blueF() - a.blueF()) * l, mixAlpha * alpha / 255.0);
    });
}

FilterImage additionCompositing(const FilterImage& input, const FilterImage& background)
{
    // Channels and alpha are capped at the same 255, so no colour can pass alpha. Red 180 plus 90
    // and alpha 200 plus 100 both end at 255.
    return composite(input, background, [](QRgb a, QRgb b) {
        return qRgba(std::min(qRed(a) + qRed(b), 255), std::min(qGreen(a) + qGreen(b), 255),
                     std::min(qBlue(a) + qBlue(b), 255), std::min(qAlpha(a) + qAlpha(b), 255));
    });
}

FilterImage lightenBlend(const FilterImage& input, const FilterImage& background)
{
    return composite(input, background, [](QRgb a, QRgb b) {
        // Source over, keeping the lighter colour where both cover.
        const int alpha = qAlpha(a) + qAlpha(b) * (255 - qAlpha(a)) / 255;
        auto channel = [&](int ca, int cb) {
            const int over = ca + cb * (255 - qAlpha(a)) / 255;
            // The three terms are the area both pictures cover, the part only the input covers and
            // the part only the background covers. With both opaque, input 100 over background 200
            // gives 200, where plain source over would give 100.
            const int lighter = std::max(ca * qAlpha(b), cb * qAlpha(a)) / 255 + ca * (255 - qAlpha(b)) / 255
                + cb * (255 - qAlpha(a)) / 255;
            // The result is never darker than source over, and both limits at `alpha` keep the
            // pixel validly premultiplied.
            return std::min(std::max(over, std::min(lighter, alpha)), alpha);
        };
        return qRgba(channel(qRed(a), qRed(b)), channel(qGreen(a), qGreen(b)), channel(qBlue(a), qBlue(b)), alpha);
    });
}

FilterImage sepiaTone(const FilterImage& input, double intensity)
{
    // Intensity is a blend between the original colour at 0 and the full tone at 1; the clamp
    // prevents overshooting either end.
    const double k = std::clamp(intensity, 0.0, 1.0);
    return mapPixels(input, [k](QRgb p) -> QRgb {
        if (qAlpha(p) == 0)
            return 0;
        const QRgb s = qUnpremultiply(p);
        const double r = qRed(s) / 255.0, g = qGreen(s) / 255.0, b = qBlue(s) / 255.0;
        // The weights of a row can add up to more than 1, hence the limit. White gives 1.351 for
        // red and 1.203 for green, both cut to 1, and 0.937 for blue, so it turns into a warm
        // (255, 255, 239).
        const double sr = std::min(1.0, 0.393 * r + 0.769 * g + 0.189 * b);
        const double sg = std::min(1.0, 0.349 * r + 0.686 * g + 0.168 * b);
        const double sb = std::min(1.0, 0.272 * r + 0.534 * g + 0.131 * b);
        return premultipliedRgb(r + (sr - r) * k, g + (sg - g) * k, b + (sb - b) * k, qAlpha(p) / 255.0);
    });
}

// Blends each pixel towards the tint scaled by the pixel's luminance, so at full intensity white
// becomes the tint itself and black stays black. The tint's alpha is not used.
FilterImage colorMonochrome(const FilterImage& input, const QColor& color, double intensity)
{
    const double k = std::clamp(intensity, 0.0, 1.0);
    const QColor tint = color.toRgb();
    return mapPixels(input, [&](QRgb p) -> QRgb {
        if (qAlpha(p) == 0)
            return 0;
        const QRgb s = qUnpremultiply(p);
        const double r = qRed(s) / 255.0, g = qGreen(s) / 255.0, b = qBlue(s) / 255.0;
        const double l = luminance(s);
        return premultipliedRgb(r + (l * tint.redF() - r) * k, g + (l * tint.greenF() - g) * k,
                                b + (l * tint.blueF() - b) * k, qAlpha(p) / 255.0);
    });
}

FilterImage pinchDistortion(const FilterImage& input, const QPointF& center, double radius, double scale)
{
    if (input.image.isNull() || scale == 0.0 || !(radius > 0.0))
        return input;
    const QImage source = premultiplied(input.image);
    FilterImage output{source.copy(), input.origin};
    // The lower limit keeps the exponent above zero. An exponent over 1 magnifies, and one under 1
    // draws the content in towards the centre.
    const double exponent = 1.0 + std::clamp(scale, -0.99, 2.0);
    for (int y = 0; y < source.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(output.image.scanLine(y));
        for (int x = 0; x < source.width(); ++x) {
            const double dx = x + 0.5 - center.x(), dy = y + 0.5 - center.y();
            const double d = std::hypot(dx, dy);
            // Pixels outside the radius keep their copied colour, and the centre is left out
            // because d is a divisor below. At the rim `from` approaches `radius`, so no seam
            // appears.
            if (d >= radius || d == 0.0)
                continue;
            // With a radius of 300 and a scale of 0.5, a pixel 75 from the centre has the ratio
            // 0.25; raised to 1.5 that is 0.125, so its colour comes from 37.5 away.
            const double from = radius * std::pow(d / radius, exponent);
            line[x] = sample(source, center.x() + dx * from / d, center.y() + dy * from / d);
        }
    }
    return output;
}

// Adds a blurred copy of the picture to itself. The input's size and alpha are kept and cap the
// colours, so light brightens the shape but does not spill into the transparent area around it.
FilterImage bloom(const FilterImage& input, double radius, double intensity)
{
    if (input.image.isNull())
        return input;
    const FilterImage soft = gaussianBlur(input, radius);
    const QPoint shift = input.origin - soft.origin;
    FilterImage output{premultiplied(input.image).copy(), input.origin};
    for (int y = 0; y < output.image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(output.image.scanLine(y));
        const auto* glowLine = reinterpret_cast<const QRgb*>(soft.image.constScanLine(y + shift.y()));
        for (int x = 0; x < output.image.width(); ++x) {
            const QRgb p = line[x], s = glowLine[x + shift.x()];
            const int a = qAlpha(p);
            line[x] = qRgba(std::min(clampByte(qRed(p) + intensity * qRed(s)), a),
                            std::min(clampByte(qGreen(p) + intensity * qGreen(s)), a),
                            std::min(clampByte(qBlue(p) + intensity * qBlue(s)), a), a);
        }
    }
    return output;
}

// Finds the rim by comparing each pixel's alpha with the lowest alpha near it. Deep inside an
// opaque shape the lowest is 255 and the result is 0; close to the edge it is 0 and the pixel
// keeps its full alpha.
FilterImage chalkKernel(const FilterImage& input)
{
    const QImage source = premultiplied(input.image);
    FilterImage output{blank(source.size()), input.origin};
    const int w = source.width(), h = source.height();
    auto alphaAt = [&](int x, int y) {
        // Outside counts as transparent, so a shape that touches the image border gets an outline
        // there as well.
        if (x < 0 || y < 0 || x >= w || y >= h)
            return 0;
        return qAlpha(reinterpret_cast<const QRgb*>(source.constScanLine(y))[x]);
    };
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(output.image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const int a = alphaAt(x, y);
            if (a == 0)
                continue;
            int lowest = a;
            // The distance test leaves out the four corners of the 5x5 square, so 21 pixels are
            // compared and the rim has a rounder, more even width.
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx)
                    if (dx * dx + dy * dy <= 5)
                        lowest = std::min(lowest, alphaAt(x + dx, y + dy));
            // With alpha 255 and a lowest neighbour of 55 the edge is 200. Writing it to all four
            // channels makes premultiplied white of that strength.
            const int edge = a * (255 - lowest) / 255;
            line[x] = qRgba(edge, edge, edge, edge);
        }
    }
    return output;
}

FilterImage glowKernel(const FilterImage& input)
{
    return mapPixels(input, [](QRgb p) -> QRgb {
        const int a = qAlpha(p);
        return qRgba(a, a, a, a);
    });
}

FilterImage chalkOutline(const FilterImage& input)
{
    if (input.image.isNull())
        return input;
    // The blur adds a margin of 3 pixels on each side, enough for the displacement below, which
    // moves the line by at most 2.25 pixels.
    FilterImage stage = gaussianBlur(chalkKernel(input), 0.75);
    stage = sharpenLuminance(stage, 3.0);
    // Fixed noise: the same chalk line on every run.
    static const QImage noise = noiseImage(QSize(256, 256), 0x51A1C);
    return displacementDistortion(stage, noise, 4.5);
}

// Adds two blurs of the same silhouette, a wide one in the given colour and a narrow white one.
// They are padded by different amounts, and compositing lines them up by their origins.
FilterImage glow(const FilterImage& input, double radius, const QColor& color)
{
    if (input.image.isNull())
        return input;
    const FilterImage shape = glowKernel(input);
    const FilterImage halo = gaussianBlur(falseColor(shape, color, color), radius);
    // The core's blur is the square root of the radius: for a radius of 9 the halo uses 9 and the
    // core 3. The lower limit keeps a negative radius out of the square root.
    const FilterImage core = gaussianBlur(falseColor(shape, Qt::white, Qt::white), std::sqrt(std::max(radius, 0.0)));
    return additionCompositing(core, halo);
}

std::optional<FilterImage> materialMap(const FilterImage& input, const QImage& material, double radius, double scale)
{
    constexpr double epsilon = std::numeric_limits<float>::epsilon();
    if (input.image.isNull()) {
        qCWarning(lcLayers) << "material map: no input image";
        return std::nullopt;
    }
    if (material.isNull()) {
        qCWarning(lcLayers) << "material map: no input material map";
        return std::nullopt;
    }
    // The negated comparisons also reject NaN.
    if (!(radius > epsilon) || !(scale > epsilon)) {
        qCWarning(lcLayers) << "material map: radius and scale must be above zero";
        return std::nullopt;
    }
    const QImage source = premultiplied(input.image);
    // The blurred silhouette serves as a height map: level in the middle of a wide shape and
    // falling off towards its edges, where the shading will change. A larger radius makes the
    // slope broader.
    const FilterImage height = gaussianBlur(glowKernel(input), radius);
    const QPoint shift = input.origin - height.origin;
    const QImage shading = material.convertToFormat(QImage::Format_ARGB32);
    FilterImage output{blank(source.size()), input.origin};
    auto heightAt = [&](int x, int y) {
        // Clamping repeats the outermost height for neighbours beyond the map, so the slope there
        // stays finite and small.
        x = std::clamp(x + shift.x(), 0, height.image.width() - 1);
        y = std::clamp(y + shift.y(), 0, height.image.height() - 1);
        return qAlpha(height.image.pixel(x, y)) / 255.0;
    };
    for (int y = 0; y < source.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(output.image.scanLine(y));
        const auto* in = reinterpret_cast<const QRgb*>(source.constScanLine(y));
        for (int x = 0; x < source.width(); ++x) {
            const int a = qAlpha(in[x]);
            if (a == 0)
                continue;
            // The surface's slope picks the point of the material picture
            // (a lit sphere) that faces the same way.
            const double nx = std::clamp((heightAt(x + 1, y) - heightAt(x - 1, y)) * scale, -1.0, 1.0);
            // Each slope is the height difference between the two neighbours of the pixel, times
            // `scale`. At a scale of 10, a difference of 0.1 already reaches the limit of 1.
            const double ny = std::clamp((heightAt(x, y + 1) - heightAt(x, y - 1)) * scale, -1.0, 1.0);
            // Turns a slope from -1..1 into a column of the material. In one 101 pixels wide, a
            // level spot takes column 50 and the steepest slopes take 0 and 100.
            const int mx = std::clamp(int((nx * 0.5 + 0.5) * (shading.width() - 1)), 0, shading.width() - 1);
            const int my = std::clamp(int((ny * 0.5 + 0.5) * (shading.height() - 1)), 0, shading.height() - 1);
            const QRgb m = shading.pixel(mx, my);
            // The shape's alpha and the material's alpha are multiplied, so the relief keeps the
            // input's soft edges.
            line[x] = premultipliedRgb(qRed(m) / 255.0, qGreen(m) / 255.0, qBlue(m) / 255.0,
                                       (a / 255.0) * (qAlpha(m) / 255.0));
        }
    }
    return output;
}

// The lambdas capture nothing, so they depend only on the picture and inputs of each call. The
// name and key strings are what callers use to reach a filter, so changing one breaks its callers.
void registerBuiltIns(ImageFilterRegistry& registry)
{
    using Inputs = QVariantMap;
    registry.registerFilter(QStringLiteral("GaussianBlur"), [](const FilterImage& in, const Inputs& i) {
        return std::optional(gaussianBlur(in, number(i, "inputRadius", 10.0)));
    });
    registry.registerFilter(QStringLiteral("SharpenLuminance"), [](const FilterImage& in, const Inputs& i) {
        return std::optional(sharpenLuminance(in, number(i, "inputSharpness", 0.4), number(i, "inputRadius", 2.5)));
    });
    registry.registerFilter(QStringLiteral("DisplacementDistortion"), [](const FilterImage& in, const Inputs& i) {
        QImage map = imageInput(i.value(QStringLiteral("inputDisplacementImage"))).image;
        // Without a displacement image the filter makes its own noise, and a given seed, or the
        // default 0, repeats the same distortion.
        if (map.isNull())
            map = noiseImage(QSize(256, 256), quint64(number(i, "inputSeed", 0.0)));
        return std::optional(displacementDistortion(in, map, number(i, "inputScale", 50.0)));
    });
    registry.registerFilter(QStringLiteral("FalseColor"), [](const FilterImage& in, const Inputs& i) {
        return std::optional(falseColor(in, color(i, "inputColor0", QColor::fromRgbF(0.3f, 0.0f, 0.0f)),
                                        color(i, "inputColor1", QColor::fromRgbF(1.0f, 0.9f, 0.8f))));
    });
    registry.registerFilter(QStringLiteral("AdditionCompositing"),
                            [](const FilterImage& in, const Inputs& i) -> std::optional<FilterImage> {
                                const FilterImage background =
                                    imageInput(i.value(QStringLiteral("inputBackgroundImage")));
                                // With no background there is nothing to combine, so the input is
                                // handed on unchanged instead of failing.
                                if (background.image.isNull())
                                    return in;
                                return additionCompositing(in, background);
                            });
    registry.registerFilter(QStringLiteral("SepiaTone"), [](const FilterImage& in, const Inputs& i) {
        return std::optional(sepiaTone(in, number(i, "inputIntensity", 1.0)));
    });
    registry.registerFilter(QStringLiteral("ColorMonochrome"), [](const FilterImage& in, const Inputs& i) {
        return std::optional(colorMonochrome(in, color(i, "inputColor", QColor::fromRgbF(0.6f, 0.45f, 0.3f)),
                                             number(i, "inputIntensity", 1.0)));
    });
    registry.registerFilter(QStringLiteral("PinchDistortion"), [](const FilterImage& in, const Inputs& i) {
        // The default centre applies only when the input is missing. Unlike the numbers, the point
        // is not checked further here.
        const QPointF center = i.value(QStringLiteral("inputCenter"), QPointF(150, 150)).toPointF();
        return std::optional(
            pinchDistortion(in, center, number(i, "inputRadius", 300.0), number(i, "inputScale", 0.5)));
    });
    registry.registerFilter(QStringLiteral("Bloom"), [](const FilterImage& in, const Inputs& i) {
        return std::optional(bloom(in, number(i, "inputRadius", 10.0), number(i, "inputIntensity", 1.0)));
    });
    registry.registerFilter(
        QStringLiteral("LightenBlendMode"), [](const FilterImage& in, const Inputs& i) -> std::optional<FilterImage> {
            const FilterImage background = imageInput(i.value(QStringLiteral("inputBackgroundImage")));
            if (background.image.isNull())
                return in;
            return lightenBlend(in, background);
        });
    registry.registerFilter(QStringLiteral("ChalkKernel"),
                            [](const FilterImage& in, const Inputs&) { return std::optional(chalkKernel(in)); });
    registry.registerFilter(QStringLiteral("GlowKernel"),
                            [](const FilterImage& in, const Inputs&) { return std::optional(glowKernel(in)); });
    registry.registerFilter(QStringLiteral("QUChalkOutline"),
                            [](const FilterImage& in, const Inputs&) { return std::optional(chalkOutline(in)); });
    registry.registerFilter(QStringLiteral("QUGlow"), [](const FilterImage& in, const Inputs& i) {
        return std::optional(glow(in, number(i, "inputRadius", 10.0), color(i, "inputColor", Qt::white)));
    });
    // A missing material reaches the filter as a null image, which logs a warning and returns no
    // result. The other filters here always return a picture.
    registry.registerFilter(QStringLiteral("QUMaterialMap"), [](const FilterImage& in, const Inputs& i) {
        return materialMap(in, imageInput(i.value(QStringLiteral("inputMaterialMap"))).image,
                           number(i, "inputRadius", 10.0), number(i, "inputScale", 10.0));
    });
}

}  // namespace ImageFilters
