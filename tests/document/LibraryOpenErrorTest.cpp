/*
 * Checks how failures to open the library are sorted by cause and told to the user. One test runs
 * a table of hand-made errors through causeOf() and describe() and compares the texts. The other
 * spoils real library files, opens a document on them and sorts the error that comes back. In
 * both, a row pairs a failure with its expected cause, so a newly known failure is added as a row.
 */
#include "LibraryDocumentTestSupport.h"

#include "LibraryOpenError.h"
#include "PersistentStore.h"
#include "SqliteDatabase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cerrno>
#include <unistd.h>

using namespace documenttest;
using Cause = LibraryOpenError::Cause;

namespace {

// Used only inside errors and expected texts; no file is opened here. LibraryFolder has to stay
// the folder part of this path, because the texts on permissions and full disks name the folder,
// while those on locks and damage name the file.
const QString LibraryPath =
    QStringLiteral("/home/ann/.local/share/Quindle Library 2/Quindle Library Items.quindleLibrary2");
const QString LibraryFolder = QStringLiteral("/home/ann/.local/share/Quindle Library 2");

// An error of opening as the store makes it from what SQLite said.
Error sqliteError(int extendedCode, int systemErrno = 0)
{
    // The errno travels beside the SQLite code because the code alone can be ambiguous:
    // SQLITE_IOERR_WRITE is expected to mean NoPermission with EACCES or EROFS, but DiskFull with
    // ENOSPC.
    return SqliteError(extendedCode, QStringLiteral("what SQLite said"), LibraryPath, systemErrno)
        .toError(Error::CocoaErrorDomain, PersistentStore::OpenError,
                 QStringLiteral("The library file could not be opened."));
}

QString libraryFile(const testsupport::IsolatedHome& home)
{
    return home.filePath(QStringLiteral(".local/share/Quindle Library 2/Quindle Library Items.quindleLibrary2"));
}

}  // namespace

// Only damage is called damage: a user told "damaged" about a healthy
// library may delete it.
TEST(LibraryOpenError, EachCauseIsToldApartAndSaysWhatToDo)
{
    Error wrapped = Error::make(LibraryDocument::ErrorDomain, -1, QStringLiteral("The upgrade failed."));
    // The damage is recorded only in the underlying error, so the row that uses this one passes
    // only if causeOf() looks beneath the outer error.
    wrapped.setUnderlyingError(sqliteError(SQLITE_CORRUPT_INDEX));
    struct Case {
        const char* name;
        Error error;
        Cause cause;
    };
    // Extended codes keep the primary code in their low byte: SQLITE_BUSY_RECOVERY is 261, that is
    // 256 + 5, and 5 is SQLITE_BUSY. The rows expecting Other matter as much as the rest, since
    // they keep an unclear failure from being called damage.
    const Case cases[] = {
        {"folder refuses the journal files", sqliteError(SQLITE_CANTOPEN), Cause::NoPermission},
        {"read-only folder", sqliteError(SQLITE_READONLY_DIRECTORY), Cause::NoPermission},
        {"read-only file", sqliteError(SQLITE_READONLY), Cause::NoPermission},
        {"access refused by the system", sqliteError(SQLITE_IOERR_WRITE, EACCES), Cause::NoPermission},
        {"read-only disk", sqliteError(SQLITE_IOERR_WRITE, EROFS), Cause::NoPermission},
        {"file not readable",
         Error::make(Error::CocoaErrorDomain, Error::FileReadNoPermissionError, QStringLiteral("x")),
         Cause::NoPermission},
        {"busy", sqliteError(SQLITE_BUSY), Cause::Locked},
        {"busy recovering", sqliteError(SQLITE_BUSY_RECOVERY), Cause::Locked},
        {"table locked", sqliteError(SQLITE_LOCKED), Cause::Locked},
        {"disk full", sqliteError(SQLITE_FULL), Cause::DiskFull},
        {"write failed on a full disk", sqliteError(SQLITE_IOERR_WRITE, ENOSPC), Cause::DiskFull},
        {"quota", Error::posix(EDQUOT), Cause::DiskFull},
        {"corrupt", sqliteError(SQLITE_CORRUPT), Cause::Damaged},
        {"not a database", sqliteError(SQLITE_NOTADB), Cause::Damaged},
        {"bad header", Error::make(Error::CocoaErrorDomain, Error::FileReadCorruptFileError, QStringLiteral("x")),
         Cause::Damaged},
        {"damage under another error", wrapped, Cause::Damaged},
        {"other I/O error", sqliteError(SQLITE_IOERR_READ), Cause::Other},
        {"written by an unknown version",
         Error::make(Error::CocoaErrorDomain, PersistentStore::IncompatibleSchemaError, QStringLiteral("x")),
         Cause::Other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LibraryOpenError::causeOf(c.error), c.cause);
        const Error described = LibraryOpenError::describe(c.error, LibraryPath);
        // Telling an error wraps it in a new one, so sorting the result again has to reach the
        // same cause through the wrapper.
        EXPECT_EQ(LibraryOpenError::causeOf(described), c.cause) << "the cause survives being told";
        const QString description = described.localizedDescription();
        const QString recovery = described.localizedRecoverySuggestion();
        switch (c.cause) {
        case Cause::NoPermission:
            EXPECT_EQ(description,
                      QStringLiteral("Quindle Library 2 is not allowed to read and write the library folder "
                                     "“%1”.")
                          .arg(LibraryFolder));
            EXPECT_TRUE(recovery.contains(QStringLiteral("chmod -R u+rwX “%1”").arg(LibraryFolder)))
                << recovery.toStdString();
            break;
        case Cause::Locked:
            EXPECT_EQ(description, QStringLiteral("The library “%1” is in use by another program.").arg(LibraryPath));
            break;
        case Cause::DiskFull:
            EXPECT_EQ(description,
                      QStringLiteral("The disk that holds the library folder “%1” is full.").arg(LibraryFolder));
            break;
        case Cause::Damaged:
            EXPECT_EQ(description, QStringLiteral("The library file “%1” is damaged.").arg(LibraryPath));
            EXPECT_TRUE(recovery.contains(QStringLiteral("the damaged file is kept"))) << recovery.toStdString();
            break;
        case Cause::Other:
            EXPECT_EQ(described, c.error) << "told as it is";
            break;
        }
        // Expected for exactly the three causes that lie outside the file's contents. Damaged has
        // its own advice, and Other must not promise anything about the state of the file.
        const bool toldNotDamaged =
            recovery.contains(QStringLiteral("This is not damage to your library: do not delete it."));
        EXPECT_EQ(toldNotDamaged,
                  c.cause == Cause::NoPermission || c.cause == Cause::Locked || c.cause == Cause::DiskFull);
        // Other is left out because its error comes back unchanged, with no path or underlying
        // error added.
        if (c.cause != Cause::Other) {
            EXPECT_EQ(described.userInfo().value(Error::FilePathErrorKey), LibraryPath);
            // An assertion rather than an expectation, because the next line dereferences the
            // underlying error.
            ASSERT_TRUE(described.underlyingError());
            EXPECT_EQ(*described.underlyingError(), c.error);
        }
    }
}

