/*
 * Runs the backup and restore controller against a fake host that owns a real SQLite library, so
 * files are written, compressed and opened for real. The fixture opens a library with three titles
 * under an isolated home; tests then call the controller directly or through makeBackup() and
 * restore(). The host closes, reopens and saves the library on request, counts calls and keeps
 * presented errors, while the recording user interface supplies answers and keeps panels and
 * alerts. Tests judge a run by those records, the titles read back and the files on disk. Answers
 * and failures must be set before the controller is called.
 */
#include "BackupRestoreTestSupport.h"
#include "FileManagerBzip2.h"
#include "ManagedObject.h"
#include "QUBackupAndRestoreHost.h"
#include "QUBackupAndRestoreWindowController.h"
#include "SqliteFileCheck.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <gtest/gtest.h>

using namespace backuptest;

namespace {

// The application side of a backup or restore: one library file, opened
// and closed as the controller asks.
class FakeHost : public QUBackupAndRestoreHost {
public:
    // Only records the path. The library stays closed until open() is called, which SetUp() does
    // before a test body runs.
    explicit FakeHost(const QString& path) : library(path) { }

    QString libraryDatabasePath() const override { return library.path(); }
    bool saveLibrary() override { return saves; }
    // The method is const while its result is not, and `ui` is held by value, hence the cast. The
    // fixture creates the host as a non-const object, so changing `ui` through the pointer is
    // defined.
    UserInterface* userInterface() const override { return const_cast<RecordingUserInterface*>(&ui); }
    void presentError(const Error& error) override { errors.append(error); }
    // Counts requests, not real closings: closing a library that is already closed does nothing
    // but still adds one.
    void closeLibraryDocument() override
    {
        library.close();
        ++closes;
    }
    bool openLibraryDocument(Error* error) override
    {
        // Counts down, so a value of 1 refuses one open and lets the next through. A test can thus
        // fail the restored file and still see the old library come back.
        if (failingOpens > 0) {
            --failingOpens;
            if (error)
                *error = Error::make(Error::CocoaErrorDomain, Error::FileReadCorruptFileError,
                                     QStringLiteral("cannot open"));
            return false;
        }
        return library.open(error);
    }
    void flushAllMetadata() override { ++flushes; }

    LibraryFile library;
    RecordingUserInterface ui;
    // Kept in the order presented, so the last entry is the most recent error.
    QList<Error> errors;
    // What saveLibrary() reports. The host writes nothing at that point, because addItems() has
    // already saved what it added.
    bool saves = true;
    int failingOpens = 0;
    int closes = 0;
    int flushes = 0;
};

// gtest builds a new fixture object for each test, so no library, answer or counter carries over
// from one test to the next.
class BackupRestoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // SQLite creates a database file but not the folder above it. A folder of its own also
        // keeps the library apart from the backups that tests write directly into the home.
        QDir().mkpath(home.filePath(QStringLiteral("library")));
        QDir().mkpath(documents());
        host =
            std::make_unique<FakeHost>(home.filePath(QStringLiteral("library/Quindle Library Items.quindleLibrary2")));
        // A fatal failure here makes gtest skip the test body, which would otherwise use a library
        // that has no context.
        ASSERT_TRUE(host->library.open());
        host->library.addItems({QStringLiteral("Dune"), QStringLiteral("Emma"), QStringLiteral("Ulysses")});
    }

    static QString documents() { return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation); }

    // A backup of the current library, made by the controller.
    QString makeBackup(const QString& name = QStringLiteral("made.quindlelibrary2backup"))
    {
        const QString path = home.filePath(name);
        QUBackupAndRestoreWindowController controller(host.get());
        const Error error = controller.writeBackupToPath(path);
        // EXPECT rather than ASSERT, since a fatal assertion needs a function that returns void.
        // The path is returned even when the backup failed.
        EXPECT_FALSE(error) << error.toString().toStdString();
        return path;
    }

    // Restores through a fresh controller and returns the sorted titles the host has afterwards.
    // LibraryFile::titles() needs an open context, so a library left closed yields a marker text
    // instead, which no expected list contains.
    QStringList restore(const QString& path)
    {
        QUBackupAndRestoreWindowController controller(host.get());
        controller.restoreFromPath(path);
        return host->library.isOpen() ? host->library.titles() : QStringList{QStringLiteral("<closed>")};
    }

    // Whatever a restore staged beside the library and did not clear away.
    QStringList stagingLeftovers() const
    {
        // The staged names start with a dot, so QDir would leave them out without the Hidden flag.
        return QDir(home.filePath(QStringLiteral("library")))
            .entryList({QStringLiteral(".Quindle Library Restore*")}, QDir::AllEntries | QDir::Hidden);
    }

    testsupport::IsolatedHome home;
    // Declared after `home` and so destroyed before it: the library closes its database before the
    // home goes away.
    std::unique_ptr<FakeHost> host;
};

