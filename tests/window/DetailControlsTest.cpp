/*
 * Exercises the small widgets of the details pane, first alone and then inside a real pane. The
 * standalone tests set a widget's state directly or send it mouse and key events, then read back
 * its look, value or drawn pixels. The buttons share one rule that matters to the rest of the
 * pane: their action is put off to a later turn of the event loop, so that a field being edited
 * can commit first. The last test selects an item, switches editing on and off through the helper,
 * and checks that the rows got the right buttons.
 */
#include "BKDetailArrowButton.h"
#include "BKDetailDisplayOnlyTextField.h"
#include "BKDetailLinkToWebButton.h"
#include "BKDetailTextField.h"
#include "BKMetalSliderCell.h"
#include "DetailsPaneFixture.h"
#include "QUDetailsCautionBarView.h"
#include "QUSwitchingButtonCell.h"
#include "WindowTestSupport.h"

#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace windowtest;

TEST(DetailControls, TheArrowButtonsShadesFollowItsState)
{
    using Look = BKDetailArrowButton::Look;
    struct Case {
        Look look;
        QColor outer, inner;
    };
    for (const Case& c : {Case{Look::Pressed, QColor(50, 97, 175), QColor(73, 122, 194)},
                          Case{Look::MouseInside, QColor(56, 119, 213), QColor(87, 146, 238)},
                          Case{Look::Normal, QColor(128, 128, 128), QColor(153, 153, 153)},
                          Case{Look::Disabled, QColor(230, 230, 230), QColor(230, 230, 230)}}) {
        // The shades come from a static function, so they can be compared without drawing or
        // hovering a button. Comparing rgb() looks at the 8-bit channels only, not at how the
        // QColor was built.
        const auto [outer, inner] = BKDetailArrowButton::colorsForLook(c.look);
        EXPECT_EQ(outer.rgb(), c.outer.rgb()) << int(c.look);
        EXPECT_EQ(inner.rgb(), c.inner.rgb()) << int(c.look);
    }
    BKDetailArrowButton button(QStringLiteral("Look Up"));
    EXPECT_EQ(button.accessibleName(), QStringLiteral("Look Up"));
    EXPECT_EQ(button.look(), Look::Normal);
    // The look is derived from the button's own state: down gives Pressed, disabled gives
    // Disabled. Down is cleared first so that the disabled state is tested by itself.
    button.setDown(true);
    EXPECT_EQ(button.look(), Look::Pressed);
    button.setDown(false);
    button.setEnabled(false);
    EXPECT_EQ(button.look(), Look::Disabled);
}

TEST(DetailControls, TheLinkButtonHasFiveLooksEachWithItsTip)
{
    using Look = BKDetailLinkToWebButton::Look;
    struct Case {
        Look look;
        const char* image;
        const char* tip;
    };
    BKDetailLinkToWebButton button;
    EXPECT_EQ(button.look(), Look::Arrow);
    for (const Case& c : {Case{Look::FindInLibrary, "jump", "Click to find this item in your library."},
                          Case{Look::Buy, "buy", "Click to purchase this item from Amazon."},
                          Case{Look::PlusOption, "plusoption", "Click if you already own this item."},
                          Case{Look::Plus, "plus", "Click if this is the correct item."},
                          Case{Look::Arrow, "arrow", "Open page on Amazon on this item."}}) {
        button.setLook(c.look);
        EXPECT_EQ(button.toolTip(), QString::fromUtf8(c.tip));
        EXPECT_EQ(button.accessibleName(), QString::fromUtf8(c.tip));
        EXPECT_EQ(button.shownImageName(), QString::fromUtf8(c.image));
        button.setDown(true);
        // The pressed image is the base name plus "down", so "buy" becomes "buydown". The base
        // name has to return once the button is up, or the next look would start from a pressed
        // state.
        EXPECT_EQ(button.shownImageName(), QString::fromUtf8(c.image) + QStringLiteral("down"));
        button.setDown(false);
        // Each look needs three loadable images: plain, "over" and "down". A new look without one
        // of them fails here.
        for (const QString& suffix : {QString(), QStringLiteral("over"), QStringLiteral("down")})
            EXPECT_FALSE(BKDetailLinkToWebButton::image(QString::fromUtf8(c.image) + suffix).isNull());
    }
}

