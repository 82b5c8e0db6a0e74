/*
 * Defines the scanner input category, with debug messages off by default.
 */
#include "ScannerInputLogging.h"

Q_LOGGING_CATEGORY(lcScannerInput, "ql.scanning.input", QtInfoMsg)
