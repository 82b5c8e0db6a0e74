/*
 * Feeds lines of FTP directory listings to a parser and checks the entry map it fills and the
 * number of bytes it consumes. The parser takes one line per call: lines that are no entries are
 * consumed but leave the map empty, and 0 means that the input is used up. Tables of single lines
 * cover the Unix, DOS and EPLF formats, the choice of a year for dates without one, and the
 * encoding of names. The last test sets up a folder, lists it through a real server and compares
 * the result with what was put there.
 */
#include "FtpListingParser.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using P = FtpListingParser;

// A fixed present, so that lines without a year give the same date whenever the tests run: "Mar 14
// 09:26" becomes 2026.
const QDateTime kNow(QDate(2026, 12, 12), QTime(8, 0), Qt::UTC);

// Hour and minute default to midnight, which is what a line that shows only the year of its date
// yields.
QDateTime utc(int y, int mo, int d, int h = 0, int mi = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi), Qt::UTC);
}

// Also checks that the whole line was consumed, its line break included. The result is empty for a
// line that is no entry.
QVariantMap parseOne(const QByteArray& line, const QDateTime& now = kNow)
{
    QVariantMap entry;
    EXPECT_EQ(P::parseLine(line, &entry, now), line.size());
    return entry;
}

// Walks through a listing the way a caller must: cut off what was used and go on until nothing is.
// Entries are stored by name, so a repeated name would replace the earlier one.
QMap<QString, QVariantMap> parseAll(const QByteArray& listing)
{
    QMap<QString, QVariantMap> entries;
    QByteArrayView rest(listing);
    // The real clock, because the listings read here were made just now by a running server.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (;;) {
        QVariantMap entry;
        const qsizetype used = P::parseLine(rest, &entry, now);
        if (used == 0)
            break;
        rest = rest.sliced(used);
        // A line such as "total 12" moves the position on but adds nothing.
        if (!entry.isEmpty())
            entries.insert(entry.value(P::NameKey).toString(), entry);
    }
    return entries;
}

// The helper scripts beside the fixtures.
QString ftpScript(const QString& name)
{
    return testsupport::dataPath(QStringLiteral("ftp/") + name);
}

// What one line must yield. A null owner, group or link means that the entry has none, which
// compares as an empty string, and an invalid date means that the line gives none.
struct LineCase {
    const char* line;
    const char* name;
    int type;
    qint64 size;
    QDateTime date;
    int mode;  // -1: none given
    const char* owner;
    const char* group;
    const char* link;
};

}  // namespace

