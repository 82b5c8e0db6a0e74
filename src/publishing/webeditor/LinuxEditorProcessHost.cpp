/*
 * Finds, stops and starts the editor's program through pgrep, signals and detached processes.
 * quit() and the inherited isRunning() both rest on runningProcesses(), which asks pgrep afresh at
 * each call, so no list of processes is kept between calls. The path is escaped before it goes
 * into the pattern, so that it is matched as plain text.
 */
#include "EditorProcessHost.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <csignal>
#include <sys/types.h>

namespace {

// The path as a POSIX extended regular expression matching itself only.
QString extendedRegexLiteral(const QString& text)
{
    static const QString special = QStringLiteral(".[]()*+?{}|^$\\");
    QString escaped;
    for (QChar c : text) {
        // The dot of "/opt/a.b" becomes "\.", so that "/opt/axb" does not match.
        if (special.contains(c))
            escaped.append(QLatin1Char('\\'));
        escaped.append(c);
    }
    return escaped;
}

class LinuxEditorProcessHost : public EditorProcessHost {
public:
    QList<qint64> runningProcesses(const QString& programPath) const override
    {
        QList<qint64> found;
        const QString path = QFileInfo(programPath).absoluteFilePath();
        if (programPath.isEmpty())
            return found;
        // The whole command line: the program itself, or an interpreter
        // running it, followed by nothing or by arguments.
        const QString pattern = QStringLiteral("^([^ ]+ )?%1( .*)?$").arg(extendedRegexLiteral(path));
        QProcess pgrep;
        pgrep.start(QStringLiteral("pgrep"), {QStringLiteral("-f"), QStringLiteral("-x"), pattern});
        if (!pgrep.waitForFinished(10000))
            return found;
        for (const QByteArray& line : pgrep.readAllStandardOutput().split('\n')) {
            bool ok = false;
            const qint64 pid = line.trimmed().toLongLong(&ok);
            // The empty piece after the last newline fails the conversion. This process is left
            // out, so that quit() cannot end the publisher itself.
            if (ok && pid > 0 && pid != QCoreApplication::applicationPid())
                found.append(pid);
        }
        return found;
    }

    bool quit(const QString& programPath, std::chrono::milliseconds timeout) override
    {
        const QList<qint64> running = runningProcesses(programPath);
        for (qint64 pid : running)
            ::kill(pid_t(pid), SIGTERM);
        QDeadlineTimer deadline(timeout);
        // SIGTERM goes out once, to the processes found at the start; a process begun since then
        // is waited for but not signalled. Even a zero timeout looks once before giving up.
        while (isRunning(programPath)) {
            if (deadline.hasExpired())
                return false;
            QThread::msleep(50);
        }
        return true;
    }

    bool launch(const QString& programPath) override
    {
        return !programPath.isEmpty() && QProcess::startDetached(programPath, {});
    }
};

}  // namespace

std::unique_ptr<EditorProcessHost> EditorProcessHost::makeLinux()
{
    return std::make_unique<LinuxEditorProcessHost>();
}
