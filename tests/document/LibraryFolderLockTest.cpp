#include "LibraryDocumentTestSupport.h"

#include "FetchRequest.h"
#include "LibraryFolderLock.h"
#include "ManagedObject.h"
#include "QULibraryManagedObjectContext.h"
#include "QUMedia.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

using namespace documenttest;

namespace {

QStringList storedTitles(const QString& path)
{
    const auto result =
        testsupport::run(QStringLiteral("sqlite3"),
                         {QStringLiteral("-readonly"), path,
                          QStringLiteral("SELECT name FROM sqlite_master WHERE type='table' AND sql LIKE "
                                         "'%\"title\"%' LIMIT 1;")});
    const QString table = QString::fromUtf8(result.standardOutput).trimmed();
    const auto titles = testsupport::run(
        QStringLiteral("sqlite3"),
        {QStringLiteral("-readonly"), path,
         QStringLiteral("SELECT title FROM \"%1\" WHERE title IS NOT NULL ORDER BY title;").arg(table)});
    return QString::fromUtf8(titles.standardOutput).split(u'\n', Qt::SkipEmptyParts);
}

void addItem(LibraryDocument& document, const QString& title)
{
    document.libraryManagedObjectContext()
        ->insertNewObject(QUMediumEntityName)
        ->setValueForKey(title, QStringLiteral("title"));
}

// Waits (without asserting on time) until `condition` holds or a generous
// deadline passes; the caller checks the condition.
template <class Condition>
void waitFor(Condition condition)
{
    QDeadlineTimer deadline(20000);
    while (!condition() && !deadline.hasExpired())
        QThread::msleep(10);
}

}  // namespace

// Two documents on one library: the one that opened first writes, the
// other only reads, and nothing the first one saves is lost.
TEST_F(DocumentFixture, ASecondDocumentOnOneLibraryOnlyReadsIt)
{
    ASSERT_TRUE(testsupport::haveProgram(QStringLiteral("sqlite3")));
    openDocument();
    EXPECT_FALSE(document->isReadOnly());
    addItem(*document, QStringLiteral("Dune"));
    ASSERT_TRUE(document->libraryManagedObjectContext()->processPendingChangesAndSave());

    RecordingUserInterface otherUi;
    LibraryDocument other(&otherUi);
    ASSERT_TRUE(other.open());
    EXPECT_TRUE(other.isReadOnly());
    EXPECT_EQ(other.libraryManagedObjectContext()->executeFetchRequest(FetchRequest(QUMediumEntityName)).size(), 1);

    // The first goes on writing after the second opened.
    addItem(*document, QStringLiteral("Emma"));
    EXPECT_TRUE(document->libraryManagedObjectContext()->processPendingChangesAndSave());
    // The second's changes are never written over the first's.
    addItem(other, QStringLiteral("Ulysses"));
    EXPECT_FALSE(other.libraryManagedObjectContext()->processPendingChangesAndSave());
    EXPECT_TRUE(other.libraryManagedObjectContext()->unsavedChangesError());
    other.close();
    QCoreApplication::processEvents();
    EXPECT_TRUE(otherUi.alerts.isEmpty());

    addItem(*document, QStringLiteral("Walden"));
    EXPECT_TRUE(document->libraryManagedObjectContext()->processPendingChangesAndSave());
    const QString path = document->fileName();
    document->close();
    EXPECT_EQ(storedTitles(path),
              (QStringList{QStringLiteral("Dune"), QStringLiteral("Emma"), QStringLiteral("Walden")}));

    // Closed, the first let go of the folder: the next one writes.
    LibraryDocument next(&ui);
    ASSERT_TRUE(next.open());
    EXPECT_FALSE(next.isReadOnly());
    next.close();
}

// Another process holds the library folder until it ends, however it ends:
// the kernel lets go of the lock of a process that was killed.
TEST_F(DocumentFixture, AnotherProcessHoldsTheLibraryUntilItEnds)
{
    ASSERT_TRUE(testsupport::haveProgram(QStringLiteral("flock")));
    ASSERT_TRUE(testsupport::haveProgram(QStringLiteral("bash")));
    openDocument();
    const QString folder = document->libraryFolder();
    document->close();
    EXPECT_FALSE(LibraryFolderLock::isHeldElsewhere(folder));

    // One process from the lock to its end: the shell takes the lock, then
    // becomes the sleep that keeps it.
    QProcess holder;
    holder.start(QStringLiteral("bash"),
                 {QStringLiteral("-c"), QStringLiteral("exec 9>>\"$1\" && flock 9 && exec sleep 600"),
                  QStringLiteral("holder"), LibraryFolderLock::lockFilePath(folder)});
    ASSERT_TRUE(holder.waitForStarted());
    waitFor([&] { return LibraryFolderLock::isHeldElsewhere(folder); });
    ASSERT_TRUE(LibraryFolderLock::isHeldElsewhere(folder));
    openDocument();
    EXPECT_TRUE(document->isReadOnly());
    document->close();

    holder.kill();  // as a crash ends it
    holder.waitForFinished();
    waitFor([&] { return !LibraryFolderLock::isHeldElsewhere(folder); });
    openDocument();
    EXPECT_FALSE(document->isReadOnly());
    EXPECT_TRUE(LibraryFolderLock::isHeldElsewhere(folder)) << "held by this document now";
    document->close();
    EXPECT_FALSE(LibraryFolderLock::isHeldElsewhere(folder));
}
