#pragma once

#include <QLoggingCategory>

// Log lines of the library document and its helpers ("ql.document"):
// warnings on by default, debug lines off.
Q_DECLARE_LOGGING_CATEGORY(lcDocument)
