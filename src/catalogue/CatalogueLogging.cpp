/*
 * Defines the catalogue's logging category, with info as its default threshold.
 */
#include "CatalogueLogging.h"

Q_LOGGING_CATEGORY(lcCatalogue, "ql.catalogue", QtInfoMsg)
