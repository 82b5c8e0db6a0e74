#pragma once

class LibraryWindow;
class QUBluetoothScannerController;

// The window's Bluetooth scanning command: Window ▸ "Enable Bluetooth
// Scanning…" / "Disable Bluetooth Scanning" as a row of its action table,
// and the setup sheet shown on the window whenever the controller asks.
namespace BluetoothScanningCommands {

inline constexpr const char* ToggleBluetoothScannerAction = "toggleBluetoothScanner:";

// Registers the row and shows the sheet on whatever document the window
// shows (the controller must outlive the window).
void install(LibraryWindow& window, QUBluetoothScannerController* controller);

}  // namespace BluetoothScanningCommands
