/*
 * Checks the texts a bug report is made of, from system facts to the finished mail. The first test
 * covers how speed, memory and processor are worded and that the running machine yields usable
 * facts. The second builds the subject, report, message and crash text from fixed facts, so the
 * results can be compared letter by letter.
 */
#include "BugReport.h"

#include <gtest/gtest.h>

TEST(BugReport, systemFactsReadAsTheReportStatesThem)
{
    struct SpeedCase {
        int megahertz;
        const char* text;
    };
    // From 1000 MHz up the value is shown in GHz with at most two decimals and no trailing zeros:
    // 1999 gives 2 and 1830 gives 1.83. 999 also rounds up to 1 GHz, while 800 stays in MHz.
    for (const SpeedCase& c : {SpeedCase{1999, "2 GHz"}, SpeedCase{2400, "2.4 GHz"}, SpeedCase{1830, "1.83 GHz"},
                               SpeedCase{800, "800 MHz"}, SpeedCase{999, "1 GHz"}, SpeedCase{0, "Unknown speed"}})
        EXPECT_EQ(BugReport::formattedProcessorSpeed(c.megahertz), QString::fromUtf8(c.text)) << c.megahertz;

    struct MemoryCase {
        qint64 megabytes;
        const char* text;
    };
    // Memory is divided by 1024, so 1536 gives 1.5 and 16000000 gives exactly 15625. Unlike the
    // speed, 999 keeps its unit.
    for (const MemoryCase& c : {MemoryCase{2048, "2 GB"}, MemoryCase{512, "512 MB"}, MemoryCase{999, "999 MB"},
                                MemoryCase{1536, "1.5 GB"}, MemoryCase{16000000, "15625 GB"}})
        EXPECT_EQ(BugReport::formattedPhysicalMemory(c.megabytes), QString::fromUtf8(c.text)) << c.megabytes;

    BugReport::SystemFacts dual;
    dual.processorSpeedMHz = 2400;
    dual.numberOfProcessors = 2;
    dual.machine = QStringLiteral("i686");
    EXPECT_EQ(BugReport::formattedProcessor(dual), QStringLiteral("Dual 2.4 GHz 32-bit Intel"));
    // Eight processors get no word in front as two do, and an unrecognised machine name is quoted
    // in the text.
    dual.numberOfProcessors = 8;
    dual.machine = QStringLiteral("aarch64");
    EXPECT_EQ(BugReport::formattedProcessor(dual), QStringLiteral("2.4 GHz Unknown CPU type (aarch64)"));

    // These values vary by machine, so they are only checked for being present. The speed is not
    // checked; zero has a wording of its own.
    const BugReport::SystemFacts here = BugReport::currentSystemFacts();
    EXPECT_GT(here.numberOfProcessors, 0);
    EXPECT_GT(here.physicalMemoryMB, 0);
    EXPECT_FALSE(here.machine.isEmpty());
    EXPECT_FALSE(here.operatingSystemVersion.isEmpty());
}

TEST(BugReport, subjectHeaderAndMessage)
{
    EXPECT_EQ(BugReport::subject(QStringLiteral("2.0.0 (v2000)"), 3, QStringLiteral("Covers flicker")),
              QStringLiteral("2.0.0 (v2000) - WRONG/BROKEN BEHAVIOR: Covers flicker"));
    // An empty summary is replaced by "No Subject".
    EXPECT_EQ(BugReport::subject(QStringLiteral("2.0.0 (v2000)"), 1, QString()),
              QStringLiteral("2.0.0 (v2000) - APPLICATION CRASH: No Subject"));
    EXPECT_EQ(BugReport::typeTitles().size(), 10);

    BugReport::SystemFacts facts;
    facts.processorSpeedMHz = 2000;
    facts.numberOfProcessors = 4;
    facts.machine = QStringLiteral("x86_64");
    facts.physicalMemoryMB = 2048;
    facts.operatingSystemVersion = QStringLiteral("Debian GNU/Linux 12 (bookworm), Linux 6.1.0");
    const QString hyphens(50, QLatin1Char('-'));
    EXPECT_EQ(BugReport::reportText(QStringLiteral("2.0.0 (v2000)"), facts, QStringLiteral("It broke.")),
              QStringLiteral("Library Version: 2.0.0 (v2000)\nOS Version: Debian GNU/Linux 12 (bookworm), Linux "
                             "6.1.0\nProcessor: 2 GHz 64-bit Intel\nMemory: 2 GB\n")
                  + hyphens + QStringLiteral("\n\nIt broke."));
    EXPECT_TRUE(
        BugReport::reportText(QString(), facts, {}).startsWith(QStringLiteral("Library Version: version unknown\n")));

    const MailMessage message = BugReport::message(QStringLiteral("S"), QStringLiteral("T"), QStringLiteral("/x.jpg"));
    ASSERT_EQ(message.to.size(), 1);
    EXPECT_EQ(message.to.first().name, QStringLiteral("Quindle Library Bugs"));
    EXPECT_EQ(message.to.first().address, QStringLiteral("bugs@brightkettle.com"));
    EXPECT_EQ(message.body, QStringLiteral("T\n\n"));
    EXPECT_EQ(message.attachmentPaths, QStringList{QStringLiteral("/x.jpg")});
    // An empty path must give no attachment at all, not a list with one empty entry.
    EXPECT_TRUE(BugReport::message(QStringLiteral("S"), QStringLiteral("T"), {}).attachmentPaths.isEmpty());

    EXPECT_EQ(BugReport::crashReportText(QStringLiteral("LOG")),
              QStringLiteral("Last time I ran the app, it crashed. Before it crashed, I ____\n\n\n\n") + hyphens
                  + QStringLiteral("\nCRASH REPORT (DO NOT DELETE)\n") + hyphens + QStringLiteral("\nLOG"));
    // What is not shown of a long log is named on a line of its own.
    EXPECT_TRUE(BugReport::crashReportText(QStringLiteral("LOG"), 2048)
                    .endsWith(QStringLiteral("\nLOG\n[The rest of the crash report, 2048 bytes, is cut.]")));
    // The log already ends in a line break, so no second one is added before the notice.
    EXPECT_TRUE(BugReport::crashReportText(QStringLiteral("LOG\n"), 1)
                    .endsWith(QStringLiteral("\nLOG\n[The rest of the crash report, 1 bytes, is cut.]")));
}
