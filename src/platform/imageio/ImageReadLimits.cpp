/*
 * Checks a pixel size against the limits and words the first refusal that applies.
 */
#include "ImageReadLimits.h"

QString ImageReadLimits::refusalForSize(const QSize& size) const
{
    if (size.width() <= 0 || size.height() <= 0)
        return QStringLiteral("The image has no pixels (%1 × %2).").arg(size.width()).arg(size.height());
    if (size.width() > maximumSide || size.height() > maximumSide)
        return QStringLiteral("The image is %1 × %2 pixels; no side may exceed %3.")
            .arg(size.width())
            .arg(size.height())
            .arg(maximumSide);
    // Widened before multiplying, as a raised maximumSide could overflow int. By default 8000 ×
    // 5000 still passes and 8000 × 5001 is refused.
    if (qint64(size.width()) * size.height() > maximumPixelCount)
        return QStringLiteral("The image is %1 × %2 pixels, more than %3 pixels in all.")
            .arg(size.width())
            .arg(size.height())
            .arg(maximumPixelCount);
    return {};
}
