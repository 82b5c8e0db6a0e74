#pragma once

class QUSheetContentBorderView;
class QWidget;

// The bottom band of sheets and panels that carry their buttons on it.
namespace SheetContentBorder {

// The thickness every sheet and panel of the application gives its band.
inline constexpr int StandardThickness = 40;

// Adds a QUSheetContentBorderView of the given thickness at the bottom of
// the window's content, behind everything already there. A band as high as
// the window or higher is a programming error (std::logic_error,
// "borderThickness is larger than window frame").
QUSheetContentBorderView* setContentBorderThicknessForSheet(QWidget* window, int thickness);

}  // namespace SheetContentBorder