TEST(FtpListingParser, ReadsUnixDosAndEplfLines)
{
    // In a mode, "s" and "t" add the special bits to execute, as in 06755 and 01777, while
    // capitals mean the bit without execute: "rwSr--r-T" is 04000 + 01000 + 0644 = 05644. Device
    // lines have two numbers in place of a size, so the size is 0. In EPLF lines "m" gives seconds
    // since the epoch, "s" the size, "up" the mode and "/" a directory, and the name follows the
    // tab. DOS hours turn 12:05AM into 00:05 and 11:14PM into 23:14.
    const LineCase cases[] = {
        {"-rw-r--r--   1 owner    group        1234 Jan 05  2019 plain.txt", "plain.txt", P::FileType, 1234,
         utc(2019, 1, 5), 0644, "owner", "group", nullptr},
        {"drwxr-xr-x   2 owner    group        4096 Mar 14 09:26 folder", "folder", P::DirectoryType, 4096,
         utc(2026, 3, 14, 9, 26), 0755, "owner", "group", nullptr},
        {"-rw-r--r--   1 owner        5 Jan 05  2019 no group", "no group", P::FileType, 5, utc(2019, 1, 5), 0644,
         "owner", nullptr, nullptr},
        {"-rw-r--r--   1 owner  group      77 Jun  1  2020 name with  two   spaces ", "name with  two   spaces ",
         P::FileType, 77, utc(2020, 6, 1), 0644, "owner", "group", nullptr},
        {"lrwxrwxrwx   1 o g 9 Feb  2 10:00 link -> plain.txt", "link", P::LinkType, 9, utc(2026, 2, 2, 10, 0), 0777,
         "o", "g", "plain.txt"},
        {"lrwxrwxrwx   1 o g 9 Feb  2 10:00 a b -> ../c d", "a b", P::LinkType, 9, utc(2026, 2, 2, 10, 0), 0777, "o",
         "g", "../c d"},
        {"crw-rw-rw-   1 root     root       1,   3 Jan  5  2019 null", "null", P::CharacterDeviceType, 0,
         utc(2019, 1, 5), 0666, "root", "root", nullptr},
        {"brw-rw----   1 root disk 8,0 Jan  5  2019 sda", "sda", P::BlockDeviceType, 0, utc(2019, 1, 5), 0660, "root",
         "disk", nullptr},
        {"prw-------   1 o g 0 Jan  5  2019 fifo", "fifo", P::FifoType, 0, utc(2019, 1, 5), 0600, "o", "g", nullptr},
        {"-rwsr-sr-x   1 root root 100 Jan  5  2019 su", "su", P::FileType, 100, utc(2019, 1, 5), 06755, "root", "root",
         nullptr},
        {"drwxrwxrwt   9 root root 4096 Jan  5  2019 tmp", "tmp", P::DirectoryType, 4096, utc(2019, 1, 5), 01777,
         "root", "root", nullptr},
        {"-rwSr--r-T+  1 1000 1000 3 Jan  5  2019 odd", "odd", P::FileType, 3, utc(2019, 1, 5), 05644, "1000", "1000",
         nullptr},
        {"-rw-r--r--   1 o g 5 Jan 05  2019 Jan 05  2019", "Jan 05  2019", P::FileType, 5, utc(2019, 1, 5), 0644, "o",
         "g", nullptr},
        {"-rw-r--r--   1 o g 12345678901 Jan 05  2019 2020 report", "2020 report", P::FileType, 12345678901LL,
         utc(2019, 1, 5), 0644, "o", "g", nullptr},
        {"01-16-02  11:14AM       <DIR>          name", "name", P::DirectoryType, 0, utc(2002, 1, 16, 11, 14), -1,
         nullptr, nullptr, nullptr},
        {"01-16-2002  11:14PM   1234 some file.txt", "some file.txt", P::FileType, 1234, utc(2002, 1, 16, 23, 14), -1,
         nullptr, nullptr, nullptr},
        {"12-31-99  12:05AM   1 midnight", "midnight", P::FileType, 1, utc(1999, 12, 31, 0, 5), -1, nullptr, nullptr,
         nullptr},
        {"07-04-2001  17:30   2 twenty-four hours", "twenty-four hours", P::FileType, 2, utc(2001, 7, 4, 17, 30), -1,
         nullptr, nullptr, nullptr},
        {"+i8388621.29609,m824255902,/,\tdev", "dev", P::DirectoryType, 0,
         QDateTime::fromSecsSinceEpoch(824255902, Qt::UTC), -1, nullptr, nullptr, nullptr},
        {"+i8388621.44468,m839956783,r,s10376,\tRFCEPLF", "RFCEPLF", P::FileType, 10376,
         QDateTime::fromSecsSinceEpoch(839956783, Qt::UTC), -1, nullptr, nullptr, nullptr},
        {"+up644,s5,r,\tname with spaces", "name with spaces", P::FileType, 5, QDateTime(), 0644, nullptr, nullptr,
         nullptr},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.line);
        // The line break must not end up in the name, while a space at the end of the name must
        // stay.
        const QVariantMap entry = parseOne(QByteArray(c.line) + "\r\n");
        ASSERT_FALSE(entry.isEmpty());
        EXPECT_EQ(entry.value(P::NameKey).toString(), QString::fromUtf8(c.name));
        EXPECT_EQ(entry.value(P::TypeKey).toInt(), c.type);
        EXPECT_EQ(entry.value(P::SizeKey).toLongLong(), c.size);
        // Where no date is given, both sides are invalid dates, which compare equal.
        EXPECT_EQ(entry.value(P::ModificationDateKey).toDateTime(), c.date);
        // A format without permissions must leave the key out, so that mode 0 and no mode can be
        // told apart.
        if (c.mode >= 0)
            EXPECT_EQ(entry.value(P::ModeKey).toInt(), c.mode);
        else
            EXPECT_FALSE(entry.contains(P::ModeKey));
        EXPECT_EQ(entry.value(P::OwnerKey).toString(), QString::fromUtf8(c.owner));
        EXPECT_EQ(entry.value(P::GroupKey).toString(), QString::fromUtf8(c.group));
        EXPECT_EQ(entry.value(P::LinkKey).toString(), QString::fromUtf8(c.link));
    }
}

