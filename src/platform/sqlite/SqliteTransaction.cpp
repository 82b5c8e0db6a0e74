#include "SqliteTransaction.h"

#include "SqliteDatabase.h"

namespace {

// Guards nest as scopes do, so the most recent savepoint of this name is
// always the innermost guard's, and one name serves every level.
const QString savepointName = QStringLiteral("ql_transaction");

}  // namespace

SqliteTransaction::SqliteTransaction(SqliteDatabase& database, Mode mode) : database_(database)
{
    savepoint_ = database_.isInTransaction();
    QString begin;
    if (savepoint_)
        begin = QStringLiteral("SAVEPOINT ") + savepointName;
    else if (mode == Mode::Immediate)
        begin = QStringLiteral("BEGIN IMMEDIATE");
    else
        begin = QStringLiteral("BEGIN");
    active_ = database_.exec(begin);
}

SqliteTransaction::~SqliteTransaction()
{
    rollback();
}

bool SqliteTransaction::commit()
{
    if (!active_)
        return false;
    if (!database_.exec(savepoint_ ? QStringLiteral("RELEASE ") + savepointName : QStringLiteral("COMMIT")))
        return false;
    active_ = false;
    return true;
}

void SqliteTransaction::rollback()
{
    if (!active_)
        return;
    active_ = false;
    // SQLite may already have rolled the whole transaction back itself
    // (after a full disk, for one); then there is nothing left to undo.
    if (!database_.isInTransaction())
        return;
    const SqliteError cause = database_.lastError();
    if (savepoint_)
        database_.exec(QStringLiteral("ROLLBACK TO %1; RELEASE %1").arg(savepointName));
    else
        database_.exec(QStringLiteral("ROLLBACK"));
    database_.lastError_ = cause;
}
