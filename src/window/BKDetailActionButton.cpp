/*
 * Provides the shared behaviour of the detail buttons: hover tracking, a focus ring and a delayed
 * action. A click runs `sendAfterEditingEnds`, which takes the focus from a text editor in the
 * same window and then queues `triggered`.
 */
#include "BKDetailActionButton.h"

#include <QApplication>
#include <QEnterEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QTimer>

BKDetailActionButton::BKDetailActionButton(QWidget* parent) : QAbstractButton(parent)
{
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, &BKDetailActionButton::sendAfterEditingEnds);
}

BKDetailActionButton::~BKDetailActionButton() = default;

void BKDetailActionButton::sendAfterEditingEnds()
{
    QWidget* focus = QApplication::focusWidget();
    const bool editsText = qobject_cast<QLineEdit*>(focus) || qobject_cast<QPlainTextEdit*>(focus)
        || qobject_cast<QTextEdit*>(focus);
    // Focus on other kinds of widget, or in another window, is left alone.
    if (focus && editsText && focus->window() == window())
        focus->clearFocus();
    // The timer is tied to this button, so `triggered` is not sent if the button is destroyed
    // first.
    QTimer::singleShot(0, this, &BKDetailActionButton::triggered);
}

void BKDetailActionButton::enterEvent(QEnterEvent* event)
{
    mouseInside_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void BKDetailActionButton::leaveEvent(QEvent* event)
{
    mouseInside_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void BKDetailActionButton::drawFocusRing(QPainter& painter, const QPainterPath& shape) const
{
    if (!hasFocus())
        return;
    // Callers get the painter back with the pen, brush and hints they had set.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(palette().color(QPalette::Highlight), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shape);
    painter.restore();
}
