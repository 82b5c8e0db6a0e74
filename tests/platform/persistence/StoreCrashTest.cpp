#include "StoreTestModel.h"

#include "EntityDescription.h"
#include "ManagedObject.h"
#include "ManagedObjectContext.h"
#include "ManagedObjectModel.h"
#include "TestProgram.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>

#include <gtest/gtest.h>

#include <unistd.h>

namespace storetest {
namespace {

// The child of the crash-safety test: opens (or creates) the store at
// `path` and saves in a loop, printing "saved N" after each save that
// returned success, where N is the number of books then stored, until it
// is killed.
int runCrashChild(const QString& path)
{
    Error error;
    auto coordinator = openStore(path, &error);
    if (!coordinator) {
        const QByteArray line = "open failed " + error.toString().toUtf8() + '\n';
        [[maybe_unused]] auto written = ::write(1, line.constData(), size_t(line.size()));
        return 3;
    }
    ManagedObjectContext context(coordinator.get());
    qint64 books = context.countForFetchRequest(FetchRequest(QStringLiteral("Book")));
    [[maybe_unused]] auto ready = ::write(1, "ready\n", 6);
    QList<ManagedObject*> movies = context.executeFetchRequest(FetchRequest(QStringLiteral("Movie")));
    for (;;) {
        ++books;
        ManagedObject* book = context.insertNewObject(QStringLiteral("Book"));
        book->setValueForKey(QStringLiteral("save %1").arg(books), QStringLiteral("title"));
        book->setValueForKey(books, QStringLiteral("pages"));
        book->setValueForKey(QByteArray(4096, char('a' + books % 26)), QStringLiteral("cover"));
        // Some saves also change and delete earlier objects.
        for (ManagedObject* movie : std::as_const(movies))
            context.deleteObject(movie);
        movies.clear();
        ManagedObject* movie = context.insertNewObject(QStringLiteral("Movie"));
        movie->setValueForKey(QStringLiteral("movie %1").arg(books), QStringLiteral("title"));
        movies.append(movie);
        if (!context.save(&error)) {
            const QByteArray line = "save failed " + error.toString().toUtf8() + '\n';
            [[maybe_unused]] auto written = ::write(1, line.constData(), size_t(line.size()));
            return 4;
        }
        const QByteArray line = "saved " + QByteArray::number(books) + '\n';
        [[maybe_unused]] auto written = ::write(1, line.constData(), size_t(line.size()));
        QCoreApplication::processEvents();
    }
}

// Run as "--store-crash-child=PATH", the test program is that child.
const testsupport::ChildProgram crashChild("--store-crash-child", runCrashChild);

}  // namespace
}  // namespace storetest

TEST(ObjectStoreCrashSafety, killedWhileSavingTheFileOpensSoundWithEverySuccessfulSave)
{
    ASSERT_TRUE(testsupport::haveProgram(QStringLiteral("sqlite3"))) << "the sqlite3 shell is needed as judge";
    testsupport::IsolatedHome home;
    const QString path = home.filePath(QStringLiteral("library.sqlite"));
    const QString self = QCoreApplication::applicationFilePath();
    QRandomGenerator random(20261212);
    qint64 confirmed = 0;
    int kills = 0;
    int savesConfirmed = 0;
    int minimumConfirmed = 0;
    QElapsedTimer bound;
    bound.start();
    // At least 100 kills; the bound only stops a run that makes no progress.
    while (kills < 100 && bound.elapsed() < 540000) {
        QProcess child;
        child.setProcessChannelMode(QProcess::SeparateChannels);
        child.start(self, {QStringLiteral("--store-crash-child=") + path});
        ASSERT_TRUE(child.waitForStarted(10000));
        // Mostly kill while saving, after a few confirmed saves; sometimes
        // while the store opens.
        int waitedFor = 0;
        if (random.bounded(5) != 0) {
            const int saves = 1 + int(random.bounded(3));
            while (child.peek(1 << 20).count("saved ") < saves && child.state() == QProcess::Running)
                child.waitForReadyRead(10000);
            waitedFor = saves;
            QThread::usleep(random.bounded(8000));
        } else {
            QThread::usleep(random.bounded(20000));
        }
        child.kill();
        ASSERT_TRUE(child.waitForFinished(10000));
        ++kills;
        minimumConfirmed += waitedFor;
        const QList<QByteArray> lines = child.readAllStandardOutput().split('\n');
        for (const QByteArray& line : lines) {
            ASSERT_FALSE(line.startsWith("open failed") || line.startsWith("save failed")) << line.toStdString();
            if (line.startsWith("saved ")) {
                confirmed = qMax(confirmed, line.mid(6).toLongLong());
                ++savesConfirmed;
            }
        }
        if (!QFile::exists(path))
            continue;  // killed before the file was made
        ASSERT_EQ(storetest::integrityCheck(path), QStringLiteral("ok")) << "after kill " << kills;
        Error error;
        auto coordinator = storetest::openStore(path, &error);
        ASSERT_TRUE(coordinator) << "after kill " << kills << ": " << error.toString().toStdString();
        ManagedObjectContext context(coordinator.get());
        const qint64 books = context.countForFetchRequest(FetchRequest(QStringLiteral("Book")));
        // Every confirmed save is there; at most one more that was not yet confirmed.
        ASSERT_GE(books, confirmed) << "after kill " << kills;
        ASSERT_LE(books, confirmed + 1) << "after kill " << kills;
        const QString pages = storetest::sqliteShell(
            path,
            QStringLiteral("SELECT COUNT(DISTINCT pages), MIN(pages), MAX(pages) FROM Thing WHERE Z_ENT = %1;")
                .arg(coordinator->managedObjectModel()->entityNamed(QStringLiteral("Book"))->entityId()));
        ASSERT_EQ(pages, books == 0 ? QStringLiteral("0||") : QStringLiteral("%1|1|%1").arg(books))
            << "after kill " << kills;
        confirmed = books;
    }
    EXPECT_GE(kills, 100);
    EXPECT_GE(savesConfirmed, minimumConfirmed);
}
