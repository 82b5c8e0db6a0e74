/*
 * Starts the test program again as a child that installs the reporter and then dies in a chosen
 * way, while the parent checks the signal and the report left in an isolated home. The child's
 * flag carries the way to die, and one table pairs each way with its expected signal and report
 * text. The build id that readelf prints is the yardstick for the one the reporter finds. The
 * other two tests need no child: they check how reports are named, listed and read back under a
 * size limit.
 */
#include "CrashReporter.h"

#include "TestProgram.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <stdexcept>

namespace {

// How a child process ends, chosen by the value of its flag.
int runDyingChild(const QString& how)
{
    // Comes before the fault, as the reporter can only record a death that happens after it is
    // installed.
    CrashReporter::install(QStringLiteral("quindle-library-2"), QStringLiteral("2.0.0 (v2000)"));
    if (how == QLatin1String("segv")) {
        // An address no mapping covers (not null, which the sanitizer
        // would catch before the processor does).
        volatile std::uintptr_t address = 0x10;
        *reinterpret_cast<volatile int*>(address) = 1;
    } else if (how == QLatin1String("fpe")) {
        // Raising the signal gives the same result on every processor; an integer division by zero
        // is undefined in C++ and does not trap everywhere.
        std::raise(SIGFPE);
    } else if (how == QLatin1String("abort")) {
        std::abort();
    } else if (how == QLatin1String("throw")) {
        // With no handler to catch it, the exception ends in std::terminate, so the parent expects
        // SIGABRT and a report with the exception's type and text.
        throw std::runtime_error("the shelf has no floor");
    } else if (how == QLatin1String("terminate")) {
        // The two strings come back in the report as the exception's name and its reason.
        CrashReporter::terminateWithException(QStringLiteral("ERROR in processPendingChangesAndSave"),
                                              QStringLiteral("The store refused it"));
    }
    // Reached for an unknown value of the flag, or when the chosen way did not kill the process.
    // The parent then sees a normal exit and its CrashExit check fails.
    return 0;
}

// The flag must stay equal to the one the parent puts on the child's command line, where the text
// after the equals sign becomes `how`.
const testsupport::ChildProgram dyingChild("--dying-child", runDyingChild);

// Gives an empty string when the output has no build id line, which the caller asserts against
// before it compares anything.
QString buildIdByReadelf(const QString& program)
{
    const testsupport::ProcessResult result = testsupport::run(QStringLiteral("readelf"), {"-n", program});
    const QRegularExpression pattern(QStringLiteral("Build ID: ([0-9a-f]+)"));
    const QRegularExpressionMatch match = pattern.match(QString::fromUtf8(result.standardOutput));
    return match.hasMatch() ? match.captured(1) : QString();
}

}  // namespace