TEST(FtpListingParser, YearlessDatesFallWithinSixMonthsOfNow)
{
    // Seen from January 10, December 20 of the same year would be 344 days ahead, so the previous
    // year is taken; seen from December 12 it is 8 days ahead and stays. The nearest date does not
    // always win: from December 12, January 1 stays in 2026, 345 days back. February 29 goes back
    // to 2024, as 2025 has no such day.
    const struct {
        QDateTime now;
        const char* date;
        QDateTime expected;
    } cases[] = {
        {utc(2026, 1, 10), "Dec 20 10:00", utc(2025, 12, 20, 10, 0)},  // last month, last year
        {utc(2026, 12, 12), "Dec 20 10:00", utc(2026, 12, 20, 10, 0)},  // a little ahead
        {utc(2026, 12, 12), "Jan  1 00:00", utc(2026, 1, 1, 0, 0)},
        {utc(2025, 3, 1), "Feb 29 12:00", utc(2024, 2, 29, 12, 0)},  // only a leap year has it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.date);
        // There is no line break here, so parseOne() also checks that the end of the input ends a
        // line.
        const QVariantMap entry = parseOne(QByteArray("-rw-r--r-- 1 o g 1 ") + c.date + " f", c.now);
        EXPECT_EQ(entry.value(P::ModificationDateKey).toDateTime(), c.expected);
    }
}

TEST(FtpListingParser, SkipsLinesThatAreNoEntriesAndConsumesOneLineAtATime)
{
    // Most of these break a readable line in a single place, such as the month, the day, the hour
    // or the type letter. An hour of 13 does not exist beside AM or PM, and an EPLF line without a
    // tab has no name.
    const char* skipped[] = {
        "total 12",
        "",
        "   ",
        "226 Transfer complete",
        "drwxr-xr-x 2 o g 4096 Foo 14 09:26 bad month",
        "drwxr-xr-x 2 o g 4096 Mar 32 09:26 bad day",
        "drwxr-xr-x 2 o g 4096 Mar 14 25:26 bad hour",
        "-rw-r--r-- 1 o g 5 Jan 05 2019",  // no name
        "?rw-r--r-- 1 o g 5 Jan 05 2019 bad type",
        "-rwqr--r-- 1 o g 5 Jan 05 2019 bad mode",
        "13-16-02  11:14AM  <DIR>  bad month",
        "01-16-02  13:14PM  <DIR>  bad hour",
        "+i1,m2,/,no tab",
    };
    for (const char* line : skipped) {
        SCOPED_TRACE(line);
        const QVariantMap entry = parseOne(QByteArray(line) + "\n");
        EXPECT_TRUE(entry.isEmpty());
    }

    // The four lines take 9 bytes, `second` bytes, 1 byte and 5 bytes. "total 1" is 7 bytes and
    // its line break 2, the blank line is only its break, and the last line ends without one.
    const QByteArray listing = "total 1\r\n-rw-r--r-- 1 o g 5 Jan 05  2019 a\n\n+r,\tb";
    QVariantMap entry;
    EXPECT_EQ(P::parseLine(listing, &entry), 9);
    EXPECT_TRUE(entry.isEmpty());
    // The clock is left to its default here; the line names its year, so the date does not depend
    // on it.
    const qsizetype second = P::parseLine(QByteArrayView(listing).sliced(9), &entry);
    EXPECT_EQ(entry.value(P::NameKey).toString(), "a");
    EXPECT_EQ(P::parseLine(QByteArrayView(listing).sliced(9 + second), &entry), 1);
    EXPECT_EQ(P::parseLine(QByteArrayView(listing).sliced(9 + second + 1), &entry), 5)
        << "a last line without a line break is read too";
    EXPECT_EQ(entry.value(P::NameKey).toString(), "b");
    // A blank line gave 1 above, so 0 marks the end of the input and nothing else. The map still
    // held "b" and must be emptied by this call.
    EXPECT_EQ(P::parseLine(QByteArrayView(), &entry), 0);
    EXPECT_TRUE(entry.isEmpty());
}

