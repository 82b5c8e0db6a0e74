/*
 * Builds the texts of a bug report from values passed in and keeps no state between calls. The
 * facts about the machine are gathered in one step and then pass through the formatting methods
 * into the header above the user's text. Subject and text are made separately and joined in a mail
 * message, which is returned and not sent here. A fact that cannot be read keeps its default,
 * which the formatters turn into words such as "Unknown speed".
 */
#include "BugReport.h"

#include "BugReportAddress.h"
#include "LocalizedStrings.h"

#include <QFile>
#include <QRegularExpression>
#include <QSysInfo>

#include <charconv>

#include <sys/utsname.h>
#include <unistd.h>

namespace {

// The shortest decimal text that reads back as the same single-precision
// number: 2.4, 1.83, 2.
QString shortestFloatText(float value)
{
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    // to_chars writes no terminating zero, so the length comes from the end pointer it returns.
    return QString::fromLatin1(buffer, int(result.ptr - buffer));
}

}  // namespace

QStringList BugReport::typeTitles()
{
    // The position is the type number that subject() looks up, and the first two entries match the
    // Type enum. Inserting or reordering titles would change what existing numbers mean.
    static const QStringList titles = {
        QStringLiteral("Miscellaneous"),         QStringLiteral("Application Crash"),
        QStringLiteral("Feature Idea"),          QStringLiteral("Wrong/Broken Behavior"),
        QStringLiteral("Interface/Drawing Bug"), QStringLiteral("Scanning/Importing Bug"),
        QStringLiteral("Lost/Wrong Data"),       QStringLiteral("Performance Issue"),
        QStringLiteral("Positive Comment"),      QStringLiteral("Negative Comment"),
    };
    return titles;
}

QStringList BugReport::localizedTypeTitles()
{
    QStringList titles;
    // Keeps the order of typeTitles(), so an index chosen in the localized list is valid for the
    // English one.
    for (const QString& title : typeTitles())
        titles.append(LocalizedStrings::localizedString(title));
    return titles;
}

BugReport::SystemFacts BugReport::currentSystemFacts()
{
    SystemFacts facts;
    QFile cpuinfo(QStringLiteral("/proc/cpuinfo"));
    if (cpuinfo.open(QIODevice::ReadOnly)) {
        // The multiline option lets ^ match at the start of each line. The first match is taken,
        // so the speed is that of the first processor listed; 2399.998 is rounded to 2400. A file
        // without such a line leaves the speed at 0.
        const QRegularExpression speed(QStringLiteral("^cpu MHz\\s*:\\s*([0-9.]+)"),
                                       QRegularExpression::MultilineOption);
        const QRegularExpressionMatch match = speed.match(QString::fromLatin1(cpuinfo.readAll()));
        if (match.hasMatch())
            facts.processorSpeedMHz = qRound(match.captured(1).toDouble());
    }
    facts.numberOfProcessors = int(::sysconf(_SC_NPROCESSORS_ONLN));
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGE_SIZE);
    // sysconf answers -1 on failure, and the size then stays negative for "Unknown". The product
    // is computed in 64 bits, as it may not fit a 32-bit long: 4194304 pages of 4096 bytes give
    // 16384 MB.
    if (pages > 0 && pageSize > 0)
        facts.physicalMemoryMB = qint64(pages) * pageSize / (1024 * 1024);
    struct utsname names;
    // Stays empty when uname fails, so that no lone comma is added to the system's name below.
    QString kernel;
    if (::uname(&names) == 0) {
        facts.machine = QString::fromUtf8(names.machine);
        kernel = QString::fromUtf8(names.sysname) + QLatin1Char(' ') + QString::fromUtf8(names.release);
    }
    // prettyProductName reads os-release.
    facts.operatingSystemVersion = QSysInfo::prettyProductName();
    if (!kernel.isEmpty())
        facts.operatingSystemVersion += QStringLiteral(", ") + kernel;
    return facts;
}

QString BugReport::formattedProcessorSpeed(int megahertz)
{
    if (megahertz <= 0)
        return LocalizedStrings::localizedString(QStringLiteral("Unknown speed"));
    // Comes before the choice of unit, so 999 becomes 1000 and reads "1 GHz", and 2399 reads "2.4
    // GHz" instead of "2.399 GHz".
    if (megahertz % 10 == 9)
        ++megahertz;
    if (megahertz <= 999)
        return QStringLiteral("%1 MHz").arg(megahertz);
    return QStringLiteral("%1 GHz").arg(shortestFloatText(float(megahertz) / 1000.0f));
}

