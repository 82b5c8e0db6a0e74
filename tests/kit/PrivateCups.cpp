/*
 * Brings up a throwaway cupsd whose configuration, queue and output file all lie in one temporary
 * folder, and asks it about its jobs with lpstat. The constructor goes through checks, file
 * writing, start and a wait for an answer; the first step that fails puts its reason in problem_
 * and ends the work. Every path is derived from the folder, so the files written before the start
 * and the later queries agree on the socket, the log and the queue.
 */
#include "PrivateCups.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace testsupport {

namespace {

// Used twice, once for the process to start and once for the server to answer, so the two waits
// add up.
constexpr int StartTimeoutMs = 20000;
// The longest path a local socket's address holds, with its end.
constexpr int LongestSocketPath = 100;

// Replaces the whole file. Without permissions given, the file keeps those the system gave it; the
// filter script needs them set, since it must be executable.
bool writeText(const QString& path, const QString& text, QFileDevice::Permissions permissions = {})
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text.toUtf8()) < 0)
        return false;
    file.close();
    return permissions == QFileDevice::Permissions() || file.setPermissions(permissions);
}

// The sbin folders are often not in an ordinary user's PATH, so they are searched second. The
// result is empty when the program is in neither place.
QString cupsProgram(const QString& name)
{
    QString found = QStandardPaths::findExecutable(name);
    if (found.isEmpty())
        found = QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/local/sbin")});
    return found;
}

}  // namespace

PrivateCups::PrivateCups()
{
    const QString cupsd = cupsProgram(QStringLiteral("cupsd"));
    if (cupsd.isEmpty()) {
        problem_ = QStringLiteral("cupsd is missing (package cups-daemon)");
        return;
    }
    // Looked for before the start because the wait below asks through lpstat: without it a healthy
    // server would seem never to answer.
    if (cupsProgram(QStringLiteral("lpstat")).isEmpty()) {
        problem_ = QStringLiteral("lpstat is missing (package cups-client)");
        return;
    }
    if (!folder_.isValid()) {
        problem_ = QStringLiteral("no temporary folder for the print server");
        return;
    }
    // A Unix socket address holds 108 bytes on Linux, and a longer path could not be bound.
    // "/cups.sock" adds 10 characters, so a folder path of 90 just passes and one of 91 is refused
    // here with a clear reason.
    if (server().size() > LongestSocketPath) {
        problem_ = QStringLiteral("the temporary folder's path is too long for a socket: ") + server();
        return;
    }
    if (!writeFiles()) {
        problem_ = QStringLiteral("the print server's files could not be written in ") + folder_.path();
        return;
    }
    daemon_.setProcessChannelMode(QProcess::MergedChannels);
    // With -f the process we started stays the server itself, so its state and its end can be
    // followed through daemon_. -c and -s replace the system's own configuration files with ours.
    daemon_.start(cupsd, {QStringLiteral("-f"), QStringLiteral("-c"), folder_.filePath(QStringLiteral("cupsd.conf")),
                          QStringLiteral("-s"), folder_.filePath(QStringLiteral("cups-files.conf"))});
    if (!daemon_.waitForStarted(StartTimeoutMs)) {
        problem_ = QStringLiteral("cupsd did not start: ") + daemon_.errorString();
        return;
    }
    const bool answers = eventually(
        [&] {
            // The cheap checks come first: lpstat is not run while there is no process or no
            // socket to ask. The socket alone does not prove that the server answers.
            if (daemon_.state() == QProcess::NotRunning || !QFile::exists(server()))
                return false;
            // The limit of 5 seconds keeps a single hanging lpstat from using up the whole wait.
            const ProcessResult status =
                run(QStringLiteral("lpstat"), {QStringLiteral("-h"), server(), QStringLiteral("-r")}, {}, 5000);
            return status.exitCode == 0 && status.standardOutput.contains("scheduler is running");
        },
        StartTimeoutMs);
    if (!answers) {
        // Read before the kill, after which the state would be NotRunning in either case and the
        // message could not tell a server that ended from one that was silent.
        const bool ended = daemon_.state() == QProcess::NotRunning;
        if (!ended) {
            daemon_.kill();
            daemon_.waitForFinished(3000);
        }
        problem_ = (ended ? QStringLiteral("cupsd ended at once: ") : QStringLiteral("cupsd never answered: "))
            + QString::fromLocal8Bit(daemon_.readAll()).trimmed() + QLatin1Char('\n') + logTail();
    }
}

