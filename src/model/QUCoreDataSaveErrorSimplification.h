#pragma once

#include <QString>

class Error;

namespace QUCoreDataSaveErrorSimplification {

// A short account of a failed save's validation error(s) for logs and
// the failed-save alert.
QString libraryCoreDataValidationSimplifiedDescription(const Error& error);

}  // namespace QUCoreDataSaveErrorSimplification
