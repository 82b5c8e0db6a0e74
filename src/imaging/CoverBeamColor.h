#pragma once

#include <QColor>
#include <QString>

#include <functional>

// The colour of the sparks that beam a new cover in: the first colour name
// of the cover's fancy-colours string looked up through `colorNamed` (the
// first shipped colour list that knows it). A cover without the string, or
// with a name no list knows, beams in blue (the unknown name is logged).
namespace CoverBeamColor {

QColor colorForFancyColors(const QString& fancyColorsCompositeString,
                           const std::function<QColor(const QString& name)>& colorNamed);

}  // namespace CoverBeamColor
