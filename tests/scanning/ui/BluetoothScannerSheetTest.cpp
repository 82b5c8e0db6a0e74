// The Bluetooth setup sheet driven by its controller, with bluetoothd's
// stand-in (python3-dbusmock's BlueZ template) on a private bus.

#include "BluetoothService.h"
#include "BluezMock.h"
#include "QUBluetoothScannerController.h"
#include "QUBluetoothScannerPictureView.h"
#include "QUBluetoothScannerSheet.h"
#include "RecordingScannerHost.h"
#include "TestSupport.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using testsupport::eventually;

namespace {

// A controller on bluetoothd's stand-in that opens its sheet on a window,
// as the application does; it searches for a long time.
class BluetoothScannerSheetTest : public testsupport::BluezMockTest {
protected:
    void SetUp() override
    {
        // A fatal failure in the base's SetUp leaves only that function; without this check the
        // test would go on with no bus.
        ASSERT_NO_FATAL_FAILURE(BluezMockTest::SetUp());
        window.resize(800, 600);
        window.show();
        // The window is the connection's context, so no sheet is opened once the window is gone.
        QObject::connect(&controller, &QUBluetoothScannerController::sheetShouldShow, &window, [this] {
            sheet = new QUBluetoothScannerSheet(&controller, nullptr, &window);
            sheet->showSheet();
        });
    }

    static QUBluetoothScannerController::Timings slowTimings()
    {
        QUBluetoothScannerController::Timings timings;
        timings.devicesPollIntervalMs = 3600000;
        timings.radioCheckIntervalMs = 3600000;
        timings.inquiryLengthMs = 3600000;
        return timings;
    }

    // The order of these members matters: the controller is given the service and the host above
    // it, and the window, declared later, is destroyed before the controller that its sheet uses.
    BluetoothService service{mock.connect(QStringLiteral("ql-sheet-application"))};
    RecordingScannerHost host;
    QUBluetoothScannerController controller{&service, &host, slowTimings()};
    QWidget window;
    // Turns null when the sheet is deleted, which is how the tests see that it is gone.
    QPointer<QUBluetoothScannerSheet> sheet;
};

TEST_F(BluetoothScannerSheetTest, FollowsTheControllersPageAndDoneTurnsScanningOff)
{
    controller.toggleBluetoothScanner();
    // The sheet is null until the controller's signal comes, so the pointer is tested first.
    ASSERT_TRUE(eventually([&] { return sheet && sheet->isVisible(); }));
    EXPECT_EQ(sheet->selectedIdentifier(), QUBluetoothScannerSheet::AddScannerIdentifier);
    EXPECT_EQ(sheet->windowTitle(), QStringLiteral("Add Bluetooth Scanner"));
    auto* status = sheet->findChild<QLabel*>(QStringLiteral("addScannerStatus"));
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->text(), QStringLiteral("Searching for scanners\u2026"));
    EXPECT_EQ(status->accessibleName(), QStringLiteral("Status"));
    for (auto* picture : sheet->findChildren<QUBluetoothScannerPictureView*>())
        EXPECT_FALSE(picture->accessibleName().isEmpty());
    // The cordless picture blinks as the scanner's LED does.
    auto pictures = sheet->findChildren<QUBluetoothScannerPictureView*>();
    QUBluetoothScannerPictureView* cordless = nullptr;
    // findChildren also returns pictures on pages that are not showing, so visibility picks out
    // the one on the current page.
    for (auto* picture : pictures)
        if (picture->family() == QUBluetoothScannerPictureView::CordlessFamily && picture->isVisible())
            cordless = picture;
    ASSERT_NE(cordless, nullptr);
    // A blinking light is off part of the time, so a lit moment is waited for.
    ASSERT_TRUE(eventually([&] { return cordless->isGlowing(); }));

    // The radio goes off: the page to turn it on.
    mock.updateProperties(adapter, QStringLiteral("org.bluez.Adapter1"), {{QStringLiteral("Powered"), false}});
    ASSERT_TRUE(
        eventually([&] { return sheet->selectedIdentifier() == QUBluetoothScannerSheet::TurnBluetoothOnIdentifier; }));
    EXPECT_EQ(sheet->windowTitle(), QStringLiteral("Turn Bluetooth On"));
    auto* preferences = sheet->findChild<QPushButton*>(QStringLiteral("bluetoothPreferencesButton"));
    ASSERT_NE(preferences, nullptr);
    EXPECT_TRUE(preferences->isVisible());

    auto* done = sheet->findChild<QPushButton*>(QStringLiteral("turnBluetoothOnDoneButton"));
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->accessibleName().isEmpty() ? done->text() : done->accessibleName(), QStringLiteral("Done"));
    // Scanning is off and the sheet reported down as soon as the click returns; only the deletion
    // of the sheet comes later.
    done->click();
    EXPECT_FALSE(controller.bluetoothScanningIsEnabled());
    EXPECT_FALSE(controller.isSheetUp());
    ASSERT_TRUE(eventually([&] { return sheet.isNull(); }));
}

TEST_F(BluetoothScannerSheetTest, EscapeIsDone)
{
    controller.toggleBluetoothScanner();
    ASSERT_TRUE(eventually([&] { return sheet && sheet->isVisible(); }));
    // Escape has to do all that the button does: a sheet that merely closed would leave scanning
    // on.
    QTest::keyClick(sheet, Qt::Key_Escape);
    ASSERT_TRUE(eventually([&] { return sheet.isNull(); }));
    EXPECT_FALSE(controller.bluetoothScanningIsEnabled());
}

}  // namespace
