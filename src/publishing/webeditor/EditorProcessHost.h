#pragma once

#include <QList>
#include <QString>

#include <chrono>
#include <memory>

// Quitting the web editor before a publish and starting it again after:
// the small part of the platform the publisher needs. The Linux host finds
// the editor's processes by the exact path of its program (pgrep on the
// whole command line, the program run directly or by its interpreter),
// never by a name that other programs could share, asks them to quit with
// SIGTERM and waits for them to end. With no such process it does nothing.
class EditorProcessHost {
public:
    virtual ~EditorProcessHost() = default;

    // The processes running the program at `programPath`.
    virtual QList<qint64> runningProcesses(const QString& programPath) const = 0;
    bool isRunning(const QString& programPath) const { return !runningProcesses(programPath).isEmpty(); }
    // Asks them to quit and waits until they have, at most `timeout`;
    // true when none is left.
    virtual bool quit(const QString& programPath, std::chrono::milliseconds timeout) = 0;
    // Starts the program on its own; false when it could not start.
    virtual bool launch(const QString& programPath) = 0;

    static std::unique_ptr<EditorProcessHost> makeLinux();
};
