#pragma once

#include <QLoggingCategory>

// Log lines of the layer kit ("ql.layers"): animations refused for bad
// key times, unknown filters, frames that cannot be read.
Q_DECLARE_LOGGING_CATEGORY(lcLayers)