QString BugReport::processorType(const QString& machine)
{
    if (machine == QLatin1String("x86_64"))
        return QStringLiteral("64-bit Intel");
    if (QRegularExpression(QStringLiteral("^i[3-6]86$")).match(machine).hasMatch())
        return QStringLiteral("32-bit Intel");
    if (machine == QLatin1String("ppc64") || machine == QLatin1String("ppc64le"))
        return QStringLiteral("64-bit PowerPC");
    if (machine == QLatin1String("ppc"))
        return QStringLiteral("32-bit PowerPC");
    // The machine name is empty when uname failed. A name that is merely not recognized is quoted
    // in the text below, so the report still carries it.
    if (machine.isEmpty())
        return QStringLiteral("Unable to retrieve CPU type");
    return QStringLiteral("Unknown CPU type (%1)").arg(machine);
}

QString BugReport::formattedProcessor(const SystemFacts& facts)
{
    // The prefix is for exactly two processors; with any other number the count is not mentioned.
    return QStringLiteral("%1%2 %3").arg(facts.numberOfProcessors == 2 ? QStringLiteral("Dual ") : QString(),
                                         formattedProcessorSpeed(facts.processorSpeedMHz),
                                         processorType(facts.machine));
}

QString BugReport::formattedPhysicalMemory(qint64 megabytes)
{
    if (megabytes < 0)
        return LocalizedStrings::localizedString(QStringLiteral("Unknown"));
    if (megabytes <= 999)
        return QStringLiteral("%1 MB").arg(megabytes);
    // Memory is divided by 1024 where the speed uses 1000: 1536 MB reads "1.5 GB".
    return QStringLiteral("%1 GB").arg(shortestFloatText(float(megabytes) / 1024.0f));
}

QString BugReport::hyphenLine()
{
    return QString(50, QLatin1Char('-'));
}

QString BugReport::reportText(const QString& version, const SystemFacts& facts, const QString& userText)
{
    const QString versionText =
        version.isEmpty() ? LocalizedStrings::localizedString(QStringLiteral("version unknown")) : version;
    // The values are put in by one call, so a "%1" inside one of them is not replaced in turn. The
    // user's text is appended outside the pattern for the same reason.
    return QStringLiteral("Library Version: %1\nOS Version: %2\nProcessor: %3\nMemory: %4\n%5\n\n")
               .arg(versionText, facts.operatingSystemVersion, formattedProcessor(facts),
                    formattedPhysicalMemory(facts.physicalMemoryMB), hyphenLine())
        + userText;
}

QString BugReport::subject(const QString& versionNumber, int type, const QString& title)
{
    // A type outside the list counts as the first, Miscellaneous. Version "2000", type 1 and an
    // empty title give "2000 - APPLICATION CRASH: No Subject".
    const QString typeTitle = typeTitles().value(type, typeTitles().first()).toUpper();
    return QStringLiteral("%1 - %2: %3")
        .arg(versionNumber, typeTitle,
             title.isEmpty() ? LocalizedStrings::localizedString(QStringLiteral("No Subject")) : title);
}

MailMessage BugReport::message(const QString& subject, const QString& text, const QString& screenshotPath)
{
    MailMessage message;
    message.subject = subject;
    message.body = text + QStringLiteral("\n\n");
    message.to = {MailRecipient{QStringLiteral("Quindle Library Bugs"), BugReportMailAddress}};
    // Without a screenshot the list stays empty, rather than holding an empty path.
    if (!screenshotPath.isEmpty())
        message.attachmentPaths = {screenshotPath};
    return message;
}

QString BugReport::crashReportTitle()
{
    return LocalizedStrings::localizedString(QStringLiteral("Crash when I was ____"));
}

QString BugReport::crashReportText(const QString& crashLog, qint64 cutBytes)
{
    QString text = LocalizedStrings::localizedString(
                       QStringLiteral("Last time I ran the app, it crashed. Before it crashed, I ____"))
        + QStringLiteral("\n\n\n\n") + hyphenLine() + QStringLiteral("\nCRASH REPORT (DO NOT DELETE)\n") + hyphenLine()
        + QLatin1Char('\n') + crashLog;
    if (cutBytes > 0) {
        // The note needs a line of its own even when the log was cut in the middle of one.
        if (!text.endsWith(QLatin1Char('\n')))
            text += QLatin1Char('\n');
        // The number is filled into the note before it is appended, so percent signs in the crash
        // log stay as they are.
        text += LocalizedStrings::localizedString(QStringLiteral("[The rest of the crash report, %1 bytes, is cut.]"))
                    .arg(cutBytes);
    }
    return text;
}
