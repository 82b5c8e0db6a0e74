/*
 * Runs prepared statements against SQLite and checks what comes back. Values go in through
 * bindings and out through columns, and SQLite's own typeof() and length() settle what was stored
 * in between. The tests share the open connection db and its table t, whose columns id and v they
 * fill themselves. A statement is prepared, bound, stepped to Row or Done, and then reset or
 * dropped, and the later tests pin down which state may survive that cycle, in one statement or
 * through the connection's cache. The last two cover the shortcuts built on statements: one-value
 * queries and SQL functions written in C++.
 */
#include "SqliteFixture.h"

#include <sqlite3.h>

#include <limits>

namespace {

using Type = SqliteStatement::ColumnType;

// A value and what SQLite must report once it is stored. The type field also steers the test: it
// picks the typed bind call on the way in and the set of column checks on the way out, so a new
// row needs no new code.
struct ValueCase {
    const char* name;
    QVariant value;
    Type type;  // the storage class it must land in
    const char* typeName;  // SQLite's own typeof() for it
    qint64 bytes;  // length(CAST(v AS BLOB)) as SQLite counts it; -1 for NULL
};

QByteArray largeBlob()
{
    // The buffer may start uninitialized because the loop below writes every byte. The odd 3 bytes
    // keep the size, 8388611, from being a multiple of any power of two, so a copy made in whole
    // blocks would lose the tail.
    QByteArray bytes(8 * 1024 * 1024 + 3, Qt::Uninitialized);
    // The bytes run 0, 138, 25 and so on, and repeat only every 251 bytes, so a block put back at
    // the wrong power-of-two offset does not match. The product reaches about 6.6e10, which needs
    // the 64-bit index.
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 7919) % 251);
    return bytes;
}

std::vector<ValueCase> valueCases()
{
    // The NUL is joined on as a QChar so that it is plainly part of the string. A bind that
    // measured the text up to its first NUL would store 6 bytes instead of 6 + 1 + 5 = 12.
    const QString withNul = QStringLiteral("before") + QChar(0) + QStringLiteral("after");
    // SQLite casts a number to a blob by way of its text, so the byte counts of numbers are counts
    // of characters: 19 digits for the largest integer, 20 with the minus sign for the smallest,
    // and 9 for -2.5e-300. Text counts as UTF-8: in the string beyond Latin-1 the accented capital
    // takes 2 bytes, the dash 3, the two ideographs 6, the emoji 4 and the 8 ASCII characters 8,
    // which makes 23.
    return {
        {"null", QVariant(), Type::Null, "null", -1},
        {"zero", qint64(0), Type::Integer, "integer", 1},
        {"largest integer", std::numeric_limits<qint64>::max(), Type::Integer, "integer", 19},
        {"smallest integer", std::numeric_limits<qint64>::min(), Type::Integer, "integer", 20},
        {"bool", true, Type::Integer, "integer", 1},
        {"real", -2.5e-300, Type::Real, "real", 9},
        {"empty text", QStringLiteral(""), Type::Text, "text", 0},
        {"text beyond Latin-1", QStringLiteral("Études – 東京 🙂"), Type::Text, "text", 23},
        {"text with an embedded NUL", withNul, Type::Text, "text", 12},
        {"empty blob", QByteArray(""), Type::Blob, "blob", 0},
        {"blob with NULs", QByteArray("\0a\0\xff\0", 5), Type::Blob, "blob", 5},
        {"large blob", largeBlob(), Type::Blob, "blob", 8 * 1024 * 1024 + 3},
    };
}

}  // namespace

using SqliteStatementTest = SqliteFixture;

