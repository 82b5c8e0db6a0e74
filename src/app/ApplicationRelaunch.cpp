/*
 * Holds one requested path for the whole process: request overwrites it, so the last call wins,
 * and execIfRequested reads it at the end.
 */
#include "ApplicationRelaunch.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace ApplicationRelaunch {

namespace {

QString& requested()
{
    static QString path;
    return path;
}

}  // namespace

void request(const QString& programPath)
{
    requested() = programPath;
}

QString requestedPath()
{
    return requested();
}

void execIfRequested()
{
    if (requested().isEmpty())
        return;
    // The encoded bytes need a named variable, since the argument array and execv point into them.
    const QByteArray path = QFile::encodeName(requested());
    char* const arguments[] = {const_cast<char*>(path.constData()), nullptr};
    ::execv(path.constData(), arguments);
    // Reached only when execv failed, because a successful call never returns.
    std::fprintf(stderr, "quindle-library-2: could not start %s: %s\n", path.constData(), std::strerror(errno));
}

}  // namespace ApplicationRelaunch
