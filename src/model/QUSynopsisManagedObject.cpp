/*
 * Builds the fixed text look of catalogue descriptions and hands out one shared instance of it.
 */
#include "QUSynopsisManagedObject.h"

#include <QColor>

namespace {

BaseTextAttributes catalogueTextAttributes(double pointSize)
{
    BaseTextAttributes attributes;
    attributes.character.setFontFamilies({QStringLiteral("Helvetica")});
    attributes.character.setFontPointSize(pointSize);
    attributes.character.setForeground(QColor::fromRgbF(0.2f, 0.2f, 0.2f, 1.0f));
    attributes.paragraph.setAlignment(Qt::AlignJustify);
    return attributes;
}

}  // namespace

const BaseTextAttributes* QUSynopsisManagedObject::synopsisBaseTextAttributes()
{
    // Built on the first call and kept while the program runs, so the returned pointer stays
    // valid.
    static const BaseTextAttributes attributes = catalogueTextAttributes(12.0);
    return &attributes;
}
