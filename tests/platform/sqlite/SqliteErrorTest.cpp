/*
 * Checks that failures raised by SQLite itself arrive in SqliteError with their codes, message,
 * path and classification. A table of cases drives the first test: each case sets up its own
 * trouble on a fresh database file, and the test then compares the failing connection's last error
 * with the values expected. The second test builds an error by hand and follows it through its
 * conversion to the general Error type.
 */
#include "SqliteFixture.h"

#include <QFile>

#include <sqlite3.h>

#include <cerrno>
#include <functional>
#include <unistd.h>

namespace {

// What one failure must look like. `provoke` gets a folder holding the
// fixture's database file `path`, a connection that must fail and a
// spare one for whatever else the case needs; true when the call under
// test failed.
struct ErrorCase {
    const char* name;
    std::function<bool(const QString& path, SqliteDatabase& failing, SqliteDatabase& spare)> provoke;
    int resultCode;
    int extendedCode;  // 0: not checked
    // Only a fragment that the message must contain, so the rest of SQLite's wording may vary.
    const char* messagePart;
    bool corruption;
    bool busy;
    int systemErrno = 0;  // 0: not checked
};

// Replaces the whole file with 4096 bytes of 'x', which leaves no SQLite header. True only if
// every byte was accepted.
bool writeGarbage(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(QByteArray(4096, 'x')) == 4096;
}

const std::vector<ErrorCase>& errorCases()
{
    using Access = SqliteDatabase::Access;
    static const std::vector<ErrorCase> cases = {
        {"bad SQL",
         [](const QString& path, SqliteDatabase& failing, SqliteDatabase&) {
             // A false return here means the preparation went wrong, and the test's assertion on
             // `provoke` then stops it before any error is compared.
             if (!SqliteFixture::open(failing, path))
                 return false;
             // A statement that failed to prepare is inert and keeps the
             // error of the preparation.
             SqliteStatement bad = failing.prepare(QStringLiteral("SELEKT ?"));
             return !bad && !bad.bindInt64(1, 1) && bad.step() == SqliteStatement::Failed && bad.isNullColumn(0);
         },
         SQLITE_ERROR, SQLITE_ERROR, "syntax error", false, false},
        {"unique constraint",
         [](const QString& path, SqliteDatabase& failing, SqliteDatabase&) {
             if (!SqliteFixture::open(failing, path) || !failing.exec(QStringLiteral("INSERT INTO t VALUES (1, 'a')")))
                 return false;
             // Row 1 already exists, but preparing the insert succeeds; the conflict shows only
             // when it is stepped. SQLite says UNIQUE in the message even though the extended code
             // names the primary key.
             SqliteStatement insert = failing.prepare(QStringLiteral("INSERT INTO t VALUES (1, 'b')"));
             return insert.step() == SqliteStatement::Failed;
         },
         SQLITE_CONSTRAINT, SQLITE_CONSTRAINT_PRIMARYKEY, "UNIQUE constraint failed", false, false},
        {"not a database",
         [](const QString& path, SqliteDatabase& failing, SqliteDatabase&) {
             // SQLite reads the header with the first statement, not on open.
             return writeGarbage(path) && SqliteFixture::open(failing, path)
                 && !failing.exec(QStringLiteral("SELECT * FROM sqlite_master"));
         },
         SQLITE_NOTADB, SQLITE_NOTADB, "not a database", true, false},
        {"missing file without create",
         [](const QString& path, SqliteDatabase& failing, SqliteDatabase&) {
             // The default access does not create files, so the open itself fails. The suffix
             // keeps the fixture path as a prefix, which the later check on the error's path
             // relies on.
             return !SqliteFixture::open(failing, path + QStringLiteral(".missing"));
         },
         SQLITE_CANTOPEN, 0, "unable to open", false, false, ENOENT},
        {"write through a read-only connection",
         [](const QString& path, SqliteDatabase& failing, SqliteDatabase&) {
             return SqliteFixture::open(failing, path, Access::ReadOnly)
                 && !failing.exec(QStringLiteral("INSERT INTO t VALUES (7, 'x')"));
         },
         SQLITE_READONLY, SQLITE_READONLY, "readonly database", false, false},
        {"a file nobody may write",
         [](const QString& path, SqliteDatabase& failing, SqliteDatabase&) {
             // Root writes such files anyway; a read-only open stands in.
             const bool root = ::geteuid() == 0;
             // SQLite falls back to reading only when a file asked for read-write is
             // write-protected, so the open succeeds and the insert is what fails.
             return QFile::setPermissions(path, QFile::ReadOwner)
                 && SqliteFixture::open(failing, path, root ? Access::ReadOnly : Access::ReadWrite)
                 && !failing.exec(QStringLiteral("INSERT INTO t VALUES (7, 'x')"));
         },
         SQLITE_READONLY, 0, "readonly database", false, false},
        {"another connection holds the write lock",
         [](const QString& path, SqliteDatabase& failing, SqliteDatabase& spare) {
             // BEGIN IMMEDIATE takes the write lock at once, and `spare` keeps it because the
             // transaction is never ended. The timeout of 0 makes the insert fail immediately
             // instead of waiting the default 5000 ms.
             return SqliteFixture::open(spare, path) && spare.exec(QStringLiteral("BEGIN IMMEDIATE"))
                 && SqliteFixture::open(failing, path, Access::ReadWrite, 0)
                 && !failing.exec(QStringLiteral("INSERT INTO t VALUES (8, 'x')"));
         },
         SQLITE_BUSY, SQLITE_BUSY, "locked", false, true},
    };
    return cases;
}

}  // namespace

