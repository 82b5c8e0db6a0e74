#pragma once

#include <QLoggingCategory>

// Log lines of the shared utilities ("ql.shared"): warnings on by default,
// debug lines off (QT_LOGGING_RULES="ql.shared.debug=true" turns them on).
Q_DECLARE_LOGGING_CATEGORY(lcShared)