TEST_F(BackupRestoreTest, BackupIsACompactBzip2CompressedCopyOfTheLibrary)
{
    ASSERT_TRUE(testsupport::haveProgram(QStringLiteral("bzip2")));
    ASSERT_TRUE(testsupport::haveProgram(QStringLiteral("sqlite3")));
    // Deleted rows leave free pages behind that the backup must not carry.
    host->library.addItems(QStringList(200, QStringLiteral("Filler")));
    // Deletes the 200 fillers again and leaves the three titles from SetUp(), so the expected
    // titles further down are the original ones.
    for (ManagedObject* object : host->library.context()->registeredObjects()) {
        if (object->valueForKey(QStringLiteral("title")) == QStringLiteral("Filler"))
            host->library.context()->deleteObject(object);
    }
    host->library.context()->processPendingChanges();
    ASSERT_TRUE(host->library.context()->save());

    // Given without an extension; the checks below expect the backup's extension to have been
    // added to it.
    host->ui.savePath = home.filePath(QStringLiteral("chosen"));
    ASSERT_TRUE(QUBackupAndRestoreWindowController::runModalBackupSheetForLibraryDocument(host.get()));
    EXPECT_EQ(host->ui.messages(), QStringList{QStringLiteral("Backup Successful")});
    ASSERT_TRUE(host->errors.isEmpty()) << host->errors.first().toString().toStdString();
    const QString backup = home.filePath(QStringLiteral("chosen.quindlelibrary2backup"));

    // With -t, bzip2 decompresses the whole file as a check and writes nothing out.
    const auto tested = testsupport::run(QStringLiteral("bzip2"), {QStringLiteral("-t"), backup});
    EXPECT_EQ(tested.exitCode, 0) << tested.standardError.toStdString();
    // With -dc the content goes to standard output and the backup itself stays in place for the
    // folder listing at the end.
    const auto plain = testsupport::run(QStringLiteral("bzip2"), {QStringLiteral("-dc"), backup});
    const QString database = home.filePath(QStringLiteral("unpacked.sqlite"));
    ASSERT_TRUE(testsupport::writeFile(database, plain.standardOutput));
    const auto checked = testsupport::run(QStringLiteral("sqlite3"),
                                          {database,
                                           QStringLiteral("PRAGMA integrity_check; PRAGMA freelist_count; "
                                                          "PRAGMA journal_mode;")});
    EXPECT_EQ(checked.standardOutput, QByteArray("ok\n0\ndelete\n"));
    EXPECT_EQ(titlesInFile(database),
              (QStringList{QStringLiteral("Dune"), QStringLiteral("Emma"), QStringLiteral("Ulysses")}));
    // Nothing half-written is left beside the backup.
    EXPECT_EQ(QDir(home.path()).entryList({QStringLiteral("*chosen*")}, QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("chosen.quindlelibrary2backup")});
}

