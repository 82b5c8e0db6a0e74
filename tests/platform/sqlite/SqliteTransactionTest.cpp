/*
 * Checks that a transaction guard keeps the rows written in its scope only when commit() succeeds,
 * and otherwise undoes them however the scope is left. A guard made while another is active on the
 * connection becomes a savepoint, so its commit is provisional until the outer one commits. The
 * tests look from two sides: the shared connection db says whether a transaction is still open,
 * and rowsOnDisk() counts what other connections can see.
 */
#include "SqliteFixture.h"

#include "SqliteTransaction.h"

#include <sqlite3.h>

#include <stdexcept>

using SqliteTransactionTest = SqliteFixture;
using Mode = SqliteTransaction::Mode;

TEST_F(SqliteTransactionTest, commitKeepsWhatWasWritten)
{
    SqliteTransaction transaction(db, Mode::Immediate);
    ASSERT_TRUE(transaction.isActive());
    EXPECT_FALSE(transaction.isSavepoint());
    ASSERT_TRUE(insertRow(1) && insertRow(2));
    EXPECT_EQ(rowsOnDisk(), 0);  // other connections see nothing before the commit
    ASSERT_TRUE(transaction.commit()) << db.lastError();
    EXPECT_FALSE(transaction.isActive());
    EXPECT_FALSE(db.isInTransaction());
    EXPECT_EQ(rowsOnDisk(), 2);
}

TEST_F(SqliteTransactionTest, leavingTheScopeWithoutCommitRollsBack)
{
    // Written with no guard, so it commits by itself and is the one row that must outlast every
    // rollback below.
    ASSERT_TRUE(insertRow(1));
    for (const Mode mode : {Mode::Deferred, Mode::Immediate}) {
        {
            SqliteTransaction transaction(db, mode);
            ASSERT_TRUE(insertRow(2));
        }
        EXPECT_FALSE(db.isInTransaction());
        EXPECT_EQ(rowsOnDisk(), 1);
    }
    {
        SqliteTransaction transaction(db);
        ASSERT_TRUE(insertRow(3));
        transaction.rollback();
        // The explicit rollback has ended the transaction, so a later commit must report failure
        // and not pretend the row was kept.
        EXPECT_FALSE(transaction.commit());
    }
    EXPECT_EQ(rowsOnDisk(), 1);
}

TEST_F(SqliteTransactionTest, anExceptionLeavingTheScopeRollsBack)
{
    auto writeAndThrow = [this] {
        SqliteTransaction transaction(db, Mode::Immediate);
        insertRow(1);
        throw std::runtime_error("interrupted");
    };
    // The guard's destructor does its work while the stack unwinds, before EXPECT_THROW sees the
    // exception.
    EXPECT_THROW(writeAndThrow(), std::runtime_error);
    EXPECT_FALSE(db.isInTransaction());
    EXPECT_EQ(rowsOnDisk(), 0);
    // The connection is usable again, and the lock is gone.
    SqliteDatabase other;
    ASSERT_TRUE(open(other, path, SqliteDatabase::Access::ReadWrite, 0));
    EXPECT_TRUE(other.exec(QStringLiteral("INSERT INTO t VALUES (9, 'x')"))) << other.lastError();
}

TEST_F(SqliteTransactionTest, nestedGuardsAreSavepointsOfTheOuterTransaction)
{
    {
        SqliteTransaction outer(db, Mode::Immediate);
        ASSERT_TRUE(insertRow(1));
        {
            SqliteTransaction kept(db);
            ASSERT_TRUE(kept.isSavepoint());
            ASSERT_TRUE(insertRow(2));
            {
                // Undoes row 3 alone: rolling back to the innermost savepoint must leave row 2,
                // written earlier under kept, in place. Row 4 goes the same way further down,
                // which leaves 1 and 2.
                SqliteTransaction dropped(db);
                ASSERT_TRUE(insertRow(3));
            }
            ASSERT_TRUE(kept.commit());
        }
        {
            SqliteTransaction dropped(db);
            ASSERT_TRUE(insertRow(4));
        }
        EXPECT_TRUE(db.isInTransaction());
        ASSERT_TRUE(outer.commit());
    }
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT group_concat(id) FROM (SELECT id FROM t ORDER BY id)")),
              QVariant(QStringLiteral("1,2")));

    // A released savepoint still goes when the outer transaction does.
    {
        // Committing inner only folds row 5 into outer, which is never committed, so the count
        // stays at the 2 rows from before.
        SqliteTransaction outer(db);
        SqliteTransaction inner(db);
        ASSERT_TRUE(insertRow(5));
        ASSERT_TRUE(inner.commit());
    }
    EXPECT_EQ(rowsOnDisk(), 2);
}

TEST_F(SqliteTransactionTest, aFailedCommitLeavesItOpenAndTheGuardRollsItBack)
{
    // A deferred foreign key is checked only at COMMIT.
    ASSERT_TRUE(db.exec(QStringLiteral("PRAGMA foreign_keys = ON; "
                                       "CREATE TABLE child (id INTEGER PRIMARY KEY, parent INTEGER "
                                       "REFERENCES t (id) DEFERRABLE INITIALLY DEFERRED)")));
    {
        SqliteTransaction transaction(db, Mode::Immediate);
        ASSERT_TRUE(insertRow(1));
        // Parent 99 does not exist in t, yet the insert succeeds because the check is deferred. It
        // is the commit that fails.
        ASSERT_TRUE(db.exec(QStringLiteral("INSERT INTO child VALUES (1, 99)")));
        EXPECT_FALSE(transaction.commit());
        EXPECT_EQ(db.lastError().extendedCode(), SQLITE_CONSTRAINT_FOREIGNKEY) << db.lastError();
        // SQLite keeps the transaction open after such a failure. The guard must stay active too,
        // or its destructor would leave the transaction behind.
        EXPECT_TRUE(transaction.isActive());
    }
    EXPECT_FALSE(db.isInTransaction());
    EXPECT_EQ(rowsOnDisk(), 0);
    // The rollback keeps the failure that led to it.
    EXPECT_EQ(db.lastError().extendedCode(), SQLITE_CONSTRAINT_FOREIGNKEY);
}

TEST_F(SqliteTransactionTest, aGuardThatCouldNotBeginIsInactiveAndSaysWhy)
{
    SqliteDatabase holder;
    ASSERT_TRUE(open(holder, path));
    // Holds the write lock for the rest of the test. The guard below has to be Immediate to meet
    // it at once, since a deferred transaction takes no lock until its first statement.
    ASSERT_TRUE(holder.exec(QStringLiteral("BEGIN IMMEDIATE")));
    SqliteDatabase other;
    ASSERT_TRUE(open(other, path, SqliteDatabase::Access::ReadWrite, 0));
    {
        SqliteTransaction transaction(other, Mode::Immediate);
        EXPECT_FALSE(transaction.isActive());
        EXPECT_TRUE(other.lastError().isBusy()) << other.lastError();
        EXPECT_FALSE(transaction.commit());
    }
    EXPECT_FALSE(other.isInTransaction());
}
