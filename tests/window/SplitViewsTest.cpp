/*
 * Checks the shade of the split view's divider and the flag that tells whether the divider is
 * being dragged. The drag test sends mouse events to the real handle of a shown split view and
 * records the flag at each splitterMoved signal.
 */
#include "QUDarkerSplitViewHandle.h"
#include "QUNotifyingSplitView.h"

#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

TEST(SplitViews, DividerShadeFollowsTheActiveWindow)
{
    struct Case {
        bool active;
        double white;
    };
    for (const Case& c : {Case{true, 0.25}, Case{false, 0.53}}) {
        const QColor colour = QUDarkerSplitView::dividerColor(c.active);
        // The tolerance leaves room for rounding to 8 bits: 0.25 may be stored as 64 / 255, about
        // 0.251. Equal red, green and blue make it a pure grey.
        EXPECT_NEAR(colour.redF(), c.white, 0.002);
        EXPECT_EQ(colour.red(), colour.green());
        EXPECT_EQ(colour.green(), colour.blue());
        EXPECT_EQ(colour.alpha(), 255);
    }
}

TEST(SplitViews, NotifyingSplitViewSaysWhileItsDividerIsDragged)
{
    QUNotifyingSplitView split;
    split.addWidget(new QWidget);
    split.addWidget(new QWidget);
    split.resize(600, 300);
    split.setSizes({200, 400});
    split.show();
    // The handle gets its final place when the window is laid out, so the drag waits for that.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&split));
    QList<bool> duringMoves;
    QObject::connect(&split, &QSplitter::splitterMoved, &split, [&] { duringMoves.append(split.isInsideMouseDown()); });
    QSignalSpy changes(&split, &QUNotifyingSplitView::insideMouseDownChanged);

    // Handle 1 lies between the two widgets; QSplitter keeps handle 0 hidden.
    QSplitterHandle* handle = split.handle(1);
    ASSERT_NE(qobject_cast<QUDarkerSplitViewHandle*>(handle), nullptr);
    const QPoint start = handle->rect().center();
    QTest::mousePress(handle, Qt::LeftButton, {}, start);
    EXPECT_TRUE(split.isInsideMouseDown());
    QTest::mouseMove(handle, start + QPoint(40, 0));
    QTest::mouseRelease(handle, Qt::LeftButton, {}, start + QPoint(40, 0));
    EXPECT_FALSE(split.isInsideMouseDown());
    // Without a recorded move the next check would pass on an empty list.
    EXPECT_FALSE(duringMoves.isEmpty());
    EXPECT_FALSE(duringMoves.contains(false)) << "every move of the drag happens inside the mouse down";
    // Once on at the press and once off at the release; the moves between do not signal again.
    EXPECT_EQ(changes.count(), 2);
}