PrivateCups::~PrivateCups()
{
    // This runs before the members are destroyed, so the server is dealt with while its folder
    // still exists; the folder is removed afterwards.
    stopProcess(daemon_);
}

// The length check, the Listen line and each lpstat call take the path from here. CUPS reads a
// server name that begins with "/" as a local socket.
QString PrivateCups::server() const
{
    return folder_.filePath(QStringLiteral("cups.sock"));
}

QString PrivateCups::outputPath() const
{
    return folder_.filePath(QStringLiteral("out/printed.pdf"));
}

// The folders are made before the files, because writeText() creates no missing folder. The first
// failure ends the work with false and leaves what was already written to go with the temporary
// folder.
bool PrivateCups::writeFiles()
{
    const QDir root(folder_.path());
    // Run as root, the server runs its filters as the user "lp", which
    // must reach the filter; the server sets the folders it writes itself.
    if (!QFile::setPermissions(folder_.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                   | QFileDevice::ExeOwner | QFileDevice::ReadGroup | QFileDevice::ExeGroup
                                   | QFileDevice::ReadOther | QFileDevice::ExeOther))
        return false;
    // mkpath() makes the parents too, so "conf/ppd" also gives the "conf" that printers.conf goes
    // into.
    for (const char* folder : {"conf/ppd", "spool", "cache", "state", "log", "tmp", "out"}) {
        if (!root.mkpath(QString::fromLatin1(folder)))
            return false;
    }
    const QString path = folder_.path();
    const QString cupsd = QStringLiteral("Listen %1\n"
                                         "LogLevel info\n"
                                         "Browsing No\n"
                                         "WebInterface No\n"
                                         "DefaultAuthType None\n"
                                         "<Location />\n"
                                         "  Order allow,deny\n"
                                         "  Allow all\n"
                                         "</Location>\n")
                              .arg(server());
    // ServerRoot is the conf folder, which is where the server looks for printers.conf and ppd;
    // the two files named on its command line lie one level above it.
    const QString files = QStringLiteral("ServerRoot %1/conf\n"
                                         "RequestRoot %1/spool\n"
                                         "CacheDir %1/cache\n"
                                         "StateDir %1/state\n"
                                         "TempDir %1/tmp\n"
                                         "ErrorLog %1/log/error_log\n"
                                         "AccessLog %1/log/access_log\n"
                                         "PageLog %1/log/page_log\n"
                                         "Printcap %1/printcap\n"
                                         // Jobs may be written into a file.
                                         "FileDevice Yes\n")
                              .arg(path);
    // CUPS leaves out the sixth argument when the job comes through standard input. exec puts cat
    // in the place of the shell, so the exit status of cat is that of the filter.
    const QString filter = QStringLiteral("#!/bin/sh\n"
                                          "# The job's file is the sixth argument, else standard input.\n"
                                          "if [ -n \"$6\" ]; then exec cat \"$6\"; else exec cat; fi\n");
    // The cupsFilter line sends PDF straight to our script. Sizes are in points, 72 to the inch:
    // Letter is 8.5 by 11 inches, so 612 by 792. The printable areas leave 18 points on each side,
    // which for A4 gives 595 - 18 = 577 and 842 - 18 = 824.
    const QString ppd = QStringLiteral("*PPD-Adobe: \"4.3\"\n"
                                       "*FormatVersion: \"4.3\"\n"
                                       "*FileVersion: \"1.0\"\n"
                                       "*LanguageVersion: English\n"
                                       "*LanguageEncoding: ISOLatin1\n"
                                       "*PCFileName: \"QLFILE.PPD\"\n"
                                       "*Manufacturer: \"Test\"\n"
                                       "*Product: \"(File)\"\n"
                                       "*ModelName: \"Test File\"\n"
                                       "*ShortNickName: \"Test File\"\n"
                                       "*NickName: \"Test File\"\n"
                                       "*PSVersion: \"(3010.000) 0\"\n"
                                       "*ColorDevice: True\n"
                                       "*cupsVersion: 2.4\n"
                                       "*cupsFilter: \"application/pdf 0 %1/pass-through\"\n"
                                       "*OpenUI *PageSize/Media Size: PickOne\n"
                                       "*DefaultPageSize: A4\n"
                                       "*PageSize A4/A4: \"<</PageSize[595 842]>>setpagedevice\"\n"
                                       "*PageSize Letter/Letter: \"<</PageSize[612 792]>>setpagedevice\"\n"
                                       "*CloseUI: *PageSize\n"
                                       "*OpenUI *PageRegion: PickOne\n"
                                       "*DefaultPageRegion: A4\n"
                                       "*PageRegion A4/A4: \"<</PageSize[595 842]>>setpagedevice\"\n"
                                       "*PageRegion Letter/Letter: \"<</PageSize[612 792]>>setpagedevice\"\n"
                                       "*CloseUI: *PageRegion\n"
                                       "*DefaultImageableArea: A4\n"
                                       "*ImageableArea A4/A4: \"18 18 577 824\"\n"
                                       "*ImageableArea Letter/Letter: \"18 18 594 774\"\n"
                                       "*DefaultPaperDimension: A4\n"
                                       "*PaperDimension A4/A4: \"595 842\"\n"
                                       "*PaperDimension Letter/Letter: \"612 792\"\n")
                            .arg(path);
    // DefaultPrinter, not Printer, makes this the queue for jobs that name none. The output path
    // begins with "/", so the address has three slashes after "file:". Both values go in with one
    // arg() call, so a "%" sequence within a value is not replaced in turn.
    const QString printers = QStringLiteral("<DefaultPrinter %1>\n"
                                            "Info A file for tests\n"
                                            "DeviceURI file://%2\n"
                                            "State Idle\n"
                                            "Accepting Yes\n"
                                            "Shared No\n"
                                            "</DefaultPrinter>\n")
                                 .arg(queue(), outputPath());
    // The server runs only filters that nobody but their owner can change.
    const QFileDevice::Permissions program = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
        | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;
    // The PPD must bear the queue's name, since that is how the server finds the one for a queue.
    return writeText(root.filePath(QStringLiteral("cupsd.conf")), cupsd)
        && writeText(root.filePath(QStringLiteral("cups-files.conf")), files)
        && writeText(root.filePath(QStringLiteral("pass-through")), filter, program)
        && writeText(root.filePath(QStringLiteral("conf/ppd/%1.ppd").arg(queue())), ppd)
        && writeText(root.filePath(QStringLiteral("conf/printers.conf")), printers);
}

QStringList PrivateCups::completedJobs() const
{
    const ProcessResult listed = run(QStringLiteral("lpstat"), {QStringLiteral("-h"), server(), QStringLiteral("-W"),
                                                                 QStringLiteral("completed"), QStringLiteral("-o"),
                                                                 queue()});
    // One job a line: its id, its owner, size and date.
    QStringList jobs;
    // A line beginning "ql-file-1 user 1024" gives "ql-file-1"; the empty piece after the last
    // newline is skipped. The exit code is not looked at, so an empty list can also mean that
    // lpstat failed.
    for (const QByteArray& line : listed.standardOutput.split('\n')) {
        const QByteArray id = line.trimmed().split(' ').value(0);
        if (!id.isEmpty())
            jobs.append(QString::fromUtf8(id));
    }
    return jobs;
}

QString PrivateCups::logTail() const
{
    QFile log(folder_.filePath(QStringLiteral("log/error_log")));
    if (!log.open(QIODevice::ReadOnly))
        return QStringLiteral("(no log)");
    const QByteArray text = log.readAll();
    // At most the last 4000 bytes, so the first line may be cut; a shorter log is returned whole.
    return QString::fromLocal8Bit(text.right(4000));
}

}  // namespace testsupport
