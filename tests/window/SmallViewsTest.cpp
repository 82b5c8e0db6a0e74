/*
 * Drives eight small widgets without an application around them. Layout is checked by moving,
 * hiding or resizing children and reading their geometry straight afterwards; no events are
 * processed in between, so the containers have to lay out again within the call. Mouse handling is
 * checked by sending presses, moves and releases to a control that is not shown. Drawing is
 * checked by painting a widget into an image and looking for pixels of the expected colour, with
 * loose thresholds because exact pixels depend on style and font.
 */
#include "BKBottomButtonsSpacingContainer.h"
#include "BKMetalTextField.h"
#include "QUAboutBetaScroller.h"
#include "QUBottomViewsSpacingContainer.h"
#include "QUColoredProgressIndicator.h"
#include "QUIgnoreClicksImageView.h"
#include "QULightBlueSegmentedControl.h"
#include "QUPwnedView.h"

#include <QImage>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Leaves out DrawWindowBackground, so the image stays transparent where a widget paints nothing
// and the pixel tests see just what was drawn. Reading with pixelColor() undoes the premultiplied
// alpha, so a half-transparent red still reads as full red with a lower alpha.
QImage rendered(QWidget& widget)
{
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, so it has to be cleared before painting.
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// Three buttons 50, 70 and 40 wide, placed by hand somewhere in the row.
struct ButtonRow {
    explicit ButtonRow(bool leftToRight)
    {
        row.resize(300, 30);
        row.show();
        row.setLayoutSubviewsFromLeftToRight(leftToRight);
        const int widths[] = {50, 70, 40};
        for (int i = 0; i < 3; ++i) {
            auto* button = new QPushButton(QStringLiteral("B%1").arg(i), &row);
            // The starting places are deliberately not the final ones. From the left they are 0,
            // 90 and 180, which become 0, 58 and 136; from the right they are 250, 160 and 70, so
            // button 0 is the rightmost and ends at the row's edge, 250 + 50 = 300.
            button->setGeometry(leftToRight ? i * 90 : 250 - i * 90, 2, widths[i], 24);
            // A child added to a parent that is already shown stays hidden until it is shown
            // itself, and hidden buttons take no room in the row.
            button->show();
            buttons.append(button);
        }
        // Comes last because the row takes up its spacing from the buttons, which must be in place
        // with their widths by then.
        row.awakeFromNib();
    }
    // Owns the buttons as its children; the list below holds plain pointers that are valid as long
    // as the row lives.
    BKBottomButtonsSpacingContainer row;
    QList<QPushButton*> buttons;
};

}  // namespace

TEST(SpacingContainers, HiddenButtonsCloseUpTheRow)
{
    {
        ButtonRow left(true);
        EXPECT_EQ(left.buttons.at(0)->x(), 0);
        // The spacing is 8: 50 + 8 = 58, then 58 + 70 + 8 = 136, and the last button ends at 136 +
        // 40 = 176. No spacing follows the last one.
        EXPECT_EQ(left.buttons.at(1)->x(), 58);
        EXPECT_EQ(left.buttons.at(2)->x(), 136);
        EXPECT_EQ(left.row.width(), 176) << "as wide as its buttons";
        left.buttons.at(1)->hide();
        EXPECT_EQ(left.buttons.at(2)->x(), 58) << "moved left by the hidden button's width and the spacing";
        // 50 + 8 + 40, so the hidden button takes its spacing with it.
        EXPECT_EQ(left.row.width(), 98);
        left.buttons.at(1)->show();
        EXPECT_EQ(left.buttons.at(2)->x(), 136);
        // A new spacing applies at once, without another awakeFromNib(): 50 + 70 = 120.
        left.row.setHorizontalSpacing(0);
        EXPECT_EQ(left.buttons.at(2)->x(), 120);
    }
    {
        // Pinned at the right: the row grows leftwards from its right edge.
        ButtonRow right(false);
        const int rightEdge = right.row.geometry().right();
        EXPECT_EQ(right.row.width(), 176);
        EXPECT_EQ(right.row.geometry().right(), rightEdge);
        // QRect::right() is the last point inside the rectangle, one less than x plus width, hence
        // the - 1.
        EXPECT_EQ(right.buttons.at(0)->geometry().right(), right.row.width() - 1);
        right.buttons.at(0)->hide();
        // Without the 50 wide button, 70 + 8 + 40 = 118. The row's right edge stays, so its x
        // moves right by the 58 points it lost, and button 1 now ends at the edge.
        EXPECT_EQ(right.row.width(), 118);
        EXPECT_EQ(right.row.geometry().right(), rightEdge);
        EXPECT_EQ(right.buttons.at(1)->geometry().right(), right.row.width() - 1);
    }
    {
        // Nothing visible: one point wide.
        ButtonRow none(true);
        for (QPushButton* button : none.buttons)
            button->hide();
        EXPECT_EQ(none.row.width(), 1);
    }
}

