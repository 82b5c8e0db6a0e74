// The main of every test program. ql_test() compiles it into each program
// with the application class its tests need: QCoreApplication by default,
// QGuiApplication for GUI programs, QApplication for UI programs, or the
// class named with APPLICATION (its header is the class name with ".h"), or
// none at all with APPLICATION NONE.
#include QL_TEST_APPLICATION_HEADER

#include "TestProgram.h"

int main(int argc, char** argv)
{
    testsupport::TestProgramOptions options;
    options.privateBus = QL_TEST_PRIVATE_BUS;
    return testsupport::runTestProgram(argc, argv, options, [](int& count, char** arguments) {
        if (QL_TEST_NO_APPLICATION)
            return std::unique_ptr<QCoreApplication>();
        return std::unique_ptr<QCoreApplication>(std::make_unique<QL_TEST_APPLICATION>(count, arguments));
    });
}
