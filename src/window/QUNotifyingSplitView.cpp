/*
 * Turns mouse-down reports into a signal sent only when the state changes, stored first so that
 * slots read the new state.
 */
#include "QUNotifyingSplitView.h"

QUNotifyingSplitView::QUNotifyingSplitView(Qt::Orientation orientation, QWidget* parent)
    : QUDarkerSplitView(orientation, parent)
{
}

QUNotifyingSplitView::~QUNotifyingSplitView() = default;

void QUNotifyingSplitView::handleMouseDown(bool down)
{
    if (insideMouseDown_ == down)
        return;
    insideMouseDown_ = down;
    emit insideMouseDownChanged(down);
}