// The middle group is centred in the gap between the left group's right edge and the right group's
// left edge, not in the bar. It is shown while the gap leaves at least 16 points beside it and
// hidden below that.
TEST(SpacingContainers, TheMiddleGroupCentresOrHides)
{
    QUBottomViewsSpacingContainer bar;
    bar.resize(400, 30);
    bar.show();
    auto* left = new QWidget(&bar);
    left->setGeometry(0, 0, 100, 30);
    auto* middle = new QWidget(&bar);
    middle->setGeometry(0, 0, 80, 30);
    auto* right = new QWidget(&bar);
    right->setGeometry(300, 0, 100, 30);
    for (QWidget* child : {left, middle, right})
        child->show();
    bar.setLeftContainer(left);
    bar.setMiddleContainer(middle);
    bar.setRightContainer(right);
    bar.awakeFromNib();
    struct Case {
        const char* name;
        int rightX;
        bool shown;
        int middleX;
    };
    // The left group ends at 100 and the middle is 80 wide. With the right group at 300 the gap is
    // 200, so x is 100 + (200 - 80) / 2 = 160. At 196 the gap is 96, which leaves 16 and gives
    // 108; at 195 it leaves 15. The -1 is a filler that is not compared.
    const Case cases[] = {
        {"room to spare: centred", 300, true, 160},
        {"exactly 16 points left", 196, true, 108},
        {"less than 16 points: hidden", 195, false, -1},
        {"room again: shown and centred", 300, true, 160},
    };
    // The cases share one bar and their order matters: the last one proves that a group hidden by
    // the case before it comes back.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        right->move(c.rightX, 0);
        // Asks isHidden(), which tells whether this widget itself was hidden, whatever the state
        // of its parents.
        EXPECT_EQ(!middle->isHidden(), c.shown);
        if (c.shown) {
            EXPECT_EQ(middle->x(), c.middleX);
        }
    }
    // A wider or narrower bar keeps the right group at the right edge, and
    // the middle one centred between.
    for (const int width : {600, 400}) {
        // At 600 the right group moves to 500 and the middle to (100 + 500 - 80) / 2 = 260; back
        // at 400 they return to 300 and 160.
        bar.resize(width, 30);
        EXPECT_EQ(right->x() + right->width(), width) << width;
        EXPECT_EQ(middle->x(), (100 + right->x() - 80) / 2) << width;
    }
}

