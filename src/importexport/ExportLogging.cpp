/*
 * Defines the ql.export logging category, whose debug messages stay off by default.
 */
#include "ExportLogging.h"

Q_LOGGING_CATEGORY(lcExport, "ql.export", QtInfoMsg)