TEST(DetailControls, AButtonActsOnlyAfterTheFieldBeingEditedCommitted)
{
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* field = new BKDetailTextField(&window);
    field->setEditable(true);
    auto* arrow = new BKDetailArrowButton(QStringLiteral("Look Up"), &window);
    auto* link = new BKDetailLinkToWebButton(BKDetailLinkToWebButton::Look::Buy, &window);
    column->addWidget(field);
    column->addWidget(arrow);
    column->addWidget(link);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // A widget reports focus only in the active window, so without this the wait for the field's
    // focus below could run out.
    window.activateWindow();

    QVariant seenWhenActing;
    // Runs at the moment the action fires and records what the field holds then. A value recorded
    // after the click returned would not prove the order of commit and action.
    const auto note = [&] { seenWhenActing = field->objectValue(); };
    QObject::connect(arrow, &BKDetailArrowButton::triggered, field, note);
    QObject::connect(link, &BKDetailLinkToWebButton::triggered, field, note);
    for (QAbstractButton* button : {static_cast<QAbstractButton*>(arrow), static_cast<QAbstractButton*>(link)}) {
        field->setFocus();
        QTRY_VERIFY(field->hasFocus());
        // The class name makes the text differ between the two rounds, so the value left by the
        // first button can't pass for the second's.
        const QString typed = QStringLiteral("typed for ") + button->metaObject()->className();
        field->selectAll();
        QTest::keyClicks(field, typed);
        seenWhenActing = {};
        // The loop handles both buttons as QAbstractButton, which has no triggered signal, so the
        // spy has to look the signal up by its text at run time.
        QSignalSpy spy(button, SIGNAL(triggered()));
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(spy.count(), 0) << "the action waits for the next turn of the loop";
        QTRY_COMPARE(spy.count(), 1);
        EXPECT_EQ(seenWhenActing.toString(), typed) << "the field committed before the action ran";
    }
}