// Each case is a full round: fresh home, child process, death, then the report read back from the
// folder.
TEST(CrashReporter, aDyingProcessLeavesOneCompleteReportAndStillDies)
{
    ASSERT_TRUE(testsupport::haveProgram(QStringLiteral("readelf"))) << "readelf is the judge of the build id";
    const QString self = QCoreApplication::applicationFilePath();
    const QString buildId = buildIdByReadelf(self);
    ASSERT_FALSE(buildId.isEmpty()) << "the test program carries a build id";
    EXPECT_EQ(CrashReporter::buildId(), buildId);

    // `how` goes into the child's flag, `signal` is what must kill it, and `cause` is text the
    // report must contain.
    struct Case {
        const char* how;
        int signal;
        const char* cause;
    };
    // The last three all die of SIGABRT, so the cause text tells them apart: a plain abort names
    // the signal, the other two name an exception and its reason. The address 0x10 is the one the
    // child writes to.
    const Case cases[] = {
        {"segv", SIGSEGV, "Exception Type: SIGSEGV (11)\nException Address: 0x10\n"},
        {"fpe", SIGFPE, "Exception Type: SIGFPE (8)"},
        {"abort", SIGABRT, "Exception Type: SIGABRT (6)"},
        {"throw", SIGABRT,
         "*** Terminating app due to uncaught exception 'std::runtime_error', reason '*** the shelf has no floor'"},
        {"terminate", SIGABRT,
         "*** Terminating app due to uncaught exception 'ERROR in processPendingChangesAndSave', reason '*** The "
         "store refused it'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        // A new home for each case keeps earlier reports out of the count. It must exist before
        // the folder is asked for and before the environment is copied, so that parent and child
        // agree on the place.
        testsupport::IsolatedHome home;
        const QString folder = CrashReporter::reportFolder();
        EXPECT_TRUE(folder.startsWith(home.path())) << "reports go to the state folder of the home";
        // Another program's report in the same folder is none of ours.
        QDir().mkpath(folder);
        // The name shares the whole prefix "quindle-library-2" but goes on with a hyphen instead
        // of an underscore, so a listing that compared the prefix alone would count it.
        testsupport::writeFile(folder + QStringLiteral("/quindle-library-2-helper_2020-01-01-000000_7.crash"), "x");

        QProcess child;
        // The sanitizers would report the fault themselves and end with
        // their own status instead of the signal.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ASAN_OPTIONS"),
                           QStringLiteral("handle_segv=0:handle_sigfpe=0:"
                                          "handle_abort=0:detect_leaks=0"));
        child.setProcessEnvironment(environment);
        child.start(self, {QStringLiteral("--dying-child=") + QLatin1String(c.how)});
        ASSERT_TRUE(child.waitForStarted(60000));
        // Read while the child is known to have started: QProcess gives 0 once the process has
        // ended, and the report's file name is checked against this number.
        const qint64 pid = child.processId();
        ASSERT_TRUE(child.waitForFinished(60000));
        EXPECT_EQ(child.exitStatus(), QProcess::CrashExit) << "the reporter lets the process die";
        // After a crash QProcess on Unix gives the signal number as the exit code, so 11 here
        // means SIGSEGV and 6 means SIGABRT.
        EXPECT_EQ(child.exitCode(), c.signal) << child.readAllStandardError().toStdString();

        const QStringList reports = CrashReporter::reports(folder, QStringLiteral("quindle-library-2"));
        // An assertion, because the checks below take the first report; on failure it prints what
        // the folder holds.
        ASSERT_EQ(reports.size(), 1) << QDir(folder).entryList().join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(QFileInfo(reports.first())
                        .fileName()
                        .contains(QRegularExpression(
                            QStringLiteral("^quindle-library-2_\\d{4}-\\d\\d-\\d\\d-\\d{6}_%1\\.crash$").arg(pid))))
            << reports.first().toStdString();
        // The two files are the new report and the helper's. Hidden ones are counted as well, so a
        // leftover whose name starts with a dot would show.
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 2) << "no partial file is left";
        const QString text = QString::fromUtf8(testsupport::readFile(reports.first()));
        EXPECT_TRUE(text.contains(QStringLiteral("Version:       2.0.0 (v2000)\n"))) << text.toStdString();
        // Parent and child run the same executable, so the id read from the parent's file holds
        // for the child's report.
        EXPECT_TRUE(text.contains(QStringLiteral("Build ID:      ") + buildId + QLatin1Char('\n')));
        EXPECT_TRUE(text.contains(QStringLiteral("OS Version:    ")));
        EXPECT_TRUE(text.contains(QString::fromUtf8(c.cause))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("\nBacktrace:\n")));
        // The heading splits the report: only the text after it is searched below. A missing
        // heading gives -1, which would make that search meaningless.
        const qsizetype mappings = text.indexOf(QStringLiteral("\nExecutable mappings:\n"));
        ASSERT_GE(mappings, 0);
        EXPECT_TRUE(text.mid(mappings).contains(self)) << "the program's own code is among the mappings";
        EXPECT_FALSE(text.mid(mappings).contains(QStringLiteral(" rw-p "))) << "only executable mappings";
    }
}

// The moment is given in seconds since the epoch and written out in UTC, so the expected names do
// not depend on the machine's time zone.
TEST(CrashReporter, reportsAreListedOldestFirstAndNamedByTheirMoment)
{
    // 2026-12-13 07:29:01 UTC; a leap day and the epoch check the calendar.
    EXPECT_EQ(CrashReporter::reportFileName(QStringLiteral("quindle-library-2"), 1797146941, 42),
              QStringLiteral("quindle-library-2_2026-12-13-072901_42.crash"));
    // 951782400 is exactly 11016 days of 86400 seconds, hence the time 000000.
    EXPECT_EQ(CrashReporter::reportFileName(QStringLiteral("p"), 951782400, 1),
              QStringLiteral("p_2000-02-29-000000_1.crash"));
    EXPECT_EQ(CrashReporter::reportFileName(QStringLiteral("p"), 0, 1), QStringLiteral("p_1970-01-01-000000_1.crash"));

    testsupport::IsolatedHome home;
    const QString folder = home.filePath(QStringLiteral("reports"));
    QDir().mkpath(folder);
    // Written newest first and oldest second, so the order of creation cannot pass for the
    // expected one. 1797146000 lies 941 seconds, or 15:41 minutes, before the first stamp, which
    // makes 07:29:01 into 07:13:20.
    for (const qint64 stamp : {1797146941LL, 951782400LL, 1797146000LL})
        testsupport::writeFile(folder + QLatin1Char('/')
                                   + CrashReporter::reportFileName(QStringLiteral("quindle-library-2"), stamp, 9),
                               "r");
    // Right program but wrong ending; the next file has the right ending but another program's
    // name, and its 1990 date would put it first if it were let in.
    testsupport::writeFile(folder + QStringLiteral("/quindle-library-2_1999.txt"), "not a report");
    testsupport::writeFile(folder + QStringLiteral("/other_1990-01-01-000000_1.crash"), "another program's");
    const QStringList reports = CrashReporter::reports(folder, QStringLiteral("quindle-library-2"));
    QStringList names;
    for (const QString& path : reports)
        names.append(QFileInfo(path).fileName());
    // The stamp runs from year to second with leading zeros, so for one program the order of the
    // names is also the order in time.
    EXPECT_EQ(names,
              (QStringList{QStringLiteral("quindle-library-2_2000-02-29-000000_9.crash"),
                           QStringLiteral("quindle-library-2_2026-12-13-071320_9.crash"),
                           QStringLiteral("quindle-library-2_2026-12-13-072901_9.crash")}));
}

