/*
 * Exercises the update path from an HTML listing page to a replaced program file, first piece by
 * piece and then as a whole. The plain tests hand strings, keys and files directly to the listing
 * parser, the signature check and the installer. The SoftwareUpdateRoad tests drive one checker
 * against a local server: a check has to report an offer before an update starts, and results
 * arrive as signals, so the tests wait for them with a time limit. Served files, the installed
 * program and the Trash lie beneath an IsolatedHome, which therefore has to exist before anything
 * that takes a path from it.
 */
#include "BKSoftwareUpdateChecker.h"
#include "SoftwareUpdateInstaller.h"
#include "SoftwareUpdateListing.h"
#include "SoftwareUpdateSignature.h"

#include "RecordingUserInterface.h"
#include "TestSupport.h"
#include "UpdateDownloadServer.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

// Uses the fully encoded form, so a raw space in a link and an escaped one both come out as %20
// and the expected lists can be compared as plain text.
QStringList names(const QList<QUrl>& urls)
{
    QStringList texts;
    for (const QUrl& url : urls)
        texts.append(url.toString(QUrl::FullyEncoded));
    return texts;
}

}  // namespace

// Follows one page through parsing, choice of the newest build and the addresses derived from it.
// The later steps rely on archiveUrls keeping page order: archives.at(1) has to be build 2140.
TEST(SoftwareUpdateListing, archivesComeFromPlainLinksBesideTheListing)
{
    // The cells are not closed, one link has raw spaces and both quote styles occur, so strict XML
    // parsing would fail here. The ../../etc and elsewhere.example links leave the listing's
    // folder, %2F would decode to a slash inside a name, and build 9003 stands in an HTML comment;
    // none of them may come back.
    const QByteArray page = R"(<html><body><table>
        <tr><td><a href="Quindle%20Library%202%20build%202133.zip">old</a>
        <tr><td><a href="Quindle Library 2 build 2140.zip">new</a>
        <tr><td><a href='Quindle%20Library%202%20build%202140.html'>notes</a>
        <a href="Other Product 9999.zip">other</a>
        <a href="../../etc/Quindle Library 2 build 9000.zip">up</a>
        <a href="http://elsewhere.example/Quindle Library 2 build 9001.zip">away</a>
        <a href="Quindle%2FLibrary 2 build 9002.zip">hidden slash</a>
        <a>nothing</a><a href="">empty</a>
        <!-- <a href="Quindle Library 2 build 9003.zip"> -->
        )";
    const QUrl listing(QStringLiteral("https://downloads.example/quindle/"));
    // The notes link is dropped because it does not end in zip, while Other Product stays: this
    // step looks at place and ending, and matching the product name is left to newestArchive.
    const QList<QUrl> archives = SoftwareUpdateListing::archiveUrls(page, listing);
    EXPECT_EQ(names(archives),
              (QStringList{QStringLiteral("https://downloads.example/quindle/Quindle%20Library%202%20build%202133.zip"),
                           QStringLiteral("https://downloads.example/quindle/Quindle%20Library%202%20build%202140.zip"),
                           QStringLiteral("https://downloads.example/quindle/Other%20Product%209999.zip")}));
    EXPECT_TRUE(SoftwareUpdateListing::archiveUrls("not html at all \x01\x02", listing).isEmpty());
    EXPECT_TRUE(SoftwareUpdateListing::archiveUrls({}, listing).isEmpty());

    struct VersionCase {
        const char* text;
        qint64 version;
    };
    // The dotted numbers in front do not count: "2.1.3 build 2134" gives 2134, not 2 or 213. The
    // result is -1 when there are no digits, and also when the digits overflow qint64, so a huge
    // number cannot wrap into a plausible build.
    for (const VersionCase& c :
         {VersionCase{"2.1.3 build 2134", 2134}, VersionCase{"2.0.0 (v2000)", 2000}, VersionCase{"no digits", -1},
          VersionCase{"", -1}, VersionCase{"build 99999999999999999999999", -1}})
        EXPECT_EQ(SoftwareUpdateListing::versionNumber(QString::fromUtf8(c.text)), c.version) << c.text;

    // With 2134 running, 2133 is too old and 9999 belongs to another name, which leaves 2140.
    // Comparing numbers without the name would offer the other product.
    const SoftwareUpdateListing::Update update =
        SoftwareUpdateListing::newestArchive(archives, QStringLiteral("Quindle Library 2"), 2134);
    EXPECT_EQ(update.version, 2140);
    EXPECT_EQ(update.archiveUrl, archives.at(1));
    // The notes address swaps .zip for .html, whereas the signature address keeps the whole
    // archive name and appends .sig.
    EXPECT_EQ(SoftwareUpdateListing::releaseNotesUrl(update.archiveUrl).toString(QUrl::FullyEncoded),
              QStringLiteral("https://downloads.example/quindle/Quindle%20Library%202%20build%202140.html"));
    EXPECT_EQ(SoftwareUpdateListing::signatureUrl(update.archiveUrl).fileName(),
              QStringLiteral("Quindle Library 2 build 2140.zip.sig"));
    EXPECT_TRUE(
        SoftwareUpdateListing::newestArchive(archives, QStringLiteral("Quindle Library 2"), 2140).archiveUrl.isEmpty())
        << "the same build is no update";
    // -1 is what versionNumber returns for an unreadable version. A bare "greater than" test would
    // make every matching archive look newer than that, so this value needs its own answer.
    EXPECT_TRUE(
        SoftwareUpdateListing::newestArchive(archives, QStringLiteral("Quindle Library 2"), -1).archiveUrl.isEmpty())
        << "without a running build nothing is offered";
    // Both names end in 2140. A scan that replaced its best match on equal numbers would return b
    // instead of a.
    const QList<QUrl> twins = {QUrl(QStringLiteral("https://h/Quindle Library 2 a 2140.zip")),
                               QUrl(QStringLiteral("https://h/Quindle Library 2 b 2140.zip"))};
    EXPECT_EQ(SoftwareUpdateListing::newestArchive(twins, QStringLiteral("Quindle Library 2"), 1).archiveUrl,
              twins.first())
        << "of equal builds the first listed";

    // Plain http is accepted for the loopback hosts in these forms, with or without a port; the
    // https address needs no such host.
    for (const char* url : {"https://h/", "http://127.0.0.1:8000/", "http://localhost/x/", "http://[::1]:80/"})
        EXPECT_TRUE(SoftwareUpdateListing::isAcceptableListingUrl(QUrl(QString::fromUtf8(url)))) << url;
    for (const char* url :
         {"http://downloads.example/", "ftp://127.0.0.1/", "file:///tmp/", "", "http://127.0.0.1.evil/"})
        EXPECT_FALSE(SoftwareUpdateListing::isAcceptableListingUrl(QUrl(QString::fromUtf8(url)))) << url;
}

