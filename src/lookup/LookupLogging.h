#pragma once

#include <QLoggingCategory>

// Log lines of the lookups ("ql.lookup"): warnings on by default, debug
// lines off (QT_LOGGING_RULES="ql.lookup.debug=true" turns them on).
Q_DECLARE_LOGGING_CATEGORY(lcLookup)
