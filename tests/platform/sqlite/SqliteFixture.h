#pragma once

#include "SqliteDatabase.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

// A temporary folder and a database file in it, opened read-write with a
// table `t (id INTEGER PRIMARY KEY, v)`.
class SqliteFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath(QStringLiteral("test.sqlite"));
        ASSERT_TRUE(open(db, path, SqliteDatabase::Access::ReadWriteCreate)) << db.lastError();
        ASSERT_TRUE(db.exec(QStringLiteral("CREATE TABLE t (id INTEGER PRIMARY KEY, v)"))) << db.lastError();
    }

public:
    static bool open(SqliteDatabase& database, const QString& file,
                     SqliteDatabase::Access access = SqliteDatabase::Access::ReadWrite, int busyTimeoutMs = 5000)
    {
        SqliteDatabase::OpenOptions options;
        options.access = access;
        options.busyTimeoutMs = busyTimeoutMs;
        return database.open(file, options);
    }

protected:
    // The number of rows of `t` as another connection sees them.
    qint64 rowsOnDisk() const
    {
        SqliteDatabase other;
        if (!open(other, path, SqliteDatabase::Access::ReadOnly))
            return -1;
        return other.scalar(QStringLiteral("SELECT count(*) FROM t")).toLongLong();
    }

    bool insertRow(qint64 id)
    {
        SqliteStatement insert = db.prepareCached(QStringLiteral("INSERT INTO t (id, v) VALUES (?, 'x')"));
        return insert && insert.bindInt64(1, id) && insert.step() == SqliteStatement::Done;
    }

    QTemporaryDir dir;
    QString path;
    SqliteDatabase db;
};
