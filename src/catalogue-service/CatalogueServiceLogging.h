#pragma once

#include <QLoggingCategory>

// Log lines of the catalogue service ("ql.catalogue-service"): warnings on by
// default, debug lines off (QT_LOGGING_RULES="ql.catalogue-service.debug=true"
// turns them on).
Q_DECLARE_LOGGING_CATEGORY(lcCatalogueService)
