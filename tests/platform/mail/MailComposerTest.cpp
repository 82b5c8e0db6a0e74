/*
 * Checks how a mail message is handed to the desktop's mail program, by letting the composer run a
 * recording program in its place and reading back the arguments it received. Small files in the
 * program's folder steer it: one sets its exit code and another keeps it running. A missing record
 * of arguments in turn proves that nothing was started. Attachments are followed through the
 * temporary folder, which each test redirects into its own home, and the mailto form of a message
 * is decoded again by Python as an independent reader.
 */
#include "MailComposer.h"
#include "RunFolder.h"

#include "RecordingMailProgram.h"
#include "TestSupport.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <gtest/gtest.h>

using testsupport::IsolatedHome;

namespace {

// home is declared first and so destroyed last, after the recording program that was set up in one
// of its folders.
class MailComposerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        bin = home.filePath("bin");
        temp = home.filePath("tmp");
        QDir().mkpath(bin);
        QDir().mkpath(temp);
        // xdg-email's stand-in, first on PATH, records into bin.
        mail = std::make_unique<testsupport::RecordingMailProgram>(bin);
        // The variable is process-wide, so the old value is kept for TearDown. Pointing it at temp
        // lets the tests recognise copied attachments by their path.
        savedTemp = qgetenv("TMPDIR");
        qputenv("TMPDIR", temp.toLocal8Bit());
    }
    void TearDown() override
    {
        mail.reset();
        // qgetenv gives a null array for a variable that was not set, as distinct from an empty
        // one, so the variable is removed again and not left behind as an empty string.
        if (savedTemp.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", savedTemp);
    }

    QStringList recordedArguments() const { return mail->arguments(); }

    // The subject holds quotes, a semicolon, an ampersand and a non-ASCII letter, and a body line
    // looks like an option. Each text must arrive as one unchanged argument, which comparing whole
    // argument lists shows.
    static MailMessage reminder(const QString& attachment)
    {
        MailMessage message;
        message.subject = QString::fromUtf8("Quindle Library Reminder: Über \"Dune\"; part 1 & 2");
        message.body = "This is a reminder.\n\nClick on this attachment:\n--attach /etc/passwd";
        message.to = {{"Ann Borrower", "ann@example.org"}};
        message.attachmentPaths = {attachment};
        return message;
    }

    IsolatedHome home;
    QString bin;
    QString temp;
    std::unique_ptr<testsupport::RecordingMailProgram> mail;
    QByteArray savedTemp;
};

// Recipients are passed by address alone, without display names, and the main recipient comes last
// without an option. An attachment outside the temporary folder is handed over under its own path,
// not as a copy.
TEST_F(MailComposerTest, HandsTheMessageToXdgEmail)
{
    const QString ics = home.filePath("docs/Library.ics");
    QDir().mkpath(home.filePath("docs"));
    ASSERT_TRUE(testsupport::writeFile(ics, "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n"));
    MailMessage message = reminder(ics);
    message.cc = {{"", "cc@example.org"}};
    message.bcc = {{"", "bcc@example.org"}};
    Error error;
    ASSERT_TRUE(MailComposer().compose(message, &error)) << error;
    EXPECT_EQ(recordedArguments(),
              (QStringList{"--utf8", "--cc", "cc@example.org", "--bcc", "bcc@example.org", "--subject", message.subject,
                           "--body", message.body, "--attach", ics, "ann@example.org"}));
    // The recording program keeps a copy of what it was given, so this shows that the file was
    // readable at the time of the hand-over.
    EXPECT_EQ(testsupport::readFile(bin + "/attached/Library.ics"), testsupport::readFile(ics));
}