// A backup that fails part-way leaves nothing under the chosen name, and a
// backup already there stays as it was.
TEST_F(BackupRestoreTest, AFailedCompressionLeavesNoBackupBehind)
{
    // A folder of its own, so that its listing shows nothing but what the backups put there.
    const QString folder = home.filePath(QStringLiteral("chosen"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString existing = QDir(folder).filePath(QStringLiteral("existing.quindlelibrary2backup"));
    ASSERT_TRUE(testsupport::writeFile(existing, "an earlier backup"));
    // Leaves a partial file at the destination before it reports failure. A compressor that failed
    // without writing would not show whether the controller clears up.
    auto failing = [](const QString&, const QString& destination, Error* error) {
        testsupport::writeFile(destination, "BZh9 half of it");
        if (error)
            *error = Error::make(Error::CocoaErrorDomain, Error::FileWriteOutOfSpaceError,
                                 QStringLiteral("Compression failed"));
        return false;
    };
    // The first name is free and the second is taken, so the same failure is tried both where
    // nothing may appear and where nothing may change.
    for (const QString& name :
         {QStringLiteral("new.quindlelibrary2backup"), QStringLiteral("existing.quindlelibrary2backup")}) {
        SCOPED_TRACE(name.toStdString());
        QUBackupAndRestoreWindowController controller(host.get());
        controller.setCompressor(failing);
        const Error error = controller.writeBackupToPath(QDir(folder).filePath(name));
        EXPECT_EQ(error.localizedDescription(), QStringLiteral("Compression failed"));
        // The expected list is the same for both names. Hidden is included so that a leftover
        // under a dotted temporary name would show up too.
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden),
                  QStringList{QStringLiteral("existing.quindlelibrary2backup")});
        // The listing alone would not notice a backup that was overwritten under its own name, so
        // the content is compared as well.
        EXPECT_EQ(testsupport::readFile(existing), QByteArray("an earlier backup"));
    }
}

TEST_F(BackupRestoreTest, BackupPanelProposesTheBackupFolderAndADatedName)
{
    host->ui.savePath.clear();  // the user cancels
    // Cancelling the panel is not a failure: the call still returns true and no alert is shown. It
    // returns false when the library cannot be saved, as UnsavableLibraryIsNotBackedUp checks.
    ASSERT_TRUE(QUBackupAndRestoreWindowController::runModalBackupSheetForLibraryDocument(host.get()));
    // Fatal on purpose, since first() on an empty list is not allowed.
    ASSERT_EQ(host->ui.panels.size(), 1);
    const UserInterface::FilePanel panel = host->ui.panels.first();
    EXPECT_EQ(panel.title, QStringLiteral("Backup"));
    EXPECT_EQ(panel.fileType, QStringLiteral("quindlelibrary2backup"));
    EXPECT_TRUE(panel.canCreateDirectories);
    EXPECT_EQ(panel.directory,
              QDir(documents()).filePath(QStringLiteral("Personal Data Backups/Quindle Library 2 Backups.localized")));
    // Only the fixed start is compared, because the rest of the name depends on the clock.
    EXPECT_TRUE(panel.fileName.startsWith(QStringLiteral("Quindle Library Backup - ")));
    EXPECT_TRUE(host->ui.alerts.isEmpty());
}

