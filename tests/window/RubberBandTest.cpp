/*
 * Checks rubber-band selection at two levels: the functions that work out a result from a mode, a
 * starting selection and the items inside the band, and a tracker fed with mouse events over a row
 * of ten items. The row is handed to the tracker twice, as the widget and as the view that is
 * asked and told about the selection, so its public fields show what the tracker did. The last
 * test looks up an enclosing view by its class.
 */
#include "BKRubberBandSelection.h"
#include "QUNotifyingSplitView.h"

#include <QTest>

#include <gtest/gtest.h>

namespace {

using Indexes = QList<qsizetype>;

// Ten items in a row, each 20 points wide, that count what they are told.
class ItemRow : public QWidget, public BKRubberBandSelectingView {
public:
    ItemRow() { resize(200, 40); }

    QList<qsizetype> selectionIndexes() const override { return selection; }
    void setSelectionIndexes(const QList<qsizetype>& indexes) override
    {
        selection = indexes;
        ++selectionsSet;
    }
    QList<qsizetype> indexesOfItemsInsideOfRect(const QRectF& rect) const override
    {
        QList<qsizetype> inside;
        for (qsizetype item = 0; item < 10; ++item) {
            // Item n covers x from 20n + 2 to 20n + 18 and y from 10 to 30. The gaps matter: (5,
            // 2) is in the column of item 0 but above it, so a press there hits nothing.
            if (rect.intersects(QRectF(double(item) * 20 + 2, 10, 16, 20)))
                inside.append(item);
        }
        return inside;
    }
    bool drawsRubberBand() const override { return true; }
    void drawRubberBandInRect(const QRectF& rect) override { band = rect; }

    QList<qsizetype> selection;
    int selectionsSet = 0;
    QRectF band;
};

QPoint middleOf(qsizetype item)
{
    return {int(item) * 20 + 10, 20};
}

// The mouse dragged to `point` with the left button down.
void dragTo(QWidget* widget, const QPoint& point)
{
    // A move is caused by no button, so the held one goes in the second button argument. sendEvent
    // delivers before it returns, so the selection can be checked on the next line.
    QMouseEvent move(QEvent::MouseMove, QPointF(point), widget->mapToGlobal(QPointF(point)), Qt::NoButton,
                     Qt::LeftButton, Qt::ControlModifier);
    QCoreApplication::sendEvent(widget, &move);
}

}  // namespace

TEST(RubberBand, TheSelectionEachModeGives)
{
    using BKRubberBand::Mode;
    struct Case {
        const char* name;
        Mode mode;
        Indexes starting;
        Indexes inside;
        Indexes result;
    };
    const Case cases[] = {
        {"replace takes what is inside", Mode::Replace, {1, 2}, {5, 6}, {5, 6}},
        {"replace with nothing inside clears", Mode::Replace, {1, 2}, {}, {}},
        {"toggle flips each item inside", Mode::Toggle, {1, 2}, {2, 3}, {1, 3}},
        {"toggle with nothing inside keeps the start", Mode::Toggle, {1, 2}, {}, {1, 2}},
        {"extend from the start's far end", Mode::Extend, {2, 3}, {7, 8, 9}, {2, 3, 4, 5, 6, 7, 8, 9}},
        {"extend backwards", Mode::Extend, {7}, {1, 2}, {1, 2, 3, 4, 5, 6, 7}},
        {"extend with an empty start is a union", Mode::Extend, {}, {4, 5}, {4, 5}},
        {"extend with nothing inside keeps the start", Mode::Extend, {4}, {}, {4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BKRubberBand::selectionFor(c.mode, c.starting, c.inside), c.result);
    }
    EXPECT_EQ(BKRubberBand::modeForModifiers(Qt::ShiftModifier | Qt::ControlModifier), Mode::Extend);
    EXPECT_EQ(BKRubberBand::modeForModifiers(Qt::ControlModifier), Mode::Toggle);
    EXPECT_EQ(BKRubberBand::modeForModifiers(Qt::NoModifier), Mode::Replace);
    // A band without extent still gets one point each way, because an empty QRectF intersects
    // nothing and a plain press could then hit no item.
    EXPECT_EQ(BKRubberBand::bandRect(QPointF(5, 5), QPointF(5, 5)), QRectF(5, 5, 1, 1));
    EXPECT_EQ(BKRubberBand::bandRect(QPointF(50, 40), QPointF(10, 30)), QRectF(10, 30, 40, 10));
}

TEST(RubberBand, DraggingSelectsAndTellsOnlyChanges)
{
    ItemRow row;
    row.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&row));
    BKRubberBandTracker tracker(&row, &row);
    row.selection = {0, 1};

    // A toggle drag over items 1 and 2, then back to where it started.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(middleOf(1)), row.mapToGlobal(QPointF(middleOf(1))),
                      Qt::LeftButton, Qt::LeftButton, Qt::ControlModifier);
    tracker.begin(&press);
    // The press alone already applies the toggle: item 1 is under the pointer and was selected, so
    // {0, 1} becomes {0}.
    EXPECT_EQ(row.selection, (Indexes{0}));
    dragTo(&row, middleOf(2));
    // Each step starts from the selection held at the press, not from the last result: {0, 1}
    // toggled with {1, 2} is {0, 2}, whereas {0} would have given {0, 1, 2}.
    EXPECT_EQ(row.selection, (Indexes{0, 2}));
    const int told = row.selectionsSet;
    // x goes from 50 to 53, still short of the right edge of item 2 at 58.
    dragTo(&row, middleOf(2) + QPoint(3, 0));
    EXPECT_EQ(row.selectionsSet, told) << "the same items inside: nothing new is told";
    QTest::mouseRelease(&row, Qt::LeftButton, Qt::ControlModifier, middleOf(1));
    EXPECT_EQ(row.selection, (Indexes{0}));
    EXPECT_FALSE(tracker.isTracking());
    EXPECT_TRUE(row.band.isNull()) << "the band goes when the button is released";

    // A plain click on empty space clears the selection.
    row.selection = {3};
    QMouseEvent empty(QEvent::MouseButtonPress, QPointF(5, 2), row.mapToGlobal(QPointF(5, 2)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    tracker.begin(&empty);
    tracker.end();
    EXPECT_TRUE(row.selection.isEmpty());
}

TEST(RubberBand, TheEnclosingViewOfAClass)
{
    QUNotifyingSplitView split;
    auto* inner = new QWidget(&split);
    auto* innermost = new QWidget(inner);
    // The plain widget between them is passed over, and the split view matches through its base
    // class.
    EXPECT_EQ(enclosingViewOfClass<QSplitter>(innermost), &split);
    EXPECT_EQ(enclosingViewOfClass<QUNotifyingSplitView>(&split), nullptr) << "the view itself is not its ancestor";
}
