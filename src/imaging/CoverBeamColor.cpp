/*
 * Takes the first line of a newline-separated string as a colour name, asks the caller's lookup
 * for it, and returns pure blue when the name is empty or the lookup gives no valid colour.
 */
#include "CoverBeamColor.h"

#include "ImagingLogging.h"

namespace CoverBeamColor {

QColor colorForFancyColors(const QString& fancyColorsCompositeString,
                           const std::function<QColor(const QString& name)>& colorNamed)
{
    const QColor blue = QColor::fromRgbF(0.0f, 0.0f, 1.0f);
    const QString first = fancyColorsCompositeString.section(QLatin1Char('\n'), 0, 0).trimmed();
    if (first.isEmpty())
        return blue;
    // Calling an empty std::function would throw, hence the test.
    const QColor named = colorNamed ? colorNamed(first) : QColor();
    if (!named.isValid()) {
        qCWarning(lcImaging) << "no colour list knows the cover colour" << first << "; beaming in blue";
        return blue;
    }
    return named.toRgb();
}

}  // namespace CoverBeamColor
