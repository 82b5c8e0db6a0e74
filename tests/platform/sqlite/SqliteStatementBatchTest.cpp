#include "SqliteFixture.h"
#include "SqliteStatementBatch.h"
#include "SqliteTransaction.h"

#include <thread>

namespace {

QVariantList column(SqliteDatabase& db, const QString& sql)
{
    QVariantList values;
    SqliteStatement statement = db.prepare(sql);
    while (statement.step() == SqliteStatement::Row)
        values.append(statement.valueColumn(0));
    return values;
}

}  // namespace

using SqliteStatementBatchTest = SqliteFixture;

// Noted down, the statements run later in the order they were stepped, with
// the values they had then, each of the storage classes binds as it would at
// once, and one prepared but never stepped runs not at all.
TEST_F(SqliteStatementBatchTest, runsWhatWasSteppedInOrderWithTheValuesOfThatMoment)
{
    SqliteStatementBatch batch;
    QString text = QStringLiteral("Ærø \u00e9t\u00e9 \U0001F600");
    const QString insert = QStringLiteral("INSERT INTO t (id, v) VALUES (?, ?)");
    struct Case {
        qint64 id;
        std::function<bool(SqliteStatementBatch::Statement&)> bind;
    };
    const QByteArray blob("\0\1\2", 3);
    const std::vector<Case> cases{
        {1, [&](auto& s) { return s.bindText(2, text); }},
        {2, [](auto& s) { return s.bindInt64(2, Q_INT64_C(1) << 40); }},
        {3, [](auto& s) { return s.bindDouble(2, 2.5); }},
        {4, [&](auto& s) { return s.bindBlob(2, blob); }},
        {5, [](auto& s) { return s.bindNull(2); }},
        {6, [](auto& s) { return s.bind(2, QVariant(QStringLiteral("by variant"))); }},
    };
    for (const Case& c : cases) {
        auto statement = batch.prepareCached(insert);
        ASSERT_TRUE(statement.bindInt64(1, c.id));
        ASSERT_TRUE(c.bind(statement));
        ASSERT_EQ(statement.step(), SqliteStatement::Done);
    }
    // Changed after it was noted down: the batch keeps what it was given.
    const QString noted = text;
    text[0] = u'X';
    {
        auto abandoned = batch.prepareCached(QStringLiteral("DELETE FROM t"));
        ASSERT_TRUE(abandoned.bindInt64(1, 0));  // never stepped
    }
    auto update = batch.prepareCached(QStringLiteral("UPDATE t SET v = v || '!' WHERE id = ?"));
    ASSERT_TRUE(update.bindInt64(1, 6));
    ASSERT_EQ(update.step(), SqliteStatement::Done);
    // A statement runs once.
    EXPECT_EQ(update.step(), SqliteStatement::Failed);
    EXPECT_FALSE(update.bindInt64(1, 7));
    EXPECT_EQ(batch.size(), 7);
    EXPECT_EQ(rowsOnDisk(), 0);

    // Run on another thread, as a save's batch is.
    bool ran = false;
    std::thread([&] { ran = batch.run(db); }).join();
    ASSERT_TRUE(ran) << db.lastError();
    EXPECT_EQ(column(db, QStringLiteral("SELECT v FROM t ORDER BY id")),
              (QVariantList{noted, Q_INT64_C(1) << 40, 2.5, blob, QVariant(), QStringLiteral("by variant!")}));
    EXPECT_EQ(column(db, QStringLiteral("SELECT typeof(v) FROM t ORDER BY id")),
              (QVariantList{QStringLiteral("text"), QStringLiteral("integer"), QStringLiteral("real"),
                            QStringLiteral("blob"), QStringLiteral("null"), QStringLiteral("text")}));
}

// The first statement SQLite refuses stops the run with its error; the
// caller's transaction decides what becomes of those before it.
TEST_F(SqliteStatementBatchTest, theFirstRefusedStatementStopsTheRunWithSqlitesError)
{
    ASSERT_TRUE(insertRow(2));
    SqliteStatementBatch batch;
    const QString insert = QStringLiteral("INSERT INTO t (id, v) VALUES (?, 'x')");
    for (const qint64 id : {1, 2, 3}) {
        auto statement = batch.prepareCached(insert);
        ASSERT_TRUE(statement.bindInt64(1, id));
        ASSERT_EQ(statement.step(), SqliteStatement::Done);
    }
    auto broken = batch.prepareCached(QStringLiteral("INSERT INTO nowhere VALUES (1)"));
    ASSERT_EQ(broken.step(), SqliteStatement::Done);
    {
        SqliteTransaction transaction(db);
        EXPECT_FALSE(batch.run(db));
        EXPECT_TRUE(db.lastError().message().contains(QStringLiteral("UNIQUE"))) << db.lastError();
    }
    EXPECT_EQ(column(db, QStringLiteral("SELECT id FROM t")), QVariantList{Q_INT64_C(2)});

    SqliteStatementBatch unprepared;
    ASSERT_EQ(unprepared.prepareCached(QStringLiteral("INSERT INTO nowhere VALUES (1)")).step(),
              SqliteStatement::Done);
    EXPECT_FALSE(unprepared.run(db));
    EXPECT_TRUE(db.lastError().message().contains(QStringLiteral("nowhere"))) << db.lastError();
    EXPECT_TRUE(SqliteStatementBatch().run(db));
}
