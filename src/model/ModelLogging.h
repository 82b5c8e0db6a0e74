#pragma once

#include <QLoggingCategory>

// The library model's log lines ("ql.model"): warnings on by default,
// debug lines off (QT_LOGGING_RULES="ql.model.debug=true" turns them on).
Q_DECLARE_LOGGING_CATEGORY(lcModel)
