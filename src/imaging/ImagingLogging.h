#pragma once

#include <QLoggingCategory>

// Log lines of cover drawing and images ("ql.imaging"): warnings on by
// default, debug lines off (QT_LOGGING_RULES="ql.imaging.debug=true" turns
// them on).
Q_DECLARE_LOGGING_CATEGORY(lcImaging)
