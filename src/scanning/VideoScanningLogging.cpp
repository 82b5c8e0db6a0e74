/*
 * Defines the scanning log category, with debug messages off by default.
 */
#include "VideoScanningLogging.h"

Q_LOGGING_CATEGORY(lcVideoScanning, "ql.scanning.video", QtInfoMsg)
