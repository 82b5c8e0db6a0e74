/*
 * Supplies the splitter's own handle type and a divider grey that depends on whether the window is
 * active.
 */
#include "QUDarkerSplitView.h"

#include "QUDarkerSplitViewHandle.h"

QUDarkerSplitView::QUDarkerSplitView(Qt::Orientation orientation, QWidget* parent) : QSplitter(orientation, parent) { }

QUDarkerSplitView::~QUDarkerSplitView() = default;

QColor QUDarkerSplitView::dividerColor(bool windowIsActive)
{
    return QColor::fromRgbF(windowIsActive ? 0.25f : 0.53f, windowIsActive ? 0.25f : 0.53f,
                            windowIsActive ? 0.25f : 0.53f, 1.0f);
}

QColor QUDarkerSplitView::dividerColor() const
{
    return dividerColor(isActiveWindow());
}

QSplitterHandle* QUDarkerSplitView::createHandle()
{
    // QSplitter calls this whenever it needs a divider; the handle gets the splitter as its
    // parent, which deletes it.
    return new QUDarkerSplitViewHandle(orientation(), this);
}
