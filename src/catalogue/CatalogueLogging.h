#pragma once

#include <QLoggingCategory>

// Log lines of the catalogue values (stores, replies, currency)
// ("ql.catalogue"): warnings on by default, debug lines off
// (QT_LOGGING_RULES="ql.catalogue.debug=true" turns them on).
Q_DECLARE_LOGGING_CATEGORY(lcCatalogue)
