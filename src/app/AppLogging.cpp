/*
 * Defines the category the header declares; QtInfoMsg is the lowest level enabled by default.
 */
#include "AppLogging.h"

Q_LOGGING_CATEGORY(lcApp, "ql.app", QtInfoMsg)
