/*
 * Defines the shared utilities' logging category, enabled from info level upwards.
 */
#include "SharedLogging.h"

Q_LOGGING_CATEGORY(lcShared, "ql.shared", QtInfoMsg)
