/*
 * Info messages pass by default too, since QtInfoMsg is the threshold.
 */
#include "ImportExportLogging.h"

Q_LOGGING_CATEGORY(lcImportExport, "ql.importexport", QtInfoMsg)