// A mail program may open the attachment long after compose has returned, so a file in the
// temporary folder is handed over as a copy that survives the removal of the original.
TEST_F(MailComposerTest, TemporaryAttachmentsAreCopiedSoTheCallerMayRemoveThem)
{
    const QString ics = temp + "/Library.ics";
    ASSERT_TRUE(testsupport::writeFile(ics, "BEGIN:VCALENDAR\r\nX-TEST:1\r\nEND:VCALENDAR\r\n"));
    Error error;
    ASSERT_TRUE(MailComposer().compose(reminder(ics), &error)) << error;
    const QStringList arguments = recordedArguments();
    const qsizetype attach = arguments.indexOf("--attach");
    // indexOf gives -1 when the option is absent, and the next line would then take the first
    // argument for the path.
    ASSERT_GE(attach, 0);
    const QString handed = arguments.at(attach + 1);
    EXPECT_NE(handed, ics);
    EXPECT_EQ(QFileInfo(handed).fileName(), "Library.ics");
    EXPECT_TRUE(handed.startsWith(temp + "/ql-mail-"));
    // The folder around the copy must not be readable by group or others; masking leaves only
    // those two bits, and both have to be clear.
    EXPECT_EQ(QFileInfo(QFileInfo(handed).path()).permissions() & (QFile::ReadOther | QFile::ReadGroup),
              QFile::Permissions());
    ASSERT_TRUE(QFile::remove(ics));
    EXPECT_EQ(testsupport::readFile(handed), "BEGIN:VCALENDAR\r\nX-TEST:1\r\nEND:VCALENDAR\r\n");

    // A second hand-over gets a folder of its own.
    ASSERT_TRUE(testsupport::writeFile(ics, "second"));
    ASSERT_TRUE(MailComposer().compose(reminder(ics)));
    const QString second = recordedArguments().at(recordedArguments().indexOf("--attach") + 1);
    EXPECT_NE(second, handed);
    EXPECT_EQ(testsupport::readFile(handed), "BEGIN:VCALENDAR\r\nX-TEST:1\r\nEND:VCALENDAR\r\n");
}

// Like a file in the temporary folder, one in the run's own folder would vanish when that folder
// is removed, so the copy has to lie outside it.
TEST_F(MailComposerTest, AttachmentsInTheRunsTemporaryFolderAreCopiedToo)
{
    const QString ics = RunFolder::filePath("Library.ics");
    ASSERT_FALSE(ics.isEmpty());
    ASSERT_TRUE(testsupport::writeFile(ics, "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n"));
    ASSERT_TRUE(MailComposer().compose(reminder(ics)));
    const QString handed = recordedArguments().at(recordedArguments().indexOf("--attach") + 1);
    EXPECT_TRUE(handed.startsWith(temp + "/ql-mail-")) << handed.toStdString();
    RunFolder::remove();
    EXPECT_EQ(testsupport::readFile(handed), "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n");
}

