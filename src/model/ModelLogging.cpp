/*
 * Defines the model's shared logging category, enabled from info level upwards.
 */
#include "ModelLogging.h"

Q_LOGGING_CATEGORY(lcModel, "ql.model", QtInfoMsg)
