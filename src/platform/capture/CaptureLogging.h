#pragma once

#include <QLoggingCategory>

// Log lines of camera capture ("ql.capture"): the devices found, streams
// opened and ended, and formats the cameras could not give.
Q_DECLARE_LOGGING_CATEGORY(lcCapture)