TEST_F(SqliteStatementTest, everyKindOfValueRoundTripsThroughTypedAndVariantBinding)
{
    for (const ValueCase& c : valueCases()) {
        SCOPED_TRACE(c.name);
        for (const bool typed : {true, false}) {
            SCOPED_TRACE(typed ? "typed bind" : "variant bind");
            // Starts each round with an empty table, so the row read back under id 1 can only be
            // the one this round wrote.
            ASSERT_TRUE(db.exec(QStringLiteral("DELETE FROM t")));
            SqliteStatement insert = db.prepare(QStringLiteral("INSERT INTO t (id, v) VALUES (1, ?)"));
            ASSERT_TRUE(insert) << db.lastError();
            bool bound = false;
            if (!typed) {
                // Here the storage class has to follow from the type held in the QVariant, while
                // the switch below names it outright. Both routes must leave the same row, so the
                // checks after the insert do not ask which was taken.
                bound = insert.bind(1, c.value);
            } else {
                switch (c.type) {
                case Type::Null:
                    bound = insert.bindNull(1);
                    break;
                case Type::Integer:
                    // The bool case comes this way too: toLongLong() turns true into 1, as SQLite
                    // has no boolean storage class.
                    bound = insert.bindInt64(1, c.value.toLongLong());
                    break;
                case Type::Real:
                    bound = insert.bindDouble(1, c.value.toDouble());
                    break;
                case Type::Text:
                    bound = insert.bindText(1, c.value.toString());
                    break;
                case Type::Blob:
                    bound = insert.bindBlob(1, c.value.toByteArray());
                    break;
                }
            }
            ASSERT_TRUE(bound) << db.lastError();
            ASSERT_EQ(insert.step(), SqliteStatement::Done) << db.lastError();

            // SQLite itself says what it stored, and how many bytes.
            SqliteStatement select =
                db.prepare(QStringLiteral("SELECT v, typeof(v), length(CAST(v AS BLOB)) FROM t WHERE id = 1"));
            ASSERT_EQ(select.step(), SqliteStatement::Row) << db.lastError();
            EXPECT_EQ(select.textColumn(1), QString::fromLatin1(c.typeName));
            // The length of NULL is itself NULL, which is mapped to the table's -1 so that it
            // cannot pass for the 0 of an empty text or blob.
            EXPECT_EQ(select.isNullColumn(2) ? -1 : select.int64Column(2), c.bytes);
            // SQLite leaves a column's reported type undefined after a conversion, so the type is
            // checked before column 0 is read as a value.
            EXPECT_EQ(select.columnType(0), c.type);
            EXPECT_EQ(select.isNullColumn(0), c.type == Type::Null);
            switch (c.type) {
            case Type::Null:
                EXPECT_FALSE(select.valueColumn(0).isValid());
                EXPECT_TRUE(select.textColumn(0).isNull());
                EXPECT_TRUE(select.blobColumn(0).isNull());
                break;
            case Type::Integer:
                EXPECT_EQ(select.int64Column(0), c.value.toLongLong());
                EXPECT_EQ(select.valueColumn(0), QVariant(c.value.toLongLong()));
                break;
            case Type::Real:
                // Exact comparison is right here: SQLite stores a real as an 8-byte IEEE double,
                // so nothing is rounded on the way.
                EXPECT_EQ(select.doubleColumn(0), c.value.toDouble());
                EXPECT_EQ(select.valueColumn(0), QVariant(c.value.toDouble()));
                break;
            case Type::Text:
                EXPECT_EQ(select.textColumn(0), c.value.toString());
                // QString compares null and empty as equal, so the line above would let an empty
                // text come back as NULL. This check tells them apart, and the blob case needs the
                // same one for QByteArray.
                EXPECT_FALSE(select.textColumn(0).isNull());
                EXPECT_EQ(select.bytesColumn(0), c.value.toString().toUtf8());
                EXPECT_EQ(select.valueColumn(0), QVariant(c.value.toString()));
                break;
            case Type::Blob:
                EXPECT_EQ(select.blobColumn(0), c.value.toByteArray());
                EXPECT_FALSE(select.blobColumn(0).isNull());
                EXPECT_EQ(select.bytesColumn(0), c.value.toByteArray());
                EXPECT_EQ(select.valueColumn(0), QVariant(c.value.toByteArray()));
                break;
            }
            EXPECT_EQ(select.step(), SqliteStatement::Done);
        }
    }
}

// SQLite's own sqlite3_reset() keeps the bound values, so reset() has to clear them as well. Row 2
// binds only its id: were the old binding still there, its v would be the text "one" instead of
// NULL.
TEST_F(SqliteStatementTest, resetRunsAgainWithNothingBound)
{
    SqliteStatement insert = db.prepare(QStringLiteral("INSERT INTO t (id, v) VALUES (?, ?)"));
    ASSERT_EQ(insert.parameterCount(), 2);
    ASSERT_TRUE(insert.bindInt64(1, 1) && insert.bindText(2, QStringLiteral("one")));
    ASSERT_EQ(insert.step(), SqliteStatement::Done);
    EXPECT_EQ(db.lastInsertRowId(), 1);
    EXPECT_EQ(db.changes(), 1);
    insert.reset();
    ASSERT_TRUE(insert.bindInt64(1, 2));
    ASSERT_EQ(insert.step(), SqliteStatement::Done);
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT typeof(v) FROM t WHERE id = 2")), QVariant(QStringLiteral("null")));
}

// The outer loop visits ids 1, 2 and 3, and at each of them a second statement of the same SQL is
// bound to 3 and read once. Were both handed one underlying statement, the second bind would move
// or end the outer loop, so the cache must not give out a statement that is still in use.
TEST_F(SqliteStatementTest, cachedStatementsComeBackUnboundAndNestedUsesDoNotDisturbEachOther)
{
    for (qint64 id = 1; id <= 3; ++id)
        ASSERT_TRUE(insertRow(id));
    const QString sql = QStringLiteral("SELECT id FROM t WHERE id >= ? ORDER BY id");
    QList<qint64> outer;
    QList<qint64> inner;
    {
        SqliteStatement first = db.prepareCached(sql);
        ASSERT_TRUE(first.bindInt64(1, 1));
        while (first.step() == SqliteStatement::Row) {
            outer.append(first.int64Column(0));
            // The same SQL while the first is still stepping.
            SqliteStatement second = db.prepareCached(sql);
            ASSERT_TRUE(second.bindInt64(1, 3));
            // The second statement is dropped while it still stands on a row, without being
            // stepped to Done. The next round can start at id 3 again only if its position is
            // cleared between uses.
            ASSERT_EQ(second.step(), SqliteStatement::Row);
            inner.append(second.int64Column(0));
        }
    }
    EXPECT_EQ(outer, (QList<qint64>{1, 2, 3}));
    EXPECT_EQ(inner, (QList<qint64>{3, 3, 3}));

    // Back from the cache: at the start, with nothing bound (NULL matches no row).
    SqliteStatement again = db.prepareCached(sql);
    EXPECT_EQ(again.step(), SqliteStatement::Done);
}