// Starts from one valid combination of archive, signature and key, then changes one part at a
// time, so each refusal has a single cause.
TEST(SoftwareUpdateSignature, onlyTheMakersSignatureOfTheWholeArchivePasses)
{
    testsupport::IsolatedHome home;
    const testsupport::UpdateDownloadServer key(home.filePath(QStringLiteral("served")), home.path());
    const QString archive = home.filePath(QStringLiteral("a.zip"));
    testsupport::writeFile(archive, "PK archive bytes");
    key.sign(archive, archive + QStringLiteral(".sig"));
    const QByteArray signature = testsupport::readFile(archive + QStringLiteral(".sig"));
    // The raw form is 64 bytes. This is asserted first because the checks below change byte 10 and
    // cut the signature to 63 bytes.
    ASSERT_EQ(signature.size(), 64);

    Error error;
    EXPECT_TRUE(SoftwareUpdateSignature::verifyFile(archive, signature, key.publicKey(), &error));
    // toBase64 puts the 64 bytes into one line of 88 characters, so this covers the unwrapped text
    // form.
    EXPECT_TRUE(SoftwareUpdateSignature::verifyFile(archive, signature.toBase64(), key.publicKey(), &error));
    // The Base64 form as base64 and openssl write it, in lines.
    const QString signaturePath = archive + QStringLiteral(".sig");
    const QList<std::pair<QString, QStringList>> tools = {
        {QStringLiteral("base64"), {signaturePath}},
        {QStringLiteral("openssl"), {QStringLiteral("base64"), QStringLiteral("-in"), signaturePath}}};
    // Both tools wrap their output by default, and 88 characters do not fit on one of their lines.
    // The decoder therefore has to accept a line break in the middle of the text as well as one at
    // the end.
    for (const auto& [program, arguments] : tools) {
        const testsupport::ProcessResult lines = testsupport::run(program, arguments);
        ASSERT_EQ(lines.exitCode, 0) << program.toStdString();
        // trimmed() removes the final newline, so a newline that is still there proves the text
        // was wrapped. Without this the loop could pass on single-line input, which is already
        // covered above.
        ASSERT_TRUE(lines.standardOutput.trimmed().contains('\n')) << program.toStdString();
        EXPECT_TRUE(SoftwareUpdateSignature::verify("PK archive bytes", lines.standardOutput, key.publicKey()))
            << program.toStdString();
        // The asterisk is outside the Base64 alphabet. Qt's fromBase64 skips such characters by
        // default and would still yield the right 64 bytes, so verify has to decode strictly for
        // this to be refused.
        EXPECT_FALSE(SoftwareUpdateSignature::verify("PK archive bytes", lines.standardOutput + "*", key.publicKey()))
            << program.toStdString();
    }
    // Archive and signature still match each other; the key alone differs. This also pins the
    // message that the checker test further down looks for in updateFailed.
    EXPECT_FALSE(
        SoftwareUpdateSignature::verifyFile(archive, signature, SoftwareUpdateSignature::builtInPublicKey(), &error))
        << "another key";
    EXPECT_EQ(error.localizedDescription(), QStringLiteral("The update is not signed by its maker."));
    // Works on a copy, since the intact signature is needed again below. Flipping the lowest bit
    // of one byte keeps the length at 64, so the refusal comes from the content and not from the
    // size.
    QByteArray flipped = signature;
    flipped[10] = char(flipped[10] ^ 1);
    EXPECT_FALSE(SoftwareUpdateSignature::verify("PK archive bytes", flipped, key.publicKey()));
    // One extra byte in the message, one missing byte in the signature and a key of the wrong form
    // each have to end in a plain false.
    EXPECT_FALSE(SoftwareUpdateSignature::verify("PK archive bytes!", signature, key.publicKey()));
    EXPECT_FALSE(SoftwareUpdateSignature::verify("PK archive bytes", signature.left(63), key.publicKey()));
    EXPECT_FALSE(SoftwareUpdateSignature::verify("PK archive bytes", signature, "not a key"));
    // An archive that cannot be read counts as unverified, and passing nullptr shows that the
    // error argument is optional.
    EXPECT_FALSE(SoftwareUpdateSignature::verifyFile(home.filePath(QStringLiteral("missing.zip")), signature,
                                                     key.publicKey(), nullptr));
}

