#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace testsupport {

// A print server of its own: cupsd in the foreground, listening only on a
// socket in a temporary folder that holds everything else of it too
// (configuration, spool, logs), with one queue, the default, whose jobs go
// unchanged into a file. Stopped with the object. `problem()` says why it
// did not start (package cups-daemon missing, the socket never answered),
// with the end of the server's log.
//
// The queue runs a pass-through filter for PDF: a queue without a driver
// hands a plain job to no filter at all, and its file stays empty.
class PrivateCups {
public:
    PrivateCups();
    ~PrivateCups();
    PrivateCups(const PrivateCups&) = delete;
    PrivateCups& operator=(const PrivateCups&) = delete;

    bool isRunning() const { return problem_.isEmpty(); }
    QString problem() const { return problem_; }

    // The server as CUPS_SERVER (and `lpstat -h`) name it: its socket.
    QString server() const;
    QString queue() const { return QStringLiteral("ql-file"); }
    // The file the queue's jobs are written to.
    QString outputPath() const;
    // The ids of the queue's completed jobs, as lpstat lists them.
    QStringList completedJobs() const;
    // The end of the server's error log, for failure messages.
    QString logTail() const;

private:
    bool writeFiles();

    QTemporaryDir folder_;
    QProcess daemon_;
    QString problem_;
};

}  // namespace testsupport
