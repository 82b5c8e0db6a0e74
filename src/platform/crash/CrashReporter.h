#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Leaves a report behind when the program dies: a fatal signal (SIGSEGV,
// SIGBUS, SIGILL, SIGFPE, SIGABRT), an exception nobody caught, or a
// deliberate end through terminateWithException(). The report holds the
// version, the build id, the system, what ended the program, a backtrace
// and the program's executable mappings; the next start offers it to the
// user as a bug report.
//
// A dying process may have a broken heap, so everything a report needs
// (folder, file name prefix, header) is prepared when the reporter is
// installed; the handlers then only format into fixed buffers and use
// plain system calls. The report is written under a temporary name and
// renamed, so a reader never sees half of one. After writing, the signal
// is raised again with its default action, so the process still ends as
// it would have without the reporter.
class CrashReporter {
public:
    // Installs the handlers; called first in main(). `programName` begins
    // every report's file name, `version` is the version text shown in it.
    // A second call only updates the prepared texts.
    static void install(const QString& programName, const QString& version);
    static bool isInstalled();

    // Where reports go: "Quindle Library 2/CrashReporter" in
    // $XDG_STATE_HOME, or in ~/.local/state without it.
    static QString reportFolder();

    // The GNU build id of the running program in lower-case hex, as
    // `readelf -n` prints it; empty when the program carries none.
    static QString buildId();

    // Writes a report that says the program ends because of the exception
    // `name` with `reason`, then ends the process with SIGABRT. Without an
    // installed reporter the process ends the same way, without a report.
    [[noreturn]] static void terminateWithException(const QString& name, const QString& reason);

    // The reports of `programName` in `folder`, oldest first. A report's
    // name is "<program>_<UTC stamp>_<pid>.crash", so reports of other
    // programs in the folder (another name before the "_") never match.
    static QStringList reports(const QString& folder, const QString& programName);

    // The most of a report the next start reads and shows: a report is a
    // few KiB, and a file grown past this is not one we wrote whole.
    static constexpr qint64 MaximumShownReportBytes = 1024 * 1024;

    // What is shown of a report: its first bytes as text, and how many
    // bytes after them are not shown.
    struct ShownReport {
        QString text;
        qint64 cutBytes = 0;
    };

    // Reads at most `limit` bytes of the report at `path`. Nullopt with
    // `error` when it cannot be opened or is no plain file (a folder, a
    // pipe, a device).
    static std::optional<ShownReport> readReport(const QString& path, QString* error,
                                                 qint64 limit = MaximumShownReportBytes);

    // The text of `head`, the first bytes of a report of `size` bytes: a
    // character the cut would halve is left to the cut part, and invalid
    // UTF-8 shows as replacement characters.
    static ShownReport shownReport(const QByteArray& head, qint64 size);

    // The file name a report of `programName` made at `stampUtc` (seconds
    // since the epoch) by process `pid` gets.
    static QString reportFileName(const QString& programName, qint64 stampUtc, qint64 pid);
};
