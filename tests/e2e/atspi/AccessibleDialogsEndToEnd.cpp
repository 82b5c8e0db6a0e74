// The dialogs and sheets at the size their layouts want, in a virtual
// display without a window manager, as a screen reader finds them: each
// shows every control whole when it opens and on each of its panes.

#include "AccessibleDesktop.h"
#include "BluezMock.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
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

// The Bluetooth scanning window chooses its page from what bluetoothd
// says; each page must open whole, whichever it switched from.
TEST_F(AccessibleDialogs, TheBluetoothScanningWindowShowsItsControlsWholeOnEachPage)
{
    // bluetoothd's stand-in on a system bus of the test's own, joining it
    // only after the first case, which finds no Bluetooth service at all.
    testsupport::BluezMock bluetoothd(testsupport::BluezMock::Start::Later);
    ASSERT_FALSE(bluetoothd.address().isEmpty()) << bluetoothd.problem().toStdString();
    road.setEnvironmentValue(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), bluetoothd.address());
    ASSERT_NO_FATAL_FAILURE(road.launch());
    // The page, and the buttons it shows besides its texts.
    struct Case {
        const char* bluetooth;
        std::function<void()> arrange;
        QString page;
        QStringList buttons;
    };
    const Case cases[] = {
        {"no bluetoothd", [] {}, QStringLiteral("Turn Bluetooth On"),
         {QStringLiteral("Bluetooth Preferences\u2026"), QStringLiteral("Done")}},
        {"a powered adapter, no scanner paired",
         [&] {
             ASSERT_TRUE(bluetoothd.start()) << bluetoothd.problem().toStdString();
             ASSERT_FALSE(bluetoothd.addAdapter().isEmpty());
         },
         QStringLiteral("Add Bluetooth Scanner"), {QStringLiteral("Done")}},
        {"a cordless scanner paired",
         [&] {
             const QString scanner =
                 bluetoothd.addDevice(QStringLiteral("00:11:22:33:44:55"), QStringLiteral("Cordless"), 5u << 8);
             ASSERT_FALSE(scanner.isEmpty());
             ASSERT_TRUE(bluetoothd.updateProperties(scanner, QStringLiteral("org.bluez.Device1"),
                                                     {{QStringLiteral("Paired"), true}}));
         },
         QStringLiteral("Wake Bluetooth Scanner"), {QStringLiteral("Find More Scanners"), QStringLiteral("Done")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bluetooth);
        ASSERT_NO_FATAL_FAILURE(c.arrange());
        QString said;
        ASSERT_NO_FATAL_FAILURE(
            drive({QStringLiteral("dialog-fits-as"), QStringLiteral("Enable Bluetooth Scanning\u2026"), c.page}, &said));
        std::printf("%s", qPrintable(said));
        EXPECT_TRUE(said.contains(QStringLiteral("fits: '%1' as it opened").arg(c.page))) << said.toStdString();
        for (const QString& button : c.buttons)
            EXPECT_TRUE(said.contains(QStringLiteral("push button '%1' ").arg(button))) << button.toStdString();
    }
    ASSERT_NO_FATAL_FAILURE(quit());
}

}  // namespace
