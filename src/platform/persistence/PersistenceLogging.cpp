/*
 * Defines the logging category that the object store's warnings go through.
 */
#include "PersistenceLogging.h"

// Info lines print by default too, being at the threshold.
Q_LOGGING_CATEGORY(lcPersistence, "ql.persistence", QtInfoMsg)
