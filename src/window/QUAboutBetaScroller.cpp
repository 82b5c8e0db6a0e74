/*
 * Paints a scroll bar entirely by itself, while the style still decides where the knob is. The
 * constructor strips the style's arrows and backgrounds, knobRect() asks the style for the
 * slider's place, and paintEvent() fills the slot first and the knob over it.
 */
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
    // The style sheet takes part in this answer, so the knob is painted where the style expects
    // the mouse to grab it.
    return style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this);
}

void QUAboutBetaScroller::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A rounded shape filled across its thickness.
    const auto fill = [&painter, this](const QRectF& shape, const QList<std::pair<double, double>>& stops) {
        // Half the shorter side makes the ends full half circles: a shape 13 wide gets a radius of
        // 6.5.
        const double radius = std::min(shape.width(), shape.height()) / 2;
        QPainterPath path;
        path.addRoundedRect(shape, radius, radius);
        QLinearGradient gradient(shape.topLeft(),
                                 orientation() == Qt::Vertical ? shape.topRight() : shape.bottomLeft());
        for (const auto& [at, level] : stops)
            gradient.setColorAt(at, grey(level));
        painter.fillPath(path, gradient);
    };
    // The last stop is at 0.4, and the gradient holds that grey for the rest of the thickness.
    fill(QRectF(rect()).adjusted(1, 1, -1, -1), {{0, 0.35}, {0.4, 0.5}});
    // With nothing to scroll the slot stays empty; otherwise the knob is inset one pixel more than
    // the slot, leaving a rim.
    if (maximum() > minimum())
        fill(QRectF(knobRect()).adjusted(2, 2, -2, -2), {{0, 0.8}, {1, 0.7}});
}
