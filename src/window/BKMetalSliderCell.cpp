/*
 * Maps a slider's linear knob position to a squared value and draws the knob as a metal disc.
 * QSlider keeps holding the linear position; squaredValue() converts it on reading and
 * setSquaredValue() converts back before moving the knob.
 */
#include "BKMetalSliderCell.h"

#include <QPainter>
#include <QStyleOptionSlider>

#include <algorithm>
#include <cmath>

BKMetalSliderCell::BKMetalSliderCell(Qt::Orientation orientation, QWidget* parent) : QSlider(orientation, parent)
{
    // Neighbouring positions can share a squared value, so the signal may repeat one: in 0..100,
    // positions 1 and 2 both give 0.
    connect(this, &QSlider::valueChanged, this, [this] { emit squaredValueChanged(squaredValue()); });
}

BKMetalSliderCell::~BKMetalSliderCell() = default;

int BKMetalSliderCell::squaredValueForRaw(int raw, int minimum, int maximum)
{
    // An empty range would divide by zero below.
    if (maximum <= minimum)
        return minimum;
    const double fraction = double(std::clamp(raw, minimum, maximum) - minimum) / (maximum - minimum);
    // In 0..100, position 50 is the fraction 0.5 and gives 25.
    return int(std::rint(minimum + (maximum - minimum) * fraction * fraction));
}

int BKMetalSliderCell::rawForSquaredValue(int value, int minimum, int maximum)
{
    if (maximum <= minimum)
        return minimum;
    const double fraction = std::sqrt(double(std::clamp(value, minimum, maximum) - minimum) / (maximum - minimum));
    // Rounding to a whole position can miss the value near the large end: in 0..100, 99 gives
    // position 99, which reads back as 98.
    return int(std::rint(minimum + (maximum - minimum) * fraction));
}

void BKMetalSliderCell::setSquaredValue(int value)
{
    setValue(rawForSquaredValue(value, minimum(), maximum()));
}

void BKMetalSliderCell::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QStyleOptionSlider option;
    initStyleOption(&option);
    // The groove as the style draws it; the knob a small metal disc one
    // point lower than the style would put it.
    option.subControls = QStyle::SC_SliderGroove;
    style()->drawComplexControl(QStyle::CC_Slider, &option, &painter, this);
    QRect knob = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
    knob.translate(0, 1);
    const int side = std::min(knob.width(), knob.height());
    // Half a point in and one point smaller, so that the outline stays inside the square.
    const QRectF disc(knob.center().x() - side / 2.0 + 0.5, knob.center().y() - side / 2.0 + 0.5, side - 1, side - 1);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient metal(disc.topLeft(), disc.bottomLeft());
    metal.setColorAt(0, QColor(250, 250, 250));
    metal.setColorAt(1, QColor(170, 170, 170));
    painter.setPen(QColor(110, 110, 110));
    painter.setBrush(metal);
    painter.drawEllipse(disc);
    const bool active = isActiveWindow() && isEnabled();
    painter.setPen(Qt::NoPen);
    painter.setBrush(active ? QColor(56, 119, 213) : QColor(150, 150, 150));
    painter.drawEllipse(disc.center(), side / 6.0, side / 6.0);
    if (hasFocus()) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(disc.adjusted(-1, -1, 1, 1));
    }
}
