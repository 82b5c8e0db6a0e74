/*
 * Ties a controller to one window: a row in the window's action table toggles scanning, and two
 * connections keep the row's title current and open the setup sheet. The callbacks hold QPointers
 * and test them first, so one that runs after the controller is gone does nothing, or shows its
 * row disabled.
 */
#include "BluetoothScanningCommands.h"

#include "LibraryWindow.h"
#include "LibraryWindowActions.h"
#include "QUBluetoothScannerController.h"
#include "QUBluetoothScannerSheet.h"

#include <QPointer>

namespace BluetoothScanningCommands {

void install(LibraryWindow& window, QUBluetoothScannerController* controller)
{
    // The controller must not be null: its title and state are read directly while installing,
    // before a guard applies.
    QPointer<QUBluetoothScannerController> guarded(controller);
    window.actions()->addRow({.action = QString::fromLatin1(ToggleBluetoothScannerAction),
                              .menu = LibraryWindowActions::WindowMenu,
                              .title = controller->bluetoothScanningToggleMenuItemTitleString(),
                              .perform =
                                  [guarded](const QVariant&) {
                                      if (guarded)
                                          guarded->toggleBluetoothScanner();
                                  },
                              .validate =
                                  [guarded] {
                                      return LibraryWindowActions::State{
                                          .enabled = !guarded.isNull(),
                                          .title = guarded ? guarded->bluetoothScanningToggleMenuItemTitleString()
                                                           : QString()};
                                  }});
    // The item's title follows scanning turned on or off (by the item, or
    // by the sheet's Done), not only when its menu opens next.
    QPointer<LibraryWindow> shownOn(&window);
    // The lambda keeps the last state it saw, so a change that leaves scanning on or off as it was
    // does not validate the whole table again.
    QObject::connect(controller, &QUBluetoothScannerController::changed, &window,
                     [shownOn, guarded, enabled = controller->bluetoothScanningIsEnabled()]() mutable {
                         if (!shownOn || !guarded || guarded->bluetoothScanningIsEnabled() == enabled)
                             return;
                         enabled = guarded->bluetoothScanningIsEnabled();
                         shownOn->actions()->validateAll();
                     });
    // Each request makes a new sheet for the document the window shows at that moment.
    QObject::connect(controller, &QUBluetoothScannerController::sheetShouldShow, &window, [shownOn, guarded] {
        if (!shownOn || !guarded)
            return;
        auto* sheet = new QUBluetoothScannerSheet(guarded, shownOn->document(), shownOn);
        sheet->showSheet();
    });
}

}  // namespace BluetoothScanningCommands
