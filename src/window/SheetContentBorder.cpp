/*
 * Places a bottom band in a window, after refusing one that would fill it: a band of 40 needs a
 * window at least 41 high.
 */
#include "SheetContentBorder.h"

#include "QUSheetContentBorderView.h"

#include <QWidget>

#include <stdexcept>

namespace SheetContentBorder {

QUSheetContentBorderView* setContentBorderThicknessForSheet(QWidget* window, int thickness)
{
    if (!window || window->height() <= thickness) {
        throw std::logic_error("borderThickness is larger than window frame");
    }
    auto* border = new QUSheetContentBorderView(window);
    border->setThickness(thickness);
    // Goes beneath its sibling widgets, which stay visible.
    border->lower();
    border->show();
    return border;
}

}  // namespace SheetContentBorder
