#include "QUDetailsBox.h"

#include <QResizeEvent>
#include <QVariant>

QUDetailsBox::QUDetailsBox(QWidget* parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QUDetailsBox::~QUDetailsBox() = default;

namespace {

// Kept on the child itself, so that it goes with it.
const char* const VerticalRuleProperty = "detailsBoxVerticalRule";

}  // namespace

void QUDetailsBox::setVerticalResizing(QWidget* child, Vertical rule)
{
    child->setProperty(VerticalRuleProperty, int(rule));
}

QUDetailsBox::Vertical QUDetailsBox::verticalResizing(QWidget* child) const
{
    const QVariant rule = child->property(VerticalRuleProperty);
    return rule.isValid() ? Vertical(rule.toInt()) : Vertical::PinnedToTop;
}

void QUDetailsBox::setPinnedToRight(QWidget* child, bool pinned)
{
    pinnedRight_.removeAll(child);
    placedWidth_ = width();
    if (pinned)
        pinnedRight_.append(child);
}

void QUDetailsBox::textFieldWillChangeToHeight(QWidget* field, int height)
{
    if (!field || field->parentWidget() != this)
        return;
    const int delta = height - field->height();
    if (delta == 0)
        return;
    const int fieldTop = field->y();
    for (QObject* object : children()) {
        auto* child = qobject_cast<QWidget*>(object);
        if (!child || child == field || child->isWindow() || child->y() <= fieldTop)
            continue;
        switch (verticalResizing(child)) {
        case Vertical::PinnedToTop:
            child->move(child->x(), child->y() + delta);
            break;
        case Vertical::FlexibleTop:
            break;
        case Vertical::FlexibleHeight:
            child->resize(child->width(), std::max(0, child->height() + delta));
            break;
        }
    }
    // The box is as tall as its layout gave it (its fixed height once set).
    const int current = minimumHeight() == maximumHeight() ? minimumHeight() : this->height();
    const int next = std::max(0, current + delta);
    emit heightWillChange(next);
    setFixedHeight(next);
}

void QUDetailsBox::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Against the width the children were last placed at (a first resize
    // on showing has no old size).
    const int dx = event->size().width() - placedWidth_;
    placedWidth_ = event->size().width();
    if (dx == 0)
        return;
    for (const QPointer<QWidget>& child : std::as_const(pinnedRight_)) {
        if (child)
            child->move(child->x() + dx, child->y());
    }
}
