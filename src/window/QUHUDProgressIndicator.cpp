/*
 * Paints a slim dark progress bar by hand, as a fill up to the value or as moving stripes when the
 * end is not known. QProgressBar keeps the value, and the paint code reads it back together with
 * the indeterminate flag and the animation phase. A timer moves the phase on and asks for a
 * repaint; it is started or stopped whenever the flag changes or the widget is shown or hidden.
 */
#include "QUHUDProgressIndicator.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <cmath>

namespace {

// The stripes drawn by resources/hud/make_hud_images.py.
const QPixmap& stripesTile()
{
    // Loaded at the first indeterminate paint and kept: a QPixmap needs the application object to
    // exist, which a global built before main() could not count on.
    static const QPixmap tile(QStringLiteral(":/images/hud-stripes.png"));
    return tile;
}

QColor hsba(double hue, double saturation, double brightness, double alpha)
{
    return QColor::fromHsvF(static_cast<float>(hue), static_cast<float>(saturation), static_cast<float>(brightness),
                            static_cast<float>(alpha));
}

QLinearGradient verticalGradient(const QRectF& rect, const QColor& bottom, const QColor& top)
{
    // The gradient runs upwards, so position 0 is the bottom colour and 1 the top one.
    QLinearGradient gradient(rect.bottomLeft(), rect.topLeft());
    gradient.setColorAt(0, bottom);
    gradient.setColorAt(1, top);
    return gradient;
}

}  // namespace

QUHUDProgressIndicator::QUHUDProgressIndicator(QWidget* parent) : QProgressBar(parent)
{
    // setDoubleValue() and doubleValue() both count in hundredths, so this range must stay 0 to
    // 100.
    setRange(0, 100);
    setValue(0);
    setTextVisible(false);
    setFixedHeight(16);
    setAccessibleName(tr("Progress"));
    // Whole-number division gives 33 ms a frame.
    frameTimer_.setInterval(1000 / FramesPerSecond);
    connect(&frameTimer_, &QTimer::timeout, this, [this] {
        ++animationPhase_;
        update();
    });
}

QUHUDProgressIndicator::~QUHUDProgressIndicator() = default;

QSize QUHUDProgressIndicator::sizeHint() const
{
    return {240, 16};
}

QSize QUHUDProgressIndicator::minimumSizeHint() const
{
    return {40, 16};
}

void QUHUDProgressIndicator::setDoubleValue(double value)
{
    // Clamped before it is scaled: 0.374 gives 37, and 1.7 gives 100.
    const int hundredths = static_cast<int>(std::rint(std::clamp(value, 0.0, 1.0) * 100.0));
    if (hundredths == this->value())
        return;
    setValue(hundredths);
}

void QUHUDProgressIndicator::setIndeterminate(bool indeterminate)
{
    if (indeterminate_ == indeterminate)
        return;
    indeterminate_ = indeterminate;
    updateAnimation();
    update();
}

void QUHUDProgressIndicator::showEvent(QShowEvent* event)
{
    QProgressBar::showEvent(event);
    updateAnimation();
}

void QUHUDProgressIndicator::hideEvent(QHideEvent* event)
{
    QProgressBar::hideEvent(event);
    updateAnimation();
}

void QUHUDProgressIndicator::updateAnimation()
{
    // Both conditions are looked at afresh on each call, so a bar made indeterminate while hidden
    // starts moving once it is shown.
    if (indeterminate_ && isVisible())
        frameTimer_.start();
    else
        frameTimer_.stop();
}

void QUHUDProgressIndicator::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    // Inset by half a point across and a point down the sides, then half a
    // point lower, so that one-point lines fall on whole pixels.
    const QRectF r = bounds.adjusted(0.5, 1.0, -0.5, -1.0).translated(0, 0.5);

    // A dark band along the top edge, a shadow under the panel's edge.
    painter.fillRect(QRectF(r.left(), bounds.top(), r.width(), 2.0), QColor::fromRgbF(0, 0, 0, 0.5F));
    painter.fillRect(r, verticalGradient(r, hsba(0, 0, 0.59, 0.3), hsba(0, 0, 0.15, 0.3)));

    const QLinearGradient fill = verticalGradient(r, hsba(0.621169924736023, 0.04, 0.66, 0.6), hsba(0, 0, 0.38, 0.6));
    if (indeterminate_) {
        painter.fillRect(r, fill);
        const QPixmap& tile = stripesTile();
        // A tile that did not load has width 0, and the remainder below would divide by it; the
        // plain fill is then all that shows.
        if (!tile.isNull()) {
            painter.save();
            painter.setClipRect(r);
            // Each frame moves the stripes one point to the left.
            const qreal offset = -static_cast<qreal>((animationPhase_ + 8) % static_cast<quint32>(tile.width()));
            // Negated twice, the offset is the point inside the tile where drawing starts. As it
            // grows, the pattern slides left, and the remainder brings it back to 0 after a full
            // tile width.
            painter.drawTiledPixmap(r, tile, QPointF(-offset, 0));
            painter.restore();
        }
    } else {
        // An empty range counts as no progress instead of dividing by zero.
        const double fraction = maximum() > minimum() ? double(value() - minimum()) / double(maximum() - minimum()) : 0;
        // Ends the fill on a pixel edge, as r starts half a point in. In a bar 240 wide r is 239
        // wide, so a value of 50 gives 119.5, rounded to 120, plus 0.5. At 100 the sum is 239.5,
        // and the std::min below cuts it to 239.
        const double width = std::rint(fraction * r.width()) + 0.5;
        painter.fillRect(QRectF(r.left(), r.top(), std::min(width, r.width()), r.height()), fill);
    }

    // The rectangle is a point wider than r on each side, so the clip cuts off its upright lines
    // and leaves only those along the top and bottom.
    painter.save();
    painter.setClipRect(r);
    painter.setPen(QPen(QColor::fromRgbF(0, 0, 0, 0.25F), 1.0));
    painter.drawRect(r.adjusted(-1, 0, 1, 0));
    painter.restore();

    QPainterPath outline;
    outline.addRoundedRect(r, 2, 2);
    painter.setPen(QPen(hsba(0, 0, 0.67, 0.8), 1.0));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(outline);
}
