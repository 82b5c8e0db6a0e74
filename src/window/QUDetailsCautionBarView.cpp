/*
 * Draws yellow and dark stripes across the stretch of the bar that a watched widget spans. Nothing
 * about that stretch is stored: a move or resize of the watched widget just asks for a repaint,
 * and painting works the area out again. With no watched widget, or a hidden one, the area is
 * empty and nothing is drawn.
 */
#include "QUDetailsCautionBarView.h"

#include "LocalizedStrings.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

QUDetailsCautionBarView::QUDetailsCautionBarView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("cautionBar"));
    setAccessibleName(QULocalizedString("Editing"));
    // Clicks pass through to whatever lies beneath the bar.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QUDetailsCautionBarView::~QUDetailsCautionBarView() = default;

void QUDetailsCautionBarView::setDetailsView(QWidget* view)
{
    // The old view must lose the filter first, or it would go on sending its events here.
    if (detailsView_)
        detailsView_->removeEventFilter(this);
    detailsView_ = view;
    if (view)
        view->installEventFilter(this);
    update();
}

QRect QUDetailsCautionBarView::cautionRect() const
{
    if (!detailsView_ || !detailsView_->isVisible())
        return {};
    // Mapped by way of the window, so the bar must sit inside the same window as the view, though
    // neither need be the other's parent.
    const QRect over(mapFrom(detailsView_->window(), detailsView_->mapTo(detailsView_->window(), QPoint())),
                     detailsView_->size());
    // Only the horizontal span counts. In a bar 200 wide, a view at x 50 and 300 wide gives x 50,
    // width 150.
    return rect().intersected(QRect(over.left(), 0, over.width(), height()));
}

bool QUDetailsCautionBarView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == detailsView_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
        update();
    return QWidget::eventFilter(watched, event);
}

void QUDetailsCautionBarView::paintEvent(QPaintEvent*)
{
    const QRect area = cautionRect();
    if (area.isEmpty())
        return;
    QPainter painter(this);
    painter.setClipRect(area);
    painter.fillRect(area, QColor(255, 214, 0));
    // Dark stripes at 45 degrees.
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgbF(0.2F, 0.2F, 0.2F));
    // Measured along a horizontal line, a stripe 10 thick at 45 degrees is about 14.1 wide, which
    // leaves about 5.9 of yellow in each step of 20.
    const double diagonal = StripeWidth * 1.41421356;
    // Stripes lean right by the area's height, so the first starts that far to the left, or the
    // top left corner would stay bare. The clip cuts off what sticks out.
    for (int x = area.left() - area.height() - StripeSpacing; x < area.right() + StripeSpacing;
         x += StripeSpacing) {
        QPainterPath stripe;
        stripe.moveTo(x, area.bottom() + 1);
        stripe.lineTo(x + area.height() + 1, area.top());
        stripe.lineTo(x + area.height() + 1 + diagonal, area.top());
        stripe.lineTo(x + diagonal, area.bottom() + 1);
        stripe.closeSubpath();
        painter.drawPath(stripe);
    }
    painter.setRenderHint(QPainter::Antialiasing, false);
    // A soft inner edge: four nested frames, fading inward.
    const struct {
        int inset;
        double alpha;
    } frames[] = {{4, 1.0}, {3, 0.75}, {2, 0.5}, {1, 0.25}};
    for (const auto& frame : frames) {
        const QRect edge = area.adjusted(frame.inset, frame.inset, -frame.inset, -frame.inset);
        if (edge.isEmpty())
            continue;
        QColor grey = QColor::fromRgbF(0.35F, 0.35F, 0.35F);
        grey.setAlphaF(float(frame.alpha) * 0.25F);
        painter.setPen(grey);
        painter.setBrush(Qt::NoBrush);
        // A one-pixel outline reaches one pixel past the rectangle's width and height, hence the
        // -1.
        painter.drawRect(edge.adjusted(0, 0, -1, -1));
    }
}
