#include "QUDialogBubbleView.h"

#include <QPainter>

#include <cmath>

namespace {

// `rect` made whole in device pixels, then moved half a pixel in, where a
// line of one pixel is drawn sharp.
QRectF alignedToDevicePixels(const QRectF& rect, double scale)
{
    if (!(scale > 0))
        scale = 1;
    const QRectF device(rect.x() * scale, rect.y() * scale, rect.width() * scale, rect.height() * scale);
    const double left = std::floor(device.left());
    const double top = std::floor(device.top());
    const double right = std::ceil(device.right());
    const double bottom = std::ceil(device.bottom());
    return QRectF((left + 0.5) / scale, (top + 0.5) / scale, (right - left) / scale, (bottom - top) / scale);
}

}  // namespace

QUDialogBubbleView::QUDialogBubbleView(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    // The children stay in the body, inside its rounded corners.
    setContentsMargins(int(CornerRadius), int(CornerRadius) / 2, int(CornerRadius), int(TailHeight + CornerRadius / 2));
    // Its yellow stays yellow under a dark palette: what it says is written
    // dark on it, and its outline too.
    QPalette dark = palette();
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        dark.setColor(role, Qt::black);
    setPalette(dark);
}

QUDialogBubbleView::~QUDialogBubbleView() = default;

QPainterPath QUDialogBubbleView::bubblePath(const QRectF& rect, double lineWidth, double devicePixelRatio)
{
    const QRectF aligned = alignedToDevicePixels(rect, devicePixelRatio);
    QRectF body = aligned.adjusted(lineWidth, lineWidth, -lineWidth, -lineWidth);
    body.setBottom(body.bottom() - TailHeight);
    QPainterPath path;
    if (body.width() <= 0 || body.height() <= 0)
        return path;
    path.addRoundedRect(body, CornerRadius, CornerRadius);
    // The tail: from the body's bottom edge, as far in from the view's left
    // as the body's bottom is above the view's bottom, down to the corner,
    // and back up a little further along. A degenerate view (body wider
    // than the tail's base only) keeps the tail inside the body's edge.
    const double rise = rect.bottom() - body.bottom();
    const double start = std::min(rect.left() + rise, body.right() - TailWidth);
    QPainterPath tail;
    tail.moveTo(start, body.bottom());
    tail.lineTo(rect.left(), rect.bottom());
    tail.lineTo(start + TailWidth, body.bottom());
    tail.closeSubpath();
    return path.united(tail);
}

void QUDialogBubbleView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double lineWidth = 1;
    const QPainterPath path = bubblePath(QRectF(rect()), lineWidth, devicePixelRatioF());
    if (path.isEmpty())
        return;
    painter.setPen(QPen(palette().color(QPalette::WindowText), lineWidth));
    painter.setBrush(QColor(Qt::yellow));
    painter.drawPath(path);
}
