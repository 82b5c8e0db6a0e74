#include "QUImageHolder.h"

#include "ImageReading.h"
#include "ImagingLogging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <vector>

namespace {

struct HolderCache {
    QMutex mutex;
    // A null pointer marks a name that failed to load. Holders are never
    // freed: brushes made from them may hold pixmaps, which must not be
    // destroyed after the application object at exit.
    std::map<QString, QUImageHolder*> holders;
    QStringList searchPaths;
};

HolderCache& cache()
{
    // Kept to the very end, holders and all (see above).
    static HolderCache* const instance = new HolderCache;
    return *instance;
}

const QString kResourceRoot = QStringLiteral(":/images");
const char* const kImageExtensions[] = {"png", "tiff", "tif", "jpg", "jpeg", "gif", "bmp", "jp2"};

constexpr double kDefaultDPI = 72.0;

}  // namespace

QUImageHolder::QUImageHolder(QString imageName, QByteArray encoded, QSize size, QVariantMap properties, QSizeF dpi)
    : imageName_(std::move(imageName)), encoded_(std::move(encoded)), imageProperties_(std::move(properties)),
      imageSize_(size), imageDPI_(dpi)
{
}

const QImage& QUImageHolder::image() const
{
    std::call_once(decodeOnce_, [this] {
        Error error;
        if (const auto decoded = ImageReading::read(encoded_, {}, &error)) {
            image_ = *decoded;
            if (image_.size() != imageSize_.toSize())
                qCWarning(lcImaging) << "The image" << imageName_ << "decoded at" << image_.size()
                                     << "where its header said" << imageSize_;
        } else {
            qCWarning(lcImaging) << "The image" << imageName_
                                 << "could not be decoded:" << error.localizedDescription();
        }
        encoded_ = QByteArray();
    });
    return image_;
}

void QUImageHolder::addSearchPath(const QString& directory)
{
    QMutexLocker locker(&cache().mutex);
    if (!cache().searchPaths.contains(directory))
        cache().searchPaths.append(directory);
}

void QUImageHolder::removeSearchPath(const QString& directory)
{
    QMutexLocker locker(&cache().mutex);
    cache().searchPaths.removeAll(directory);
}

// Called with the cache's lock held.
QString QUImageHolder::pathForImageName(const QString& imageName)
{
    const QStringList components = imageName.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (components.isEmpty())
        return {};
    const QString folder = QStringList(components.mid(0, components.size() - 1)).join(QLatin1Char('/'));
    const QString& base = components.last();
    if (base == QLatin1String(".") || base == QLatin1String("..") || components.contains(QStringLiteral("..")))
        return {};
    QStringList roots = cache().searchPaths;
    roots.append(kResourceRoot);
    for (const QString& root : roots) {
        const QDir directory(folder.isEmpty() ? root : root + QLatin1Char('/') + folder);
        const QString exact = directory.filePath(base);
        if (QFileInfo(exact).isFile())
            return exact;
        for (const char* extension : kImageExtensions) {
            const QString candidate = exact + QLatin1Char('.') + QLatin1String(extension);
            if (QFileInfo(candidate).isFile())
                return candidate;
        }
    }
    return {};
}

QUImageHolder* QUImageHolder::imageHolderForImageName(const QString& imageName)
{
    QMutexLocker locker(&cache().mutex);
    auto& holders = cache().holders;
    if (const auto found = holders.find(imageName); found != holders.end())
        return found->second;

    std::unique_ptr<QUImageHolder> holder;
    const QString path = pathForImageName(imageName);
    if (!path.isEmpty()) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            QByteArray bytes = file.readAll();
            // Only the header is read here; the pixels wait for image().
            const auto size = ImageReading::size(bytes);
            if (size && ImageReadLimits().refusalForSize(*size).isEmpty()) {
                QVariantMap properties{{PixelWidthKey, size->width()}, {PixelHeightKey, size->height()}};
                QSizeF dpi(kDefaultDPI, kDefaultDPI);
                if (const auto recorded = ImageReading::dotsPerInch(bytes)) {
                    properties.insert(DPIWidthKey, recorded->width());
                    properties.insert(DPIHeightKey, recorded->height());
                    if (recorded->width() > 0)
                        dpi.setWidth(recorded->width());
                    if (recorded->height() > 0)
                        dpi.setHeight(recorded->height());
                }
                holder.reset(new QUImageHolder(imageName, std::move(bytes), *size, properties, dpi));
            }
        }
    }
    QUImageHolder* result = holder.release();
    holders.emplace(imageName, result);
    return result;
}