// The failures a test can bring about for real, through the document.
TEST_F(DocumentFixture, OpeningFailuresAreToldByTheirRealCause)
{
    struct Case {
        const char* name;
        // The holder is passed by reference so that a row can leave a connection open after its
        // lambda returns. Rows that need none leave it null.
        std::function<void(const QString& path, std::unique_ptr<SqliteDatabase>& holder)> prepare;
        Cause cause;
    };
    const QList<Case> cases = {
        {"header overwritten",
         [](const QString& path, std::unique_ptr<SqliteDatabase>&) {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::ReadWrite));
             // The header of an SQLite file is its first 100 bytes. ReadWrite does not truncate,
             // so the pages after the header stay as they were.
             file.write(QByteArray(100, '\xa5'));
         },
         Cause::Damaged},
        {"another program holds the library",
         [](const QString& path, std::unique_ptr<SqliteDatabase>& holder) {
             // A library in rollback-journal mode (as a restored backup is)
             // under another connection's exclusive lock.
             holder = std::make_unique<SqliteDatabase>();
             ASSERT_TRUE(holder->open(path, {}));
             // In WAL mode other connections could still read during an exclusive transaction;
             // with a rollback journal they are shut out as well, so the opening really meets a
             // lock.
             ASSERT_TRUE(holder->exec(QStringLiteral("PRAGMA journal_mode=DELETE")));
             ASSERT_TRUE(holder->exec(QStringLiteral("BEGIN EXCLUSIVE")));
         },
         Cause::Locked},
        {"a folder in the file's place",
         [](const QString& path, std::unique_ptr<SqliteDatabase>&) {
             // The empty suffix stands for the library file itself, which has to go before a
             // folder can take its name.
             for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
                 QFile::remove(path + suffix);
             ASSERT_TRUE(QDir().mkpath(path));
         },
         Cause::Other},
        {"a library folder nobody may write",
         [](const QString& path, std::unique_ptr<SqliteDatabase>&) {
             // The owner may still list and enter the folder, but no new file, such as a journal,
             // can be created in it.
             QFile::setPermissions(QFileInfo(path).path(), QFile::ReadOwner | QFile::ExeOwner);
         },
         Cause::NoPermission},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The row is recognised by its name, so renaming it in the table means changing this line
        // too.
        if (QString::fromLatin1(c.name) == QLatin1String("a library folder nobody may write") && ::geteuid() == 0)
            continue;  // root writes any folder
        testsupport::IsolatedHome fresh;
        const QString path = libraryFile(fresh);
        // The first opening creates a healthy library at the path. The document is dropped again
        // before prepare() touches the file, so that the failure comes from the row alone.
        openDocument();
        ASSERT_EQ(document->fileName(), path);
        document.reset();
        std::unique_ptr<SqliteDatabase> holder;
        // A failed assertion inside the lambda leaves only the lambda; this macro makes it end the
        // test as well.
        ASSERT_NO_FATAL_FAILURE(c.prepare(path, holder));
        makeDocument();
        Error error;
        EXPECT_FALSE(document->open(&error));
        EXPECT_EQ(LibraryOpenError::causeOf(error), c.cause) << error.toString().toStdString();
        EXPECT_NE(error.localizedDescription(), QStringLiteral("The file is not a library file or is damaged."));
        document.reset();
        // The holder is let go only after the opening was tried, since its lock is what that row
        // tests.
        holder.reset();
        // Without write permission the folder could not be emptied, so the right is given back
        // before the temporary home goes out of scope.
        QFile::setPermissions(QFileInfo(path).path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
}
