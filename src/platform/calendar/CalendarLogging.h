#pragma once

#include <QLoggingCategory>

// Log lines of the calendar store ("ql.calendar"): warnings on by default,
// debug lines off (QT_LOGGING_RULES="ql.calendar.debug=true" turns them on).
Q_DECLARE_LOGGING_CATEGORY(lcCalendar)
