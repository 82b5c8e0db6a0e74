#pragma once

#include <QLoggingCategory>

// Log lines of input devices ("ql.hid"): devices found and lost, failed
// opens, unknown remote buttons.
Q_DECLARE_LOGGING_CATEGORY(lcHid)
