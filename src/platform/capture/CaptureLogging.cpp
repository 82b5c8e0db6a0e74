/*
 * Defines the capture log category, with debug messages off unless logging rules turn them on.
 */
#include "CaptureLogging.h"

Q_LOGGING_CATEGORY(lcCapture, "ql.capture", QtInfoMsg)