// Covers replacing one file, falling back along a list of destinations, and working out that list
// for a given running program.
TEST(SoftwareUpdateInstaller, theNewProgramStandsBeforeTheOldGoesToTheTrash)
{
    testsupport::IsolatedHome home;
    const QString bin = home.filePath(QStringLiteral(".local/bin"));
    QDir().mkpath(bin);
    const QString target = bin + QStringLiteral("/quindle-library-2");
    testsupport::writeFile(target, "old program");
    // The new program starts in a different folder from the target, as an unpacked download would,
    // so its content has to be brought into the target's folder.
    const QString program = home.filePath(QStringLiteral("new/quindle-library-2"));
    QDir().mkpath(QFileInfo(program).absolutePath());
    testsupport::writeFile(program, "new program");

    Error error;
    ASSERT_TRUE(SoftwareUpdateInstaller::replace(program, target, &error)) << error.toString().toStdString();
    EXPECT_EQ(testsupport::readFile(target), QByteArray("new program"));
    EXPECT_TRUE(QFileInfo(target).isExecutable());
    // QDir::Hidden is needed because a leftover under a dot name would not be listed without it.
    EXPECT_EQ(QDir(bin).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("quindle-library-2")})
        << "no temporary copy is left";
    EXPECT_EQ(testsupport::readFile(home.filePath(QStringLiteral(".local/share/Trash/files/quindle-library-2"))),
              QByteArray("old program"));

    // A destination that cannot take it (its folder is a file) is passed
    // over for the next.
    const QString blocked = home.filePath(QStringLiteral("blocked"));
    testsupport::writeFile(blocked, "a file where a folder should be");
    const QString desktop = home.filePath(QStringLiteral("Desktop/quindle-library-2"));
    // install tries the paths in order and returns the one that took the program, here the second.
    // The same source file was already used by replace above, so installing has to leave the
    // source in place.
    EXPECT_EQ(
        SoftwareUpdateInstaller::install(program, {blocked + QStringLiteral("/quindle-library-2"), desktop}, &error),
        desktop);
    EXPECT_EQ(testsupport::readFile(blocked), QByteArray("a file where a folder should be"));
    EXPECT_EQ(testsupport::readFile(desktop), QByteArray("new program"));

    // The order is the running program's own path, then ~/.local/bin, then the Desktop, so an
    // update replaces the copy in use where it can.
    EXPECT_EQ(SoftwareUpdateInstaller::defaultDestinations(QStringLiteral("/opt/q/quindle-library-2")),
              (QStringList{QStringLiteral("/opt/q/quindle-library-2"), target, desktop}));
    // A developer's build is left alone; the update goes to ~/.local/bin.
    QDir().mkpath(home.filePath(QStringLiteral("build/src/app")));
    testsupport::writeFile(home.filePath(QStringLiteral("build/CMakeCache.txt")), "# a build tree\n");
    // CMakeCache.txt lies two folders above the program's own, so the search has to climb from
    // build/src/app to build. The first entry then becomes an empty string instead of vanishing,
    // and the other two keep their positions.
    EXPECT_EQ(
        SoftwareUpdateInstaller::defaultDestinations(home.filePath(QStringLiteral("build/src/app/quindle-library-2"))),
        (QStringList{QString(), target, desktop}));
}

