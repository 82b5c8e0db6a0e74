#pragma once

#include <QIcon>
#include <QList>
#include <QString>
#include <QWidget>

// A row of segments of which one is chosen, drawn in light blue. While the
// mouse is pressed the segment it went down in looks pressed, but only
// while the mouse stays in it; released there, that segment is chosen.
// The shades follow whether the window is active.
class QULightBlueSegmentedControl : public QWidget {
    Q_OBJECT

public:
    struct Segment {
        QString label;
        QIcon icon;
        int width = 60;
    };

    explicit QULightBlueSegmentedControl(QWidget* parent = nullptr);
    ~QULightBlueSegmentedControl() override;

    void setSegments(const QList<Segment>& segments);
    const QList<Segment>& segments() const { return segments_; }
    int segmentCount() const { return int(segments_.size()); }
    int selectedSegment() const { return selected_; }
    void setSelectedSegment(int segment);

    // Where a click counts for a segment: from the left edge past every
    // earlier segment (its width and one point), the segment's width and
    // three points wide, the height less one point.
    QRect mouseFrameForSegment(int segment) const;
    // The segment whose mouse frame holds the point; -1 for none.
    int segmentAtPoint(const QPoint& point) const;

    // Tracking state.
    bool mouseIsTracking() const { return tracking_; }
    int mouseStartedInSegment() const { return startedIn_; }
    int mouseContinuedInSegment() const { return continuedIn_; }
    // The segment drawn pressed: the one the mouse went down in, while it
    // is still there; -1 otherwise.
    int mouseDownSegment() const;

    QSize sizeHint() const override;

    // The colours of a chosen segment, top and bottom.
    static std::pair<QColor, QColor> selectedGradient(bool windowIsMain);

signals:
    void segmentSelected(int segment);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    QRect segmentRect(int segment) const;

    QList<Segment> segments_;
    int selected_ = -1;
    bool tracking_ = false;
    int startedIn_ = -1;
    int continuedIn_ = -1;
};
