#pragma once

#include <QLoggingCategory>

// Log lines of barcode scanning ("ql.scanning.video"): cameras chosen and started,
// codes read.
Q_DECLARE_LOGGING_CATEGORY(lcVideoScanning)
