#include "QUAbstractAmazonAttributesHolderManagedObject.h"

#include "EntityDescription.h"
#include "ImageReading.h"
#include "QUAmazonItemDictionaryKeys.h"
#include "QUCoverDrawingInformationByPhysicalFormat.h"
#include "QUCoverImageManagedObject.h"
#include "QUImageHolder.h"
#include "QURealWorldSize.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <vector>

namespace Keys = QUAmazonItemDictionaryKeys;
using Info = QUCoverDrawingInformationByPhysicalFormat;

namespace {

// The shelf shows nothing longer than this, whatever the catalogue says.
constexpr double LargestSideInInches = 13.0;
constexpr double SmallestSideInInches = 0.25;
// Free-standing items are drawn between these, on a logarithmic scale of
// their largest box side.
constexpr double SmallestLogarithmicSideInInches = 5.0;
constexpr double LogarithmReferenceInInches = 60.0;
// A box whose proportions are further than this from the picture's is
// worse than the format's own proportions.
constexpr double AspectTolerance = 0.1;
// Pictures smaller than this tell nothing about proportions.
constexpr int MinimumImageSide = 9;
// Shadow blur and margin, as a fraction of the image's side.
constexpr double ShadowFraction = 1.0 / 32.0;
// No rendering is larger than this on either side. Covers are shown and
// exported at a few hundred pixels; the rendering holds several images of
// the asked size at once, so a larger request (a template asking for any
// size it likes) is refused rather than costing gigabytes.
constexpr int LargestRenderedSide = 4096;

bool isBoxFormat(int format)
{
    return (format >= Info::Hardcover && format <= Info::ComicBook) || format == Info::SmallSoftwareBox
        || format == Info::LargeSoftwareBox;
}

bool isFreeStandingFormat(int format)
{
    return format == Info::UnborderedItem || format == Info::FlatItem;
}

// The box side pair whose ratio is closest to the picture's aspect `a`.
// Pairs with a missing side have ratio 0 and win only when nothing is
// closer; the size then has a zero side.
QSizeF boxSizeMatchingAspect(double a, const std::array<double, 3>& d, const QSizeF& formatDefault)
{
    static constexpr std::array<std::pair<int, int>, 6> pairs = {{{0, 1}, {1, 0}, {0, 2}, {2, 0}, {1, 2}, {2, 1}}};
    double best = FLT_MAX;
    QSizeF size(0, 0);
    for (const auto& [i, j] : pairs) {
        const double ratio = d[size_t(i)] > 0 && d[size_t(j)] > 0 ? d[size_t(i)] / d[size_t(j)] : 0.0;
        const double difference = std::fabs(a - ratio);
        if (difference < best) {
            best = difference;
            size = QSizeF(d[size_t(i)], d[size_t(j)]);
        }
    }
    if (best > AspectTolerance && formatDefault.height() > 0) {
        const double formatAspect = formatDefault.width() / formatDefault.height();
        if (std::fabs(a - formatAspect) < best)
            return QSizeF(0, 0);
    }
    return size;
}

// The alpha of `layer` blurred by about `radius` pixels (three box blurs
// come close to a Gaussian), as an opaque-black shadow.
QImage shadowOf(const QImage& layer, double radius)
{
    const int w = layer.width();
    const int h = layer.height();
    std::vector<float> alpha(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(layer.constScanLine(y));
        for (int x = 0; x < w; ++x)
            alpha[size_t(y) * size_t(w) + size_t(x)] = float(qAlpha(line[x]));
    }
    // Three passes of a box of this half-width make a standard deviation of
    // about radius / 2.
    const int half = std::max(0, int(std::lround(radius / 2.0)));
    if (half > 0) {
        std::vector<float> scratch(alpha.size());
        const auto pass = [&](int length, int lines, size_t step, size_t lineStep) {
            std::vector<float> prefix(size_t(length) + 1);
            for (int line = 0; line < lines; ++line) {
                const size_t base = size_t(line) * lineStep;
                prefix[0] = 0;
                for (int i = 0; i < length; ++i)
                    prefix[size_t(i) + 1] = prefix[size_t(i)] + alpha[base + size_t(i) * step];
                for (int i = 0; i < length; ++i) {
                    const int from = std::max(0, i - half);
                    const int to = std::min(length, i + half + 1);
                    // Outside the image counts as transparent.
                    scratch[base + size_t(i) * step] =
                        (prefix[size_t(to)] - prefix[size_t(from)]) / float(2 * half + 1);
                }
            }
            alpha.swap(scratch);
        };
        for (int round = 0; round < 3; ++round) {
            pass(w, h, 1, size_t(w));
            pass(h, w, size_t(w), 1);
        }
    }
    QImage shadow(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(shadow.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const int a = std::clamp(int(std::lround(alpha[size_t(y) * size_t(w) + size_t(x)])), 0, 255);
            line[x] = qRgba(0, 0, 0, a);
        }
    }
    return shadow;
}

// `rect` grown about its centre so that it has the proportions of
// `picture`: drawn into it, the picture fills `rect` and overflows it on
// one side.
QRectF aspectFilled(const QRectF& rect, const QSizeF& picture)
{
    if (rect.isEmpty() || picture.isEmpty())
        return rect;
    const double rx = picture.width() / rect.width();
    const double ry = picture.height() / rect.height();
    QRectF grown = rect;
    if (rx > ry) {
        const double width = rect.width() * rx / ry;
        grown.setLeft(rect.center().x() - width / 2);
        grown.setWidth(width);
    } else if (ry > rx) {
        const double height = rect.height() * ry / rx;
        grown.setTop(rect.center().y() - height / 2);
        grown.setHeight(height);
    }
    return grown;
}

using Holder = QUAbstractAmazonAttributesHolderManagedObject;

std::array<double, 3> boxInInches(const Holder& holder)
{
    const auto dimension = [&holder](const QString& key) {
        const double value = holder.primitiveValueForKey(key).toDouble();
        return std::isfinite(value) ? value : 0.0;
    };
    return {dimension(Keys::BoxWidthInInchesKey), dimension(Keys::BoxLengthInInchesKey),
            dimension(Keys::BoxHeightInInchesKey)};
}

// The cover when the real-world size depends on it, else null. The cover is
// another object, often not yet read from the store: it is wanted only where
// the picture can change the size, a box with two known sides or an item
// standing free. Anything else ends at the format's size whatever the
// picture is.
const QUCoverImageManagedObject* coverForRealWorldSize(const Holder& holder)
{
    const int format = holder.coverDrawingInformation()->physicalFormat();
    // The box is read only for the formats it matters to: a shelf asks this
    // of every item it shows.
    const auto boxHasTwoKnownSides = [&holder] {
        const std::array<double, 3> box = boxInInches(holder);
        return std::count_if(box.cbegin(), box.cend(), [](double side) { return side > 0; }) >= 2;
    };
    if (!(isFreeStandingFormat(format) || (isBoxFormat(format) && boxHasTwoKnownSides()))
        || !holder.entity()->relationshipNamed(QUAbstractAmazonAttributesHolderCoverImageRelationshipKey))
        return nullptr;
    return dynamic_cast<const QUCoverImageManagedObject*>(
        holder.toOne(QUAbstractAmazonAttributesHolderCoverImageRelationshipKey));
}

// The cover's picture decoded no larger than drawing it into `target`
// needs: a scanned cover is often many times the few hundred pixels a
// cover is drawn at, and decoding it whole (and taking the white
// background away from every one of its pixels) is most of a drawing's
// work. Cut to the sketch's area of interest, which is given in the
// picture's own pixels. Nullopt when the picture cannot be read.
std::optional<QImage> decodedCoverPicture(const Holder::FancyCoverSketch& sketch, const QSizeF& target)
{
    const ImageReadLimits limits = QUCoverImageManagedObject::imageReadLimits();
    const std::optional<QSize> declared = ImageReading::size(sketch.pictureData);
    if (!declared || declared->isEmpty() || target.isEmpty())
        return ImageReading::read(sketch.pictureData, limits);
    const QRect whole(QPoint(0, 0), *declared);
    const QRect& area = sketch.areaOfInterest;
    const QRect inside = area.intersected(whole);
    const bool crops = !sketch.removesWhiteBackground && !inside.isEmpty()
        && (declared->width() > area.width() || declared->height() > area.height());
    const QRect shown = crops ? inside : whole;
    // The shown part fills the target and overflows it on one side. What
    // is left once the white is taken away is drawn larger than the whole
    // picture: room for it to fill half the picture's side unblurred.
    double scale = std::max(target.width() / shown.width(), target.height() / shown.height());
    if (sketch.removesWhiteBackground)
        scale *= 2;
    if (scale >= 1)
        scale = 1;
    const QSize wanted(std::max(1, int(std::ceil(declared->width() * scale))),
                       std::max(1, int(std::ceil(declared->height() * scale))));
    std::optional<QImage> picture = ImageReading::readForSize(sketch.pictureData, wanted, limits);
    if (!picture || picture->isNull() || !crops)
        return picture;
    // The area in the decoded pixels, rounded outwards.
    const double fx = double(picture->width()) / declared->width();
    const double fy = double(picture->height()) / declared->height();
    const QRect scaled = QRectF(inside.x() * fx, inside.y() * fy, inside.width() * fx, inside.height() * fy)
                             .toAlignedRect()
                             .intersected(picture->rect());
    if (scaled.isEmpty())
        return picture;
    return picture->copy(scaled);
}

}  // namespace