TEST(SqliteErrorTest, failuresKeepSqlitesCodesAndMessage)
{
    for (const ErrorCase& c : errorCases()) {
        SCOPED_TRACE(c.name);
        // Each case gets its own folder, since some overwrite the file or change its permissions.
        // Declared before the connections, it is also destroyed after them.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("test.sqlite"));
        {
            // This test doesn't run the fixture's SetUp, so it makes the same table itself. The
            // inner scope ends this connection before the case tampers with the file.
            SqliteDatabase setup;
            ASSERT_TRUE(SqliteFixture::open(setup, path, SqliteDatabase::Access::ReadWriteCreate));
            ASSERT_TRUE(setup.exec(QStringLiteral("CREATE TABLE t (id INTEGER PRIMARY KEY, v)")));
        }
        SqliteDatabase spare;
        SqliteDatabase failing;
        ASSERT_TRUE(c.provoke(path, failing, spare));
        // Refers to the error of `failing`, so that connection must not be used again before the
        // checks below are done.
        const SqliteError& error = failing.lastError();
        EXPECT_TRUE(error);
        EXPECT_EQ(error.resultCode(), c.resultCode) << error;
        if (c.extendedCode) {
            EXPECT_EQ(error.extendedCode(), c.extendedCode) << error;
        }
        EXPECT_TRUE(error.message().contains(QLatin1String(c.messagePart))) << error;
        EXPECT_TRUE(error.path().startsWith(path)) << error;
        EXPECT_EQ(error.isCorruption(), c.corruption);
        EXPECT_EQ(error.isBusy(), c.busy);
        if (c.systemErrno) {
            EXPECT_EQ(error.systemErrno(), c.systemErrno) << error;
            EXPECT_EQ(error.toError(Error::CocoaErrorDomain, 1, {}).userInfo().value(SqliteError::SystemErrorKey),
                      c.systemErrno);
        }
    }
}

TEST(SqliteErrorTest, becomesAnErrorOfOursWithItsMessageAsTheReason)
{
    // Built from an extended code, which carries the primary code in its low byte: 2067 & 0xFF is
    // 19, SQLITE_CONSTRAINT. The converted error's user info keeps the full 2067, while
    // resultCode() gives 19.
    const SqliteError sqlite(SQLITE_CONSTRAINT_UNIQUE, QStringLiteral("UNIQUE constraint failed: t.v"),
                             QStringLiteral("/tmp/library.sqlite"));
    const Error error =
        sqlite.toError(Error::CocoaErrorDomain, 134030, QStringLiteral("The library could not be saved."));
    EXPECT_EQ(error.domain(), Error::CocoaErrorDomain);
    EXPECT_EQ(error.code(), 134030);
    EXPECT_EQ(error.localizedDescription(), QStringLiteral("The library could not be saved."));
    EXPECT_EQ(error.localizedFailureReason(), QStringLiteral("UNIQUE constraint failed: t.v"));
    EXPECT_EQ(error.userInfo().value(Error::FilePathErrorKey), QStringLiteral("/tmp/library.sqlite"));
    EXPECT_EQ(error.userInfo().value(SqliteError::ResultCodeKey), SQLITE_CONSTRAINT_UNIQUE);

    // A default-constructed error stands for no failure and converts to false.
    EXPECT_FALSE(SqliteError());
    EXPECT_EQ(sqlite.resultCode(), SQLITE_CONSTRAINT);
}
