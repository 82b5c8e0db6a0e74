/*
 * Takes one library through damage and repair, across two launches in the same process. The first
 * launch saves fifty items; a script then damages the closed file; in the second launch a refused
 * save leads to the repair, and the edit has to turn up in the document opened afterwards. Each
 * delegate lives in its own block and is followed by endLaunch(), so that the script and the
 * sqlite3 shell work on a file the application has let go.
 */
#include "ApplicationBackupAndRestoreHost.h"
#include "LaunchTestSupport.h"
#include "LibraryDocument.h"
#include "QUApplicationDelegate.h"
#include "QUFileRepairWindowController.h"
#include "QULibraryManagedObjectContext.h"
#include "QUMedia.h"
#include "RecordingUserInterface.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

namespace {

using testsupport::RecordingUserInterface;

// Leaves the item as an unsaved change in the context; the caller saves it, or expects the save to
// be refused.
QUMedia* addItem(LibraryDocument* document, const QString& title)
{
    auto* item = dynamic_cast<QUMedia*>(document->libraryManagedObjectContext()->insertNewObject(QUMediumEntityName));
    item->setValueForKey(title, QStringLiteral("title"));
    item->setToOne(document->library(), QStringLiteral("rootShelf"));
    return item;
}

QByteArray digest(const QString& path)
{
    return QCryptographicHash::hash(testsupport::readFile(path), QCryptographicHash::Sha256);
}

// Standard error is joined to the output, so a failing query shows its reason in the comparison.
// Trimming drops the shell's final newline: "ok\n" compares equal to "ok".
QString sqlite(const QString& path, const QString& query)
{
    const auto result = testsupport::run(QStringLiteral("sqlite3"), {path, query});
    return QString::fromUtf8(result.standardOutput + result.standardError).trimmed();
}

// A library that opens and reads but whose file is damaged: the first
// save of a new item is refused as damaged. The user is offered the repair
// at once; the repair works on a copy and keeps the damaged file, the
// library opens again on the repaired file, and the edit is saved there.
TEST(DamagedLibraryRepair, AnEditRefusedAsDamagedIsSavedInTheRepairedLibrary)
{
    ASSERT_TRUE(testsupport::haveProgram(QStringLiteral("sqlite3")));
    testsupport::IsolatedHome home;
    endLaunch();
    QString path;
    {
        RecordingUserInterface ui;
        QUApplicationDelegate delegate(&ui);
        ASSERT_TRUE(delegate.applicationDidFinishLaunching());
        // Two digits padded with zero give "Title 00" to "Title 49", the fifty rows the LIKE
        // 'Title %' count looks for at the end; the item added after the damage does not match
        // that pattern.
        for (int i = 0; i < 50; ++i)
            addItem(delegate.document(), QStringLiteral("Title %1").arg(i, 2, 10, QLatin1Char('0')));
        ASSERT_TRUE(delegate.document()->libraryManagedObjectContext()->processPendingChangesAndSave());
        path = delegate.document()->fileName();
    }
    endLaunch();
    const auto damaged = testsupport::run(
        QStringLiteral("sh"),
        {testsupport::dataPath(QStringLiteral("document/damage_library.sh")), QStringLiteral("index"), path});
    ASSERT_EQ(damaged.exitCode, 0) << damaged.standardError.toStdString();
    // Taken after the damage and before the second launch, as the reference for the copy the
    // repair keeps.
    const QByteArray damagedDigest = digest(path);

    RecordingUserInterface ui(0);  // Repair, then OK
    {
        QUApplicationDelegate delegate(&ui);
        // The repair without its window, which would wait for a button.
        QList<QUFileRepairWindowController::Outcome> repairs;
        delegate.startupFileRepair().setRepairRunner([&](const QString& library) {
            repairs.append(QUFileRepairWindowController::runWithoutWindow(library));
            return repairs.last();
        });
        // With no key held the launch does not offer its own repair, whatever the keyboard's real
        // state, so the one repair counted below comes from the refused save.
        delegate.startupFileRepair().setKeyboardModifiersQuery([] { return Qt::NoModifier; });
        ASSERT_TRUE(delegate.applicationDidFinishLaunching());
        ApplicationBackupAndRestoreHost host(&delegate, &ui);
        // Once the repair has run, this pointer is compared and no longer followed, as the
        // document it named has been replaced.
        LibraryDocument* damagedDocument = delegate.document();
        addItem(damagedDocument, QStringLiteral("Written after the damage"));
        EXPECT_FALSE(damagedDocument->libraryManagedObjectContext()->processPendingChangesAndSave());

        QDeadlineTimer deadline(60000);
        // The repair goes on from the event loop after the save has returned, so events are run
        // until its last message shows. After 60 seconds the loop gives up, and the check of the
        // messages then fails with those seen so far. The short sleep keeps the loop from spinning
        // when no events are waiting.
        while (!ui.messages().contains(QStringLiteral("Your library was repaired.")) && !deadline.hasExpired()) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(5);
        }
        // Joining the messages checks their number and order too: an extra alert would fail here.
        ASSERT_EQ(ui.messages().join(u'|'),
                  QStringLiteral("The library file “%1” is damaged.|Your library was repaired.").arg(path));
        EXPECT_EQ(ui.alerts.first().buttons, (QStringList{QStringLiteral("Repair"), QStringLiteral("Not Now")}));
        ASSERT_EQ(repairs.size(), 1);
        EXPECT_TRUE(repairs.first().replaced);
        EXPECT_TRUE(ui.alerts.last().informativeText.contains(QStringLiteral("Your latest changes are saved in it.")))
            << ui.alerts.last().informativeText.toStdString();
        EXPECT_TRUE(ui.alerts.last().informativeText.contains(repairs.first().repairFolder));
        ASSERT_TRUE(delegate.document());
        EXPECT_NE(delegate.document(), damagedDocument) << "the library opened again on the repaired file";
        EXPECT_FALSE(delegate.document()->libraryManagedObjectContext()->hasChanges());
        EXPECT_TRUE(delegate.document()->recoveryFilePath().isEmpty());
        // The damaged original is kept whole beside the repair's log.
        const QString kept = QDir(repairs.first().repairFolder)
                                 .filePath(QFileInfo(path).fileName() + QStringLiteral(".originalCorruptedFile"));
        EXPECT_EQ(digest(kept), damagedDigest);
        delegate.closeDocument();
    }
    endLaunch();

    // The sqlite3 shell judges the repaired library.
    EXPECT_EQ(sqlite(path, QStringLiteral("PRAGMA integrity_check;")), QStringLiteral("ok"));
    // A count of one shows that the edit was neither lost nor saved twice on its way into the
    // repaired file.
    EXPECT_EQ(
        sqlite(path,
               QStringLiteral("SELECT count(*) FROM AbstractManagedObject WHERE title = 'Written after the damage';")),
        QStringLiteral("1"));
    EXPECT_EQ(sqlite(path, QStringLiteral("SELECT count(*) FROM AbstractManagedObject WHERE title LIKE 'Title %';")),
              QStringLiteral("50"));
    // No recovery file is left: the changes reached the library.
    EXPECT_TRUE(QDir(QFileInfo(path).path()).entryList({QStringLiteral("Unsaved Changes *")}).isEmpty());
}

}  // namespace
