/*
 * Defines the category object that the header's declaration refers to.
 */
#include "LookupLogging.h"

Q_LOGGING_CATEGORY(lcLookup, "ql.lookup", QtInfoMsg)
