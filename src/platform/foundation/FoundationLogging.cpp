/*
 * Defines the logging category; messages below info level start disabled.
 */
#include "FoundationLogging.h"

Q_LOGGING_CATEGORY(lcFoundation, "ql.foundation", QtInfoMsg)
