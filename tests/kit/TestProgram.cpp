#include "TestProgram.h"

#include "PrivateBus.h"
#include "ProxyTrap.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

namespace {

std::vector<std::pair<std::string, ChildProgram::Entry>>& childPrograms()
{
    static std::vector<std::pair<std::string, ChildProgram::Entry>> programs;
    return programs;
}

PrivateBus* theProgramBus = nullptr;

// QtTest's checks (QVERIFY, QCOMPARE and the QTRY_ waits built on them)
// report to QtTest's own log only: inside a GoogleTest case a failed one
// returns from the case, which GoogleTest then counts as passed. QtTest
// remembers the failure; this names the case after which it first stood,
// and the run fails.
class QtTestFailureWatch : public ::testing::EmptyTestEventListener {
public:
    void OnTestEnd(const ::testing::TestInfo& info) override
    {
        if (!failedCase.empty() || !QTest::currentTestFailed())
            return;
        failedCase = std::string(info.test_suite_name()) + "." + info.name();
        std::fprintf(stderr,
                     "FAILED: QtTest recorded a failed check (QVERIFY, QCOMPARE or a QTRY_ wait) by the end of "
                     "%s.\n",
                     failedCase.c_str());
    }

    std::string failedCase;
};

// The child program named on the command line, with its value.
std::optional<std::pair<ChildProgram::Entry, QString>> requestedChild(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        for (const auto& [flag, entry] : childPrograms()) {
            const char* argument = argv[i];
            if (std::strncmp(argument, flag.c_str(), flag.size()) != 0)
                continue;
            const char* rest = argument + flag.size();
            if (*rest == '\0')
                return std::make_pair(entry, QString());
            if (*rest == '=')
                return std::make_pair(entry, QString::fromLocal8Bit(rest + 1));
        }
    }
    return std::nullopt;
}

}  // namespace

ChildProgram::ChildProgram(const char* flag, Entry entry)
{
    childPrograms().emplace_back(flag, std::move(entry));
}

PrivateBus* programBus()
{
    return theProgramBus;
}

int runTestProgram(int& argc, char** argv, const TestProgramOptions& options, const ApplicationFactory& makeApplication)
{
    // Widget, font and image tests never need a display, and test
    // discovery runs the program without the test environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    if (const auto child = requestedChild(argc, argv)) {
        const std::unique_ptr<QCoreApplication> application = makeApplication(argc, argv);
        return child->first(child->second);
    }

    ::testing::InitGoogleTest(&argc, argv);
    const bool onlyListing = GTEST_FLAG_GET(list_tests);

    // No test touches the user's files or settings: HOME and the XDG
    // folders are a temporary folder's for the whole run. Held until
    // static destruction, so that a run ended by exit() (tests that start
    // themselves again may) removes it too.
    static std::optional<IsolatedHome> programHome;
    programHome.emplace();
    const IsolatedHome& home = *programHome;
    // The catalogue answers from what is on this machine only.
    qputenv("QL_CATALOGUE_SOURCES_OFFLINE", "1");

    ProxyTrap trap;
    if (!trap.isListening()) {
        std::fprintf(stderr, "The test proxy trap could not listen on 127.0.0.1.\n");
        return 1;
    }
    trap.installInEnvironment();

    std::unique_ptr<PrivateBus> bus;
    if (options.privateBus && !onlyListing) {
        bus = std::make_unique<PrivateBus>();
        if (!bus->isRunning()) {
            std::fprintf(stderr, "The test program's private session bus did not start: %s\n",
                         qPrintable(bus->problem()));
            return 1;
        }
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus->address().toUtf8());
        theProgramBus = bus.get();
    } else {
        // Nobody listens there, so nothing reaches the user's session bus
        // (and nothing is auto-launched).
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QFile::encodeName(home.filePath(QStringLiteral("no-bus"))));
    }

    int status = 0;
    {
        const std::unique_ptr<QCoreApplication> application = makeApplication(argc, argv);
        // Owned by GoogleTest's listener list once appended.
        auto* qtTestFailures = new QtTestFailureWatch;
        ::testing::UnitTest::GetInstance()->listeners().Append(qtTestFailures);
        status = RUN_ALL_TESTS();
        if (!qtTestFailures->failedCase.empty())
            status = 1;
        // Pool threads still parked at exit make the leak checker's stop of
        // every thread fragile; let them end first.
        if (QThreadPool* pool = QThreadPool::globalInstance())
            pool->waitForDone();
    }
    theProgramBus = nullptr;
    bus.reset();

    const QStringList requests = trap.requests();
    if (!requests.isEmpty()) {
        std::fprintf(stderr,
                     "FAILED: the tests asked the proxy trap for hosts outside this machine; tests reach only "
                     "loopback servers:\n");
        for (const QString& request : requests)
            std::fprintf(stderr, "  %s\n", qPrintable(request));
        status = 1;
    }
    // CTest runs a whole suite as one test; one all of whose cases skipped
    // themselves (a tool missing on this machine) then shows as skipped
    // rather than passed. The status is CTest's to choose.
    const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
    bool statusIsNumber = false;
    const int allSkippedStatus = qEnvironmentVariableIntValue("QL_TEST_ALL_SKIPPED_STATUS", &statusIsNumber);
    if (status == 0 && statusIsNumber && unit.test_to_run_count() > 0
        && unit.skipped_test_count() == unit.test_to_run_count())
        return allSkippedStatus;
    return status;
}

}  // namespace testsupport
