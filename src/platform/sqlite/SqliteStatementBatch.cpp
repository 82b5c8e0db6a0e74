/*
 * Records operations and their bound values in two flat vectors, so that run() can replay them in
 * order. A Statement is only an index into the batch, and each operation owns the half-open range
 * [firstValue, endValue) of the shared value vector. Ranges stay contiguous because only the last
 * operation accepts values, and step() closes it.
 */
#include "SqliteStatementBatch.h"

#include "SqliteDatabase.h"

SqliteStatementBatch::Statement SqliteStatementBatch::prepareCached(const QString& sql)
{
    // A statement that was prepared but never stepped did not run: its
    // values go, as its operation does.
    while (!operations_.empty() && !operations_.back().stepped)
        operations_.pop_back();
    // With a stepped operation holding values 0 to 2 and an abandoned one that had added two more,
    // endValue is 3: the resize drops both, and the new range starts empty at 3.
    const size_t end = operations_.empty() ? 0 : operations_.back().endValue;
    values_.resize(end, Value{0, QVariant()});
    operations_.push_back(Operation{sql, end, end, false});
    return Statement(this, qsizetype(operations_.size()) - 1);
}

bool SqliteStatementBatch::Statement::note(int index, const QVariant& value)
{
    Operation& operation = batch_->operations_[size_t(operation_)];
    // Only the statement prepared last takes values, as only it can run next.
    if (operation.stepped || size_t(operation_) + 1 != batch_->operations_.size() || index < 1)
        return false;
    batch_->values_.push_back(Value{index, value});
    operation.endValue = batch_->values_.size();
    return true;
}

SqliteStatement::StepResult SqliteStatementBatch::Statement::step()
{
    Operation& operation = batch_->operations_[size_t(operation_)];
    if (operation.stepped || size_t(operation_) + 1 != batch_->operations_.size())
        return SqliteStatement::Failed;
    operation.stepped = true;
    return SqliteStatement::Done;
}

bool SqliteStatementBatch::run(SqliteDatabase& db) const
{
    for (const Operation& operation : operations_) {
        // Only the last operation can be unstepped, since prepareCached() removes such entries
        // before adding another.
        if (!operation.stepped)
            continue;
        SqliteStatement statement = db.prepareCached(operation.sql);
        if (!statement)
            return false;
        for (size_t i = operation.firstValue; i < operation.endValue; ++i) {
            if (!statement.bind(values_[i].index, values_[i].value))
                return false;
        }
        if (statement.step() != SqliteStatement::Done)
            return false;
    }
    return true;
}
