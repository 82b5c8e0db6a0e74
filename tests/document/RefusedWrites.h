#pragma once

#include "SqliteDatabase.h"

#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

namespace documenttest {

// Makes every write to a library file fail the way a file that cannot be
// written does, through SQLite itself: a trigger on each of its tables
// aborts any insert, update or delete (root writes any file, so changing
// permissions proves nothing under it). `refuse` false takes the triggers
// away again. The library's own connection sees the change with its next
// statement.
inline void refuseWrites(const QString& libraryPath, bool refuse)
{
    SqliteDatabase db;
    ASSERT_TRUE(db.open(libraryPath, {})) << db.lastError();
    QStringList tables;
    {
        SqliteStatement list = db.prepare(
            QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'"));
        while (list.step() == SqliteStatement::Row)
            tables.append(list.textColumn(0));
    }
    ASSERT_FALSE(tables.isEmpty());
    for (const QString& table : tables) {
        for (const char* operation : {"INSERT", "UPDATE", "DELETE"}) {
            const QString trigger =
                SqliteDatabase::quoted(QStringLiteral("refuse_%1_%2").arg(QLatin1String(operation), table));
            const QString sql = refuse
                ? QStringLiteral(
                      "CREATE TRIGGER %1 BEFORE %2 ON %3 BEGIN SELECT RAISE(ABORT, 'the library file refuses "
                      "to be written'); END")
                      .arg(trigger, QLatin1String(operation), SqliteDatabase::quoted(table))
                : QStringLiteral("DROP TRIGGER IF EXISTS %1").arg(trigger);
            ASSERT_TRUE(db.exec(sql)) << db.lastError();
        }
    }
}

}  // namespace documenttest
