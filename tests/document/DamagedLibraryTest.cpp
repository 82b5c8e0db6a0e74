#include "LibraryDocumentTestSupport.h"

#include "FetchRequest.h"
#include "FileManagerBzip2.h"
#include "LibraryQuickCheck.h"
#include "ManagedObject.h"
#include "Progress.h"
#include "QUBackupAndRestoreWindowController.h"
#include "QULibraryManagedObjectContext.h"
#include "QUMedia.h"
#include "SqliteFileCheck.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <gtest/gtest.h>

using namespace documenttest;

namespace {

// Damages the closed library at `path` with the checked-in script: "index"
// (the library opens, a new item cannot be stored) or "header" (the file is
// no database any more).
void damage(const QString& mode, const QString& path)
{
    ASSERT_TRUE(testsupport::haveProgram(QStringLiteral("sqlite3")));
    const auto result = testsupport::run(
        QStringLiteral("sh"), {testsupport::dataPath(QStringLiteral("document/damage_library.sh")), mode, path});
    ASSERT_EQ(result.exitCode, 0) << result.standardError.toStdString();
}

QByteArray digest(const QString& path)
{
    return QCryptographicHash::hash(testsupport::readFile(path), QCryptographicHash::Sha256);
}

// Lets the event loop run until `condition` holds, or a generous deadline
// passes; the caller checks the condition.
template <class Condition>
void processEventsUntil(Condition condition)
{
    QDeadlineTimer deadline(30000);
    while (!condition() && !deadline.hasExpired()) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
}

QUMedia* addItem(LibraryDocument& document, const QString& title)
{
    auto* item = dynamic_cast<QUMedia*>(document.libraryManagedObjectContext()->insertNewObject(QUMediumEntityName));
    item->setValueForKey(title, QStringLiteral("title"));
    item->setToOne(document.library(), QStringLiteral("rootShelf"));
    return item;
}

// A library in a private home with a few items, saved and closed: the
// standard library of the fixture's home.
class DamagedLibrary : public DocumentFixture {
protected:
    void SetUp() override
    {
        openDocument();
        for (int i = 0; i < 50; ++i)
            addItem(*document, QStringLiteral("Title %1").arg(i, 2, 10, QLatin1Char('0')));
        ASSERT_TRUE(document->libraryManagedObjectContext()->processPendingChangesAndSave());
        path = document->fileName();
        document.reset();
    }

    // The recovery file's changes, as Python's plistlib reads them.
    QString recoveredTitles(const QString& recovery) const
    {
        const auto read = testsupport::run(
            testsupport::debianPython(),
            {QStringLiteral("-c"),
             QStringLiteral("import plistlib, sys\n"
                            "p = plistlib.load(open(sys.argv[1], 'rb'))\n"
                            "print(p['library'])\n"
                            "for c in p['changes']:\n"
                            "    print(c['entity'], c['change'], c.get('values', {}).get('title', ''))\n"),
             recovery});
        EXPECT_EQ(read.exitCode, 0) << read.standardError.toStdString();
        return QString::fromUtf8(read.standardOutput);
    }

    QString path;
};

}  // namespace

TEST_F(DamagedLibrary, TheQuickCheckTellsDamageFromASoundFile)
{
    EXPECT_EQ(LibraryQuickCheck::check(path).outcome, LibraryQuickCheck::Result::Outcome::Passed);
    const auto cancelled = Progress::create();
    cancelled->cancel();
    EXPECT_EQ(LibraryQuickCheck::check(path, cancelled.get()).outcome, LibraryQuickCheck::Result::Outcome::Cancelled);

    for (const char* mode : {"index", "header"}) {
        SCOPED_TRACE(mode);
        const QString copy = home.filePath(QString::fromLatin1(mode));
        ASSERT_TRUE(QFile::copy(path, copy));
        ASSERT_NO_FATAL_FAILURE(damage(QString::fromLatin1(mode), copy));
        const LibraryQuickCheck::Result result = LibraryQuickCheck::check(copy);
        EXPECT_EQ(result.outcome, LibraryQuickCheck::Result::Outcome::Damaged);
        EXPECT_FALSE(result.description().isEmpty());
    }
}

