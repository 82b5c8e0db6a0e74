/*
 * Defines the log category, with messages from info level up enabled by default.
 */
#include "DocumentLogging.h"

Q_LOGGING_CATEGORY(lcDocument, "ql.document", QtInfoMsg)
