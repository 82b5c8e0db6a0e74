#pragma once

// Starting a short-lived program as a desktop service starts it: a file
// manager's thumbnail service or a search indexer spawns without copying
// its own memory (posix_spawn, as GLib does), then waits for the status.
// QProcess forks the whole benchmark process instead, whose copy of a
// large heap costs more per start than some of the programs measured.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <vector>

extern char** environ;

namespace benchlibrary {

// Runs `program` with `arguments`, its standard output into the file
// `outputPath` (none when empty), standard error left as it is; the exit
// status, or -1 when it could not be started or did not exit.
inline int spawnAndWait(const QString& program, const QStringList& arguments, const QString& outputPath = {})
{
    QList<QByteArray> encoded{QFile::encodeName(program)};
    for (const QString& argument : arguments)
        encoded.append(QFile::encodeName(argument));
    std::vector<char*> argv;
    for (QByteArray& argument : encoded)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const QByteArray output = QFile::encodeName(outputPath);
    if (!output.isEmpty())
        posix_spawn_file_actions_addopen(&actions, 1, output.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t child = 0;
    const int started = posix_spawn(&child, argv.front(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0)
        return -1;
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace benchlibrary
