/*
 * Defines the speech logging category, enabled from info level upwards by default.
 */
#include "SpeechLogging.h"

Q_LOGGING_CATEGORY(lcSpeech, "ql.speech", QtInfoMsg)
