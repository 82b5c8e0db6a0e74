/*
 * Checks which pairs of widgets BKViewHierarchy::addSubview accepts, by its answer and by the
 * child's parent afterwards.
 */
#include "BKViewHierarchy.h"

#include <QWidget>

#include <gtest/gtest.h>

TEST(ViewHierarchy, AWidgetIsNeverPutInsideItself)
{
    QWidget window;
    auto* panel = new QWidget(&window);
    auto* inner = new QWidget(panel);
    auto* other = new QWidget(&window);
    struct Case {
        const char* name;
        QWidget* parent;
        QWidget* child;
        bool taken;
    };
    // The accepted row comes last because it moves inner out of panel, and the second row needs
    // inner still inside it.
    const Case cases[] = {
        {"into itself", panel, panel, false},
        {"into its own descendant", inner, panel, false},
        {"the window into its child", panel, &window, false},
        {"nothing", nullptr, inner, false},
        {"into a sibling", other, inner, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Read anew for each row, since a refused child must keep the parent it had.
        QWidget* before = c.child ? c.child->parentWidget() : nullptr;
        EXPECT_EQ(BKViewHierarchy::addSubview(c.parent, c.child), c.taken);
        if (c.child) {
            EXPECT_EQ(c.child->parentWidget(), c.taken ? c.parent : before);
        }
    }
    EXPECT_TRUE(BKViewHierarchy::isDescendantOf(inner, &window));
    EXPECT_FALSE(BKViewHierarchy::isDescendantOf(inner, panel)) << "moved out of the panel";
}
