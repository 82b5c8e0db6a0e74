#include "ApplicationMain.h"
#include "ApplicationRelaunch.h"
#include "CrashReporter.h"

int main(int argc, char* argv[])
{
    // First, so that whatever ends the program from here on leaves a report.
    CrashReporter::install(QStringLiteral("quindle-library-2"), QStringLiteral(QL_VERSION_STRING));
    const int status = runApplication(argc, argv);
    // An update asked to be started in place of this run.
    ApplicationRelaunch::execIfRequested();
    return status;
}
