#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QMouseEvent>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QTimer>
#include <QWidget>

// What a view of items offers to be selected into by dragging a rectangle
// (the bookshelf, the stacking lists): its selection as sorted item
// indexes, and the items a rectangle of its own coordinates takes in.
class BKRubberBandSelectingView {
public:
    virtual ~BKRubberBandSelectingView() = default;

    virtual QList<qsizetype> selectionIndexes() const = 0;
    virtual void setSelectionIndexes(const QList<qsizetype>& indexes) = 0;
    virtual QList<qsizetype> indexesOfItemsInsideOfRect(const QRectF& rect) const = 0;
    // A view that shows the band says so and draws it; the band is taken
    // away when tracking ends (an empty rectangle).
    virtual bool drawsRubberBand() const { return false; }
    virtual void drawRubberBandInRect(const QRectF&) { }
};

namespace BKRubberBand {

enum class Mode { Replace, Toggle, Extend };

// Shift extends, otherwise Control toggles, otherwise the band replaces.
Mode modeForModifiers(Qt::KeyboardModifiers modifiers);

// The band between the start and the current point, each side at least
// one point.
QRectF bandRect(const QPointF& start, const QPointF& current);

// The selection the band gives: the items inside (replace); each item
// inside flipped (toggle); one run from the far end of the starting
// selection across every item inside (extend). Indexes sorted, each once.
QList<qsizetype> selectionFor(Mode mode, const QList<qsizetype>& starting, const QList<qsizetype>& inside);

}  // namespace BKRubberBand

// Runs a rubber-band selection on a view from a left-button press until
// the release: each move (and, every 0.1 s while the mouse rests outside,
// a scroll of the view) gives a new band and, when its items changed, a
// new selection. The view calls begin() from its mouse-press handling.
class BKRubberBandTracker : public QObject {
    Q_OBJECT

public:
    // `view` is the widget whose coordinates the band is in; `selecting`
    // its items (usually the same object).
    BKRubberBandTracker(QWidget* view, BKRubberBandSelectingView* selecting, QObject* parent = nullptr);
    ~BKRubberBandTracker() override;

    void begin(const QMouseEvent* press);
    bool isTracking() const { return tracking_; }
    // One step at a point of the view (what a move or a resting mouse does).
    void step(const QPointF& point);
    void end();

signals:
    // The mouse rests outside the view: the view scrolls toward `point`.
    void autoscrollRequested(const QPointF& point);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> view_;
    BKRubberBandSelectingView* selecting_;
    QTimer periodic_;
    QPointF start_;
    QPointF current_;
    BKRubberBand::Mode mode_ = BKRubberBand::Mode::Replace;
    QList<qsizetype> starting_;
    QList<qsizetype> last_;
    bool tracking_ = false;
};

// The nearest ancestor of `widget` that is a T, or none.
template <class T>
T* enclosingViewOfClass(const QWidget* widget)
{
    for (QWidget* parent = widget ? widget->parentWidget() : nullptr; parent; parent = parent->parentWidget()) {
        if (auto* found = qobject_cast<T*>(parent))
            return found;
    }
    return nullptr;
}
