#pragma once

#include <QLoggingCategory>

// Log lines of the bookshelf view ("ql.shelfview"): warnings on by
// default, debug lines off (QT_LOGGING_RULES="ql.shelfview.debug=true").
Q_DECLARE_LOGGING_CATEGORY(lcShelfView)