// ---- Real-world size --------------------------------------------------------

std::optional<QSizeF> realWorldSizeInInchesIfAtHand(const QUAbstractAmazonAttributesHolderManagedObject& holder)
{
    const QUCoverImageManagedObject* cover = coverForRealWorldSize(holder);
    if (cover && cover->isFault())
        return std::nullopt;
    return holder.realWorldSizeInInches();
}

QSizeF QUAbstractAmazonAttributesHolderManagedObject::realWorldSizeInInches() const
{
    if (cachedRealWorldWidthInInches_ != 0 || cachedRealWorldHeightInInches_ != 0)
        return QSizeF(cachedRealWorldWidthInInches_, cachedRealWorldHeightInInches_);

    const Info* info = coverDrawingInformation();
    const int format = info->physicalFormat();
    const QSizeF formatDefault = info->realWorldSize();
    const QUCoverImageManagedObject* cover = coverForRealWorldSize(*this);
    const std::array<double, 3> box = cover ? boxInInches(*this) : std::array<double, 3>{};
    const QRectF area = cover && isFreeStandingFormat(format) ? cover->areaOfInterestBounds() : QRectF();
    const int aw = int(area.width());
    const int ah = int(area.height());

    QSizeF size(0, 0);
    if (isBoxFormat(format) && cover) {
        const int pw = cover->valueForKey(QUCoverImageLargestImageWidthInPixelsAttributeKey).toInt();
        const int ph = cover->valueForKey(QUCoverImageLargestImageHeightInPixelsAttributeKey).toInt();
        if (pw >= MinimumImageSide && ph >= MinimumImageSide)
            size = boxSizeMatchingAspect(double(pw) / double(ph), box, formatDefault);
    } else if (isFreeStandingFormat(format) && aw >= MinimumImageSide && ah >= MinimumImageSide) {
        const double largest = std::max({box[0], box[1], box[2], 1.0});
        const double side = std::max(SmallestLogarithmicSideInInches,
                                     LargestSideInInches * std::log(largest) / std::log(LogarithmReferenceInInches));
        const double longer = std::max(aw, ah);
        size = QSizeF(side * aw / longer, side * ah / longer);
    }
    if (size.width() < SmallestSideInInches || size.height() < SmallestSideInInches)
        size = formatDefault;
    const double k = std::max(size.width() / LargestSideInInches, size.height() / LargestSideInInches);
    if (k > 1)
        size /= k;

    cachedRealWorldWidthInInches_ = float(size.width());
    cachedRealWorldHeightInInches_ = float(size.height());
    return QSizeF(cachedRealWorldWidthInInches_, cachedRealWorldHeightInInches_);
}

