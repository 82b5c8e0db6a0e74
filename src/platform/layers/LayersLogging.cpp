/*
 * Defines the layer log category, with debug messages off by default.
 */
#include "LayersLogging.h"

Q_LOGGING_CATEGORY(lcLayers, "ql.layers", QtInfoMsg)
