#pragma once

#include <QString>

// The maker's one address for bug reports: the failed-save and upgrade
// alerts name it, bug reports are sent to it, a failed update points to it.
inline const QString BugReportMailAddress = QStringLiteral("bugs@brightkettle.com");
