/*
 * Draws a row of segments and follows a left press from down to up to decide which is chosen. The
 * press records the segment under it, moves update where the mouse is now, and the release
 * compares the two. A choice is made, and segmentSelected emitted, only when they agree on a
 * segment that is not already selected. Painting and hit testing use slightly different rectangles
 * built from the same widths.
 */
#include "QULightBlueSegmentedControl.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>

QULightBlueSegmentedControl::QULightBlueSegmentedControl(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::TabFocus);
}

QULightBlueSegmentedControl::~QULightBlueSegmentedControl() = default;

void QULightBlueSegmentedControl::setSegments(const QList<Segment>& segments)
{
    segments_ = segments;
    // A shorter list can leave the selection past its end, so it falls back to none, without a
    // signal. A selection still in range keeps its index, even if another segment now stands
    // there.
    if (selected_ >= segmentCount())
        selected_ = -1;
    // sizeHint() is computed from the widths, so the layout has to ask for it again.
    updateGeometry();
    update();
}

void QULightBlueSegmentedControl::setSelectedSegment(int segment)
{
    // -1 is allowed and clears the choice. Nothing is emitted here, so calling this in answer to
    // segmentSelected cannot loop.
    if (segment < -1 || segment >= segmentCount() || segment == selected_)
        return;
    selected_ = segment;
    update();
}

QRect QULightBlueSegmentedControl::mouseFrameForSegment(int segment) const
{
    if (segment < 0 || segment >= segmentCount())
        return {};
    int x = 0;
    for (int earlier = 0; earlier < segment; ++earlier)
        x += segments_.at(earlier).width + 1;
    return {x, 0, segments_.at(segment).width + 3, height() - 1};
}

QRect QULightBlueSegmentedControl::segmentRect(int segment) const
{
    int x = 0;
    // There is no range check as in mouseFrameForSegment: the caller must pass a valid index, as
    // the loop in paintEvent does.
    for (int earlier = 0; earlier < segment; ++earlier)
        x += segments_.at(earlier).width + 1;
    return {x, 0, segments_.at(segment).width + 1, height()};
}

int QULightBlueSegmentedControl::segmentAtPoint(const QPoint& point) const
{
    // Neighbouring frames overlap by two points and the earlier segment wins. With widths of 60
    // the first frame covers x 0 to 62 and the second starts at 61, so 61 and 62 belong to segment
    // 0.
    for (int segment = 0; segment < segmentCount(); ++segment) {
        if (mouseFrameForSegment(segment).contains(point))
            return segment;
    }
    return -1;
}

int QULightBlueSegmentedControl::mouseDownSegment() const
{
    // startedIn_ keeps its value during the press, so dragging out gives -1 and dragging back in
    // gives the segment again.
    return tracking_ && startedIn_ >= 0 && startedIn_ == continuedIn_ ? startedIn_ : -1;
}

QSize QULightBlueSegmentedControl::sizeHint() const
{
    int width = 0;
    for (const Segment& segment : segments_)
        width += segment.width + 1;
    // Three segments of 60 give 3 * 61 + 1 = 184; the minimum of 10 serves an empty row.
    return {std::max(width + 1, 10), 24};
}

std::pair<QColor, QColor> QULightBlueSegmentedControl::selectedGradient(bool windowIsMain)
{
    if (!windowIsMain)
        return {QColor::fromRgbF(0.76F, 0.76F, 0.76F), QColor::fromRgbF(0.54F, 0.54F, 0.54F)};
    return {QColor::fromHsvF(0.608F, 0.5F, 0.89F), QColor::fromHsvF(0.608F, 0.6F, 0.78F)};
}

void QULightBlueSegmentedControl::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    tracking_ = true;
    startedIn_ = continuedIn_ = -1;
    startedIn_ = continuedIn_ = segmentAtPoint(event->position().toPoint());
    update();
}

void QULightBlueSegmentedControl::mouseMoveEvent(QMouseEvent* event)
{
    if (!tracking_)
        return;
    const int under = segmentAtPoint(event->position().toPoint());
    // Moves within one segment change nothing to be seen, so only crossing a border repaints.
    if (under != continuedIn_) {
        continuedIn_ = under;
        update();
    }
}

void QULightBlueSegmentedControl::mouseReleaseEvent(QMouseEvent* event)
{
    if (!tracking_ || event->button() != Qt::LeftButton)
        return;
    // Where the button went up counts, moved there or not.
    continuedIn_ = segmentAtPoint(event->position().toPoint());
    // Must be read before the tracking state is cleared, since mouseDownSegment() gives -1 once
    // tracking_ is false.
    const int chosen = mouseDownSegment();
    tracking_ = false;
    startedIn_ = continuedIn_ = -1;
    if (chosen >= 0 && chosen != selected_) {
        // The new selection is stored and tracking ended before the signal, so a receiver that
        // queries the control sees the final state.
        selected_ = chosen;
        emit segmentSelected(chosen);
    }
    update();
}

bool QULightBlueSegmentedControl::event(QEvent* event)
{
    if (event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate)
        update();
    return QWidget::event(event);
}

void QULightBlueSegmentedControl::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool main = isActiveWindow();
    const int pressed = mouseDownSegment();
    for (int segment = 0; segment < segmentCount(); ++segment) {
        // The half point inset puts the one point outline on pixel centres, which keeps it sharp
        // under antialiasing.
        const QRectF frame = QRectF(segmentRect(segment)).adjusted(0.5, 0.5, -0.5, -0.5);
        QLinearGradient fill(frame.topLeft(), frame.bottomLeft());
        if (segment == selected_) {
            const auto [top, bottom] = selectedGradient(main);
            fill.setColorAt(0, top);
            fill.setColorAt(1, bottom);
        } else {
            fill.setColorAt(0, QColor::fromRgbF(0.98F, 0.98F, 0.98F));
            fill.setColorAt(1, main ? QColor::fromRgbF(0.85F, 0.87F, 0.9F) : QColor::fromRgbF(0.88F, 0.88F, 0.88F));
        }
        painter.fillRect(frame, fill);
        if (segment == pressed) {
            // An inner shadow along the top: pushed in.
            QLinearGradient shadow(frame.topLeft(), frame.topLeft() + QPointF(0, 5));
            shadow.setColorAt(0, QColor(0, 0, 0, 90));
            shadow.setColorAt(1, QColor(0, 0, 0, 0));
            painter.fillRect(frame, shadow);
        }
        painter.setPen(QPen(main ? QColor(110, 120, 135) : QColor(150, 150, 150), 1));
        painter.drawRect(frame);
        const Segment& entry = segments_.at(segment);
        QRect content = segmentRect(segment).adjusted(3, 1, -3, -1);
        if (!entry.icon.isNull()) {
            const QSize iconSize(16, 16);
            // An icon without a label is centred; with one it stands at the left and the label
            // gets the rest. In a first segment of width 60 the content starts at 3 and is 55
            // wide, so a lone icon lies at 3 + 19 = 22.
            const QRect iconRect(QPoint(content.left() + (entry.label.isEmpty() ? (content.width() - 16) / 2 : 0),
                                        content.center().y() - 8),
                                 iconSize);
            entry.icon.paint(&painter, iconRect);
            content.setLeft(iconRect.right() + 3);
        }
        painter.setPen(segment == selected_ && main ? Qt::white : Qt::black);
        painter.drawText(content, Qt::AlignCenter, entry.label);
    }
}
