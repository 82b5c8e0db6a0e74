/*
 * Defines the log category, enabled from info level upwards by default.
 */
#include "WindowLogging.h"

Q_LOGGING_CATEGORY(lcWindow, "ql.window", QtInfoMsg)