// Without the application around it (nothing to reopen the library with),
// a save refused as damaged is not retried into the damaged file: the
// changes go to a recovery file beside the library, and the user is told
// where.
TEST_F(DamagedLibrary, ChangesThatCannotReachADamagedLibraryGoToARecoveryFile)
{
    ASSERT_NO_FATAL_FAILURE(damage(QStringLiteral("index"), path));
    const QByteArray damaged = digest(path);
    ui.answer = 0;  // Repair (which needs the application), then OK
    openDocument();
    ASSERT_TRUE(document->isOpen()) << "a damaged index does not keep the library from opening";
    addItem(*document, QStringLiteral("Written after the damage"));
    EXPECT_FALSE(document->libraryManagedObjectContext()->processPendingChangesAndSave());
    processEventsUntil([&] { return ui.alerts.size() >= 2; });

    ASSERT_EQ(ui.alerts.size(), 2) << ui.messages().join(u'|').toStdString();
    EXPECT_EQ(ui.alerts[0].messageText, QStringLiteral("The library file “%1” is damaged.").arg(path));
    EXPECT_EQ(ui.alerts[0].buttons, (QStringList{QStringLiteral("Repair"), QStringLiteral("Not Now")}));
    EXPECT_EQ(ui.alerts[1].messageText, QStringLiteral("Nothing is saved until the library is repaired."));
    const QString recovery = document->recoveryFilePath();
    ASSERT_FALSE(recovery.isEmpty());
    EXPECT_EQ(QFileInfo(recovery).absolutePath(), QFileInfo(path).absolutePath()) << "beside the library";
    EXPECT_TRUE(
        ui.alerts[1].informativeText.contains(QStringLiteral("Your latest changes are kept in “%1”.").arg(recovery)))
        << ui.alerts[1].informativeText.toStdString();
    EXPECT_TRUE(document->isDamaged());

    // More changes wait too, and reach the recovery file when the library
    // closes; the damaged file is never written again.
    addItem(*document, QStringLiteral("Written later still"));
    EXPECT_FALSE(document->libraryManagedObjectContext()->processPendingChangesAndSave());
    document->close();
    const QString recovered = recoveredTitles(recovery);
    EXPECT_TRUE(recovered.startsWith(path + u'\n')) << recovered.toStdString();
    EXPECT_TRUE(recovered.contains(QStringLiteral("Medium inserted Written after the damage\n")))
        << recovered.toStdString();
    EXPECT_TRUE(recovered.contains(QStringLiteral("Medium inserted Written later still\n"))) << recovered.toStdString();
    EXPECT_EQ(digest(path), damaged);
    EXPECT_EQ(ui.alerts.size(), 2);
}

// Damage is found right after opening, before any save meets it: the check
// runs on its own, and the user hears of it at once.
TEST_F(DamagedLibrary, TheCheckAfterOpeningFindsDamageBeforeAnySave)
{
    ASSERT_NO_FATAL_FAILURE(damage(QStringLiteral("index"), path));
    ui.answer = 1;  // Not Now
    openDocument();
    bool checked = false;
    bool foundDamage = false;
    QObject::connect(document.get(), &LibraryDocument::libraryChecked, [&](bool damaged) {
        checked = true;
        foundDamage = damaged;
    });
    processEventsUntil([&] { return ui.alerts.size() >= 2; });
    EXPECT_TRUE(checked);
    EXPECT_TRUE(foundDamage);
    ASSERT_EQ(ui.messages().join(u'|'),
              QStringLiteral("The library file “%1” is damaged.|Nothing is saved until the "
                             "library is repaired.")
                  .arg(path));
    EXPECT_TRUE(document->recoveryFilePath().isEmpty()) << "nothing was unsaved";
    EXPECT_TRUE(document->libraryManagedObjectContext()->areSavesPaused());

    // A sound library passes without a word.
    document.reset();
    testsupport::IsolatedHome fresh;
    openDocument();
    addItem(*document, QStringLiteral("Dune"));
    ASSERT_TRUE(document->libraryManagedObjectContext()->processPendingChangesAndSave());
    document.reset();
    ui.alerts.clear();
    openDocument();
    checked = false;
    QObject::connect(document.get(), &LibraryDocument::libraryChecked, [&](bool damaged) {
        checked = true;
        foundDamage = damaged;
    });
    processEventsUntil([&] { return checked; });
    EXPECT_TRUE(checked);
    EXPECT_FALSE(foundDamage);
    EXPECT_TRUE(ui.alerts.isEmpty());
}