TEST(DetailControls, TheDisplayOnlyFieldNeverTakesTheFocusOrEdits)
{
    BKDetailDisplayOnlyTextField field;
    field.setText(QStringLiteral("12 of 20"));
    // The width is read straight after this call, with the field not shown and no layout around
    // it, so the setter itself has to apply it.
    field.setMaximumFieldWidth(120);
    EXPECT_EQ(field.width(), 120);
    EXPECT_EQ(field.focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(field.textInteractionFlags(), Qt::NoTextInteraction);
    EXPECT_TRUE(field.alignment() & Qt::AlignHCenter);
}

TEST(DetailControls, TheMetalSliderGrowsWithTheSquareOfItsTravel)
{
    struct Case {
        int raw, minimum, maximum, value;
    };
    // The value is minimum + (raw - minimum)² / (maximum - minimum), cut to a whole number. For 75
    // in 50..150 that is 50 + 625 / 100 = 56. In the empty range 5..5 the division isn't possible
    // and the result is the minimum.
    for (const Case& c : {Case{0, 0, 100, 0}, Case{50, 0, 100, 25}, Case{100, 0, 100, 100}, Case{10, 0, 100, 1},
                          Case{75, 50, 150, 56}, Case{150, 50, 150, 150}, Case{7, 5, 5, 5}}) {
        EXPECT_EQ(BKMetalSliderCell::squaredValueForRaw(c.raw, c.minimum, c.maximum), c.value)
            << c.raw << " in " << c.minimum << ".." << c.maximum;
    }
    BKMetalSliderCell slider;
    slider.setRange(0, 100);
    QSignalSpy changes(&slider, &BKMetalSliderCell::squaredValueChanged);
    // Setting a squared value works backwards: 49 of 100 needs the knob at √(49 × 100) = 70, and
    // 70² / 100 gives 49 again. It has to be announced exactly once, with the squared value and
    // not the knob position.
    slider.setSquaredValue(49);
    EXPECT_EQ(slider.value(), 70) << "the knob stands where the square gives 49";
    EXPECT_EQ(slider.squaredValue(), 49);
    ASSERT_EQ(changes.count(), 1);
    EXPECT_EQ(changes.first().first().toInt(), 49);
    slider.setFocus();
    QTest::keyClick(&slider, Qt::Key_End);
    EXPECT_EQ(slider.squaredValue(), 100) << "the keyboard moves it too";
}

TEST(DetailControls, TheSwitchingButtonShowsItsStateAsAHeaderSection)
{
    QUSwitchingButtonCell button(QStringLiteral("Covers"));
    EXPECT_EQ(button.accessibleName(), QStringLiteral("Covers"));
    EXPECT_TRUE(button.isCheckable());
    EXPECT_FALSE(button.drawsSelected());
    button.resize(80, 22);
    // The picture taken while off is the reference; the later comparison asks only that the
    // checked state looks different, not how.
    const QImage off = rendered(button);
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_TRUE(button.isChecked());
    EXPECT_TRUE(button.drawsSelected());
    EXPECT_NE(rendered(button), off) << "on looks selected";
    button.setFocus();
    QTest::keyClick(&button, Qt::Key_Space);
    EXPECT_FALSE(button.isChecked()) << "Space switches it back";
}

TEST(DetailControls, TheCautionBarCoversOnlyWhatLiesOverTheVisibleDetails)
{
    QWidget window;
    window.resize(300, 200);
    auto* details = new QWidget(&window);
    details->setGeometry(100, 20, 150, 180);
    auto* bar = new QUDetailsCautionBarView(&window);
    bar->setGeometry(0, 0, 300, 8);
    bar->setDetailsView(details);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The rectangle is the details' horizontal extent in the bar's own coordinates, at the bar's
    // full height: details at x 100 and 150 wide give (100, 0, 150, 8). Their y position plays no
    // part.
    EXPECT_EQ(bar->cautionRect(), QRect(100, 0, 150, 8));
    // No event loop runs between the move and the check, so the rectangle has to follow the
    // details' present geometry at once.
    details->move(50, 20);
    EXPECT_EQ(bar->cautionRect(), QRect(50, 0, 150, 8));
    const QImage drawn = rendered(*bar);
    // Looks for one pixel of exactly this yellow in the columns from `from` up to but not
    // including `to`. The two calls below therefore meet at x 50 without overlapping.
    const auto yellowIn = [&drawn](int from, int to) {
        for (int x = from; x < to; ++x) {
            for (int y = 0; y < drawn.height(); ++y) {
                if (drawn.pixelColor(x, y) == QColor(255, 214, 0))
                    return true;
            }
        }
        return false;
    };
    EXPECT_FALSE(yellowIn(0, 50)) << "nothing outside the details";
    EXPECT_TRUE(yellowIn(50, 200));
    details->hide();
    EXPECT_TRUE(bar->cautionRect().isEmpty());
}

namespace {
using DetailControlsInThePane = DetailsPaneFixture;
}

TEST_F(DetailControlsInThePane, CatalogueRowsCarryTheirButtonsAndTheBarShowsWhileEditing)
{
    QUMedia* medium = item(QStringLiteral("Dune"), {{QStringLiteral("asin"), QStringLiteral("B000000001")},
                                                    {QStringLiteral("ean"), QStringLiteral("9780441013593")}});
    select({medium});
    helper->editSelectedMedium();
    endEvent();
    ASSERT_TRUE(helper->isEditingDetailView());
    QUDetailsDetailFieldsHoldingView* fields = helper->detailFieldsView();
    // Lays the rows out at once instead of waiting for a deferred pass, so the visibility checks
    // below see the editing state.
    fields->relayoutOrderedDetailFields();
    const auto* asin = fields->fieldForKey(QStringLiteral("asin"));
    const auto* ean = fields->fieldForKey(QStringLiteral("ean"));
    ASSERT_TRUE(asin && ean);
    // The casts check the button's type per row: the asin row carries the link button and the ean
    // row the arrow button. A wrong type gives null and stops the test before it is used.
    auto* link = qobject_cast<BKDetailLinkToWebButton*>(asin->actionButton);
    auto* lookUp = qobject_cast<BKDetailArrowButton*>(ean->actionButton);
    ASSERT_TRUE(link && lookUp);
    EXPECT_TRUE(link->isVisible());
    EXPECT_TRUE(lookUp->isVisible());
    EXPECT_EQ(link->toolTip(), QStringLiteral("Open page on Amazon on this item."));
    EXPECT_EQ(lookUp->accessibleName(), QStringLiteral("Look Up"));
    EXPECT_TRUE(helper->cautionBar()->isVisible());
    // The same call that began editing also ends it, so calling it an odd number of times leaves
    // the pane in editing.
    helper->editSelectedMedium();
    endEvent();
    EXPECT_FALSE(helper->cautionBar()->isVisible());
}
