#pragma once

// Every benchmark program takes `--smoke`: CI runs each once that way, so
// that a benchmark that no longer runs fails there.

#include <QByteArray>
#include <QFile>
#include <QList>

#include <cstring>

namespace benchlibrary {

// A run asked for with `--smoke`: once, at a size that takes seconds even
// under the sanitizers, to show that the benchmark still runs; its figures
// say nothing then. It is read from the process's own command line, so that
// sizes set before main() (constants of a benchmark's namespace) follow it
// too; QL_BENCH_SMOKE (not empty) asks the same of every program a group
// runs, and of the processes they start.
inline bool smokeRun()
{
    static const bool smoke = [] {
        if (!qEnvironmentVariableIsEmpty("QL_BENCH_SMOKE"))
            return true;
        QFile commandLine(QStringLiteral("/proc/self/cmdline"));
        if (!commandLine.open(QIODevice::ReadOnly))
            return false;
        const QList<QByteArray> arguments = commandLine.readAll().split('\0');
        return arguments.size() > 1 && arguments.mid(1).contains(QByteArrayLiteral("--smoke"));
    }();
    return smoke;
}

// Takes `--smoke` out of the arguments, so that the rest of the program
// never sees it.
inline void takeSmokeArgument(int& argc, char** argv)
{
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--smoke") != 0)
            argv[kept++] = argv[i];
    }
    if (kept < argc)
        argv[kept] = nullptr;
    argc = kept;
}

// `full`, or `smoke` in a smoke run.
template <typename T>
T sized(T full, T smoke)
{
    return smokeRun() ? smoke : full;
}

}  // namespace benchlibrary