// ---- Rendering --------------------------------------------------------------

QImage QUAbstractAmazonAttributesHolderManagedObject::fancyCoverImageWithMaximumSideLengthInPixels(double length) const
{
    return drawFancyCover(fancyCoverSketchWithMaximumSideLengthInPixels(length));
}

QImage QUAbstractAmazonAttributesHolderManagedObject::fancyCoverImageWithSize(const QSizeF& size) const
{
    return drawFancyCover(fancyCoverSketchWithSize(size));
}

QUAbstractAmazonAttributesHolderManagedObject::FancyCoverSketch
QUAbstractAmazonAttributesHolderManagedObject::fancyCoverSketchWithMaximumSideLengthInPixels(double length) const
{
    const QSizeF real = realWorldSizeInInches();
    const double longer = std::max(real.width(), real.height());
    if (!(longer > 0) || !(length > 0))
        return {};
    const double scale = length / longer;
    return fancyCoverSketchWithSize(QSizeF(std::rint(real.width() * scale), std::rint(real.height() * scale)));
}

QUAbstractAmazonAttributesHolderManagedObject::FancyCoverSketch
QUAbstractAmazonAttributesHolderManagedObject::fancyCoverSketchWithSize(const QSizeF& size) const
{
    FancyCoverSketch sketch;
    if (!(size.width() >= 1 && size.height() >= 1) || size.width() > LargestRenderedSide
        || size.height() > LargestRenderedSide)
        return sketch;
    sketch.size = QSize(int(std::lround(size.width())), int(std::lround(size.height())));
    const Info* info = coverDrawingInformation();
    // The picture: the cover's, cut to what matters for this format, else
    // (also when it cannot be read) the type's placeholder.
    sketch.pictureData = plainCoverImageData();
    sketch.placeholder = placeholderCoverImage();
    if (info->physicalFormat() == Info::UnborderedItem) {
        sketch.removesWhiteBackground = true;
    } else if (info->automaticallyCropCoverArt() && !sketch.pictureData.isEmpty()) {
        const auto* cover = dynamic_cast<const QUCoverImageManagedObject*>(
            toOne(QUAbstractAmazonAttributesHolderCoverImageRelationshipKey));
        sketch.areaOfInterest = cover ? cover->areaOfInterestBounds().toAlignedRect() : QRect();
    }
    if (const QUImageHolder* frame = info->coverImageHolder(); frame && !frame->imageSize().isEmpty()) {
        sketch.frame = frame->image();
        sketch.frameSize = frame->imageSize();
        sketch.pictureBoundsInFrame = info->coverImageBounds();
        sketch.cornerRadius = info->coverCornerRadius();
    }
    return sketch;
}

