#include "ApplicationMain.h"
#include "ApplicationRelaunch.h"
#include "CrashReporter.h"
#include "ProgramBuildNote.h"

// Another copy reads this build's number from the file, without running it.
QL_EMBED_PROGRAM_BUILD_NOTE(QL_BUILD_NUMBER)

int main(int argc, char* argv[])
{
    // First, so that whatever ends the program from here on leaves a report.
    CrashReporter::install(QStringLiteral("quindle-library-2"), QStringLiteral(QL_VERSION_STRING));
    const int status = runApplication(argc, argv);
    // An update asked to be started in place of this run.
    ApplicationRelaunch::execIfRequested();
    return status;
}
