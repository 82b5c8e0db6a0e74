/*
 * Defines the input devices' log category; debug lines are off by default.
 */
#include "HidLogging.h"

Q_LOGGING_CATEGORY(lcHid, "ql.hid", QtInfoMsg)
