#pragma once

#include <QString>

// A relaunch into another copy of the program (a fresh update): asked for
// while the program runs, done by main() once the run has ended in order
// (document saved, library let go of), by replacing the process with the
// new program. No shell is involved, so no character of the path can be
// misread.
namespace ApplicationRelaunch {

void request(const QString& programPath);
QString requestedPath();
// Replaces the process with the requested program; returns only when
// none was requested or it could not be started.
void execIfRequested();

}  // namespace ApplicationRelaunch
