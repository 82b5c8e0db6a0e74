#pragma once

#include <QLoggingCategory>

// Log lines of the scanners that type or talk over a serial line
// ("ql.scanning.input"): scanners added and removed, codes received.
Q_DECLARE_LOGGING_CATEGORY(lcScannerInput)