// Callers ask for the same SQL, held in one string, once a row: whatever
// the cache does to answer them quickly, each text gets its own statement,
// a string changed after use gets the statement of its new text, and a
// database closed and opened again prepares afresh.
TEST_F(SqliteStatementTest, cachedStatementsFollowTheTextTheyAreAskedFor)
{
    // Gives the number the SQL selects, or -1, which none of the texts selects, when there is no
    // row. The statement is dropped on return, so the next call can meet it in the cache.
    auto answer = [this](const QString& sql) {
        SqliteStatement statement = db.prepareCached(sql);
        return statement.step() == SqliteStatement::Row ? statement.int64Column(0) : -1;
    };
    QStringList texts;
    // Each text selects its own number, so a statement mixed up with another shows as a wrong
    // answer and not merely as a slow one.
    for (int n = 1; n <= 6; ++n)
        texts.append(QStringLiteral("SELECT %1").arg(n));
    for (int round = 0; round < 3; ++round) {
        for (qsizetype i = 0; i < texts.size(); ++i)
            EXPECT_EQ(answer(texts[i]), i + 1) << texts[i].toStdString();
        // Over and over, as rows are written, and the same text built anew.
        for (int repeat = 0; repeat < 3; ++repeat)
            EXPECT_EQ(answer(texts[1]), 2);
        // Equal in characters to texts[2] but held in another buffer, so a lookup that relies on
        // the string's address must still come to the right statement.
        EXPECT_EQ(answer(QStringLiteral("SELECT ") + QString::number(3)), 3);
    }
    // The copy shares its characters with texts[4] until replace() detaches it. Position 7 is the
    // digit after "SELECT ", so "SELECT 5" becomes "SELECT 42", and texts[4] must go on answering
    // 5.
    QString changing = texts[4];
    EXPECT_EQ(answer(changing), 5);
    changing.replace(7, 1, QStringLiteral("42"));
    EXPECT_EQ(answer(changing), 42);
    EXPECT_EQ(answer(texts[4]), 5);

    // Prepared statements belong to the connection that made them, so none from before the close
    // may answer after the reopening, though the texts and their addresses are unchanged.
    db.close();
    ASSERT_TRUE(open(db, path)) << db.lastError();
    for (qsizetype i = 0; i < texts.size(); ++i)
        EXPECT_EQ(answer(texts[i]), i + 1) << texts[i].toStdString();
}

// An invalid QVariant comes back both when there is no row and when the query fails, so callers
// need ok to tell the two apart. The missing table fails while the SQL is being prepared, before
// any step.
TEST_F(SqliteStatementTest, scalarTellsNoRowFromFailure)
{
    bool ok = false;
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT 42"), &ok), QVariant(qint64(42)));
    EXPECT_TRUE(ok);
    EXPECT_FALSE(db.scalar(QStringLiteral("SELECT v FROM t"), &ok).isValid());
    EXPECT_TRUE(ok);
    EXPECT_FALSE(db.scalar(QStringLiteral("SELECT nothing FROM nowhere"), &ok).isValid());
    EXPECT_FALSE(ok);
    EXPECT_EQ(db.lastError().resultCode(), SQLITE_ERROR);
}

TEST_F(SqliteStatementTest, addedFunctionsSeeAndReturnEveryStorageClass)
{
    // Puts the name of the type the argument arrived as before its value, so the expectations
    // below show how SQLite's classes map: integer to qlonglong, real to double, text to QString.
    // NULL arrives as an invalid QVariant.
    ASSERT_TRUE(db.addFunction(QStringLiteral("describe"), 1, [](std::span<const QVariant> arguments) -> QVariant {
        const QVariant& value = arguments[0];
        if (!value.isValid())
            return {};
        return QString::fromLatin1(value.metaType().name()) + u':' + value.toString();
    }));
    ASSERT_TRUE(db.addFunction(QStringLiteral("twice"), 1, [](std::span<const QVariant> arguments) -> QVariant {
        return arguments[0].toLongLong() * 2;
    }));
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT describe(7)")), QVariant(QStringLiteral("qlonglong:7")));
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT describe(1.5)")), QVariant(QStringLiteral("double:1.5")));
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT describe('é')")), QVariant(QStringLiteral("QString:é")));
    // typeof() is asked inside SQL to prove that the invalid QVariant the function returned became
    // a true NULL and not an empty text.
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT typeof(describe(NULL))")), QVariant(QStringLiteral("null")));
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT twice(21)")), QVariant(qint64(42)));
}