TEST(FtpListingParser, NamesAreUtf8OrElseLatin1)
{
    // The literal is split because "b" and "e" are hex digits and would otherwise be read as part
    // of the escape before them.
    EXPECT_EQ(parseOne("+r,\t\xC3\xBC"
                       "ber")
                  .value(P::NameKey)
                  .toString(),
              QString::fromUtf8("\xC3\xBC"
                                "ber"));
    // A lone FC byte is not valid UTF-8, so the name is read as Latin-1, where that byte is the
    // same letter as the two bytes above.
    EXPECT_EQ(parseOne("+r,\t\xFC"
                       "ber")
                  .value(P::NameKey)
                  .toString(),
              QString::fromUtf8("\xC3\xBC"
                                "ber"));
}

TEST(FtpListingParser, ReadsTheListingOfARealFtpServer)
{
    const QString python = testsupport::debianPython();
    // Importing the module is a cheap way to learn whether the server can run; any exit code but 0
    // skips the test.
    const int probe = testsupport::run(python, {QStringLiteral("-c"), QStringLiteral("import pyftpdlib")}).exitCode;
    if (probe != 0)
        GTEST_SKIP() << "python3-pyftpdlib is not installed";

    QTemporaryDir root;
    const QDir dir(root.path());
    // Old enough for the listing to show the year in place of the time, so 04:05 is lost and
    // midnight is expected further down.
    const QDateTime old = utc(2001, 2, 3, 4, 5);
    // Two days back is recent enough for the listing to show the time without a year, which the
    // parser must then find.
    const QDateTime recent = QDateTime::currentDateTimeUtc().addDays(-2);
    // The listing stops at minutes, so the seconds are dropped from the expected value as well.
    const QDateTime recentMinute(recent.date(), QTime(recent.time().hour(), recent.time().minute()), Qt::UTC);
    // The time is set after the contents, as writing would move it again. An assertion that fails
    // in here ends only this lambda, not the test.
    const auto makeFile = [&](const QString& name, const QByteArray& contents, const QDateTime& modified,
                              QFileDevice::Permissions permissions) {
        ASSERT_TRUE(testsupport::writeFile(dir.filePath(name), contents));
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
        file.close();
        ASSERT_TRUE(file.setPermissions(permissions));
    };
    // Read and write for the owner and read for the others, which is the 0644 expected below.
    const auto rw = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    makeFile(QStringLiteral("plain.txt"), QByteArray(1234, 'p'), old, rw);
    makeFile(QStringLiteral("name with  spaces.txt"), "12345", recent, rw);
    // Covers a name outside ASCII together with execute bits: all three for the owner, read and
    // execute for the group and none for others make 0750.
    makeFile(QString::fromUtf8("\xC3\x9Cnic\xC3\xB6"
                               "de.sh"),
             "#!/bin/sh\n", recent,
             QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup
                 | QFileDevice::ExeGroup);
    ASSERT_TRUE(dir.mkdir(QStringLiteral("folder")));
    // A relative target, so the listing must show it as "plain.txt" without the path of the
    // temporary folder.
    ASSERT_TRUE(QFile::link(QStringLiteral("plain.txt"), dir.filePath(QStringLiteral("link"))));

    QProcess server;
    server.start(python, {ftpScript(QStringLiteral("ftp_server.py")), root.path()});
    ASSERT_TRUE(server.waitForStarted(10000));
    // The first line the server prints is its port, so waiting for output also waits until there
    // is something to connect to.
    ASSERT_TRUE(server.waitForReadyRead(20000)) << server.readAllStandardError().constData();
    const QByteArray port = server.readLine().trimmed();
    ASSERT_FALSE(port.isEmpty());

    const testsupport::ProcessResult listed =
        testsupport::run(python, {ftpScript(QStringLiteral("ftp_list.py")), QString::fromLatin1(port)});
    // Closes the server's input and gives it ten seconds to end before it is killed. This comes
    // before the result is checked, so a failed listing does not leave the server running.
    server.closeWriteChannel();
    if (!server.waitForFinished(10000))
        server.kill();
    ASSERT_EQ(listed.exitCode, 0) << listed.standardError.constData();
    ASSERT_TRUE(listed.standardOutput.contains("\r\n")) << "the raw listing, line ends and all";

    const QMap<QString, QVariantMap> entries = parseAll(listed.standardOutput);
    // Three files, the folder and the link.
    ASSERT_EQ(entries.size(), 5) << listed.standardOutput.constData();

    // getpwuid() gives null for a user without an account entry; the number is then expected as
    // the owner.
    const passwd* user = ::getpwuid(::getuid());
    const QString owner = user ? QString::fromLocal8Bit(user->pw_name) : QString::number(::getuid());

    const QVariantMap plain = entries.value(QStringLiteral("plain.txt"));
    EXPECT_EQ(plain.value(P::TypeKey).toInt(), P::FileType);
    EXPECT_EQ(plain.value(P::SizeKey).toLongLong(), 1234);
    EXPECT_EQ(plain.value(P::ModeKey).toInt(), 0644);
    EXPECT_EQ(plain.value(P::ModificationDateKey).toDateTime(), utc(2001, 2, 3)) << "an old file shows its year";
    EXPECT_EQ(plain.value(P::OwnerKey).toString(), owner);
    // Only checked for being there, since the name of the group depends on the machine.
    EXPECT_FALSE(plain.value(P::GroupKey).toString().isEmpty());

    const QVariantMap spaced = entries.value(QStringLiteral("name with  spaces.txt"));
    EXPECT_EQ(spaced.value(P::SizeKey).toLongLong(), 5);
    // Shows that the year was filled in correctly, also when the two days reach back across New
    // Year.
    EXPECT_EQ(spaced.value(P::ModificationDateKey).toDateTime(), recentMinute) << "a recent file shows its time";

    const QVariantMap script = entries.value(QString::fromUtf8("\xC3\x9Cnic\xC3\xB6"
                                                               "de.sh"));
    EXPECT_EQ(script.value(P::ModeKey).toInt(), 0750);

    EXPECT_EQ(entries.value(QStringLiteral("folder")).value(P::TypeKey).toInt(), P::DirectoryType);

    const QVariantMap link = entries.value(QStringLiteral("link"));
    EXPECT_EQ(link.value(P::TypeKey).toInt(), P::LinkType);
    // The arrow and the target must be split from the name, which is why the entry is found under
    // "link" alone.
    EXPECT_EQ(link.value(P::LinkKey).toString(), "plain.txt");
}
