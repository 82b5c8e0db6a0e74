#pragma once

#include <QString>

#include <functional>
#include <memory>

class QCoreApplication;

namespace testsupport {

// What a test program needs around its tests, chosen by ql_test().
struct TestProgramOptions {
    // Start a session bus of the program's own and point
    // DBUS_SESSION_BUS_ADDRESS at it; without it the variable points at a
    // socket nobody listens on, so nothing reaches the user's session.
    bool privateBus = false;
};

using ApplicationFactory = std::function<std::unique_ptr<QCoreApplication>(int& argc, char** argv)>;

// The body of every test program's main (tests/kit/TestMain.cpp): before
// any test runs it gives the program a temporary HOME and XDG folders,
// turns the catalogue's outside sources off, points every proxy variable
// at a trap that fails the run if anything asks it for a host, and
// optionally starts a private session bus; then it makes the application
// object with `makeApplication` and runs the tests. Listing the tests
// (test discovery) starts no bus.
int runTestProgram(int& argc, char** argv, const TestProgramOptions& options,
                   const ApplicationFactory& makeApplication);

// A second use of a test program, for tests that need a process of their
// own to watch (a crash, the end of the program). Declared at namespace
// scope in a test source:
//
//     const testsupport::ChildProgram child("--my-child", [](const QString& value) { ...; return 0; });
//
// Run as "PROGRAM --my-child" or "PROGRAM --my-child=VALUE", the program
// makes its application object, calls the entry with VALUE and exits with
// what it returns, instead of running tests. A child keeps the environment
// its parent test gave it (home, proxy trap, bus).
class ChildProgram {
public:
    using Entry = std::function<int(const QString& value)>;
    ChildProgram(const char* flag, Entry entry);
};

}  // namespace testsupport
