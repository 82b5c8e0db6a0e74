/*
 * Turns a mouse drag into a selection of item indexes. begin() notes the press point, the mode and
 * the selection found there, then filters the view's events; moves and timer ticks go through
 * step(), which works out the band and the items in it, and the release leads to end(). Each step
 * starts again from the noted selection, not from the last result, so an item the band leaves gets
 * its earlier state back.
 */
#include "BKRubberBandSelection.h"

#include <QApplication>

#include <algorithm>
#include <cmath>

namespace {

constexpr int PeriodMs = 100;

QList<qsizetype> sortedUnique(QList<qsizetype> indexes)
{
    std::sort(indexes.begin(), indexes.end());
    // std::unique() drops only neighbouring duplicates, so the sort has to come first.
    indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
    return indexes;
}

QList<qsizetype> closedRange(qsizetype from, qsizetype to)
{
    QList<qsizetype> range;
    for (qsizetype index = std::min(from, to); index <= std::max(from, to); ++index)
        range.append(index);
    return range;
}

}  // namespace

namespace BKRubberBand {

Mode modeForModifiers(Qt::KeyboardModifiers modifiers)
{
    // Shift is tested first and wins when both keys are held.
    if (modifiers.testFlag(Qt::ShiftModifier))
        return Mode::Extend;
    if (modifiers.testFlag(Qt::ControlModifier))
        return Mode::Toggle;
    return Mode::Replace;
}

QRectF bandRect(const QPointF& start, const QPointF& current)
{
    const double left = std::min(start.x(), current.x());
    const double top = std::min(start.y(), current.y());
    // A press without movement still gives a band of 1 by 1, since a QRectF without width or
    // height counts as empty.
    const double width = std::max(1.0, std::abs(current.x() - start.x()));
    const double height = std::max(1.0, std::abs(current.y() - start.y()));
    return {left, top, width, height};
}

QList<qsizetype> selectionFor(Mode mode, const QList<qsizetype>& startingSelection, const QList<qsizetype>& insideItems)
{
    const QList<qsizetype> starting = sortedUnique(startingSelection);
    const QList<qsizetype> inside = sortedUnique(insideItems);
    switch (mode) {
    case Mode::Replace:
        return inside;
    case Mode::Toggle: {
        QList<qsizetype> result;
        // Needs both lists sorted. Starting with 1, 2, 3 and a band over 3, 4 gives 1, 2, 4.
        std::set_symmetric_difference(starting.cbegin(), starting.cend(), inside.cbegin(), inside.cend(),
                                      std::back_inserter(result));
        return result;
    }
    case Mode::Extend:
        break;
    }
    if (starting.isEmpty() || inside.isEmpty())
        return sortedUnique(starting + inside);
    // The anchor is the end of the starting selection farther from the
    // middle of the items inside.
    const double middle = (double(inside.first()) + double(inside.last())) / 2.0;
    // With 2, 3 selected and 6, 8 inside, the middle is 7; 2 lies farther off and becomes the
    // anchor, giving 2 to 8. On a tie the last one is the anchor.
    const qsizetype anchor = std::abs(double(starting.first()) - middle) <= std::abs(double(starting.last()) - middle)
        ? starting.last()
        : starting.first();
    // Two runs are needed when the anchor lies among the items: anchor 5 with 3 and 8 inside gives
    // 3 to 5 and 5 to 8.
    return sortedUnique(closedRange(anchor, inside.first()) + closedRange(anchor, inside.last()));
}

}  // namespace BKRubberBand

BKRubberBandTracker::BKRubberBandTracker(QWidget* view, BKRubberBandSelectingView* selecting, QObject* parent)
    : QObject(parent), view_(view), selecting_(selecting)
{
    periodic_.setInterval(PeriodMs);
    connect(&periodic_, &QTimer::timeout, this, [this] {
        // The mouse rests: outside the view, the view scrolls toward it.
        if (view_ && !view_->rect().contains(current_.toPoint()))
            emit autoscrollRequested(current_);
        // Comes after the signal, because a scroll can bring other items under a band that has not
        // moved.
        step(current_);
    });
}

BKRubberBandTracker::~BKRubberBandTracker()
{
    if (tracking_)
        end();
}

void BKRubberBandTracker::begin(const QMouseEvent* press)
{
    if (!view_ || !selecting_ || !press || press->button() != Qt::LeftButton)
        return;
    tracking_ = true;
    start_ = press->position();
    current_ = start_;
    mode_ = BKRubberBand::modeForModifiers(press->modifiers());
    starting_ = sortedUnique(selecting_->selectionIndexes());
    // The first step thus sends a selection only if the press itself changes it.
    last_ = starting_;
    view_->installEventFilter(this);
    periodic_.start();
    step(start_);
}

void BKRubberBandTracker::step(const QPointF& point)
{
    if (!tracking_ || !selecting_)
        return;
    current_ = point;
    const QRectF band = BKRubberBand::bandRect(start_, point);
    if (selecting_->drawsRubberBand())
        selecting_->drawRubberBandInRect(band);
    const QList<qsizetype> selection =
        BKRubberBand::selectionFor(mode_, starting_, selecting_->indexesOfItemsInsideOfRect(band));
    // Both lists are sorted without duplicates, so a plain comparison finds a real change and the
    // view is not told of the same selection twice.
    if (selection != last_) {
        last_ = selection;
        selecting_->setSelectionIndexes(selection);
    }
}

void BKRubberBandTracker::end()
{
    // A second call does nothing. The selection made so far stays; only the band is removed.
    if (!tracking_)
        return;
    tracking_ = false;
    periodic_.stop();
    if (view_)
        view_->removeEventFilter(this);
    if (selecting_ && selecting_->drawsRubberBand())
        selecting_->drawRubberBandInRect(QRectF());
}

bool BKRubberBandTracker::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == view_ && tracking_) {
        if (event->type() == QEvent::MouseMove) {
            step(static_cast<QMouseEvent*>(event)->position());
            // Moves are swallowed during the drag, so the view's own handler does not act on them.
            return true;
        }
        if (event->type() == QEvent::MouseButtonRelease
            && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            // The release may lie beyond the last move, so its point counts before tracking ends.
            step(static_cast<QMouseEvent*>(event)->position());
            end();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}
