/*
 * Checks the promises the kit makes to a test program: a temporary home, proxy variables that lead
 * to a trap, a session bus of its own, and an exit status that reflects more than the cases' own
 * results. The surroundings are inspected from inside this running program. What shows only when a
 * run ends is checked by starting small victim programs and reading their exit codes and output.
 * The curl cases compare the trap's log with the name of the running test.
 */
#include "PrivateBus.h"
#include "ProxyTrap.h"
#include "TestSupport.h"

#include <QDBusConnectionInterface>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

namespace {

// Gives "Suite.Name", the form in which the trap's log names the test. GoogleTest has no current
// test outside a running case, so call it from within one.
QString testName()
{
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    return QStringLiteral("%1.%2").arg(QString::fromUtf8(info->test_suite_name()), QString::fromUtf8(info->name()));
}

// Compares canonical paths, so a symbolic link on the way does not matter. The added slash keeps
// "/tmp/ab" from counting as inside "/tmp/a", and a folder is not inside itself. A path that does
// not exist has an empty canonical path and gives false.
bool isInside(const QString& path, const QString& folder)
{
    return QDir(path).canonicalPath().startsWith(QDir(folder).canonicalPath() + u'/');
}

TEST(TestProgram, RunsInATemporaryHomeWithTheCatalogueOffline)
{
    const QString home = QDir::homePath();
    // The user database still names the account's real home whatever HOME says, which gives the
    // test something to compare with.
    const passwd* user = ::getpwuid(::getuid());
    ASSERT_NE(user, nullptr);
    EXPECT_NE(QDir(home).canonicalPath(), QDir(QString::fromLocal8Bit(user->pw_dir)).canonicalPath());
    EXPECT_TRUE(isInside(home, QDir::tempPath())) << home.toStdString();
    for (const QStandardPaths::StandardLocation location :
         {QStandardPaths::GenericDataLocation, QStandardPaths::GenericConfigLocation,
          QStandardPaths::GenericCacheLocation, QStandardPaths::RuntimeLocation, QStandardPaths::DocumentsLocation}) {
        const QString path = QStandardPaths::writableLocation(location);
        EXPECT_TRUE(isInside(path, home)) << path.toStdString();
    }
    EXPECT_EQ(qgetenv("QL_CATALOGUE_SOURCES_OFFLINE"), QByteArray("1"));
}

TEST(TestProgram, ProxyVariablesPointAtTheTrapAndLoopbackStaysDirect)
{
    const QByteArray trap = qgetenv("http_proxy");
    ASSERT_TRUE(trap.startsWith("http://127.0.0.1:")) << trap.toStdString();
    for (const char* name :
         {"HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "ftp_proxy", "FTP_PROXY", "all_proxy", "ALL_PROXY"})
        EXPECT_EQ(qgetenv(name), trap) << name;

    // Any loopback HTTP server will do as the one a test talks to: it sees
    // the request only when curl goes there directly (through the trap the
    // run would fail). curl is sent to it whatever the URL's host says.
    for (const char* host : {"127.0.0.1", "localhost", "127.0.0.2"}) {
        SCOPED_TRACE(host);
        // Here the trap plays the destination, not the proxy, and its log shows what reached it.
        testsupport::ProxyTrap server;
        ASSERT_TRUE(server.isListening());
        const QString port = QString::number(server.port());
        const QString authority = QString::fromLatin1(host) + u':' + port;
        const testsupport::ProcessResult result =
            testsupport::run(QStringLiteral("curl"),
                             {QStringLiteral("--silent"), QStringLiteral("--show-error"),
                              QStringLiteral("--connect-to"), authority + QStringLiteral(":127.0.0.1:") + port,
                              QStringLiteral("http://") + authority + QStringLiteral("/direct")});
        // Without --fail, curl exits with 0 whatever the HTTP status, so this says that an answer
        // came, not which one.
        EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
        // value(0) is an empty string when nothing arrived, so a missing request fails the
        // comparison instead of reading past the end.
        EXPECT_EQ(server.requests().value(0), authority + QStringLiteral(" (during ") + testName() + u')');
        EXPECT_EQ(server.requests().size(), 1);
    }
}

TEST(ProxyTrap, RefusesEveryRequestNamingTheHostAndRemembersIt)
{
    struct Case {
        const char* url;
        const char* host;
        bool tunnelled;
    };
    // The host is expected as the proxy sees it: user names are dropped, a port given in the URL
    // is kept, and https arrives as a tunnel request that always carries its port, here 443.
    const Case cases[] = {
        {"http://books.example/list?page=2", "books.example", false},
        {"http://user@books.example:8080/", "books.example:8080", false},
        {"https://secure.example/account", "secure.example:443", true},
        {"ftp://files.example/pub/", "files.example", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        testsupport::ProxyTrap trap;
        ASSERT_TRUE(trap.isListening());
        const testsupport::ProcessResult result =
            testsupport::run(QStringLiteral("curl"),
                             {QStringLiteral("--silent"), QStringLiteral("--proxy"), QString::fromLatin1(trap.url()),
                              QStringLiteral("--write-out"), QStringLiteral("\n%{http_code} %{http_connect}"),
                              QString::fromLatin1(c.url)});
        ASSERT_FALSE(result.crashedOrFailedToStart);
        const QString output = QString::fromUtf8(result.standardOutput);
        if (c.tunnelled) {
            // The refusal answers the CONNECT request, so the tunnel's code is 502 and no reply
            // from the site itself exists. In the plain case below it is the other way round.
            EXPECT_TRUE(output.endsWith(QStringLiteral("000 502"))) << output.toStdString();
        } else {
            EXPECT_TRUE(output.endsWith(QStringLiteral("502 000"))) << output.toStdString();
            EXPECT_TRUE(output.contains(QStringLiteral("refused a request for ") + QLatin1String(c.host)))
                << output.toStdString();
        }
        // Comparing the whole list also proves that there was exactly one request.
        EXPECT_EQ(trap.requests(),
                  QStringList{QLatin1String(c.host) + QStringLiteral(" (during ") + testName() + u')'});
    }
}

TEST(TestProgram, AHostAskedOfTheTrapFailsTheRun)
{
    const testsupport::ProcessResult result = testsupport::run(QStringLiteral(QL_TRAP_VICTIM_PROGRAM), {});
    ASSERT_FALSE(result.crashedOrFailedToStart) << result.standardError.toStdString();
    // The victim's own case has to pass: only then does the non-zero exit code come from the trap
    // and not from a failed check.
    EXPECT_TRUE(result.standardOutput.contains("[  PASSED  ] 1 test")) << result.standardOutput.toStdString();
    EXPECT_NE(result.exitCode, 0);
    EXPECT_TRUE(result.standardError.contains("outside.example (during TrapVictim.AsksForAnOutsideHost)"))
        << result.standardError.toStdString();
}

TEST(TestProgram, AFailedQtTestCheckFailsTheRun)
{
    const testsupport::ProcessResult result = testsupport::run(QStringLiteral(QL_QTEST_VICTIM_PROGRAM), {});
    ASSERT_FALSE(result.crashedOrFailedToStart) << result.standardError.toStdString();
    EXPECT_NE(result.exitCode, 0);
    // The message names the case in which the QtTest check failed, although GoogleTest counted
    // that case as passed.
    EXPECT_TRUE(result.standardError.contains("by the end of QtTestVictim.WaitsForWhatNeverHappens"))
        << result.standardError.toStdString();
}

TEST(TestProgram, ARunWhoseCasesAllSkippedEndsWithTheStatusAskedFor)
{
    struct Case {
        const char* filter;
        bool statusAskedFor;
        int expectedStatus;
    };
    // The status 77 is expected only when it was asked for and all chosen cases skipped. One
    // passing case among them brings back 0, and one failing case gives 1.
    const Case cases[] = {
        {"SkipVictim.Skips*", true, 77},
        {"SkipVictim.Skips*", false, 0},
        {"SkipVictim.SkipsItself:SkipVictim.Passes", true, 0},
        {"SkipVictim.SkipsItself:SkipVictim.Fails", true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.filter) + (c.statusAskedFor ? " with a status asked for" : ""));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // This program may itself have been started with the variable set; the victim would
        // inherit it and the second row would see 77 instead of 0.
        environment.remove(QStringLiteral("QL_TEST_ALL_SKIPPED_STATUS"));
        if (c.statusAskedFor)
            environment.insert(QStringLiteral("QL_TEST_ALL_SKIPPED_STATUS"), QStringLiteral("77"));
        QProcess victim;
        victim.setProcessEnvironment(environment);
        victim.start(QStringLiteral(QL_SKIP_VICTIM_PROGRAM),
                     {QStringLiteral("--gtest_filter=") + QLatin1String(c.filter)});
        ASSERT_TRUE(victim.waitForFinished(60000)) << victim.errorString().toStdString();
        // An exit code means something only after a normal exit, so a crash is ruled out first.
        ASSERT_EQ(victim.exitStatus(), QProcess::NormalExit) << victim.readAllStandardError().toStdString();
        EXPECT_EQ(victim.exitCode(), c.expectedStatus) << victim.readAllStandardOutput().toStdString();
    }
}

TEST(TestProgram, TheSessionBusIsTheProgramsOwnWithNothingToStart)
{
    testsupport::PrivateBus* bus = testsupport::programBus();
    ASSERT_NE(bus, nullptr);
    EXPECT_EQ(qgetenv("DBUS_SESSION_BUS_ADDRESS"), bus->address().toUtf8());
    EXPECT_TRUE(bus->address().contains(QDir::tempPath())) << bus->address().toStdString();
    QDBusConnection session = QDBusConnection::sessionBus();
    ASSERT_TRUE(session.isConnected());
    // The daemon lists nothing but itself, so a call to an absent service cannot start a program.
    EXPECT_EQ(session.interface()->activatableServiceNames().value(),
              QStringList{QStringLiteral("org.freedesktop.DBus")});

    // Another program on the bus: its names are seen, and go with it.
    const QString name = QStringLiteral("com.brightkettle.KitTest");
    // Asks the daemon through the session connection, not through the one that owns the name.
    auto registered = [&] { return session.interface()->isServiceRegistered(name).value(); };
    {
        // The connection lives as long as this block, and closing it is what gives the name up.
        testsupport::ScopedBusConnection other(bus->address(), QStringLiteral("kit test other"));
        ASSERT_TRUE(other->isConnected());
        ASSERT_TRUE(other->registerService(name));
        EXPECT_TRUE(registered());
    }
    // The daemon drops a closed connection's names when it notices the close.
    for (int i = 0; i < 200 && registered(); ++i)
        QThread::msleep(25);
    // The loop above waits at most 200 times 25 ms, five seconds, and leaves early once the name
    // is gone.
    EXPECT_FALSE(registered());
}

TEST(PrivateBus, EachBusIsADaemonOfItsOwn)
{
    testsupport::PrivateBus first;
    testsupport::PrivateBus second;
    ASSERT_TRUE(first.isRunning()) << first.problem().toStdString();
    ASSERT_TRUE(second.isRunning()) << second.problem().toStdString();
    EXPECT_NE(first.address(), second.address());
    QDBusConnection connection = first.connect(QStringLiteral("kit test first"));
    ASSERT_TRUE(connection.isConnected());
    // The connection stays open to the end of the test, so the name is still owned on the first
    // bus when the second is asked.
    ASSERT_TRUE(connection.registerService(QStringLiteral("com.brightkettle.KitTest")));
    QDBusConnection other = second.connect(QStringLiteral("kit test second"));
    ASSERT_TRUE(other.isConnected());
    EXPECT_FALSE(other.interface()->isServiceRegistered(QStringLiteral("com.brightkettle.KitTest")).value());
}

}  // namespace