// Three states are told apart: the control is tracking from press to release, the segment under
// the mouse changes with each move, and the pressed look needs the mouse to be in the segment
// where the press began.
TEST(SegmentedControl, APressedSegmentLooksPressedOnlyWhileTheMouseIsInIt)
{
    QULightBlueSegmentedControl control;
    control.setSegments({{QStringLiteral("List"), {}, 40}, {QStringLiteral("Covers"), {}, 50}});
    control.resize(control.sizeHint());
    EXPECT_EQ(control.mouseFrameForSegment(0), QRect(0, 0, 43, control.height() - 1));
    // The two frames overlap: the first covers x 0 to 42, the second starts at 41 and runs to 93.
    // The points used below, 10 and 70, each lie in one frame only.
    EXPECT_EQ(control.mouseFrameForSegment(1), QRect(41, 0, 53, control.height() - 1));
    int chosen = -1;
    QObject::connect(&control, &QULightBlueSegmentedControl::segmentSelected, [&](int segment) { chosen = segment; });

    const QPoint inSecond(70, 10);
    QTest::mousePress(&control, Qt::LeftButton, {}, inSecond);
    EXPECT_TRUE(control.mouseIsTracking());
    EXPECT_EQ(control.mouseDownSegment(), 1);
    // The move names no button as its cause but lists the left one as held, which makes it part of
    // a drag. Its x of 200 is past the last frame's end at 93.
    QMouseEvent away(QEvent::MouseMove, QPointF(200, 10), control.mapToGlobal(QPointF(200, 10)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&control, &away);
    EXPECT_EQ(control.mouseContinuedInSegment(), -1);
    EXPECT_EQ(control.mouseDownSegment(), -1) << "dragged off: nothing looks pressed";
    QMouseEvent back(QEvent::MouseMove, QPointF(inSecond), control.mapToGlobal(QPointF(inSecond)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&control, &back);
    EXPECT_EQ(control.mouseDownSegment(), 1) << "back in it";
    QTest::mouseRelease(&control, Qt::LeftButton, {}, inSecond);
    EXPECT_FALSE(control.mouseIsTracking());
    EXPECT_EQ(chosen, 1);
    EXPECT_EQ(control.selectedSegment(), 1);

    // Released elsewhere: no choice.
    chosen = -1;
    // Pressed in the first segment and released in the second: neither is chosen, and the
    // selection stays at 1 from the earlier click. Resetting chosen first keeps that click's value
    // from hiding a missing or extra signal.
    QTest::mousePress(&control, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseRelease(&control, Qt::LeftButton, {}, QPoint(70, 10));
    EXPECT_EQ(chosen, -1);
    EXPECT_EQ(control.selectedSegment(), 1);
    const auto [top, bottom] = QULightBlueSegmentedControl::selectedGradient(true);
    // Hue runs from 0 to 1 here, so 0.608 is about 219 degrees, a blue.
    EXPECT_NEAR(top.hueF(), 0.608, 0.01);
    EXPECT_NEAR(bottom.valueF(), 0.78, 0.01);
}

TEST(SmallViews, ColoursShadowsAndClicks)
{
    QUColoredProgressIndicator progress;
    progress.resize(200, 20);
    progress.setRange(0, 100);
    // At its maximum the bar fills the width, so the middle row of pixels should be green for more
    // than half of its 200 points.
    progress.setValue(100);
    const QImage bar = rendered(progress);
    int green = 0;
    for (int x = 0; x < bar.width(); ++x) {
        const QColor seen = bar.pixelColor(x, bar.height() / 2);
        if (seen.alpha() > 200 && seen.green() > 140 && seen.red() < 20 && seen.blue() < 20)
            ++green;
    }
    EXPECT_GT(green, bar.width() / 2) << "the bar is drawn green";

    BKMetalTextField field(QStringLiteral("Engraved"));
    field.resize(120, 24);
    QPalette palette = field.palette();
    // On a black background a pixel with lightness above 240 cannot come from the background. One
    // such pixel is enough and ends both loops.
    palette.setColor(QPalette::Window, Qt::black);
    field.setPalette(palette);
    field.setAutoFillBackground(true);
    const QImage text = rendered(field);
    bool white = false;
    for (int y = 0; y < text.height() && !white; ++y) {
        for (int x = 0; x < text.width() && !white; ++x)
            white = text.pixelColor(x, y).lightness() > 240;
    }
    EXPECT_TRUE(white) << "the white shadow under the text";

    QUPwnedView stamp;
    QUIgnoreClicksImageView picture;
    // The casts give the list one element type, since the two classes differ.
    for (QWidget* widget : {static_cast<QWidget*>(&stamp), static_cast<QWidget*>(&picture)})
        EXPECT_TRUE(widget->testAttribute(Qt::WA_TransparentForMouseEvents)) << "clicks go through";
    stamp.resize(stamp.sizeHint());
    const QImage stamped = rendered(stamp);
    int red = 0;
    for (int y = 0; y < stamped.height(); ++y) {
        for (int x = 0; x < stamped.width(); ++x) {
            const QColor seen = stamped.pixelColor(x, y);
            // The low alpha limit lets partly transparent ink count as red.
            if (seen.alpha() > 60 && seen.red() > 200 && seen.green() < 40)
                ++red;
        }
    }
    EXPECT_GT(red, 50) << "the red stamp";

    QUAboutBetaScroller scroller;
    scroller.resize(12, 200);
    scroller.setRange(0, 100);
    scroller.setPageStep(50);
    const QRect knob = scroller.knobRect();
    // The value is still 0, so the knob sits at the start of its track, and an arrow button there
    // would push it down. In proportion, a page of 50 over a range of 100 gives a knob of 50 / 150
    // of 200, about 66 points, well over the 40 asked for.
    EXPECT_LT(knob.top(), 6) << "no arrow above the knob";
    EXPECT_GT(knob.height(), 40);
}
