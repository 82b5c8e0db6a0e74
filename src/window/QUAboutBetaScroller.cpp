#include "QUAboutBetaScroller.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionSlider>

namespace {

QColor grey(double level)
{
    return QColor::fromRgbF(float(level), float(level), float(level));
}

}  // namespace

QUAboutBetaScroller::QUAboutBetaScroller(Qt::Orientation orientation, QWidget* parent) : QScrollBar(orientation, parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    // No arrows: the slot runs the whole length.
    setStyleSheet(QStringLiteral("QScrollBar { border: none; background: none; margin: 0px; }"
                                 "QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; border: none; }"
                                 "QScrollBar::add-page, QScrollBar::sub-page { background: none; }"));
}

QUAboutBetaScroller::~QUAboutBetaScroller() = default;

QRect QUAboutBetaScroller::knobRect() const
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    return style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this);
}

void QUAboutBetaScroller::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF slot = QRectF(rect()).adjusted(1, 1, -1, -1);
    const double slotRadius = std::min(slot.width(), slot.height()) / 2;
    QPainterPath slotShape;
    slotShape.addRoundedRect(slot, slotRadius, slotRadius);
    QLinearGradient slotFill(slot.topLeft(), orientation() == Qt::Vertical ? slot.topRight() : slot.bottomLeft());
    slotFill.setColorAt(0, grey(0.35));
    slotFill.setColorAt(0.4, grey(0.5));
    painter.fillPath(slotShape, slotFill);
    if (maximum() <= minimum())
        return;
    const QRectF knob = QRectF(knobRect()).adjusted(2, 2, -2, -2);
    const double knobRadius = std::min(knob.width(), knob.height()) / 2;
    QPainterPath knobShape;
    knobShape.addRoundedRect(knob, knobRadius, knobRadius);
    QLinearGradient knobFill(knob.topLeft(), orientation() == Qt::Vertical ? knob.topRight() : knob.bottomLeft());
    knobFill.setColorAt(0, grey(0.8));
    knobFill.setColorAt(1, grey(0.7));
    painter.fillPath(knobShape, knobFill);
}
