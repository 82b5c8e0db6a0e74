/*
 * Defines the category; the QtInfoMsg threshold leaves debug lines off.
 */
#include "ImagingLogging.h"

Q_LOGGING_CATEGORY(lcImaging, "ql.imaging", QtInfoMsg)