// A library file damaged beyond opening is named, with the ways forward:
// repair it, or put the newest backup in its place. The damaged file is
// kept whatever the user chooses.
TEST_F(DamagedLibrary, AFileDamagedBeyondOpeningOffersTheRepairAndTheNewestBackup)
{
    ASSERT_TRUE(testsupport::haveProgram(QStringLiteral("bzip2")));
    // A backup of the library as it is, with one item more than the copy
    // the repair gives back.
    const QString backupFolder =
        QUBackupAndRestoreWindowController::backupDirectoryPathByCreatingSubdirectoryIfNeeded(true);
    const QString backup =
        QDir(backupFolder).filePath(QStringLiteral("Quindle Library Backup - 2026-12-09 14-05.quindlelibrary2backup"));
    const QString sound = home.filePath(QStringLiteral("sound copy"));
    ASSERT_FALSE(SqliteFileCheck::copyDatabase(path, sound));
    ASSERT_TRUE(FileManagerBzip2::compressItemAtPath(sound, backup));

    struct Case {
        const char* name;
        bool backupExists;
        int answer;
        bool repairSucceeds;
        bool opens;
        QStringList messages;  // after the first alert
    };
    const QString notRepaired = QStringLiteral("Your library could not be repaired.");
    const Case cases[] = {
        {"quit", true, 2, false, false, {}},
        {"restore the newest backup", true, 1, false, true, {QStringLiteral("Your newest backup was restored.")}},
        {"repair", true, 0, true, true, {QStringLiteral("Your library was repaired.")}},
        {"repair that fails", false, 0, false, false, {notRepaired}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
            QFile::remove(path + suffix);
        ASSERT_TRUE(QFile::copy(sound, path));
        ASSERT_NO_FATAL_FAILURE(damage(QStringLiteral("header"), path));
        const QByteArray damaged = digest(path);
        if (!c.backupExists)
            QFile::rename(backup, backup + QStringLiteral(".away"));
        ui.alerts.clear();
        ui.answer = c.answer;
        makeDocument();
        QStringList repairs;
        document->setRepairRunner([&](const QString& library) {
            repairs.append(library);
            QUFileRepairWindowController::Outcome outcome;
            outcome.repairFolder = home.filePath(QStringLiteral("Desktop/Repair Folder"));
            if (c.repairSucceeds) {
                // As the repair does: the original aside, the mended copy in its place.
                QDir().mkpath(outcome.repairFolder);
                QFile::rename(library, QDir(outcome.repairFolder).filePath(QStringLiteral("original")));
                QFile::copy(sound, library);
                outcome.replaced = true;
            }
            return outcome;
        });
        EXPECT_EQ(document->open(), c.opens);

        ASSERT_FALSE(ui.alerts.isEmpty());
        const RecordingUserInterface::Alert& offer = ui.alerts.first();
        EXPECT_EQ(offer.messageText, QStringLiteral("The library file “%1” is damaged.").arg(path));
        EXPECT_EQ(offer.buttons,
                  c.backupExists ? (QStringList{QStringLiteral("Repair"), QStringLiteral("Restore Newest Backup"),
                                                QStringLiteral("Quit")})
                                 : (QStringList{QStringLiteral("Repair"), QStringLiteral("Quit")}));
        if (c.backupExists) {
            EXPECT_TRUE(offer.informativeText.contains(QFileInfo(backup).fileName()))
                << offer.informativeText.toStdString();
        }
        EXPECT_EQ(ui.messages().mid(1).join(u'|'), c.messages.join(u'|'));
        EXPECT_EQ(repairs, c.answer == 0 ? QStringList{path} : QStringList{});
        EXPECT_EQ(document->isOpen(), c.opens);
        if (c.opens) {
            EXPECT_EQ(
                document->libraryManagedObjectContext()->executeFetchRequest(FetchRequest(QUMediumEntityName)).size(),
                50);
        } else {
            EXPECT_EQ(digest(path), damaged) << "left as it was";
        }
        // The damaged file is kept: where the repair put it, or beside the library.
        const QStringList beside = QDir(QFileInfo(path).path()).entryList({QStringLiteral("*.damaged *")}, QDir::Files);
        if (c.answer == 1 && c.opens) {
            ASSERT_EQ(beside.size(), 1);
            const QString kept = QDir(QFileInfo(path).path()).filePath(beside.first());
            EXPECT_EQ(digest(kept), damaged);
            EXPECT_TRUE(ui.alerts.last().informativeText.contains(kept))
                << ui.alerts.last().informativeText.toStdString();
            QFile::remove(kept);
        } else {
            EXPECT_TRUE(beside.isEmpty());
        }
        document.reset();
        if (!c.backupExists)
            QFile::rename(backup + QStringLiteral(".away"), backup);
    }
}
