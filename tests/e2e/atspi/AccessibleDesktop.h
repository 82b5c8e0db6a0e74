#pragma once

// A desktop for the real application that a screen reader can drive: a
// virtual X display and the accessibility bus beside the test program's
// private session bus. The application runs there on the xcb platform with
// its accessibility bridge on; drive.py finds its windows and controls by
// role and accessible name and works them as a user would.

#include "MainRoad.h"
#include "PrivateBus.h"
#include "PrivateKeyring.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <memory>

#include <cstring>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace e2e {

class AccessibleDesktop {
public:
    // What the desktop and the driver need, as a test failure naming what
    // is missing (scripts/setup installs all of it).
    static QString missingTools()
    {
        QStringList missing;
        for (const char* program : {"Xvfb", "gdbus", "sqlite3"}) {
            if (!testsupport::haveProgram(QString::fromLatin1(program)))
                missing.append(QString::fromLatin1(program));
        }
        if (!QFileInfo(QString::fromLatin1(BusLauncher)).isExecutable())
            missing.append(QStringLiteral("%1 (at-spi2-core)").arg(QString::fromLatin1(BusLauncher)));
        const testsupport::ProcessResult pyatspi = testsupport::run(
            QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral("import pyatspi")});
        if (pyatspi.exitCode != 0)
            missing.append(QStringLiteral("pyatspi for /usr/bin/python3 (python3-pyatspi)"));
        return missing.join(QStringLiteral(", "));
    }

    // The accessibility bus keeps its socket in the road's runtime folder
    // and is announced on the road's session bus: give the road its bus
    // before the desktop is made.
    explicit AccessibleDesktop(const MainRoad& road)
    {
        if (!startDisplay())
            return;

        // The launcher starts the accessibility bus and answers its address
        // on the road's session bus (org.a11y.Bus), which may not be this
        // program's; the registry is started on it when first asked for.
        QProcessEnvironment environment = road.environment();
        environment.insert(QStringLiteral("DISPLAY"), displayName_);
        launcher_.setProcessEnvironment(environment);
        startChild(launcher_, QString::fromLatin1(BusLauncher), {QStringLiteral("--launch-immediately")});
        QProcess waited;
        waited.setProcessEnvironment(environment);
        waited.start(QStringLiteral("gdbus"),
                     {QStringLiteral("wait"), QStringLiteral("--session"), QStringLiteral("--timeout"),
                      QString::number(StartTimeoutMs / 1000), QStringLiteral("org.a11y.Bus")});
        const bool answered = waited.waitForFinished(StartTimeoutMs + 5000);
        if (!answered || waited.exitStatus() != QProcess::NormalExit || waited.exitCode() != 0) {
            waited.kill();
            waited.waitForFinished(5000);
            problem_ = QStringLiteral("the accessibility bus did not start: ")
                + QString::fromLocal8Bit(launcher_.readAllStandardError() + waited.readAllStandardError());
        }
    }
    ~AccessibleDesktop()
    {
        for (QProcess* child : {&launcher_, &display_}) {
            if (child->state() == QProcess::NotRunning)
                continue;
            child->terminate();
            if (!child->waitForFinished(10000)) {
                child->kill();
                child->waitForFinished(5000);
            }
        }
    }
    AccessibleDesktop(const AccessibleDesktop&) = delete;
    AccessibleDesktop& operator=(const AccessibleDesktop&) = delete;

    // Empty when the display and the accessibility bus are up.
    QString problem() const { return problem_; }

    // Sets the road's application to show its windows here with its
    // accessibility bridge on, and the desktop's openers to recording
    // stand-ins: the xdg-mime one names an application for every type, the
    // xdg-open one writes what it was given into openersLog().
    void furnish(MainRoad& road) const
    {
        road.setEnvironmentValue(QStringLiteral("DISPLAY"), displayName_);
        road.setEnvironmentValue(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        road.setEnvironmentValue(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        // Qt's own dialogs, whatever desktop the machine runs.
        road.setEnvironmentValue(QStringLiteral("QT_QPA_PLATFORMTHEME"), QString());
        road.setEnvironmentValue(QStringLiteral("XDG_CURRENT_DESKTOP"), QString());
        road.setEnvironmentValue(QStringLiteral("DESKTOP_SESSION"), QString());
        const QString bin = road.homeFolder() + QStringLiteral("/bin");
        QDir().mkpath(bin);
        const QByteArray log = QFile::encodeName(openersLog(road));
        const QList<QPair<QString, QByteArray>> standIns{
            {QStringLiteral("xdg-open"), "#!/bin/sh\necho \"xdg-open $*\" >> '" + log + "'\n"},
            {QStringLiteral("xdg-mime"),
             "#!/bin/sh\necho \"xdg-mime $*\" >> '" + log + "'\n[ \"$1\" = query ] && echo judge.desktop\nexit 0\n"}};
        for (const auto& [name, script] : standIns) {
            ASSERT_TRUE(testsupport::writeFile(bin + u'/' + name, script));
            QFile::setPermissions(bin + u'/' + name, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        road.setEnvironmentValue(QStringLiteral("PATH"), bin + u':' + road.environment().value(QStringLiteral("PATH")));
    }
    static QString openersLog(const MainRoad& road) { return road.homeFolder() + QStringLiteral("/openers.log"); }

    // Runs drive.py's steps on the road's running application; the
    // driver's account of what it missed when a step fails.
    static testsupport::ProcessResult drive(MainRoad& road, const QStringList& steps)
    {
        // Each step waits at most StepTimeoutMs itself.
        return road.tool(
            QStringLiteral("/usr/bin/python3"),
            QStringList{QStringLiteral(QL_ATSPI_DRIVER), QStringLiteral("--pid"), QString::number(road.pid())} + steps,
            StepTimeoutMs * int(steps.size() + 1));
    }

private:
    static constexpr const char* BusLauncher = "/usr/libexec/at-spi-bus-launcher";
    static constexpr int StartTimeoutMs = 60000;
    // Well above the numbers desktops and hand-started servers take, spread
    // by process so that parallel tests seldom try the same one.
    static constexpr int FirstDisplay = 100;
    static constexpr int DisplaySpread = 400;
    static constexpr int DisplayTries = 100;

    // Starts Xvfb on a display number of its own. Not -displayfd: with it
    // the server takes no lock file and judges a number free by its sockets
    // alone, and the abstract one belongs to the network namespace, so two
    // tests in different namespaces both got display 0, the later one took
    // over the shared socket file, and a client in a third namespace (the
    // owner of the sharing test, which reaches the display only through
    // that file) met the wrong server or none once the other left. With an
    // explicit number the lock file decides, across namespaces.
    bool startDisplay()
    {
        const int first = FirstDisplay + int(::getpid() % DisplaySpread);
        QString refusals;
        for (int number = first; number < first + DisplayTries; ++number) {
            if (QFileInfo::exists(lockFile(number)))
                continue;
            startChild(display_, QStringLiteral("Xvfb"),
                       {u':' + QString::number(number), QStringLiteral("-screen"), QStringLiteral("0"),
                        QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
            QDeadlineTimer deadline(StartTimeoutMs);
            while (display_.state() == QProcess::Running && !deadline.hasExpired() && !serving(number))
                display_.waitForFinished(50);
            if (display_.state() == QProcess::Running && serving(number)) {
                displayName_ = u':' + QString::number(number);
                return true;
            }
            const QString said = QString::fromLocal8Bit(display_.readAllStandardError());
            if (display_.state() == QProcess::Running) {
                display_.kill();
                display_.waitForFinished(5000);
                problem_ = QStringLiteral("Xvfb did not take connections on :%1 in %2 s: %3")
                               .arg(number)
                               .arg(StartTimeoutMs / 1000)
                               .arg(said);
                return false;
            }
            // Another server took the number between the look and the start.
            if (!said.contains(QLatin1String("already active"))) {
                problem_ = QStringLiteral("Xvfb did not start on :%1: %2").arg(number).arg(said);
                return false;
            }
            refusals = said;
        }
        problem_ = QStringLiteral("Xvfb found no free display from :%1 to :%2: %3")
                       .arg(first)
                       .arg(first + DisplayTries - 1)
                       .arg(refusals);
        return false;
    }
    static QString lockFile(int number) { return QStringLiteral("/tmp/.X%1-lock").arg(number); }
    // Whether our server holds the number's lock and takes connections on
    // its socket file (the way in for every namespace).
    bool serving(int number) const
    {
        const QByteArray lock = testsupport::readFile(lockFile(number)).trimmed();
        if (lock.isEmpty() || lock.toLongLong() != display_.processId())
            return false;
        const QByteArray path = "/tmp/.X11-unix/X" + QByteArray::number(number);
        const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (socket < 0)
            return false;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        const bool connected = ::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        ::close(socket);
        return connected;
    }

    // Started so that it ends with the test program, even one that dies.
    static void startChild(QProcess& child, const QString& program, const QStringList& arguments)
    {
        child.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        child.start(program, arguments);
        child.waitForStarted(30000);
    }

    QProcess display_;
    QProcess launcher_;
    QString displayName_;
    QString problem_;
};

// A test of the real application on its accessible desktop: the desktop
// stands before the test, the application is launched by the test.
class AccessibleDesktopTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString missing = AccessibleDesktop::missingTools();
        ASSERT_TRUE(missing.isEmpty()) << "missing " << missing.toStdString() << " (scripts/setup installs them)";
        desktop = std::make_unique<AccessibleDesktop>(road);
        ASSERT_TRUE(desktop->problem().isEmpty()) << desktop->problem().toStdString();
        ASSERT_NO_FATAL_FAILURE(desktop->furnish(road));
    }

    // What the driver said of the steps, in `said` when asked for.
    void drive(const QStringList& steps, QString* said = nullptr)
    {
        const testsupport::ProcessResult driven = desktop->drive(road, steps);
        ASSERT_EQ(driven.exitCode, 0) << steps.join(u' ').toStdString() << "\n"
                                      << driven.standardOutput.toStdString() << driven.standardError.toStdString();
        if (said)
            *said = QString::fromUtf8(driven.standardOutput);
    }

    // Quits in order (pending changes saved) and answers whether it did.
    void quit()
    {
        ASSERT_TRUE(road.signalAndWait(SIGTERM));
        EXPECT_EQ(road.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(road.exitCode(), 0);
    }

    // The application ends before its display does.
    std::unique_ptr<AccessibleDesktop> desktop;
    MainRoad road;
};

// The same with a keyring of its own on the test program's bus, which the
// application keeps its secrets in.
class AccessibleDesktopWithKeyringTest : public AccessibleDesktopTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(AccessibleDesktopTest::SetUp());
        keyring = std::make_unique<testsupport::PrivateKeyring>(testsupport::programBus()->address());
        ASSERT_TRUE(keyring->isRunning()) << keyring->problem().toStdString();
    }

    std::unique_ptr<testsupport::PrivateKeyring> keyring;
};

}  // namespace e2e
