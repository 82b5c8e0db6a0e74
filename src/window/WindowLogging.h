#pragma once

#include <QLoggingCategory>

// Log lines of the library window and its helpers ("ql.window"): warnings
// on by default, debug lines off.
Q_DECLARE_LOGGING_CATEGORY(lcWindow)
