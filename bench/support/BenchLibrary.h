#pragma once

// What the benchmarks share: a document that never asks the user
// anything, for a library context of their own, and the median and
// percentiles of timings. The catalogue service's sample products are in
// BenchSamples.h.

#include "BenchSmoke.h"
#include "LibraryServices.h"
#include "QULibraryManagedObjectContext.h"
#include "UndoManager.h"
#include "UserInterface.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QList>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <exception>
#include <memory>
#include <vector>

namespace benchlibrary {

// No one to answer: the benchmarks never ask the user anything.
class SilentUserInterface : public UserInterface {
public:
    int alert(AlertStyle, const QString&, const QString&, const QStringList&) override { return 1; }
};

class BenchDocument : public LibraryServices {
public:
    UndoManager* undoManager() const override { return undo.get(); }
    QULibraryManagedObjectContext* libraryManagedObjectContext() const override { return context; }
    UserInterface* userInterface() const override { return ui.get(); }

    std::unique_ptr<UndoManager> undo = std::make_unique<UndoManager>();
    std::unique_ptr<SilentUserInterface> ui = std::make_unique<SilentUserInterface>();
    QULibraryManagedObjectContext* context = nullptr;
};

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Points HOME and the XDG folders at `folder` and the Qt platform at
// offscreen, before the application object is made, so a benchmark never
// touches the user's files or needs a display; and keeps the catalogue
// from asking the open catalogues on the Internet, as the tests do.
inline void isolateHome(const QString& folder)
{
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
        qputenv(name, QFile::encodeName(folder));
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QL_CATALOGUE_SOURCES_OFFLINE", "1");
}

// Runs a benchmark's `run` under a QCoreApplication (or the `Application`
// given: QApplication for widgets); nothing thrown leaves it, a failure is
// said on standard error under the program's `name`.
template <typename Application = QCoreApplication, typename Run>
int runProgram(int argc, char** argv, const char* name, Run run)
{
    takeSmokeArgument(argc, argv);
    Application application(argc, argv);
    try {
        return run();
    } catch (const std::exception& exception) {
        std::fprintf(stderr, "%s: %s\n", name, exception.what());
    } catch (...) {
        std::fprintf(stderr, "%s: failed\n", name);
    }
    return 1;
}

// runProgram() in a home of its own (see isolateHome), removed at the end.
template <typename Application = QCoreApplication, typename Run>
int runIsolatedProgram(int argc, char** argv, const char* name, Run run)
{
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    isolateHome(home.path());
    takeSmokeArgument(argc, argv);
    return runProgram<Application>(argc, argv, name, run);
}

// A field of /proc/self/status (or of process `pid`'s) in kilobytes
// ("VmRSS:", "VmHWM:"); -1 where unknown.
inline qint64 statusKilobytes(const char* field, qint64 pid = -1)
{
    QFile status(pid < 0 ? QStringLiteral("/proc/self/status") : QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray name(field);
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(name))
            return line.mid(name.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// This process and every process it started, and theirs (a web engine's
// helpers), by number.
inline QList<qint64> processTree()
{
    QHash<qint64, qint64> parents;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!number || !stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid ...": the name may hold blanks.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> rest = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (rest.size() > 1)
            parents.insert(pid, rest.at(1).toLongLong());
    }
    const qint64 self = QCoreApplication::applicationPid();
    QList<qint64> tree;
    for (auto it = parents.cbegin(); it != parents.cend(); ++it) {
        qint64 up = it.key();
        while (up > 1 && up != self)
            up = parents.value(up, 0);
        if (up == self)
            tree.append(it.key());
    }
    return tree;
}

// The process's resident memory in kilobytes (VmRSS); -1 where unknown.
inline qint64 residentKilobytes()
{
    return statusKilobytes("VmRSS:");
}

// Sets the peak of the resident memory (VmHWM) of this process (or of
// process `pid`) back to what is resident now, so that a step's own peak
// can be read after it.
inline void resetPeakResident(qint64 pid = -1)
{
    QFile clear(pid < 0 ? QStringLiteral("/proc/self/clear_refs") : QStringLiteral("/proc/%1/clear_refs").arg(pid));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

inline double elapsedMilliseconds(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

// The CPU time of the whole process (all its threads) so far, in
// milliseconds: on a machine busy with other work the wall time of a step
// also holds its waits for a core.
inline double processCpuMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The CPU time of the calling thread so far, in milliseconds: the GUI
// thread's share of a step, without what background threads did meanwhile.
inline double threadCpuMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The nearest-rank percentile (`fraction` 0.99 for the 99th); 0 for none.
inline double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<size_t>(std::ceil(fraction * double(values.size())));
    return values[std::min(values.size() - 1, rank > 0 ? rank - 1 : 0)];
}

}  // namespace benchlibrary
