/*
 * Exercises whole-database operations through real SQLite connections: consistency checks, backup
 * and URI opening. The fixture supplies `db`, open on a temporary file with an empty table `t`,
 * and the tests open further connections to the same file where one must not see, or cannot
 * change, what another holds. A failure is read from the connection it is reported on, which for a
 * backup is the destination.
 */
#include "SqliteFixture.h"

#include "SqliteTransaction.h"

#include <sqlite3.h>

using SqliteDatabaseTest = SqliteFixture;

TEST_F(SqliteDatabaseTest, integrityAndQuickChecksReportOkForASoundFile)
{
    ASSERT_TRUE(insertRow(1));
    for (const auto kind : {SqliteDatabase::Check::Integrity, SqliteDatabase::Check::Quick}) {
        QStringList rows;
        EXPECT_TRUE(db.check(kind, [&rows](const QString& row) { rows.append(row); })) << db.lastError();
        EXPECT_EQ(rows, QStringList{QStringLiteral("ok")});
    }
}

TEST_F(SqliteDatabaseTest, aCheckAskedToStopFailsAsInterrupted)
{
    {
        SqliteTransaction transaction(db);
        for (qint64 id = 1; id <= 200; ++id)
            ASSERT_TRUE(insertRow(id));
        ASSERT_TRUE(transaction.commit());
    }
    // The stop callback answers false the first time and true the second, so the check is under
    // way when it is told to stop. The 200 rows give it enough work to ask twice.
    int asked = 0;
    QStringList rows;
    EXPECT_FALSE(db.check(
        SqliteDatabase::Check::Integrity, [&rows](const QString& row) { rows.append(row); },
        [&asked] { return ++asked >= 2; }));
    EXPECT_EQ(db.lastError().resultCode(), SQLITE_INTERRUPT) << db.lastError();
    EXPECT_TRUE(rows.isEmpty());
    // The connection works as before afterwards, without the stop request.
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT count(*) FROM t")), QVariant(qint64(200)));
}

TEST_F(SqliteDatabaseTest, backupCopiesAConsistentSnapshotOfAFileInWriteAheadLogging)
{
    db.close();
    SqliteDatabase::OpenOptions options;
    options.wal = true;
    ASSERT_TRUE(db.open(path, options)) << db.lastError();
    EXPECT_EQ(db.scalar(QStringLiteral("PRAGMA journal_mode")), QVariant(QStringLiteral("wal")));
    for (qint64 id = 1; id <= 3; ++id)
        ASSERT_TRUE(insertRow(id));
    // Rows still in the write-ahead log, and a write under way in another
    // connection that the copy must not see.
    SqliteDatabase writer;
    ASSERT_TRUE(open(writer, path));
    // The transaction stays open for the rest of the test, so row 99 remains uncommitted while the
    // backup runs and the copy must list 1,2,3 only.
    ASSERT_TRUE(writer.exec(QStringLiteral("BEGIN; INSERT INTO t VALUES (99, 'uncommitted')")));

    SqliteDatabase source;
    ASSERT_TRUE(open(source, path, SqliteDatabase::Access::ReadOnly));
    SqliteDatabase copy;
    const QString copyPath = dir.filePath(QStringLiteral("copy.sqlite"));
    ASSERT_TRUE(open(copy, copyPath, SqliteDatabase::Access::ReadWriteCreate));
    ASSERT_TRUE(source.backupTo(copy)) << copy.lastError();
    EXPECT_EQ(copy.scalar(QStringLiteral("SELECT group_concat(id) FROM (SELECT id FROM t ORDER BY id)")),
              QVariant(QStringLiteral("1,2,3")));
    EXPECT_EQ(copy.filePath(), copyPath);
}

TEST_F(SqliteDatabaseTest, aBackupIntoAConnectionThatCannotWriteFailsOnTheDestination)
{
    SqliteDatabase readOnlyCopy;
    ASSERT_TRUE(open(readOnlyCopy, path, SqliteDatabase::Access::ReadOnly));
    SqliteDatabase source;
    ASSERT_TRUE(source.open(QStringLiteral(":memory:"), {}));
    EXPECT_FALSE(source.backupTo(readOnlyCopy));
    EXPECT_EQ(readOnlyCopy.lastError().resultCode(), SQLITE_READONLY) << readOnlyCopy.lastError();
    EXPECT_FALSE(source.lastError());
}

TEST(SqliteDatabaseUri, sharedMemoryDatabasesAreReachedByUriFromEveryConnection)
{
    SqliteDatabase::OpenOptions options;
    options.uri = true;
    options.access = SqliteDatabase::Access::ReadWriteCreate;
    // A named in-memory database lasts only while some connection to it is open, so `first` has to
    // stay open until `second` has read the table.
    const QString name = QStringLiteral("file:sqlite-test-shared?mode=memory&cache=shared");
    SqliteDatabase first;
    ASSERT_TRUE(first.open(name, options)) << first.lastError();
    ASSERT_TRUE(first.exec(QStringLiteral("CREATE TABLE m (x); INSERT INTO m VALUES (5)")));
    SqliteDatabase second;
    options.access = SqliteDatabase::Access::ReadWrite;
    ASSERT_TRUE(second.open(name, options)) << second.lastError();
    EXPECT_EQ(second.scalar(QStringLiteral("SELECT x FROM m")), QVariant(qint64(5)));
    EXPECT_TRUE(second.filePath().isEmpty());
    // Quoting wraps the name in double quotes and doubles those inside: a "b" becomes "a ""b""".
    EXPECT_EQ(SqliteDatabase::quoted(QStringLiteral("a \"b\"")), QStringLiteral("\"a \"\"b\"\"\""));
}
