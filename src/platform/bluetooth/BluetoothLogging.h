#pragma once

#include <QLoggingCategory>

// Log lines of Bluetooth ("ql.bluetooth"): BlueZ's answers, serial
// connections opened and closed.
Q_DECLARE_LOGGING_CATEGORY(lcBluetooth)