// The whole road against python3's http.server on 127.0.0.1: a listing of
// two of our archives and another product's, zipped by zip and signed
// with openssl.
class SoftwareUpdateRoad : public ::testing::Test {
protected:
    // The installed build 2134 lies between the served 2133 and 2140, so exactly one archive of
    // this product counts as newer. Each script echoes its own number, which lets a test tell from
    // the file's content which build is in place.
    void SetUp() override
    {
        served = server.folder();
        server.makeArchive(QStringLiteral("Quindle Library 2 build 2133.zip"), "#!/bin/sh\necho 2133\n");
        server.makeArchive(QStringLiteral("Quindle Library 2 build 2140.zip"), "#!/bin/sh\necho 2140\n");
        server.makeArchive(QStringLiteral("Other Product 9999.zip"), "#!/bin/sh\necho other\n");
        // http.server returns index.html for the folder's address in place of its generated
        // directory listing, so the checker reads exactly these links.
        testsupport::writeFile(served + QStringLiteral("/index.html"),
                               "<html><body><ul>"
                               "<li><a href=\"Quindle%20Library%202%20build%202133.zip\">2133</a>"
                               "<li><a href=\"Quindle%20Library%202%20build%202140.zip\">2140</a>"
                               "<li><a href=\"Other%20Product%209999.zip\">other</a>"
                               "</ul></body></html>");
        testsupport::writeFile(served + QStringLiteral("/Quindle Library 2 build 2140.html"), "<p>Faster shelves.</p>");
        // A fatal assertion inside start() would return from start() alone; the macro carries it
        // on, so SetUp stops before it asks for the listing address.
        ASSERT_NO_FATAL_FAILURE(server.start());
        listing = server.listing();

        installed = home.filePath(QStringLiteral(".local/bin/quindle-library-2"));
        QDir().mkpath(QFileInfo(installed).absolutePath());
        testsupport::writeFile(installed, "#!/bin/sh\necho 2134\n");
        checker.setListingUrl(listing);
        checker.setRunningVersion(QStringLiteral("2.1.3 build 2134"));
        checker.setApplicationName(QStringLiteral("Quindle Library 2"));
        checker.setPublicKey(server.publicKey());
        // With a single destination, an installation that fails cannot quietly succeed somewhere
        // else.
        checker.setDestinations({installed});
        checker.setUserInterface(&ui);
        ui.answer = 1;  // Update Later
    }