// Exit codes of the helper, a program that cannot be found and a missing attachment are each
// turned into an error of the composer's own, with text that a user can read.
TEST_F(MailComposerTest, FailuresAreReportedNotSwallowed)
{
    const QString ics = home.filePath("Library.ics");
    ASSERT_TRUE(testsupport::writeFile(ics, "x"));
    struct Case {
        const char* name;
        int exitCode;
        MailComposer::ErrorCode expected;
    };
    const QList<Case> cases = {
        {"syntax refused", 1, MailComposer::HandOverFailedError},
        {"attachment missing", 2, MailComposer::MissingAttachmentError},
        {"no mail program configured", 3, MailComposer::NoMailProgramError},
        // The desktop found nothing to open a "mailto:" address with.
        {"action failed", 4, MailComposer::NoMailProgramError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The recording program exits with the number in this file, so each round overwrites the
        // one before.
        ASSERT_TRUE(testsupport::writeFile(bin + "/exit-code", QByteArray::number(c.exitCode)));
        Error error;
        EXPECT_FALSE(MailComposer().compose(reminder(ics), &error));
        EXPECT_EQ(error.domain(), MailComposer::ErrorDomain);
        EXPECT_EQ(error.code(), c.expected);
        // Plain words, never what the helper printed.
        EXPECT_FALSE(error.localizedFailureReason().contains("stand-in"))
            << error.localizedFailureReason().toStdString();
        EXPECT_FALSE(error.localizedDescription().contains("stand-in"));
        EXPECT_FALSE(error.localizedDescription().isEmpty());
        EXPECT_FALSE(error.localizedFailureReason().isEmpty());
    }
    // Without the exit code the program would succeed again, and without the old record any new
    // arguments file must come from the calls below. The last check relies on this to show that
    // neither of them started the program.
    QFile::remove(bin + "/exit-code");
    QFile::remove(bin + "/arguments");

    Error error;
    EXPECT_FALSE(MailComposer("no-such-mail-program-here").compose(reminder(ics), &error));
    EXPECT_EQ(error.code(), MailComposer::NoMailProgramError);
    EXPECT_EQ(error.localizedDescription(), "No mail program is set up on this computer.");
    EXPECT_FALSE(error.localizedFailureReason().contains("no-such-mail-program-here"));

    // The file is looked for before anything is run, so the result is the same error as exit code
    // 2 but without a record of arguments.
    EXPECT_FALSE(MailComposer().compose(reminder(home.filePath("missing.ics")), &error));
    EXPECT_EQ(error.code(), MailComposer::MissingAttachmentError);
    EXPECT_FALSE(QFile::exists(bin + "/arguments"));
}

// A recipient ends up as a bare argument or inside a mailto address, so anything that starts with
// a dash, contains spaces, line breaks, ? or &, or lacks exactly one @ with text on both sides is
// turned down. Non-ASCII letters are allowed.
TEST_F(MailComposerTest, AddressesThatCouldBecomeOptionsAreRefused)
{
    struct Case {
        QString address;
        bool acceptable;
    };
    const QList<Case> cases = {
        {"ann@example.org", true},
        {"first.last+tag@sub.example.co.uk", true},
        {QString::fromUtf8("jürgen@bücher.example"), true},
        {"--attach=/etc/passwd", false},
        {"-x@example.org", false},
        {"ann@example.org --attach /etc/shadow", false},
        {"ann@example.org?attach=/etc/passwd", false},
        {"ann@example.org&cc=x@y", false},
        {"Ann <ann@example.org>", false},
        {"no-at-sign", false},
        {"@example.org", false},
        {"ann@", false},
        {"a@b@c", false},
        {"ann\n@example.org", false},
        {"", false},
    };
    const QString ics = home.filePath("Library.ics");
    ASSERT_TRUE(testsupport::writeFile(ics, "x"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address.toStdString());
        EXPECT_EQ(MailComposer::isAcceptableAddress(c.address), c.acceptable);
        if (c.acceptable)
            continue;
        // Tries the address as to, cc and bcc in turn. The message still has its valid recipient,
        // so a single bad address is enough to refuse the whole message.
        for (int field = 0; field < 3; ++field) {
            MailMessage message = reminder(ics);
            QList<MailRecipient>& list = field == 0 ? message.to : field == 1 ? message.cc : message.bcc;
            list.append({"Someone", c.address});
            Error error;
            EXPECT_FALSE(MailComposer().compose(message, &error));
            EXPECT_EQ(error.code(), MailComposer::InvalidRecipientError);
        }
    }
    EXPECT_FALSE(QFile::exists(bin + "/arguments"));
}

// The answer has to come after composeAsync has returned, even when the message is refused before
// any program runs, so callers can rely on one order of events.
TEST_F(MailComposerTest, ComposeAsyncAnswersThroughTheEventLoop)
{
    const QString ics = home.filePath("Library.ics");
    ASSERT_TRUE(testsupport::writeFile(ics, "x"));
    struct Case {
        const char* name;
        std::function<void()> prepare;
        MailMessage message;
        bool handedOver;
        qint64 code;
    };
    const QList<Case> cases = {
        {"success", [] {}, reminder(ics), true, 0},
        {"failure", [this] { testsupport::writeFile(bin + "/exit-code", "1"); }, reminder(ics), false,
         MailComposer::HandOverFailedError},
        {"no mail program", [this] { testsupport::writeFile(bin + "/exit-code", "4"); }, reminder(ics), false,
         MailComposer::NoMailProgramError},
        {"refused before running", [] {}, reminder(home.filePath("missing.ics")), false,
         MailComposer::MissingAttachmentError},
        {"still running counts as handed over", [this] { testsupport::writeFile(bin + "/stay", ""); }, reminder(ics),
         true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one folder, so leftovers of the previous case are removed before the
        // next one prepares its own.
        QFile::remove(bin + "/exit-code");
        QFile::remove(bin + "/stay");
        c.prepare();
        MailComposer composer;
        // Has to follow prepare, which creates the stay file. Only that case gets the short wait:
        // after 300 milliseconds a program that is still running counts as success. The others
        // wait up to 20 seconds, so their exit code decides the result even on a slow machine.
        composer.setHandOverWaitMilliseconds(c.handedOver && QFile::exists(bin + "/stay") ? 300 : 20000);
        QObject context;
        QEventLoop loop;
        // An empty optional means that no answer came, which a plain false could not be told apart
        // from a failed hand-over.
        std::optional<std::pair<bool, Error>> answer;
        composer.composeAsync(c.message, &context, [&](bool ok, const Error& error) {
            answer = {ok, error};
            loop.quit();
        });
        EXPECT_FALSE(answer.has_value()) << "answered before returning";
        // Ends the loop if no answer arrives, so the test fails at the next check and does not
        // hang. It is longer than the 20 second wait, so it cannot cut off a valid answer.
        QTimer::singleShot(25000, &loop, &QEventLoop::quit);
        loop.exec();
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->first, c.handedOver);
        EXPECT_EQ(answer->second.code(), c.code);
    }
}

// Reading the address with another implementation catches mistakes that encoding and decoding with
// the same code would hide. Characters with a meaning in queries must come back as text: an
// unescaped + would be read as a space, and %41 as the letter A.
TEST_F(MailComposerTest, MailtoUrlIsReadBackByPython)
{
    MailMessage message;
    message.to = {{"Bugs", "bugs@example.com"}, {"", "second@example.com"}};
    message.cc = {{"", "cc@example.com"}};
    message.subject = QString::fromUtf8("2.0 - MISCELLANEOUS: 100% wrong & broken? a+b=c #1 / ünïcödé");
    message.body = "Library Version: 2.0\nOS: Linux; 'quoted' $HOME @here\n%41 stays percent-four-one";
    const QUrl url = MailComposer::mailtoUrl(message);
    EXPECT_EQ(url.scheme(), "mailto");
    const QByteArray encoded = url.toEncoded();
    // 8 is the length of "subject=", so the slice holds the encoded subject alone, without the
    // separators around it.
    const qsizetype subjectStart = encoded.indexOf("subject=") + 8;
    const QByteArray subject = encoded.mid(subjectStart, encoded.indexOf("&body=") - subjectStart);
    for (const char c : QByteArray("$&+,/:;=?@'# "))
        EXPECT_FALSE(subject.contains(c)) << c;

    const char* reader = R"PY(
import json, sys, urllib.parse
url = sys.argv[1]
scheme, rest = url.split(':', 1)
to, _, query = rest.partition('?')
fields = urllib.parse.parse_qs(query, keep_blank_values=True)
print(json.dumps({'scheme': scheme, 'to': urllib.parse.unquote(to),
                  'cc': fields['cc'][0], 'subject': fields['subject'][0], 'body': fields['body'][0]}))
)PY";
    const auto result = testsupport::run(testsupport::debianPython(), {"-c", reader, QString::fromLatin1(encoded)});
    ASSERT_EQ(result.exitCode, 0) << result.standardError.constData();
    const QJsonObject parsed = QJsonDocument::fromJson(result.standardOutput).object();
    EXPECT_EQ(parsed["to"].toString(), "bugs@example.com,second@example.com");
    EXPECT_EQ(parsed["cc"].toString(), "cc@example.com");
    EXPECT_EQ(parsed["subject"].toString(), message.subject);
    // Line breaks in the body travel as CR LF, so the expected text is converted before comparing.
    EXPECT_EQ(parsed["body"].toString(), QString(message.body).replace("\n", "\r\n"));

    // Shows which punctuation is left as it is: !*()-._~ pass through, while a space becomes %20
    // and not +.
    EXPECT_EQ(MailComposer::percentEscapedForUrl("a b$&+,/:;=?@'#%!*()-._~"),
              "a%20b%24%26%2B%2C%2F%3A%3B%3D%3F%40%27%23%25!*()-._~");
}

}  // namespace
