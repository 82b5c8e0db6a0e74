#pragma once

#include <QBrush>
#include <QImage>
#include <QMutex>
#include <QRect>
#include <QSizeF>
#include <QString>
#include <QVariantMap>

#include <mutex>

// A named image of the application, loaded once and kept for the life of
// the process with its pixel size, resolution and size in inches. The
// shelf's fixed pictures (cover templates, shelf skins, icon frames) all
// come through here.
//
// Sizes come from the file's header; the pixels are decoded on the first
// call to image(). Laying a shelf out asks every cover template for its
// size, and decoding them all there cost more than the rest of the layout.
// A file whose header reads but whose pixels do not gives a null image().
//
// Names are looked up among the application's resources under ":/images"
// (and in folders added with addSearchPath(), first). A name with folder
// parts ("Skin Package/board") is looked up inside that folder. The file
// extension may be left out. A name that fails to load is remembered, so a
// missing image is looked for only once per process.
class QUImageHolder {
public:
    // Keys of imageProperties().
    static inline const QString PixelWidthKey = QStringLiteral("PixelWidth");
    static inline const QString PixelHeightKey = QStringLiteral("PixelHeight");
    static inline const QString DPIWidthKey = QStringLiteral("DPIWidth");
    static inline const QString DPIHeightKey = QStringLiteral("DPIHeight");

    // The shared holder of `imageName`, or nullptr when it fails to load now
    // or failed before. Thread-safe; holders are never freed.
    static QUImageHolder* imageHolderForImageName(const QString& imageName);

    // Folders searched before the built-in resources, in the order added.
    // Names already looked up keep their answer.
    static void addSearchPath(const QString& directory);
    static void removeSearchPath(const QString& directory);

    const QString& imageName() const { return imageName_; }
    // Decoded on first use; thread-safe.
    const QImage& image() const;
    // What the file says about itself: pixel size, and its resolution when
    // it records one.
    const QVariantMap& imageProperties() const { return imageProperties_; }
    QSizeF imageSize() const { return imageSize_; }
    // Dots per inch each way; 72 when the file records none.
    QSizeF imageDPI() const { return imageDPI_; }
    QSizeF imageSizeInInches() const;

    // The scale at which brushFromPatternedImage() tiles the image; 1.0 at
    // first. Main thread only.
    double patternedImageScale() const { return patternedImageScale_; }
    void setPatternedImageScale(double scale);
    // A brush that tiles the image, each tile the image's pixel size times
    // the scale rounded to whole pixels. Made on first use and again after
    // the scale changes. Main thread only.
    const QBrush& brushFromPatternedImage();

    QUImageHolder(const QUImageHolder&) = delete;
    QUImageHolder& operator=(const QUImageHolder&) = delete;

private:
    QUImageHolder(QString imageName, QByteArray encoded, QSize size, QVariantMap properties, QSizeF dpi);
    static QString pathForImageName(const QString& imageName);

    QString imageName_;
    // The file's bytes until they are decoded into image_.
    mutable QByteArray encoded_;
    mutable QImage image_;
    mutable std::once_flag decodeOnce_;
    QVariantMap imageProperties_;
    QSizeF imageSize_;
    QSizeF imageDPI_;
    double patternedImageScale_ = 1.0;
    QBrush patternBrush_;
    bool hasPatternBrush_ = false;
};

// Cuts the near-white background away from a photograph of an item: every
// nearly white pixel (red + green + blue at least 725) connected to a
// nearly white corner through its four neighbours becomes transparent, and
// the softened edge fades light pixels. Without `bounds` it returns the new
// image (ARGB32, not premultiplied), or a null image when there is no image
// or nothing is left. With `bounds` it returns a null image and stores the
// pixel rectangle of what is left of the item there (an empty rectangle
// when nothing is).
//
// A picture of more than WhiteBackgroundRemovalMaximumPixelCount pixels
// is first scaled down, proportions kept, to fit that count: the returned
// image then has the smaller size, while `bounds` stays in the given
// picture's pixels.
inline constexpr qint64 WhiteBackgroundRemovalMaximumPixelCount = 8'000'000;
QImage createImageWithWhiteBackgroundRemoved(const QImage& image, QRect* bounds = nullptr);
