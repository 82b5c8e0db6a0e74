/*
 * Defines the Bluetooth log category, silent below info level by default.
 */
#include "BluetoothLogging.h"

Q_LOGGING_CATEGORY(lcBluetooth, "ql.bluetooth", QtInfoMsg)
