// The flags shown beside catalogue stores, and the same flags marked as
// busy while a store is being asked.

#include "QUAmazonMediaServerFetchOperation.h"

#include "QUImageHolder.h"

#include <QHash>
#include <QImage>
#include <QMutex>
#include <QMutexLocker>
#include <QPainter>

namespace {

QImage namedImage(const QString& name)
{
    const QUImageHolder* holder = QUImageHolder::imageHolderForImageName(name);
    return holder ? holder->image() : QImage();
}

// Loading flags drawn so far, by image name. Never freed: they are small
// and there is one per store.
struct DrawnImages {
    QMutex mutex;
    QHash<QString, QImage> byName;
};

DrawnImages& drawnImages()
{
    static DrawnImages* const images = new DrawnImages;
    return *images;
}

}  // namespace

QImage QUAmazonMediaServerFetchOperation::flagImageForCountryCode(const QString& countryCode)
{
    return namedImage(flagImageNameForCountryCode(countryCode));
}

QImage QUAmazonMediaServerFetchOperation::loadingFlagImageForCountryCode(const QString& countryCode)
{
    const QString name = loadingFlagImageNameForCountryCode(countryCode);
    DrawnImages& drawn = drawnImages();
    QMutexLocker lock(&drawn.mutex);
    if (const auto found = drawn.byName.constFind(name); found != drawn.byName.constEnd())
        return *found;
    QImage image = namedImage(name);
    if (image.isNull()) {
        const QImage flag = flagImageForCountryCode(countryCode);
        if (flag.isNull())
            return {};
        image = QImage(flag.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.drawImage(0, 0, flag);
        const QImage mark = namedImage(QStringLiteral("flag_loading"));
        if (!mark.isNull())
            painter.drawImage(QPointF((flag.width() - mark.width()) / 2.0, (flag.height() - mark.height()) / 2.0),
                              mark);
        painter.end();
    }
    drawn.byName.insert(name, image);
    return image;
}
