#include "RepaintThrottle.h"

#include <QPaintEvent>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace {

// A view that counts its paints.
class CountingView : public QWidget {
public:
    using QWidget::QWidget;
    int paints = 0;

protected:
    void paintEvent(QPaintEvent*) override { ++paints; }
};

}  // namespace

// Work under a progress panel changes a view far more often than the
// window paints; what is held back is painted when the throttle goes, and
// another window is not held.
TEST(RepaintThrottle, HoldsAWindowsPaintsWithinTheIntervalAndPaintsThemWhenItGoes)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* view = new CountingView;
    layout->addWidget(view);
    window.resize(200, 150);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QWidget other;
    auto* otherView = new CountingView(&other);
    otherView->resize(100, 100);
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    QTRY_VERIFY(view->paints > 0 && otherView->paints > 0);

    // An interval no test outlasts: what is held stays held.
    constexpr int Hour = 60 * 60 * 1000;
    auto throttle = std::make_unique<RepaintThrottle>(&window, Hour);
    const int before = view->paints;
    view->update();
    QTRY_COMPARE(view->paints, before + 1);  // the first paint is not held

    const int painted = view->paints;
    for (int change = 0; change < 5; ++change) {
        view->update();
        QTest::qWait(20);
    }
    EXPECT_EQ(view->paints, painted) << "held within the interval";
    EXPECT_GE(throttle->heldBack(), 1);

    const int otherBefore = otherView->paints;
    otherView->update();
    QTRY_COMPARE(otherView->paints, otherBefore + 1);

    throttle.reset();
    QTRY_COMPARE(view->paints, painted + 1);
    view->update();
    QTRY_COMPARE(view->paints, painted + 2);
}
