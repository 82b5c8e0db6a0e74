#pragma once

#include "SqliteStatement.h"

#include <QByteArrayView>
#include <QString>
#include <QVariant>

#include <vector>

class SqliteDatabase;

// Writing statements noted down on one thread and run later, in order, on
// another: the rows of a save that the saving thread need not wait for.
// It answers the calls of SqliteDatabase and SqliteStatement that writing
// makes (prepareCached, the binds, step), so one piece of code either
// writes at once or notes down what to write.
//
// Values are kept as implicitly shared copies: a text is turned into UTF-8
// by run(), on the thread that runs the batch.
class SqliteStatementBatch {
public:
    class Statement {
    public:
        explicit operator bool() const { return true; }
        bool bindNull(int index) { return note(index, QVariant()); }
        bool bindInt64(int index, qint64 value) { return note(index, QVariant(value)); }
        bool bindDouble(int index, double value) { return note(index, QVariant(value)); }
        bool bindText(int index, const QString& value) { return note(index, QVariant(value)); }
        bool bindBlob(int index, QByteArrayView value) { return note(index, QVariant(value.toByteArray())); }
        bool bind(int index, const QVariant& value) { return note(index, value); }
        // Notes the statement down with its values: it counts as run.
        SqliteStatement::StepResult step();

    private:
        friend class SqliteStatementBatch;
        Statement(SqliteStatementBatch* batch, qsizetype operation) : batch_(batch), operation_(operation) {}
        bool note(int index, const QVariant& value);

        SqliteStatementBatch* batch_;
        qsizetype operation_;
    };

    Statement prepareCached(const QString& sql);
    bool isEmpty() const { return operations_.empty(); }
    // Forgets every statement and value, keeping the room they took: a
    // batch used again takes the next rows without growing, nor waiting
    // for the system to back new pages.
    void clear()
    {
        operations_.clear();
        values_.clear();
    }
    qsizetype size() const { return qsizetype(operations_.size()); }

    // Runs the statements noted down, in order, through `db`'s statement
    // cache; false at the first that SQLite refuses (db.lastError() says
    // why). What ran before it stays: the caller's transaction decides.
    bool run(SqliteDatabase& db) const;

private:
    struct Value {
        int index;
        QVariant value;
    };
    struct Operation {
        QString sql;
        size_t firstValue;
        size_t endValue;
        bool stepped;
    };

    std::vector<Operation> operations_;
    std::vector<Value> values_;
};
