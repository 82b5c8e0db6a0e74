#pragma once

#include <QLoggingCategory>

// Log lines of the catalogue service ("ql.catalogue-service"): warnings on
// by default (a source that failed, a reply that could not be read), debug
// lines off (QT_LOGGING_RULES="ql.catalogue-service.debug=true").
Q_DECLARE_LOGGING_CATEGORY(lcCatalogueService)