QImage QUAbstractAmazonAttributesHolderManagedObject::drawFancyCover(const FancyCoverSketch& sketch)
{
    if (sketch.size.isEmpty())
        return {};
    const int w = sketch.size.width();
    const int h = sketch.size.height();
    const QRectF R =
        QRectF(0, 0, w, h).adjusted(w * ShadowFraction, h * ShadowFraction, -w * ShadowFraction, -h * ShadowFraction);
    const bool hasFrame = !sketch.frameSize.isEmpty();
    const double sx = hasFrame ? R.width() / sketch.frameSize.width() : 1.0;
    const double sy = hasFrame ? R.height() / sketch.frameSize.height() : 1.0;
    QRectF P = R;
    if (hasFrame) {
        const QRectF& bounds = sketch.pictureBoundsInFrame;
        P = QRectF(R.x() + bounds.x() * sx, R.y() + bounds.y() * sy, bounds.width() * sx, bounds.height() * sy);
    }

    QImage picture;
    bool isPlaceholder = false;
    if (!sketch.pictureData.isEmpty()) {
        if (std::optional<QImage> decoded = decodedCoverPicture(sketch, P.size()))
            picture = *decoded;
    }
    if (!picture.isNull()) {
        if (sketch.removesWhiteBackground) {
            const QImage cut = createImageWithWhiteBackgroundRemoved(picture);
            if (!cut.isNull())
                picture = cut;
        }
    } else {
        picture = sketch.placeholder;
        isPlaceholder = !picture.isNull();
    }

    // Picture and template composed on a layer of their own, so that the
    // shadow falls around the whole.
    QImage layer(w, h, QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    {
        QPainter painter(&layer);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        if (!picture.isNull()) {
            painter.save();
            QPainterPath clip;
            if (hasFrame && sketch.cornerRadius != 0)
                clip.addRoundedRect(P, sketch.cornerRadius * sx, sketch.cornerRadius * sy);
            else
                clip.addRect(P);
            painter.setClipPath(clip);
            if (isPlaceholder)
                painter.fillRect(P, Qt::black);
            painter.drawImage(aspectFilled(P, picture.size()), picture);
            painter.restore();
        }
        if (hasFrame)
            painter.drawImage(R, sketch.frame);
    }

    QImage result = shadowOf(layer, std::min(w, h) * ShadowFraction);
    QPainter painter(&result);
    painter.drawImage(0, 0, layer);
    return result;
}
