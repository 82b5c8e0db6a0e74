#include "StoreFixture.h"

#include "PersistentStore.h"

#include <QProcess>

using ObjectStoreBusy = ObjectStore;

// Another process holds the library locked and lets go after a while: a
// store opened with a short busy time-out gives up before then, one with a
// long time-out waits for the lock and reads. The lock is held for less
// than the default wait, so a store that ignored the option would read.
TEST_F(ObjectStoreBusy, theBusyTimeOutDecidesWhetherAnOpenWaitsForAnotherProcesssLock)
{
    insert(QStringLiteral("Book"), QStringLiteral("Dune"));
    save();
    context.reset();
    coordinator.reset();

    const struct {
        const char* name;
        int busyTimeoutMs;
        int holdMs;
        bool opens;
    } cases[] = {
        {"gives up while the lock is held", 100, 2500, false},
        {"waits until the lock is gone", 120000, 300, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QProcess holder;
        holder.start(testsupport::debianPython(),
                     {QStringLiteral("-c"),
                      QStringLiteral("import sqlite3, sys, time\n"
                                     "c = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
                                     "c.execute('PRAGMA locking_mode=EXCLUSIVE')\n"
                                     "c.execute('BEGIN EXCLUSIVE')\n"
                                     "c.execute('SELECT count(*) FROM sqlite_master').fetchall()\n"
                                     "print('locked', flush=True)\n"
                                     "time.sleep(int(sys.argv[2]) / 1000)\n"
                                     "c.execute('COMMIT')\n"
                                     "c.close()\n"),
                      path, QString::number(c.holdMs)});
        ASSERT_TRUE(holder.waitForReadyRead(30000)) << holder.readAllStandardError().toStdString();
        ASSERT_EQ(holder.readAllStandardOutput().trimmed(), QByteArray("locked"));

        PersistentStore::Options options;
        options.readOnly = true;
        options.busyTimeoutMs = c.busyTimeoutMs;
        Error error;
        auto reader = storetest::openStore(path, &error, model, options);
        EXPECT_EQ(reader != nullptr, c.opens) << error.toString().toStdString();
        if (reader) {
            ManagedObjectContext readContext(reader.get());
            EXPECT_EQ(titles(readContext.executeFetchRequest(FetchRequest(QStringLiteral("Book")))),
                      QStringList{QStringLiteral("Dune")});
        } else {
            EXPECT_TRUE(error.toString().contains(QStringLiteral("locked"))) << error.toString().toStdString();
        }
        reader.reset();
        EXPECT_TRUE(holder.waitForFinished(60000));
        EXPECT_EQ(holder.exitCode(), 0) << holder.readAllStandardError().toStdString();
    }
}
