#include "TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <cstdlib>

namespace testsupport {

namespace {
QString envOr(const char* name, const QString& fallback)
{
    const QByteArray value = qgetenv(name);
    return value.isEmpty() ? fallback : QString::fromLocal8Bit(value);
}
}  // namespace

QString sourcePath(const QString& relative)
{
    return QDir(envOr("QL_SOURCE_DIR", QStringLiteral(QL_SOURCE_DIR_DEFAULT))).filePath(relative);
}

QString binaryPath(const QString& relative)
{
    return QDir(envOr("QL_BINARY_DIR", QStringLiteral(QL_BINARY_DIR_DEFAULT))).filePath(relative);
}

QString dataPath(const QString& relative)
{
    return QDir(envOr("QL_TESTDATA_DIR", QStringLiteral(QL_TESTDATA_DIR_DEFAULT))).filePath(relative);
}

QString sharedDataPath(const QString& relative)
{
    return QDir(envOr("QL_SHARED_TESTDATA_DIR", QStringLiteral(QL_SHARED_TESTDATA_DIR_DEFAULT))).filePath(relative);
}

QString debianPython()
{
    return QFileInfo::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                                 : QStringLiteral("python3");
}

namespace {

// What a process that has ended or been given up on left behind; one that
// is still running is killed first.
ProcessResult finish(QProcess& process)
{
    ProcessResult result;
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
        result.crashedOrFailedToStart = true;
    }
    result.exitCode = process.exitCode();
    if (process.exitStatus() != QProcess::NormalExit || process.error() == QProcess::FailedToStart)
        result.crashedOrFailedToStart = true;
    result.standardOutput = process.readAllStandardOutput();
    result.standardError = process.readAllStandardError();
    return result;
}

}  // namespace

ProcessResult run(const QString& program, const QStringList& arguments, const QByteArray& input, int timeoutMs)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(timeoutMs)) {
        ProcessResult result;
        result.crashedOrFailedToStart = true;
        return result;
    }
    if (!input.isEmpty())
        process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(timeoutMs);
    return finish(process);
}

ProcessResult runServing(const QString& program, const QStringList& arguments, int timeoutMs)
{
    QProcess process;
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::errorOccurred, &loop, [&loop](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    process.start(program, arguments);
    loop.exec();
    return finish(process);
}

void stopProcess(QProcess& process, int graceMs)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(graceMs)) {
        process.kill();
        process.waitForFinished();
    }
}

bool haveProgram(const QString& program)
{
    return !QStandardPaths::findExecutable(program).isEmpty();
}

IsolatedHome::IsolatedHome()
{
    const QByteArrayList names = {"HOME",           "XDG_DATA_HOME",   "XDG_CONFIG_HOME",   "XDG_CACHE_HOME",
                                  "XDG_STATE_HOME", "XDG_RUNTIME_DIR", "XDG_DOCUMENTS_DIR", "XDG_DESKTOP_DIR"};
    const QStringList folders = {QString(),
                                 QStringLiteral(".local/share"),
                                 QStringLiteral(".config"),
                                 QStringLiteral(".cache"),
                                 QStringLiteral(".local/state"),
                                 QStringLiteral("runtime"),
                                 QStringLiteral("Documents"),
                                 QStringLiteral("Desktop")};
    for (int i = 0; i < names.size(); ++i) {
        savedNames_.append(names[i]);
        hadValue_.append(qEnvironmentVariableIsSet(names[i].constData()));
        savedValues_.append(qgetenv(names[i].constData()));
        const QString folder = folders[i].isEmpty() ? dir_.path() : dir_.filePath(folders[i]);
        QDir().mkpath(folder);
        if (names[i] == "XDG_RUNTIME_DIR")
            QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv(names[i].constData(), QFile::encodeName(folder));
    }
    QStandardPaths::setTestModeEnabled(false);
}

IsolatedHome::~IsolatedHome()
{
    for (int i = 0; i < savedNames_.size(); ++i) {
        if (hadValue_[i])
            qputenv(savedNames_[i].constData(), savedValues_[i]);
        else
            qunsetenv(savedNames_[i].constData());
    }
}

QString IsolatedHome::path() const
{
    return dir_.path();
}

QString IsolatedHome::filePath(const QString& relative) const
{
    return dir_.filePath(relative);
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

bool writeFile(const QString& path, const QByteArray& contents)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(contents) == contents.size();
}

bool eventually(const std::function<bool()>& condition, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(2);
    }
    return true;
}

}  // namespace testsupport
