#pragma once

#include <QLoggingCategory>

// Log lines of the application's start-up and window ("ql.app"): warnings on
// by default, debug lines off (QT_LOGGING_RULES="ql.app.debug=true" turns them
// on).
Q_DECLARE_LOGGING_CATEGORY(lcApp)