QSizeF QUImageHolder::imageSizeInInches() const
{
    return QSizeF(imageSize_.width() / imageDPI_.width(), imageSize_.height() / imageDPI_.height());
}

void QUImageHolder::setPatternedImageScale(double scale)
{
    if (scale == patternedImageScale_)
        return;
    patternedImageScale_ = scale;
    patternBrush_ = QBrush();
    hasPatternBrush_ = false;
}

const QBrush& QUImageHolder::brushFromPatternedImage()
{
    if (!hasPatternBrush_) {
        const int width = std::max(1, int(std::lround(imageSize_.width() * patternedImageScale_)));
        const int height = std::max(1, int(std::lround(imageSize_.height() * patternedImageScale_)));
        const QImage& whole = image();
        const QImage tile = whole.size() == QSize(width, height)
            ? whole
            : whole.scaled(width, height, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        patternBrush_ = QBrush(tile);
        hasPatternBrush_ = true;
    }
    return patternBrush_;
}

// --- white background removal ----------------------------------------------

namespace {

constexpr int kNearlyWhiteSum = 725;

// Judged on the colour as drawn over nothing (premultiplied), so a
// transparent pixel never counts as white.
bool nearlyWhite(QRgb pixel)
{
    const QRgb drawn = qPremultiply(pixel);
    return qRed(drawn) + qGreen(drawn) + qBlue(drawn) >= kNearlyWhiteSum;
}

// Clears, in `mask`, the nearly white region connected to (x, y) through
// the four neighbours. Works in horizontal runs with an explicit list of
// pending seeds, so its depth never grows with the region.
void floodClear(const QImage& pixels, std::vector<uchar>& mask, int seedX, int seedY)
{
    const int width = pixels.width();
    const int height = pixels.height();
    auto qualifies = [&](int x, int y) {
        return mask[size_t(y) * width + x] != 0
            && nearlyWhite(reinterpret_cast<const QRgb*>(pixels.constScanLine(y))[x]);
    };
    std::vector<std::pair<int, int>> pending{{seedX, seedY}};
    while (!pending.empty()) {
        const auto [x, y] = pending.back();
        pending.pop_back();
        if (!qualifies(x, y))
            continue;
        int left = x;
        while (left > 0 && qualifies(left - 1, y))
            --left;
        int right = x;
        while (right + 1 < width && qualifies(right + 1, y))
            ++right;
        std::fill(mask.begin() + qsizetype(y) * width + left, mask.begin() + qsizetype(y) * width + right + 1,
                  uchar(0));
        for (const int row : {y - 1, y + 1}) {
            if (row < 0 || row >= height)
                continue;
            bool inRun = false;
            for (int column = left; column <= right; ++column) {
                const bool q = qualifies(column, row);
                if (q && !inRun)
                    pending.emplace_back(column, row);
                inRun = q;
            }
        }
    }
}

// A Gaussian blur of standard deviation 0.5 over the mask, the image's
// edge pixels extended outwards, so a mask left whole stays whole. The
// mask holds only 0 and 255, so a pixel's horizontal pass depends only on
// which of its five neighbours across are set: the pass is kept as that
// five-bit pattern, in place of the mask, and its value comes from a table
// of 32 sums made in the same order as a direct sum would be. That needs
// one byte a pixel where a buffer of sums needs eight, with the same result.
class Softener {
public:
    Softener(std::vector<uchar>& mask, int width, int height) : patterns_(mask), width_(width), height_(height)
    {
        const double side = std::exp(-1.0 / (2 * 0.25));
        const double farSide = std::exp(-4.0 / (2 * 0.25));
        const double total = 1 + 2 * side + 2 * farSide;
        weights_ = {farSide / total, side / total, 1 / total, side / total, farSide / total};
        for (int pattern = 0; pattern < 32; ++pattern) {
            double sum = 0;
            for (int k = 0; k < 5; ++k)
                sum += weights_[size_t(k)] * ((pattern >> k) & 1 ? 255 : 0);
            across_[size_t(pattern)] = sum;
        }
        std::vector<uchar> row(size_t(width), 0);
        for (int y = 0; y < height; ++y) {
            uchar* line = patterns_.data() + size_t(y) * width;
            std::copy(line, line + width, row.begin());
            for (int x = 0; x < width; ++x) {
                uchar pattern = 0;
                for (int k = 0; k < 5; ++k)
                    pattern |= uchar((row[size_t(at(x + k - 2, width))] != 0 ? 1 : 0) << k);
                line[x] = pattern;
            }
        }
    }

    // The blurred mask at (x, y), 0 to 255.
    uchar alphaAt(int x, int y) const
    {
        double sum = 0;
        for (int k = 0; k < 5; ++k)
            sum += weights_[size_t(k)] * across_[patterns_[size_t(at(y + k - 2, height_)) * width_ + x]];
        return uchar(std::clamp<long>(std::lround(sum), 0, 255));
    }

private:
    static int at(int index, int limit) { return std::clamp(index, 0, limit - 1); }

    std::vector<uchar>& patterns_;
    int width_;
    int height_;
    std::array<double, 5> weights_{};
    std::array<double, 32> across_{};
};

}  // namespace

QImage createImageWithWhiteBackgroundRemoved(const QImage& image, QRect* bounds)
{
    if (bounds)
        *bounds = QRect();
    if (image.isNull() || image.width() < 1 || image.height() < 1)
        return {};
    // The mask and the fill's work list grow with the picture, and a small
    // hostile file can decode to tens of millions of pixels: a picture
    // larger than any cover needs is cut at a size that is enough.
    const qint64 pixelCount = qint64(image.width()) * image.height();
    if (pixelCount > WhiteBackgroundRemovalMaximumPixelCount) {
        const double scale = std::sqrt(double(WhiteBackgroundRemovalMaximumPixelCount) / double(pixelCount));
        const int scaledWidth = std::max(1, int(image.width() * scale));
        const int scaledHeight = std::max(1, int(image.height() * scale));
        const QImage smaller = image.scaled(scaledWidth, scaledHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        if (smaller.isNull())
            return {};
        if (!bounds)
            return createImageWithWhiteBackgroundRemoved(smaller);
        QRect scaledBounds;
        createImageWithWhiteBackgroundRemoved(smaller, &scaledBounds);
        if (scaledBounds.isEmpty())
            return {};
        // Back in the picture's own pixels, rounded outwards.
        const double sx = double(image.width()) / scaledWidth;
        const double sy = double(image.height()) / scaledHeight;
        const int left = int(std::floor(scaledBounds.x() * sx));
        const int top = int(std::floor(scaledBounds.y() * sy));
        const int right = int(std::ceil((scaledBounds.x() + scaledBounds.width()) * sx));
        const int bottom = int(std::ceil((scaledBounds.y() + scaledBounds.height()) * sy));
        *bounds = QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)).intersected(image.rect());
        return {};
    }

    const int width = image.width();
    const int height = image.height();
    // Read in place where the pixels already are 32-bit straight colours;
    // only the returned picture needs a copy of its own. Straight alpha
    // throughout: the colours of pixels that keep their opacity come back
    // exactly as they were.
    const QImage pixels = image.format() == QImage::Format_ARGB32 || image.format() == QImage::Format_RGB32
        ? image
        : image.convertToFormat(QImage::Format_ARGB32);
    if (pixels.isNull())
        return {};

    std::vector<uchar> mask(size_t(width) * height, uchar(255));
    const std::pair<int, int> corners[] = {{0, 0}, {width - 1, 0}, {0, height - 1}, {width - 1, height - 1}};
    for (const auto& [x, y] : corners) {
        if (mask[size_t(y) * width + x] != 0 && nearlyWhite(reinterpret_cast<const QRgb*>(pixels.constScanLine(y))[x]))
            floodClear(pixels, mask, x, y);
    }
    const Softener softened(mask, width, height);

    QImage result;
    if (!bounds) {
        result = pixels.convertToFormat(QImage::Format_ARGB32);
        if (result.isNull())
            return {};
    }
    int minimumX = width - 1;
    int maximumX = 0;
    int minimumY = height - 1;
    int maximumY = 0;
    bool anyLeft = false;
    for (int y = 0; y < height; ++y) {
        QRgb* line = bounds ? nullptr : reinterpret_cast<QRgb*>(result.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const uchar alpha = softened.alphaAt(x, y);
            if (alpha == 0) {
                if (line)
                    line[x] = 0;
                continue;
            }
            if (alpha < 255 && line) {
                const QRgb pixel = line[x];
                const QRgb drawn = qPremultiply(pixel);
                const int darkest = std::min({qRed(drawn), qGreen(drawn), qBlue(drawn)});
                line[x] = qRgba(qRed(pixel), qGreen(pixel), qBlue(pixel), 255 - darkest);
            }
            anyLeft = true;
            minimumX = std::min(minimumX, x);
            maximumX = std::max(maximumX, x);
            minimumY = std::min(minimumY, y);
            maximumY = std::max(maximumY, y);
        }
    }
    if (!anyLeft || maximumX < minimumX || maximumY < minimumY)
        return {};
    if (bounds) {
        *bounds = QRect(minimumX, minimumY, maximumX - minimumX + 1, maximumY - minimumY + 1);
        return {};
    }
    return result;
}
