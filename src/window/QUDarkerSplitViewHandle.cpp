/*
 * Paints the divider in the view's colour and tells the view when a left-button press on it begins
 * and ends, looking the view up again in each handler.
 */
#include "QUDarkerSplitViewHandle.h"

#include "QUDarkerSplitView.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>

QUDarkerSplitViewHandle::QUDarkerSplitViewHandle(Qt::Orientation orientation, QUDarkerSplitView* parent)
    : QSplitterHandle(orientation, parent)
{
}

void QUDarkerSplitViewHandle::paintEvent(QPaintEvent* event)
{
    Q_UNUSED(event);
    auto* view = qobject_cast<QUDarkerSplitView*>(splitter());
    QPainter painter(this);
    // If the splitter is of another class the cast gives null, and the colour then depends on
    // window activity alone.
    painter.fillRect(rect(), view ? view->dividerColor() : QUDarkerSplitView::dividerColor(isActiveWindow()));
}

void QUDarkerSplitViewHandle::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::ActivationChange)
        update();
    QSplitterHandle::changeEvent(event);
}

void QUDarkerSplitViewHandle::mousePressEvent(QMouseEvent* event)
{
    if (auto* view = qobject_cast<QUDarkerSplitView*>(splitter()); view && event->button() == Qt::LeftButton)
        view->handleMouseDown(true);
    QSplitterHandle::mousePressEvent(event);
}

void QUDarkerSplitViewHandle::mouseReleaseEvent(QMouseEvent* event)
{
    // The reverse of the press: the splitter finishes its own handling before the view hears that
    // the button is up.
    QSplitterHandle::mouseReleaseEvent(event);
    if (auto* view = qobject_cast<QUDarkerSplitView*>(splitter()); view && event->button() == Qt::LeftButton)
        view->handleMouseDown(false);
}