    // Runs a check and reports whether an offer arrived within 30 seconds. The signal is connected
    // before the check starts, so an early answer is not missed.
    bool found()
    {
        bool offered = false;
        const QMetaObject::Connection connection =
            QObject::connect(&checker, &BKSoftwareUpdateChecker::updateFound, [&offered] { offered = true; });
        checker.checkForUpdates(true);
        const bool answered = testsupport::eventually([&offered] { return offered; }, 30000);
        // The lambda refers to the local variable offered. Left connected, a later check by the
        // same checker would write to a variable that no longer exists.
        QObject::disconnect(connection);
        return answered;
    }

    // The order of these members matters: server takes its paths from home, so home comes first.
    // Members are destroyed in reverse, so checker goes before the interface object whose address
    // it was handed.
    testsupport::IsolatedHome home;
    testsupport::UpdateDownloadServer server{home.filePath(QStringLiteral("served")), home.path()};
    QString served;
    QUrl listing;
    QString installed;
    testsupport::RecordingUserInterface ui;
    BKSoftwareUpdateChecker checker;
};

TEST_F(SoftwareUpdateRoad, theNewestArchiveIsVerifiedInstalledAndRelaunched)
{
    ASSERT_TRUE(found());
    EXPECT_EQ(checker.newVersion(), 2140);
    EXPECT_EQ(checker.releaseNotesUrl().fileName(), QStringLiteral("Quindle Library 2 build 2140.html"));
    EXPECT_EQ(checker.paneTitleString(), QStringLiteral("Quindle Library 2 update available"));
    EXPECT_EQ(checker.paneMessageString(),
              QStringLiteral("Quindle Library 2 version 2140 is now available (you are running version 2134). "
                             "Updating makes your software faster and more stable."));
    EXPECT_EQ(checker.updateButtonTitle(), QStringLiteral("UPDATE NOW"));

    // Connected after the offer, so the first recorded value is the change to Downloading and the
    // last is the change to Updated.
    QList<int> seen;
    QObject::connect(&checker, &BKSoftwareUpdateChecker::statusChanged,
                     [&seen](BKSoftwareUpdateChecker::Status status) { seen.append(int(status)); });
    // The same call acts by status: here it starts the update, and once the status is Updated it
    // asks for the relaunch. Downloading is expected as soon as it returns, before any network
    // answer can have been handled.
    checker.updateOrCancel();
    EXPECT_EQ(checker.status(), BKSoftwareUpdateChecker::Downloading);
    EXPECT_EQ(checker.statusString(), QStringLiteral("Downloading..."));
    EXPECT_EQ(checker.updateButtonTitle(), QStringLiteral("STOP"));
    ASSERT_TRUE(testsupport::eventually([&] { return checker.status() == BKSoftwareUpdateChecker::Updated; }, 60000))
        << ui.messages().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(testsupport::readFile(installed), QByteArray("#!/bin/sh\necho 2140\n"));
    EXPECT_TRUE(QFileInfo(installed).isExecutable());
    EXPECT_EQ(testsupport::readFile(home.filePath(QStringLiteral(".local/share/Trash/files/quindle-library-2"))),
              QByteArray("#!/bin/sh\necho 2134\n"));
    EXPECT_EQ(checker.newlyInstalledPath(), installed);
    EXPECT_EQ(checker.updateButtonTitle(), QStringLiteral("RELAUNCH"));
    EXPECT_EQ(checker.paneMessageString(),
              QStringLiteral("Quindle Library 2 will be automatically re-opened in 10 seconds."));
    EXPECT_EQ(checker.progressPercent(), 100);
    // The values 1 to 5 have to appear once each and in order, so a skipped, repeated or reversed
    // step fails even when the final state is right.
    EXPECT_EQ(seen, (QList<int>{1, 2, 3, 4, 5}));
    EXPECT_TRUE(QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation))
                    .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                    .isEmpty())
        << "the download is cleaned up";

    QStringList relaunched;
    QObject::connect(&checker, &BKSoftwareUpdateChecker::relaunchRequested,
                     [&relaunched](const QString& path) { relaunched.append(path); });
    // Asks at once, without waiting for the ten-second countdown named in the message. The checker
    // hands out the path through a signal, so the test sees the request without a program being
    // started.
    checker.updateOrCancel();
    EXPECT_EQ(relaunched, QStringList{installed});
    EXPECT_TRUE(ui.alerts.isEmpty());
}

