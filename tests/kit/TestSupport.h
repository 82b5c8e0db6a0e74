#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>

class QProcess;

namespace testsupport {

// Where fixtures live: tests/data in the source tree, and the larger data
// shared between projects beside the checkout. The environment variables
// QL_SOURCE_DIR, QL_BINARY_DIR, QL_TESTDATA_DIR and QL_SHARED_TESTDATA_DIR
// override the folders of the build.
QString sourcePath(const QString& relative);
QString binaryPath(const QString& relative);
QString dataPath(const QString& relative);
QString sharedDataPath(const QString& relative);

// Runs the event loop until `condition` holds or `timeoutMs` passes; the
// answer is whether it held. QtTest's QTRY macros report to QtTest only, so
// a GoogleTest test waits with this and asserts on the answer.
bool eventually(const std::function<bool()>& condition, int timeoutMs = 5000);

// The interpreter that sees Debian's python3 modules (plistlib, stdnum, ...).
QString debianPython();

struct ProcessResult {
    int exitCode = -1;
    bool crashedOrFailedToStart = false;
    QByteArray standardOutput;
    QByteArray standardError;
};

// Runs a program with an argument vector (never through a shell), feeding
// it `input` on standard input and waiting at most `timeoutMs`.
ProcessResult run(const QString& program, const QStringList& arguments, const QByteArray& input = {},
                  int timeoutMs = 60000);

// The same, while this thread's event loop keeps running: for programs
// that call back into this process (over the bus, say), which a blocking
// wait would leave unanswered.
ProcessResult runServing(const QString& program, const QStringList& arguments, int timeoutMs = 30000);

// Stops a helper process a test started: asked to end, then killed when it
// has not ended within `graceMs`. Nothing when it is not running.
void stopProcess(QProcess& process, int graceMs = 5000);

// True when `program` can be found on PATH; tests that need an outside
// judge use it to say clearly which tool is missing.
bool haveProgram(const QString& program);

// A private temporary folder with HOME and the XDG folders (data, config,
// cache, state, runtime, documents, desktop) pointed inside it for the
// lifetime of the object, so no test touches the user's files. Every test
// program runs in one (the kit's main makes it); a test that wants a home
// nobody else has written to makes its own, and the program's comes back
// when it ends.
class IsolatedHome {
public:
    IsolatedHome();
    ~IsolatedHome();
    IsolatedHome(const IsolatedHome&) = delete;
    IsolatedHome& operator=(const IsolatedHome&) = delete;

    QString path() const;
    QString filePath(const QString& relative) const;

private:
    QTemporaryDir dir_;
    QByteArrayList savedNames_;
    QByteArrayList savedValues_;
    QList<bool> hadValue_;
};

QByteArray readFile(const QString& path);
bool writeFile(const QString& path, const QByteArray& contents);

}  // namespace testsupport
