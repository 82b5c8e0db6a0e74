// Reading a large fetch's rows in parts, each on a thread of its own.
//
// Opening a large library reads every item's row once, and most of that
// is SQLite stepping through the table and the rows being packed into
// their objects: work that splits by key range (a range of Z_PK is cheap
// to seek) over a few read connections, whose rows join in key order.

#include "PersistentStore.h"

#include "EntityDescription.h"
#include "FetchMemory.h"
#include "FreedMemory.h"
#include "PersistenceLogging.h"
#include "SqliteTransaction.h"

#include <QThread>

#include <atomic>
#include <latch>
#include <limits>

namespace {

std::atomic<qint64> partedLeastRows{PersistentStore::PartedReading().leastRowsPerPart};
std::atomic<int> partedMostParts{PersistentStore::PartedReading().mostParts};

// The most parts a read may take: as set, or one fewer than the threads
// the machine runs at once, two to four. The thread that asked only waits
// for the parts, but each part leaves a few megabytes in the arena of its
// thread. Two even on two cores: the parts of the window's read also make
// the search index's texts as they go, which otherwise a second read
// beside the opening window makes.
int mostPartsOf(const PersistentStore::PartedReading& reading)
{
    return reading.mostParts > 0 ? reading.mostParts : std::clamp(QThread::idealThreadCount() - 1, 2, 4);
}

// How SQLite means to find the rows of a read as one: through the whole
// table, or through the index of the entity column (every row of the
// fetched entities), or otherwise (another index, which finds a few rows
// at little cost; another table joined in, whose rows lead).
enum class ReadPlan { WholeTable, EntityIndex, Other };

ReadPlan readPlanOf(SqliteDatabase& connection, const QString& sql, const QString& entityIndex)
{
    SqliteStatement statement = connection.prepare(QStringLiteral("EXPLAIN QUERY PLAN ") + sql);
    if (!statement)
        return ReadPlan::Other;
    // Rows of the outermost level only (parent 0): the steps of
    // subqueries and of an OR's indexes are their children.
    int scans = 0;
    ReadPlan plan = ReadPlan::Other;
    while (statement.step() == SqliteStatement::Row) {
        if (statement.int64Column(1) != 0)
            continue;
        const QString detail = statement.textColumn(3);
        if (detail.startsWith(u"MULTI-INDEX OR")) {
            ++scans;
            plan = ReadPlan::Other;
        } else if (detail.startsWith(u"SCAN ") || detail.startsWith(u"SEARCH ")) {
            ++scans;
            if (detail == QStringLiteral("SCAN t0"))
                plan = ReadPlan::WholeTable;
            else if (detail.startsWith(QStringLiteral("SEARCH t0 USING INDEX ") + entityIndex + u' '))
                plan = ReadPlan::EntityIndex;
            else
                plan = ReadPlan::Other;
        }
    }
    return scans == 1 ? plan : ReadPlan::Other;
}

}  // namespace

PersistentStore::PartedReading PersistentStore::partedReading()
{
    PartedReading reading;
    reading.leastRowsPerPart = partedLeastRows.load(std::memory_order_relaxed);
    reading.mostParts = partedMostParts.load(std::memory_order_relaxed);
    return reading;
}

bool PersistentStore::mayReadInParts(qint64 rows)
{
    const PartedReading reading = partedReading();
    const int most = mostPartsOf(reading);
    return most >= 2 && rows / reading.leastRowsPerPart >= 2;
}

void PersistentStore::setPartedReading(const PartedReading& reading)
{
    partedLeastRows.store(std::max<qint64>(1, reading.leastRowsPerPart), std::memory_order_relaxed);
    partedMostParts.store(std::max(0, reading.mostParts), std::memory_order_relaxed);
}