// Backups are copied to FAT and exFAT drives and SMB shares, whose names
// refuse colons; backups named the earlier way still count as backups.
TEST_F(BackupRestoreTest, BackupNamesCarryNoCharacterCommonDrivesRefuse)
{
    // Seconds are dropped, not rounded: 14:05:59 becomes 14-05.
    EXPECT_EQ(
        QUBackupAndRestoreWindowController::defaultBackupFileName(QDateTime(QDate(2026, 12, 9), QTime(14, 5, 59))),
        QStringLiteral("Quindle Library Backup - 2026-12-09 14-05.quindlelibrary2backup"));
    // The first minute of one year and the last of another. Both have zero seconds, because a name
    // holds only minutes and could not give seconds back in the round trip.
    for (const QDateTime& when :
         {QDateTime(QDate(2026, 1, 1), QTime(0, 0)), QDateTime(QDate(1999, 12, 31), QTime(23, 59))}) {
        const QString name = QUBackupAndRestoreWindowController::defaultBackupFileName(when);
        for (const QChar refused : QStringLiteral("<>:\"/\\|?*"))
            EXPECT_FALSE(name.contains(refused)) << name.toStdString();
        // The result is optional, and an empty one never equals a date, so this also fails when
        // the name is not recognised.
        EXPECT_EQ(QUBackupAndRestoreWindowController::dateOfBackupFileName(name), when);
    }

    struct Case {
        const char* name;
        QString fileName;
        QDateTime date;  // invalid: not a backup name
    };
    const QDateTime nineDecember(QDate(2026, 12, 9), QTime(14, 5));
    // The date may use hyphens or colons but not one of each, must exist in the calendar (30
    // February does not), and counts only with the backup's extension.
    const Case cases[] = {
        {"this form", QStringLiteral("Quindle Library Backup - 2026-12-09 14-05.quindlelibrary2backup"), nineDecember},
        {"earlier form with colons", QStringLiteral("Quindle Library Backup - 2026:12:09 14-05.quindlelibrary2backup"),
         nineDecember},
        {"renamed by the user", QStringLiteral("before the move.quindlelibrary2backup"), {}},
        {"no such day", QStringLiteral("Quindle Library Backup - 2026-02-30 14-05.quindlelibrary2backup"), {}},
        {"another extension", QStringLiteral("Quindle Library Backup - 2026-12-09 14-05.zip"), {}},
        {"mixed separators", QStringLiteral("Quindle Library Backup - 2026-12:09 14-05.quindlelibrary2backup"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QDateTime> date = QUBackupAndRestoreWindowController::dateOfBackupFileName(c.fileName);
        // Checked apart from the value, because an optional that held an invalid date would pass
        // the next comparison.
        EXPECT_EQ(date.has_value(), c.date.isValid());
        // An absent date turns into an invalid QDateTime here, which equals the empty date of the
        // table's rejected names.
        EXPECT_EQ(date.value_or(QDateTime()), c.date);
    }
}

// The newest backup is found by the date in its name, whichever form it
// has; a backup renamed by the user counts by its modification time.
TEST_F(BackupRestoreTest, NewestBackupIsFoundByTheDateInItsName)
{
    // Passing true makes the folder, which the files below need. It is still empty, so the first
    // search has to return an empty path.
    const QString folder = QUBackupAndRestoreWindowController::backupDirectoryPathByCreatingSubdirectoryIfNeeded(true);
    EXPECT_EQ(QUBackupAndRestoreWindowController::newestBackupPath(), QString()) << "no backup yet";
    // Writes a file and then sets its modification time. The order matters, as writing would move
    // the time to the present, and setFileTime() works only on an open file.
    auto write = [&](const QString& name, const QDateTime& modified) {
        const QString path = QDir(folder).filePath(name);
        EXPECT_TRUE(testsupport::writeFile(path, "backup"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadWrite));
        EXPECT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
        return path;
    };
    const QDateTime now = QDateTime::currentDateTime();
    // Modified now but dated March 2026, while the next file is dated December 2026 and modified
    // 400 days ago. A search by modification time would pick this one.
    write(QStringLiteral("Quindle Library Backup - 2026-03-01 10-00.quindlelibrary2backup"), now);
    const QString colons =
        write(QStringLiteral("Quindle Library Backup - 2026:12:09 14-05.quindlelibrary2backup"), now.addDays(-400));
    // Has the latest date of the three but another extension, so it must not be taken for a
    // backup.
    write(QStringLiteral("Quindle Library Backup - 2027-01-01 10-00.txt"), now);
    EXPECT_EQ(QUBackupAndRestoreWindowController::newestBackupPath(), colons);
    // Its name holds no date, so its modification time of 1 June 2027 stands in and beats 9
    // December 2026.
    const QString renamed =
        write(QStringLiteral("kept by hand.quindlelibrary2backup"), QDateTime(QDate(2027, 6, 1), QTime(8, 0)));
    EXPECT_EQ(QUBackupAndRestoreWindowController::newestBackupPath(), renamed);
}

TEST_F(BackupRestoreTest, BackupFolderIsMadeOnlyWhenAskedAndNamesItselfInEnglish)
{
    // While the backup folder does not exist, asking without creating it falls back to the
    // documents folder.
    EXPECT_EQ(QUBackupAndRestoreWindowController::backupDirectoryPathByCreatingSubdirectoryIfNeeded(false),
              documents());
    const QString folder = QUBackupAndRestoreWindowController::backupDirectoryPathByCreatingSubdirectoryIfNeeded(true);
    EXPECT_EQ(folder,
              QDir(documents()).filePath(QStringLiteral("Personal Data Backups/Quindle Library 2 Backups.localized")));
    // The strings file maps the folder's name, without its .localized ending, to the English name
    // to display.
    EXPECT_EQ(testsupport::readFile(QDir(folder).filePath(QStringLiteral(".localized/English.strings"))),
              QByteArray("\"Quindle Library 2 Backups\" = \"Quindle Library 2 Backups\";\n"));
    // The same call as at the start now returns the backup folder, since it exists.
    EXPECT_EQ(QUBackupAndRestoreWindowController::backupDirectoryPathByCreatingSubdirectoryIfNeeded(false), folder);
}

TEST_F(BackupRestoreTest, UnsavableLibraryIsNotBackedUp)
{
    host->saves = false;
    // A path is ready, so if the file does not appear, that is due to the failed save and not to a
    // cancelled panel.
    host->ui.savePath = home.filePath(QStringLiteral("never"));
    EXPECT_FALSE(QUBackupAndRestoreWindowController::runModalBackupSheetForLibraryDocument(host.get()));
    EXPECT_EQ(host->ui.messages(), QStringList{QStringLiteral("Backup cannot be performed.")});
    // The save comes before the panel: when it fails, the user is not asked for a place.
    EXPECT_TRUE(host->ui.panels.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(home.filePath(QStringLiteral("never.quindlelibrary2backup"))));
}

TEST_F(BackupRestoreTest, RestoreReplacesTheLibraryAndTrashesTheOldFile)
{
    const QString backup = makeBackup();
    // Saved to the library but not in the backup, so this title tells the old library from the
    // restored one.
    host->library.addItems({QStringLiteral("Added after the backup")});

    EXPECT_EQ(restore(backup),
              (QStringList{QStringLiteral("Dune"), QStringLiteral("Emma"), QStringLiteral("Ulysses")}));
    EXPECT_TRUE(host->errors.isEmpty());
    // The order counts: the warning has to come before the library is replaced, the success
    // message after it.
    EXPECT_EQ(
        host->ui.messages(),
        (QStringList{QStringLiteral("Restore Will Overwrite Current Library"), QStringLiteral("Restore Successful")}));
    EXPECT_TRUE(host->ui.alerts.first().informativeText.contains(QStringLiteral("made.quindlelibrary2backup")));
    EXPECT_EQ(host->flushes, 1);
    // The old library went to the trash, whole, and nothing is left staged.
    const QString trashed = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
                                .filePath(QStringLiteral("Trash/files/Quindle Library Items.quindleLibrary2"));
    EXPECT_TRUE(titlesInFile(trashed).contains(QStringLiteral("Added after the backup")));
    EXPECT_EQ(stagingLeftovers(), QStringList{});
}

// Every restore that cannot go through leaves the library as it was, open.
TEST_F(BackupRestoreTest, FailedRestoresKeepTheCurrentLibrary)
{
    // Made before "Kept" is added, so a restore that went through by mistake would lose that title
    // and be noticed.
    const QString valid = makeBackup();
    host->library.addItems({QStringLiteral("Kept")});
    const QStringList current = host->library.titles();

    const QString notBzip2 = home.filePath(QStringLiteral("plain.quindlelibrary2backup"));
    testsupport::writeFile(notBzip2, "this is not compressed");
    // Valid bzip2 around 8192 letters, so decompression succeeds and the failure has to come from
    // the check of the content.
    const QString notSqlite = home.filePath(QStringLiteral("text.quindlelibrary2backup"));
    testsupport::writeFile(home.filePath(QStringLiteral("text")), QByteArray(8192, 'x'));
    ASSERT_TRUE(FileManagerBzip2::compressItemAtPath(home.filePath(QStringLiteral("text")), notSqlite));
    const QString foreign = home.filePath(QStringLiteral("foreign.quindlelibrary2backup"));
    {
        // A sound SQLite file, but no library: it has no store metadata.
        const auto made =
            testsupport::run(QStringLiteral("sqlite3"),
                             {home.filePath(QStringLiteral("foreign")),
                              QStringLiteral("CREATE TABLE notes(text); INSERT INTO notes VALUES('hello');")});
        ASSERT_EQ(made.exitCode, 0) << made.standardError.toStdString();
        // Shows that the file is sound as a database, so its refusal below rests on the library
        // metadata it lacks.
        ASSERT_TRUE(SqliteFileCheck::passesIntegrityCheck(home.filePath(QStringLiteral("foreign"))));
        ASSERT_TRUE(FileManagerBzip2::compressItemAtPath(home.filePath(QStringLiteral("foreign")), foreign));
    }
    const QString damaged = home.filePath(QStringLiteral("damaged.quindlelibrary2backup"));
    {
        // The first half still begins with the SQLite header but lacks later pages, unlike the
        // text file, which has no header at all.
        QByteArray bytes = testsupport::readFile(host->library.path());
        bytes.truncate(bytes.size() / 2);  // a cut-short database
        testsupport::writeFile(home.filePath(QStringLiteral("half")), bytes);
        ASSERT_TRUE(FileManagerBzip2::compressItemAtPath(home.filePath(QStringLiteral("half")), damaged));
    }

    struct Case {
        const char* name;
        QString path;
        // The button the warning is answered with: 0 goes ahead with the restore and 1 cancels it.
        int alertAnswer;
        int failingOpens;
        QString error;  // the presented error's description, empty for none
    };
    // The cases fail at successive stages: at the warning, in decompression, in the check of the
    // content and finally on opening. The last one uses a good backup and refuses one open, so the
    // open that follows must bring back the old library.
    const QList<Case> cases = {
        {"cancelled", valid, 1, 0, {}},
        {"not bzip2", notBzip2, 0, 0, QStringLiteral("Decompression failed")},
        {"not a database", notSqlite, 0, 0, QStringLiteral("The backup does not hold a Quindle Library 2 library.")},
        {"damaged database", damaged, 0, 0, QStringLiteral("The backup does not hold a Quindle Library 2 library.")},
        {"database without library metadata", foreign, 0, 0,
         QStringLiteral("The backup does not hold a Quindle Library 2 library.")},
        {"restored file does not open", valid, 0, 1, QStringLiteral("cannot open")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The host is shared by all cases, so its records are emptied and its settings made anew
        // each time.
        host->errors.clear();
        host->ui.alerts.clear();
        host->ui.answer = c.alertAnswer;
        host->failingOpens = c.failingOpens;
        // Compares the titles and, through the marker for a closed library, also that the library
        // is open again.
        EXPECT_EQ(restore(c.path), current);
        if (c.error.isEmpty()) {
            EXPECT_TRUE(host->errors.isEmpty());
        } else {
            ASSERT_FALSE(host->errors.isEmpty());
            // The last error is compared, so a case may present others before it.
            EXPECT_EQ(host->errors.last().localizedDescription(), c.error);
        }
        EXPECT_FALSE(host->ui.messages().contains(QStringLiteral("Restore Successful")));
        EXPECT_EQ(stagingLeftovers(), QStringList{});
    }
}

TEST_F(BackupRestoreTest, RestorePanelStartsInDocumentsWithoutMakingTheBackupFolder)
{
    // No backup has been made in this test, so the backup folder does not exist and the panel
    // falls back to the documents folder.
    QUBackupAndRestoreWindowController::runModalRestoreSheetForLibraryDocument(host.get());
    ASSERT_EQ(host->ui.panels.size(), 1);
    EXPECT_EQ(host->ui.panels.first().title, QStringLiteral("Restore"));
    EXPECT_EQ(host->ui.panels.first().directory, documents());
    // Looks for the parent folder, so a path made only in part would be caught as well.
    EXPECT_FALSE(QFileInfo::exists(QDir(documents()).filePath(QStringLiteral("Personal Data Backups"))));
    EXPECT_EQ(host->closes, 0);
}

}  // namespace
