/*
 * Tests a view that stacks rows in columns, from the arithmetic to the mouse. The StackingLayout
 * tests call its functions with plain numbers: column width, then column count, items per column
 * and frames. The StackingView tests put a real view in a 300 by 200 scroll area and feed it
 * through an array controller. The view lays itself out after the content call returns, so each
 * test runs endEvent() before it reads rows or geometry.
 */
#include "ArrayController.h"
#include "QUSimpleStackingCollectionView.h"
#include "StackingLayout.h"
#include "WindowTestSupport.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <limits>

namespace {

// The width is shared by as many prototypes as fit, but by no more than there are items and by at
// least one. For 650 and 200 three fit, and 650 / 3 is cut to 216; for 1000 and 200 five would
// fit, but two items get 500 each.
TEST(StackingLayout, ColumnWidthAndCount)
{
    struct Case {
        const char* name;
        double width;
        int prototypeWidth;
        qsizetype count;
        int columnWidth;
        int columns;
    };
    const Case cases[] = {
        {"one item in a wide view gets the whole width", 600, 200, 1, 600, 1},
        {"as many columns as fit", 600, 200, 10, 200, 3},
        {"the rest of the width is shared", 650, 200, 10, 216, 3},
        {"no more columns than items", 1000, 200, 2, 500, 2},
        {"narrower than the prototype: one column", 150, 200, 3, 150, 1},
        {"no items: no columns", 600, 200, 0, 0, 0},
        {"prototype width 0: no columns", 600, 0, 4, 0, 0},
        {"negative prototype width: no columns", 600, -5, 4, 0, 0},
        {"no width: no columns", 0, 200, 4, 0, 0},
        {"infinite width: no columns", std::numeric_limits<double>::infinity(), 200, 4, 0, 0},
        {"not a number: no columns", std::numeric_limits<double>::quiet_NaN(), 200, 4, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int width = StackingLayout::columnWidth(c.width, c.prototypeWidth, c.count);
        EXPECT_EQ(width, c.columnWidth);
        // The count is worked out from the column width just returned, so a width of 0 has to give
        // 0 columns rather than a division by zero.
        EXPECT_EQ(StackingLayout::columnCount(c.width, width), c.columns);
    }
}

// Each column gets count / columns items and the remainder goes one by one to the first columns.
// For 7 in 3 that is 2 each with 1 left over, so 3, 2, 2; for 2 in 3 it is 0 each with 2 left
// over, so 1, 1, 0.
TEST(StackingLayout, EarlierColumnsTakeTheOddItems)
{
    struct Case {
        qsizetype count;
        int columns;
        QList<qsizetype> perColumn;
    };
    const Case cases[] = {
        {5, 2, {3, 2}}, {6, 3, {2, 2, 2}}, {7, 3, {3, 2, 2}}, {1, 1, {1}},
        {0, 2, {0, 0}}, {3, 0, {}},        {2, 3, {1, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " in " + std::to_string(c.columns));
        EXPECT_EQ(StackingLayout::itemsPerColumn(c.count, c.columns), c.perColumn);
    }
}

TEST(StackingLayout, PlacesItemsOfTheirOwnHeights)
{
    // Five items in two columns of 150: 3 then 2, each column from the top.
    const StackingLayout::Placement placement = StackingLayout::place(300, 150, 10, {20, 30, 40, 50, 5});
    const QList<QRect> expected{QRect(0, 10, 150, 20), QRect(0, 30, 150, 30), QRect(0, 60, 150, 40),
                                QRect(150, 10, 150, 50), QRect(150, 60, 150, 5)};
    EXPECT_EQ(placement.frames, expected);
    // The height of the tallest column including the 10 points at the top: 10 + 20 + 30 + 40 =
    // 100. The second column ends at 10 + 50 + 5 = 65.
    EXPECT_EQ(placement.contentHeight, 100);

    const StackingLayout::Placement none = StackingLayout::place(300, 0, 0, {20, 30});
    // There is still one entry for each item, so that frames and items keep the same indexes.
    EXPECT_EQ(none.frames, (QList<QRect>{QRect(), QRect()})) << "no columns, no frames";
    EXPECT_EQ(none.contentHeight, 0);
}

// A list of items by title, each row a label with a button; a row's
// height comes from its "rowHeight" property when set.
class TitledView : public QUSimpleStackingCollectionView {
public:
    TitledView()
    {
        // The view calls this function to make the row for an object. The size beside it is the
        // prototype's, and its width of 150 decides the columns: two in the 300 wide area.
        setItemPrototype(
            [this](ManagedObject* object, QWidget* parent) {
                auto* row = new QWidget(parent);
                auto* layout = new QVBoxLayout(row);
                layout->setContentsMargins(0, 0, 0, 0);
                auto* label = new QLabel(object->valueForKey(QStringLiteral("title")).toString(), row);
                label->setObjectName(QStringLiteral("label"));
                // Lets a click on the text go to the row behind it, so that it counts as a click
                // on the row.
                label->setAttribute(Qt::WA_TransparentForMouseEvents);
                auto* button = new QPushButton(QStringLiteral("Go"), row);
                // Records which object's button was clicked, so a test can tell a click on the
                // control from a click that selects.
                QObject::connect(button, &QPushButton::clicked, [this, object] { pressed.append(object); });
                layout->addWidget(label);
                layout->addWidget(button);
                layout->addStretch();
                // Reads the member when the row is made; changing it later leaves existing rows as
                // they are. A fixed height is also what the growing row test changes.
                row->setFixedHeight(rowHeight);
                return row;
            },
            QSize(150, 60));
    }
    // Rows are in title order whatever the order of the content.
    QList<SortDescriptor> sortDescriptors() const override { return {SortDescriptor(QStringLiteral("title"), true)}; }
    int rowHeight = 60;
    QList<ManagedObject*> pressed;
};

// Adds a scroll area, a controller and the stacking view to the library fixture, whose context
// supplies the objects shown. The view is a plain pointer that is not deleted here, since a
// QScrollArea deletes the widget it holds.
class StackingView : public windowtest::ShelvesFixture {
protected:
    void SetUp() override
    {
        ShelvesFixture::SetUp();
        scroll = std::make_unique<QScrollArea>();
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->resize(300, 200);
        view = new TitledView;
        view->placeInScrollArea(scroll.get());
        controller = std::make_unique<ArrayController>();
        view->setController(controller.get());
        scroll->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(scroll.get()));
    }
    void TearDown() override
    {
        // The view goes first because it was given the controller, then the controller because it
        // holds objects of the library, and the base closes the library last.
        scroll.reset();
        controller.reset();
        ShelvesFixture::TearDown();
    }
    // Makes new media in the library on every call, so two calls never share an object even with
    // equal titles. Numbers are padded to two digits, as in "Item 07", so that sorting by title
    // gives the order of the list and row indexes match list indexes.
    QList<ManagedObject*> items(int count, int from = 0)
    {
        QList<ManagedObject*> list;
        for (int i = from; i < from + count; ++i)
            list.append(medium(QStringLiteral("Item %1").arg(i, 2, 10, QLatin1Char('0'))));
        return list;
    }
    // The places of the rows in the order of itemViews(), which runs down the first column and
    // then down the next.
    QList<QRect> frames() const
    {
        QList<QRect> list;
        for (QWidget* row : view->itemViews())
            list.append(row->geometry());
        return list;
    }

    std::unique_ptr<QScrollArea> scroll;
    std::unique_ptr<ArrayController> controller;
    // Hides the base fixture's member of the same name, which is the source list.
    TitledView* view = nullptr;
};

TEST_F(StackingView, EmptyFittingAndOverflowingCollections)
{
    // Nothing: no rows, the view as tall as the visible area, no scroll bar.
    controller->setContent({});
    windowtest::endEvent();
    EXPECT_TRUE(view->itemViews().isEmpty());
    EXPECT_EQ(view->size(), QSize(300, 200));
    EXPECT_EQ(scroll->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);

    // Five in two columns of 150: three and two; 180 points fit in 200.
    controller->setContent(items(5));
    windowtest::endEvent();
    ASSERT_EQ(view->itemViews().size(), 5);
    EXPECT_EQ(frames(),
              (QList<QRect>{QRect(0, 0, 150, 60), QRect(0, 60, 150, 60), QRect(0, 120, 150, 60), QRect(150, 0, 150, 60),
                            QRect(150, 60, 150, 60)}));
    EXPECT_EQ(scroll->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff) << "content that fits shows no scroll bar";
    EXPECT_EQ(view->height(), 200);

    // Seven: 240 points do not fit, so the scroll bar shows and the width
    // left (under 300) holds one column only.
    controller->setContent(items(7, 10));
    windowtest::endEvent();
    EXPECT_EQ(scroll->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    // The scroll bar's width is taken off before the columns are counted, and fewer than 300
    // points hold one column of 150.
    const int narrower = 300 - scroll->verticalScrollBar()->sizeHint().width();
    EXPECT_EQ(view->width(), narrower);
    EXPECT_EQ(view->itemViews().first()->geometry(), QRect(0, 0, narrower, 60));
    EXPECT_EQ(view->height(), 7 * 60);
}

// Rows are matched by object: the same widget must come back for an object that stays. The scroll
// position is kept when the new content shares objects with the old, and reset when it shares
// none.
TEST_F(StackingView, KeepsTheRowsOfObjectsStillShownAndTheScrollPosition)
{
    QList<ManagedObject*> list = items(8);
    controller->setContent(list);
    windowtest::endEvent();
    QWidget* kept = view->itemViewForObject(list.at(3));
    ASSERT_TRUE(kept);
    // Eight rows in two columns would need 240 points, so the scroll bar appears and one column of
    // 480 is left. That gives 280 points to scroll, so 100 is a valid position.
    scroll->verticalScrollBar()->setValue(100);

    // "Item 99" sorts last, so the rows before it keep their places.
    list.append(medium(QStringLiteral("Item 99")));
    controller->setContent(list);
    windowtest::endEvent();
    EXPECT_EQ(view->itemViewForObject(list.at(3)), kept);
    EXPECT_EQ(scroll->verticalScrollBar()->value(), 100) << "a changed collection keeps its place";

    controller->setContent(items(9, 20));
    windowtest::endEvent();
    EXPECT_EQ(scroll->verticalScrollBar()->value(), 0) << "a new one starts at the top";
}

TEST_F(StackingView, ClicksSelectRowsAndReachTheirControls)
{
    const QList<ManagedObject*> list = items(4);
    controller->setContent(list);
    windowtest::endEvent();
    ASSERT_EQ(view->itemViews().size(), 4);
    QSignalSpy doubleClicks(view, &QUSimpleStackingCollectionView::itemDoubleClicked);

    // The second column's first row: a click on its background.
    QWidget* row = view->itemViews().at(2);
    // The stretch at the end of the row's layout keeps label and button at the top, so a point 3
    // in from the bottom right corner misses both.
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(row->width() - 3, row->height() - 3));
    EXPECT_EQ(view->selectionIndexes(), (QList<qsizetype>{2}));
    EXPECT_TRUE(view->pressed.isEmpty());
    EXPECT_TRUE(row->property("selected").toBool());

    // Its button keeps its click; the selection stays.
    QTest::mouseClick(row->findChild<QPushButton*>(), Qt::LeftButton);
    EXPECT_EQ(view->pressed, (QList<ManagedObject*>{list.at(2)}));
    EXPECT_EQ(view->selectionIndexes(), (QList<qsizetype>{2}));

    // Sent to the view and not to the row, in the view's coordinates: the first row ends at (149,
    // 59), so the click lands at (147, 57).
    QTest::mouseDClick(view, Qt::LeftButton, {}, view->itemViews().at(0)->geometry().bottomRight() - QPoint(2, 2));
    ASSERT_EQ(doubleClicks.size(), 1);
    EXPECT_EQ(doubleClicks.first().first().value<qsizetype>(), 0);

    // A band across the first column takes both of its rows.
    view->setSelectionIndexes({});
    // The band runs from (5, 5) to (20, 100). The first row covers y 0 to 59 and the second 60 to
    // 119, so both are touched, while the second column starts at x 150 and is not. The selection
    // was cleared first, so the result comes from the band alone.
    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(5, 5));
    QMouseEvent move(QEvent::MouseMove, QPointF(20, 100), view->mapToGlobal(QPointF(20, 100)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &move);
    QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(20, 100));
    EXPECT_EQ(view->selectionIndexes(), (QList<qsizetype>{0, 1}));
}

TEST_F(StackingView, ARowThatGrowsPushesTheRowsBelowIt)
{
    controller->setContent(items(2));
    windowtest::endEvent();
    ASSERT_EQ(view->itemViews().size(), 2);
    // One column each is 150 wide; make it one column by narrowing.
    scroll->resize(160, 200);
    windowtest::endEvent();
    // At 160 points wide there is room for one column, and the two rows stack to 120, which fits
    // without a scroll bar. QTRY_COMPARE keeps running events until the value is right or its time
    // is up.
    QTRY_COMPARE(view->itemViews().at(1)->geometry().top(), 60);
    // Changes the row from outside, with no call to the view, so the view has to notice the new
    // height and move the second row from 60 to 90.
    view->itemViews().at(0)->setFixedHeight(90);
    QTRY_COMPARE(view->itemViews().at(1)->geometry().top(), 90);
}

}  // namespace