bool PersistentStore::selectRowsInParts(
    SqliteDatabase* connection, const QList<const EntityDescription*>& entities, const QString& where,
    const QVariantList& bindings, const std::function<void(int parts, bool entityByEntity)>& begin,
    const std::function<void(int, const EntityDescription*, qint64, const SqliteStatement&)>& visit,
    bool whereSelectsThroughIndexes, const std::function<void(qint64 rows)>& meanwhile) const
{
    // Other connections see what the file holds: not what a transaction
    // of this connection has written and not yet committed, nor a memory
    // database of this connection alone.
    if (entities.isEmpty() || type_ != Type::Sqlite || readOnly_ || outer_ || connection != primary_.get()
        || connection->isInTransaction())
        return false;
    const PartedReading reading = partedReading();
    const int most = mostPartsOf(reading);
    if (most < 2)
        return false;
    const Table& table = tableFor(entities.first());

    // The keys' range stands for the rows to read; gaps only make the
    // parts smaller. (Asked apart: SQLite finds a min() or a max() alone
    // at one end of the table, both together by reading all of it.)
    qint64 first = 0;
    qint64 last = 0;
    {
        SqliteStatement range = connection->prepareCached(
            QStringLiteral("SELECT (SELECT min(Z_PK) FROM %1), (SELECT max(Z_PK) FROM %1)")
                .arg(SqliteDatabase::quoted(table.name)));
        if (!range || range.step() != SqliteStatement::Row || range.isNullColumn(0))
            return false;
        first = range.int64Column(0);
        last = range.int64Column(1);
    }
    const qint64 span = last - first + 1;
    const int parts = int(std::min<qint64>(most, span / reading.leastRowsPerPart));
    if (parts < 2)
        return false;

    // Every part reads its whole key range: worth it where SQLite would
    // read the table anyway, or most of it through the entity index.
    const ReadPlan plan = readPlanOf(*connection, table.selectAll + whereClause(entities, where, whereSelectsThroughIndexes),
                                     QStringLiteral("Z_I_%1_Z_ENT").arg(table.name));
    switch (plan) {
    case ReadPlan::WholeTable:
        break;
    case ReadPlan::EntityIndex: {
        // Counted in the index alone.
        qint64 rows = 0;
        if (!countRows(connection, entities, QString(), {}, &rows, nullptr) || rows * 2 < span
            || rows < reading.leastRowsPerPart * 2)
            return false;
        break;
    }
    case ReadPlan::Other:
        return false;
    }

    // The write lock, held until every part has begun its read: nothing
    // can be committed in between, so each part sees what this
    // connection sees. Another program writing just now holds it: the
    // read is then made as one, which need not wait for that program.
    connection->exec(QStringLiteral("PRAGMA busy_timeout=0"));
    SqliteTransaction lock(*connection, SqliteTransaction::Mode::Immediate);
    connection->exec(QStringLiteral("PRAGMA busy_timeout=%1").arg(busyTimeoutMs_));
    if (!lock.isActive())
        return false;

    const QString partWhere =
        (where.isEmpty() ? QString() : u'(' + where + QStringLiteral(") AND ")) + QStringLiteral("t0.Z_PK BETWEEN ? AND ?");
    const qint64 step = span / parts;
    begin(parts, plan == ReadPlan::EntityIndex);
    std::latch begun(parts);
    std::vector<char> readWell(size_t(parts), 0);
    std::vector<std::thread> readers;
    readers.reserve(size_t(parts));
    for (int part = 0; part < parts; ++part) {
        QVariantList partBindings = bindings;
        partBindings.append(part == 0 ? std::numeric_limits<qint64>::min() : first + part * step);
        partBindings.append(part == parts - 1 ? std::numeric_limits<qint64>::max() : first + (part + 1) * step - 1);
        try {
            readers.emplace_back([&, part, partBindings] {
                std::unique_ptr<SqliteDatabase> reader;
                bool reading = false;
                try {
                    reader = openConnection(true, nullptr);
                    bool ok = false;
                    // The read transaction starts with the first page read.
                    reading = reader && reader->exec(QStringLiteral("BEGIN"))
                        && (reader->scalar(QStringLiteral("SELECT count(*) FROM sqlite_master"), &ok), ok);
                } catch (...) {
                    reading = false;
                }
                begun.count_down();
                if (!reading)
                    return;
                try {
                    // The part's objects share blocks of this thread.
                    FetchMemory::Scope memory;
                    Error error;
                    readWell[size_t(part)] = selectRows(
                        reader.get(), entities, partWhere, partBindings,
                        [&](const EntityDescription* entity, qint64 key, const SqliteStatement& row) {
                            visit(part, entity, key, row);
                        },
                        &error, whereSelectsThroughIndexes, RowOrder::ByKeyWithoutIndexes);
                    if (error)
                        qCWarning(lcPersistence) << "a part of a read failed:" << error.plainDescription();
                } catch (const std::exception& exception) {
                    qCWarning(lcPersistence) << "a part of a read failed:" << exception.what();
                } catch (...) {
                    qCWarning(lcPersistence) << "a part of a read failed";
                }
                reader->exec(QStringLiteral("ROLLBACK"));
            });
        } catch (const std::system_error&) {
            // No thread for this part, nor for those after it.
            begun.count_down(parts - part);
            break;
        }
    }
    begun.wait();
    lock.rollback();
    if (meanwhile && !readers.empty())
        meanwhile(span);
    for (std::thread& reader : readers)
        reader.join();
    // What the parts let go of (SQLite's pages and caches, the rows as
    // read) stays in the arenas of their threads, now gone.
    FreedMemory::releaseSoon();
    if (readers.size() != size_t(parts)
        || !std::all_of(readWell.cbegin(), readWell.cend(), [](char well) { return well != 0; }))
        return false;
    partedReadCount_.fetch_add(1, std::memory_order_relaxed);
    return true;
}
