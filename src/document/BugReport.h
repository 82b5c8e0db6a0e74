#pragma once

#include "MailMessage.h"

#include <QString>
#include <QStringList>

// What a bug report says and where it goes, without any window: the
// kinds of report, the facts about the system put in front of the user's
// text, the mail's subject, and the report offered after a crash.
class BugReport {
public:
    // The kinds of report in their order; the English title goes into the
    // subject, the localized one is shown.
    static QStringList typeTitles();
    static QStringList localizedTypeTitles();
    enum Type { Miscellaneous = 0, ApplicationCrash = 1 };

    // Facts about the machine as the report states them.
    struct SystemFacts {
        int processorSpeedMHz = 0;  // 0 when unknown
        int numberOfProcessors = 0;
        QString machine;  // uname's machine ("x86_64")
        qint64 physicalMemoryMB = -1;  // negative when unknown
        QString operatingSystemVersion;  // "Debian GNU/Linux 12 (bookworm), Linux 6.1.0"
    };
    // The facts of this machine: /proc/cpuinfo, sysconf, uname, os-release.
    static SystemFacts currentSystemFacts();

    // "2 GHz", "800 MHz": a speed ending in 9 is rounded up first (1999 is
    // 2000); "Unknown speed" when unknown.
    static QString formattedProcessorSpeed(int megahertz);
    static QString processorType(const QString& machine);
    // "Dual 2.4 GHz 64-bit Intel".
    static QString formattedProcessor(const SystemFacts& facts);
    // "512 MB", "2 GB".
    static QString formattedPhysicalMemory(qint64 megabytes);

    // The text sent: the header of facts, then the user's text.
    static QString reportText(const QString& version, const SystemFacts& facts, const QString& userText);
    // "<version> - <TYPE>: <title>", "No Subject" for an empty title.
    static QString subject(const QString& versionNumber, int type, const QString& title);
    // The message to the maker's bug address.
    static MailMessage message(const QString& subject, const QString& text, const QString& screenshotPath);

    // The report offered after a crash: its title and its text around the
    // crash log. When `cutBytes` of the log are not shown, a last line
    // says so.
    static QString crashReportTitle();
    static QString crashReportText(const QString& crashLog, qint64 cutBytes = 0);

private:
    static QString hyphenLine();
};