TEST_F(SoftwareUpdateRoad, aBadSignatureOrALinkedProgramChangesNothing)
{
    const QByteArray before = testsupport::readFile(installed);
    // One round: obtain an offer, start the update, wait for the failure and confirm that the disk
    // is unchanged. An ASSERT in here leaves the lambda alone, so the rounds after it still run.
    const auto expectFailure = [&](const QString& reason) {
        ASSERT_TRUE(found());
        QStringList failures;
        const QMetaObject::Connection connection =
            QObject::connect(&checker, &BKSoftwareUpdateChecker::updateFailed,
                             [&failures](const QString& message) { failures.append(message); });
        // The alerts list outlives a round, so it is emptied for the count of one below to mean
        // this failure.
        ui.alerts.clear();
        checker.startUpdate();
        const bool failed = testsupport::eventually([&failures] { return !failures.isEmpty(); }, 60000);
        QObject::disconnect(connection);
        ASSERT_TRUE(failed);
        EXPECT_TRUE(failures.first().contains(reason)) << failures.first().toStdString();
        // Returning to Offered keeps the update available for another attempt after a failure.
        EXPECT_EQ(checker.status(), BKSoftwareUpdateChecker::Offered);
        EXPECT_EQ(testsupport::readFile(installed), before);
        // The old program may go to the Trash only after the download has passed its checks, so a
        // refused update must leave no entry there.
        EXPECT_FALSE(QFileInfo::exists(home.filePath(QStringLiteral(".local/share/Trash/files/quindle-library-2"))));
        ASSERT_EQ(ui.alerts.size(), 1);
        EXPECT_EQ(ui.alerts.first().messageText, QStringLiteral("Could not update Quindle Library 2"));
        EXPECT_EQ(ui.alerts.first().buttons,
                  (QStringList{QStringLiteral("Try Again"), QStringLiteral("Update Later")}));
    };

    const QString archive = served + QStringLiteral("/Quindle Library 2 build 2140.zip");
    QByteArray signature = testsupport::readFile(archive + QStringLiteral(".sig"));
    // One bit changes and the length stays the same, so the file loads normally and fails at
    // verification. That keeps this reason apart from the missing file in the next round.
    signature[0] = char(signature[0] ^ 1);
    testsupport::writeFile(archive + QStringLiteral(".sig"), signature);
    expectFailure(QStringLiteral("The update is not signed by its maker."));

    QFile::remove(archive + QStringLiteral(".sig"));
    expectFailure(QStringLiteral("The update's signature could not be loaded."));

    // makeArchive also signs what it builds, so the .sig removed above is back and the refusal
    // comes from the archive's content: a linked program does not count as the application.
    server.makeArchive(QStringLiteral("Quindle Library 2 build 2140.zip"), "#!/bin/sh\necho linked\n", true);
    expectFailure(QStringLiteral("Could not find application in downloaded disk image"));
}

TEST_F(SoftwareUpdateRoad, nothingNewerSaysSoOnlyWhenAsked)
{
    // Build 2140 is read from the parentheses and equals the newest archive served, so there is
    // nothing to offer.
    checker.setRunningVersion(QStringLiteral("2.0.0 (v2140)"));
    int answers = 0;
    // This connection serves both checks, so the count runs on: 1 after the silent check, 2 after
    // the requested one. The argument of checkForUpdates decides whether an alert follows; the
    // signal comes either way.
    QObject::connect(&checker, &BKSoftwareUpdateChecker::upToDate, [&answers] { ++answers; });
    checker.checkForUpdates(false);
    ASSERT_TRUE(testsupport::eventually([&answers] { return answers == 1; }, 30000));
    EXPECT_TRUE(ui.alerts.isEmpty()) << "a check in the background stays silent";
    checker.checkForUpdates(true);
    ASSERT_TRUE(testsupport::eventually([&answers] { return answers == 2; }, 30000));
    ASSERT_EQ(ui.alerts.size(), 1);
    EXPECT_EQ(ui.alerts.first().messageText, QStringLiteral("Quindle Library 2 is up to date."));
    EXPECT_EQ(ui.alerts.first().informativeText,
              QStringLiteral("You have the very latest version of Quindle Library 2."));

    // A listing that is not https (nor on this machine) is not read.
    checker.setListingUrl(QUrl(QStringLiteral("http://downloads.example/")));
    checker.checkForUpdates(true);
    // Read straight after the call, with no waiting in between: a check that had begun would still
    // be in progress here.
    EXPECT_FALSE(checker.isChecking());
}

