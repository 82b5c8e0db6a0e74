/*
 * Defines the category its includers share; the warning threshold silences info lines too.
 */
#include "CatalogueServiceLogging.h"

Q_LOGGING_CATEGORY(lcCatalogueService, "ql.catalogue-service", QtWarningMsg)
