#include "PrivateBus.h"

#include "ReadUntil.h"
#include "TestSupport.h"

#include <QFile>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace testsupport {

namespace {

constexpr int StartTimeoutMs = 10000;

// A D-Bus address writes every byte but letters, digits and -_/.\* as %XX
// (temporary folders may be named after the application, spaces and all).
QByteArray addressValue(const QString& path)
{
    return QFile::encodeName(path).toPercentEncoding("/\\*", "~");
}

// A session bus like the desktop's, but listening in our folder and
// without the desktop's activatable services: nothing a test says on it
// starts a real program of the user's.
QByteArray configuration(const QString& folder)
{
    return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>session</type>\n"
           "  <listen>unix:dir="
        + addressValue(folder)
        + "</listen>\n"
          "  <auth>EXTERNAL</auth>\n"
          "  <policy context=\"default\">\n"
          "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
          "    <allow eavesdrop=\"true\"/>\n"
          "    <allow own=\"*\"/>\n"
          "  </policy>\n"
          "</busconfig>\n";
}

}  // namespace

PrivateBus::PrivateBus()
{
    if (!folder_.isValid()) {
        problem_ = QStringLiteral("no temporary folder for the bus: ") + folder_.errorString();
        return;
    }
    const QString configPath = folder_.filePath(QStringLiteral("bus.conf"));
    if (!writeFile(configPath, configuration(folder_.path()))) {
        problem_ = QStringLiteral("could not write ") + configPath;
        return;
    }
    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0) {
        problem_ = QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    const QByteArray configArgument = "--config-file=" + QFile::encodeName(configPath);
    // What the daemon says goes to a file: kept quiet while all is well,
    // quoted when it does not start.
    const QString logPath = folder_.filePath(QStringLiteral("daemon.log"));
    const QByteArray encodedLogPath = QFile::encodeName(logPath);
    char program[] = "dbus-daemon";
    char noFork[] = "--nofork";
    char noPidFile[] = "--nopidfile";
    char printAddress[] = "--print-address=1";
    char* arguments[] = {program, const_cast<char*>(configArgument.constData()), noFork, noPidFile, printAddress,
                         nullptr};
    const pid_t parent = ::getpid();
    daemon_ = ::fork();
    if (daemon_ == 0) {
        // Only what is safe between fork and exec in a threaded program.
        ::dup2(output[1], STDOUT_FILENO);
        const int log = ::open(encodedLogPath.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (log >= 0)
            ::dup2(log, STDERR_FILENO);
        // The daemon goes with the test program even when the program dies
        // without cleaning up (a sanitizer's abort, a kill): the kernel
        // stops it then.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() == parent)
            ::execvp(program, arguments);
        static const char message[] = "could not run dbus-daemon (package dbus)\n";
        [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, message, sizeof message - 1);
        ::_exit(127);
    }
    const int forkError = errno;
    ::close(output[1]);
    if (daemon_ < 0) {
        ::close(output[0]);
        problem_ = QStringLiteral("could not start dbus-daemon: ") + QString::fromLocal8Bit(std::strerror(forkError));
        return;
    }
    QByteArray address = readUntil(output[0], "\n", 4096, StartTimeoutMs);
    address = address.left(address.indexOf('\n')).trimmed();
    ::close(output[0]);
    if (address.isEmpty()) {
        problem_ = QStringLiteral("dbus-daemon printed no address: ") + QString::fromUtf8(readFile(logPath)).trimmed();
        stop();
        return;
    }
    address_ = QString::fromUtf8(address);
}

PrivateBus::~PrivateBus()
{
    for (const QString& name : names_)
        QDBusConnection::disconnectFromBus(name);
    stop();
}

QDBusConnection PrivateBus::connect(const QString& name)
{
    names_.append(name);
    return QDBusConnection::connectToBus(address_, name);
}

void PrivateBus::stop()
{
    if (daemon_ <= 0)
        return;
    ::kill(daemon_, SIGTERM);
    // The daemon ends at once on SIGTERM; one that hangs is killed rather
    // than waited for.
    for (int i = 0; i < 500; ++i) {
        if (::waitpid(daemon_, nullptr, WNOHANG) == daemon_) {
            daemon_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(daemon_, SIGKILL);
    ::waitpid(daemon_, nullptr, 0);
    daemon_ = -1;
}

ScopedBusConnection::ScopedBusConnection(const QString& address, const QString& name)
    : name_(name), connection_(QDBusConnection::connectToBus(address, name))
{
}

ScopedBusConnection::~ScopedBusConnection()
{
    connection_ = QDBusConnection(QString());
    QDBusConnection::disconnectFromBus(name_);
}

}  // namespace testsupport