// A report is read up to its limit whatever its size; a character the
// cut would halve goes with the cut part, and what is not a plain file
// is refused rather than read.
TEST(CrashReporter, reportsAreReadUpToTheirLimit)
{
    testsupport::IsolatedHome home;
    // `limit` counts bytes of the file, and `cutBytes` is how many of its bytes are missing from
    // the text.
    struct Case {
        const char* name;
        QByteArray content;
        qint64 limit;
        const char* text;
        qint64 cutBytes;
    };
    // In the four-byte case the file has 7 + 4 + 1 = 12 bytes. A limit of 10 would keep three
    // bytes of the character, so the text stops after 7 and 5 bytes count as cut. Bytes that are
    // not UTF-8 at all are not cut: each becomes the replacement character, which is three bytes
    // in the expected text.
    const Case cases[] = {
        {"short", "SIGSEGV\n", 16, "SIGSEGV\n", 0},
        {"exactly the limit", "0123456789", 10, "0123456789", 0},
        {"one byte over", "0123456789A", 10, "0123456789", 1},
        {"far over", QByteArray(100000, 'x'), 10, "xxxxxxxxxx", 99990},
        // "é" is two bytes, "€" three and "📚" four; the cut falls inside them.
        {"two-byte character at the cut", "abcdefghi\xc3\xa9z", 10, "abcdefghi", 3},
        {"three-byte character at the cut", "abcdefgh\xe2\x82\xacz", 10, "abcdefgh", 4},
        {"four-byte character at the cut", "abcdefg\xf0\x9f\x93\x9az", 10, "abcdefg", 5},
        {"whole character before the cut", "abcdefgh\xc3\xa9z", 10, "abcdefgh\xc3\xa9", 1},
        {"bytes that are no UTF-8", "ab\xff\xfe", 10, "ab\xef\xbf\xbd\xef\xbf\xbd", 0},
        {"empty", "", 10, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = home.filePath(QString::fromLatin1(c.name) + QStringLiteral(".crash"));
        testsupport::writeFile(path, c.content);
        QString error;
        const std::optional<CrashReporter::ShownReport> report = CrashReporter::readReport(path, &error, c.limit);
        ASSERT_TRUE(report.has_value()) << error.toStdString();
        EXPECT_EQ(report->text, QString::fromUtf8(c.text));
        EXPECT_EQ(report->cutBytes, c.cutBytes);
    }

    // The default limit is the MiB the window shows.
    const QString big = home.filePath(QStringLiteral("big.crash"));
    // One-byte characters make the text's length equal to its bytes: of three times the limit, one
    // part is shown and two are cut.
    testsupport::writeFile(big, QByteArray(3 * CrashReporter::MaximumShownReportBytes, 'y'));
    QString error;
    const std::optional<CrashReporter::ShownReport> report = CrashReporter::readReport(big, &error);
    ASSERT_TRUE(report.has_value()) << error.toStdString();
    EXPECT_EQ(report->text.size(), CrashReporter::MaximumShownReportBytes);
    EXPECT_EQ(report->cutBytes, 2 * CrashReporter::MaximumShownReportBytes);

    // A folder, a device without end and a missing file are no reports.
    QDir().mkpath(home.filePath(QStringLiteral("folder.crash")));
    // The link leads to a character device, whose reads never reach an end.
    QFile::link(QStringLiteral("/dev/zero"), home.filePath(QStringLiteral("zero.crash")));
    for (const char* name : {"folder.crash", "zero.crash", "missing.crash"}) {
        SCOPED_TRACE(name);
        // Fresh for each name, so a message found here comes from this call.
        QString why;
        EXPECT_FALSE(CrashReporter::readReport(home.filePath(QString::fromLatin1(name)), &why).has_value());
        EXPECT_FALSE(why.isEmpty());
    }
}
