/*
 * Decides how an item's physical format wants its cover picture shown, and turns picture bytes
 * into an image of the cover's pixel size. The treatment is read from the item first and handed on
 * by value, so decoding needs bytes, size and treatment but no item. A plain treatment goes to the
 * loader's fill decoder; the others are scaled here so that the whole picture shows.
 */
#include "CoverPictureFormats.h"

#include "CoverImageLoader.h"
#include "ImageReading.h"
#include "QUAbstractAmazonAttributesHolderManagedObject.h"
#include "QUCoverDrawingInformationByPhysicalFormat.h"
#include "QUCoverImageManagedObject.h"
#include "QUImageHolder.h"

#include <QPainter>

namespace CoverPictureFormats {

Treatment treatmentForMedium(const ManagedObject* medium)
{
    Treatment treatment;
    // A null item, an item of another class or one without drawing information leaves both choices
    // false, which is the plain treatment.
    const auto* holder = dynamic_cast<const QUAbstractAmazonAttributesHolderManagedObject*>(medium);
    if (const QUCoverDrawingInformationByPhysicalFormat* drawing =
            holder ? holder->coverDrawingInformation() : nullptr) {
        treatment.pad = drawing->padImageToFitCoverImageBounds();
        treatment.removeWhiteBackground =
            drawing->physicalFormat() == QUCoverDrawingInformationByPhysicalFormat::UnborderedItem;
    }
    return treatment;
}

std::optional<QImage> decode(const QByteArray& bytes, const QSize& size, const Treatment& treatment, Error* error)
{
    if (treatment.isPlain())
        return CoverImageLoader::decodeToFill(bytes, size, error);
    if (size.isEmpty())
        return std::nullopt;
    std::optional<QImage> decoded =
        ImageReading::readForSize(bytes, size, QUCoverImageManagedObject::imageReadLimits(), error);
    if (!decoded || decoded->isNull())
        return std::nullopt;
    QImage picture = decoded->convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (treatment.removeWhiteBackground) {
        // A null result means there is nothing to use from the cut, and the picture goes on with
        // its background.
        const QImage cut = createImageWithWhiteBackgroundRemoved(picture);
        if (!cut.isNull())
            picture = cut.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
    QImage result(size, QImage::Format_ARGB32_Premultiplied);
    // The margins are white only for a padded picture. Otherwise they stay transparent, so what is
    // painted behind the cover shows through.
    result.fill(treatment.pad ? Qt::white : Qt::transparent);
    // All of the picture shows, centred.
    const double scale = std::min(double(size.width()) / picture.width(), double(size.height()) / picture.height());
    // A 400 × 200 picture in a 100 × 100 cover takes the smaller of 0.25 and 0.5 as its scale, so
    // it is drawn 100 × 50 with margins of 25 above and below.
    const QSizeF drawn(picture.width() * scale, picture.height() * scale);
    QPainter painter(&result);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(
        QRectF(QPointF((size.width() - drawn.width()) / 2.0, (size.height() - drawn.height()) / 2.0), drawn), picture);
    painter.end();
    return result;
}

}  // namespace CoverPictureFormats
