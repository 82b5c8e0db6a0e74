#pragma once

#include <QLoggingCategory>

// Log lines of import and export ("ql.importexport"): warnings on by
// default, debug lines off.
Q_DECLARE_LOGGING_CATEGORY(lcImportExport)