// A link whose escapes do not spell a file name is refused with its
// reason, never turned into the address of a file the server lacks.
TEST(SoftwareUpdateListing, linksThatNameNoFileAreRefusedWithTheirReason)
{
    // Two strings encode three outcomes: a name means the link is taken, a reason means it is
    // refused, and both empty means it is passed over without a report.
    struct Case {
        const char* href;
        const char* reason;  // a part of the reason; empty when taken
        const char* name;  // the file name taken
    };
    // %C3%A9 is é in UTF-8, while a lone %E9 or a %C3 with nothing fitting after it is not valid
    // UTF-8. In "2150%.zip" the percent sign claims the next two characters, which gives the "%.z"
    // of the reason. %2E decodes to a leading dot, hence the hidden file.
    const Case cases[] = {
        {"Quindle%20Library%202%20build%202140.zip", "", "Quindle Library 2 build 2140.zip"},
        {"Quindle%C3%A9 Library 2 build 2141.zip", "", "Quindleé Library 2 build 2141.zip"},
        {"100%25 Quindle Library 2 build 2142.zip", "", "100% Quindle Library 2 build 2142.zip"},
        {"Quindle Library 2 build 2150%.zip", "\"%.z\" is not a percent escape", ""},
        {"Quindle%2GLibrary 2 build 2151.zip", "\"%2G\" is not a percent escape", ""},
        {"Quindle Library 2 build 2152.zip%", "", ""},  // does not end in "zip": no archive at all
        {"Quindle Library 2 build 2154%E9.zip", "do not spell UTF-8", ""},
        {"Quindle Library 2 build 2155%C3.zip", "do not spell UTF-8", ""},
        {"Quindle%2FLibrary 2 build 2156.zip", "another folder", ""},
        {"..%2FQuindle Library 2 build 2157.zip", "another folder", ""},
        {"%2EQuindle Library 2 build 2158.zip", "hidden file", ""},
        {"Quindle%0ALibrary 2 build 2159.zip", "control characters", ""},
    };
    const QUrl listing(QStringLiteral("https://downloads.example/quindle/"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.href);
        const QByteArray page = QByteArray("<html><body><a href=\"") + c.href + "\">build</a></body></html>";
        // Declared inside the loop, so refusals from one case are not counted in the next.
        QList<SoftwareUpdateListing::Refusal> refused;
        const QList<QUrl> archives = SoftwareUpdateListing::archiveUrls(page, listing, &refused);
        if (*c.name) {
            ASSERT_EQ(archives.size(), 1);
            // Compares the decoded name, so %25 has to come out as one percent sign: "100%25
            // Quindle" becomes "100% Quindle".
            EXPECT_EQ(archives.first().fileName(QUrl::FullyDecoded), QString::fromUtf8(c.name));
            EXPECT_TRUE(refused.isEmpty());
        } else if (*c.reason) {
            EXPECT_TRUE(archives.isEmpty());
            ASSERT_EQ(refused.size(), 1);
            // The link is reported as written in the page, escapes included, so it can be found
            // again in the page's source.
            EXPECT_EQ(refused.first().link, QString::fromUtf8(c.href));
            EXPECT_TRUE(refused.first().reason.contains(QString::fromUtf8(c.reason)))
                << refused.first().reason.toStdString();
        } else {
            // A link that is no archive is not a refusal; otherwise ordinary links, such as those
            // to release notes, would fill the list with reasons.
            EXPECT_TRUE(archives.isEmpty());
            EXPECT_TRUE(refused.isEmpty());
        }
    }
}
