#pragma once

#include <QLoggingCategory>

// Log lines of the object store ("ql.persistence"): warnings on by default,
// debug lines off (QT_LOGGING_RULES="ql.persistence.debug=true" turns them
// on).
Q_DECLARE_LOGGING_CATEGORY(lcPersistence)
