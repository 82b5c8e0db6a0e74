/*
 * Defines the store's log category, enabled by default from info upward.
 */
#include "CalendarLogging.h"

Q_LOGGING_CATEGORY(lcCalendar, "ql.calendar", QtInfoMsg)
