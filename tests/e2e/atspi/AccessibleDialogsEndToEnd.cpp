// The dialogs and sheets at the size their layouts want, in a virtual
// display without a window manager, as a screen reader finds them: each
// shows every control whole when it opens and on each of its panes.

#include "AccessibleDesktop.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <utility>

namespace {

using namespace e2e;

using AccessibleDialogs = AccessibleDesktopTest;

TEST_F(AccessibleDialogs, EveryDialogShowsItsControlsWholeOnEveryPane)
{
    ASSERT_NO_FATAL_FAILURE(road.launch());
    // Each menu item, and whether its dialog has panes to choose.
    const std::pair<QString, bool> dialogs[] = {{QStringLiteral("Preferences\u2026"), true},
                                                {QStringLiteral("Export\u2026"), true},
                                                {QStringLiteral("Publishing Settings\u2026"), false}};
    for (const auto& [item, panes] : dialogs) {
        SCOPED_TRACE(item.toStdString());
        QString said;
        ASSERT_NO_FATAL_FAILURE(drive({QStringLiteral("dialog-fits"), item}, &said));
        std::printf("%s", qPrintable(said));
        EXPECT_EQ(said.contains(QStringLiteral("on its pane")), panes) << said.toStdString();
    }
    ASSERT_NO_FATAL_FAILURE(quit());
}

}  // namespace
