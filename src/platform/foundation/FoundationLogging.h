#pragma once

#include <QLoggingCategory>

// Log lines of the foundation layer (user defaults, undo, strings,
// end-of-event hooks) ("ql.foundation"): warnings on by default, debug lines
// off (QT_LOGGING_RULES="ql.foundation.debug=true" turns them on).
Q_DECLARE_LOGGING_CATEGORY(lcFoundation)
