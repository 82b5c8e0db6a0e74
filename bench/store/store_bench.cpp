// The object store on a generated library (100,000 items of about 60
// attributes, 50 shelves, covers as separate blobs), each figure beside the
// sqlite3 shell doing the equivalent SQL on the same file in the same run.
// A ratio is our time divided by the shell's (below 1: faster). The shell's
// times include starting the shell; where it runs many statements (the warm
// lookups, the saves) that start is spread over them.

#include "BenchSmoke.h"
#include "ManagedObject.h"
#include "ManagedObjectContext.h"
#include "ManagedObjectModel.h"
#include "PersistentStoreCoordinator.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>

#include <cstdio>
#include <memory>

namespace {

using Type = AttributeDescription::Type;

// With uuidString and title these make 24 + 15 + 10 + 5 + 4 + 2 = 60 attributes, the cover aside.
// The model, fill and the peer's INSERT loop over the same counts, with names numbered from 1, so
// a new kind of attribute has to be added in all three.
constexpr int StringCount = 24;
constexpr int IntegerCount = 15;
constexpr int DoubleCount = 10;
constexpr int DateCount = 5;
constexpr int BooleanCount = 4;
constexpr int ShelfCount = 50;
// Both the most items in one save and the number of rows the peer inserts.
const int Batch = benchlibrary::sized(10000, 1000);

// The relationship to Shelf is described before that entity exists and is tied to it by name only;
// finish() comes last, when both entities and both inverse names are there.
std::shared_ptr<ManagedObjectModel> libraryModel()
{
    auto model = std::make_shared<ManagedObjectModel>(QStringLiteral("bench"));
    EntityDescription& item = model->addEntity(QStringLiteral("Item"));
    // The lookups by UUID further down search on this attribute.
    item.addAttribute(QStringLiteral("uuidString"), Type::String).setIndexed(true);
    item.addAttribute(QStringLiteral("title"), Type::String);
    for (int i = 1; i <= StringCount; ++i)
        item.addAttribute(QStringLiteral("s%1").arg(i), Type::String);
    for (int i = 1; i <= IntegerCount; ++i)
        item.addAttribute(QStringLiteral("i%1").arg(i), Type::Integer32);
    for (int i = 1; i <= DoubleCount; ++i)
        item.addAttribute(QStringLiteral("d%1").arg(i), Type::Double);
    for (int i = 1; i <= DateCount; ++i)
        item.addAttribute(QStringLiteral("t%1").arg(i), Type::Date);
    for (int i = 1; i <= BooleanCount; ++i)
        item.addAttribute(QStringLiteral("b%1").arg(i), Type::Boolean);
    // The cover is kept out of the Item table: the peer writes it to Z_BLOB_Item_coverImage, and
    // its SELECT * FROM Item reads no covers.
    item.addAttribute(QStringLiteral("coverImage"), Type::Binary).setStoredSeparately(true);
    item.addRelationship(QStringLiteral("shelf"), QStringLiteral("Shelf"), false)
        .setInverseName(QStringLiteral("items"));
    EntityDescription& shelf = model->addEntity(QStringLiteral("Shelf"));
    shelf.addAttribute(QStringLiteral("name"), Type::String);
    shelf.addRelationship(QStringLiteral("items"), QStringLiteral("Item"), true)
        .setInverseName(QStringLiteral("shelf"));
    model->finish();
    return model;
}

// Apart from the random UUID, the values follow from n, so that predicates have predictable
// matches. Item 7 gets i1 = (217 + 7) % 1000 = 224, d1 = (91 + 1) % 50 / 10 = 4.2 and the shelf at
// index 7, and so belongs to the smart shelf that main evaluates. The shelves list must not be
// empty, as its size is a divisor.
void fill(ManagedObject* item, qint64 n, const QList<ManagedObject*>& shelves)
{
    item->setValueForKey(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), QStringLiteral("uuidString"));
    item->setValueForKey(QStringLiteral("Title %1").arg(n), QStringLiteral("title"));
    for (int i = 1; i <= StringCount; ++i)
        item->setValueForKey(QStringLiteral("value %1 of item %2").arg(i).arg(n), QStringLiteral("s%1").arg(i));
    for (int i = 1; i <= IntegerCount; ++i)
        item->setValueForKey(int((n * 31 + i * 7) % 1000), QStringLiteral("i%1").arg(i));
    for (int i = 1; i <= DoubleCount; ++i)
        item->setValueForKey(double((n * 13 + i) % 50) / 10.0, QStringLiteral("d%1").arg(i));
    // Items lie one minute apart and the dates of one item one millisecond apart.
    for (int i = 1; i <= DateCount; ++i)
        item->setValueForKey(QDateTime::fromMSecsSinceEpoch(1100000000000LL + n * 60000 + i, Qt::UTC),
                             QStringLiteral("t%1").arg(i));
    for (int i = 1; i <= BooleanCount; ++i)
        item->setValueForKey((n + i) % 2 == 0, QStringLiteral("b%1").arg(i));
    item->setValueForKey(QByteArray(512, char('a' + n % 26)), QStringLiteral("coverImage"));
    item->setToOne(shelves.at(int(n % shelves.size())), QStringLiteral("shelf"));
}

// Passes ok through, so that a call can stand in a condition. The error is taken by reference:
// callers write check(save(&error), error, ...), and the text is read only after the save has
// filled it in, whatever the order of the arguments.
bool check(bool ok, const Error& error, const char* what)
{
    if (!ok)
        std::fprintf(stderr, "store_bench: %s failed: %s\n", what, qPrintable(error.toString()));
    return ok;
}

// Builds a library of `count` items; returns the seconds of the last save
// of one batch of `Batch` inserts (or -1).
double generate(const std::shared_ptr<ManagedObjectModel>& model, const QString& path, qint64 count)
{
    Error error;
    PersistentStoreCoordinator coordinator(model);
    if (!check(coordinator.addPersistentStore(PersistentStore::Type::Sqlite, path, {}, &error), error, "create"))
        return -1;
    // Stays -1 when count is 0 or less, which main treats as a failure.
    double lastBatch = -1;
    qint64 made = 0;
    while (made < count) {
        // A context for each batch, gone at the end of the round. The shelves belong to a context,
        // so each round fetches them again instead of keeping the pointers.
        ManagedObjectContext context(&coordinator);
        QList<ManagedObject*> shelves = context.executeFetchRequest(FetchRequest(QStringLiteral("Shelf")));
        // Only the first batch makes shelves; later ones fetch the 50 that were saved and skip the
        // loop.
        for (int i = int(shelves.size()); i < ShelfCount; ++i) {
            ManagedObject* shelf = context.insertNewObject(QStringLiteral("Shelf"));
            shelf->setValueForKey(QStringLiteral("Shelf %1").arg(i), QStringLiteral("name"));
            shelves.append(shelf);
        }
        // The last batch takes what is left: 25,000 items in batches of 10,000 end with one of
        // 5,000.
        const qint64 batch = qMin<qint64>(Batch, count - made);
        // The time covers making and filling the objects as well as the save, but not fetching or
        // making the shelves.
        QElapsedTimer timer;
        timer.start();
        for (qint64 i = 0; i < batch; ++i)
            fill(context.insertNewObject(QStringLiteral("Item")), made + i, shelves);
        if (!check(context.save(&error), error, "save"))
            return -1;
        // Overwritten in each round, so the figure is that of inserting into a library that
        // already holds the earlier batches.
        lastBatch = double(timer.nsecsElapsed()) / 1e9;
        made += batch;
    }
    return lastBatch;
}

// Seconds the sqlite3 shell takes to run `sql` on `path` (output thrown away).
double shell(const QString& path, const QString& sql)
{
    // Returns -1 when the shell cannot be started or ends with an error; metric then leaves the
    // ratio out. The timer starts before the process does, so starting it is part of the result.
    QProcess process;
    QElapsedTimer timer;
    timer.start();
    process.start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), path});
    if (!process.waitForStarted(10000))
        return -1;
    // The rows are discarded by the shell itself, so they neither travel through the pipe nor pile
    // up in this process.
    process.write((QStringLiteral(".output /dev/null\n") + sql).toUtf8());
    // The shell reads statements until its input ends. Without this it would wait for more, and
    // the next line would sit out its ten minutes.
    process.closeWriteChannel();
    process.waitForFinished(600000);
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    if (process.exitCode() != 0) {
        std::fprintf(stderr, "store_bench: sqlite3 failed: %s\n", process.readAllStandardError().constData());
        return -1;
    }
    return seconds;
}

// A value of -1 is printed as it is and marks a failed measurement. The ratio needs a peer above 0
// and a value that is not negative: 0.5 against 2 gives 0.25. Callers may scale the peer's -1 to
// another unit, since it stays negative.
void metric(const char* name, double value, const char* unit, double peer = -1)
{
    std::printf("metric store.%s %.6g %s\n", name, value, unit);
    if (peer > 0 && value >= 0)
        std::printf("ratio store.%s %.4g\n", name, value / peer);
    // Each figure is out at once, even if a later step takes long or ends the program.
    std::fflush(stdout);
}

// Returns the mean milliseconds of one save, or -1 if the store cannot be opened, holds no items
// or refuses a save. Opening and fetching happen before the clock, so the size of the library
// counts only as far as it slows the save itself.
double saveOne(const std::shared_ptr<ManagedObjectModel>& model, const QString& path, int rounds)
{
    Error error;
    PersistentStoreCoordinator coordinator(model);
    if (!check(coordinator.addPersistentStore(PersistentStore::Type::Sqlite, path, {}, &error), error, "open"))
        return -1;
    ManagedObjectContext context(&coordinator);
    const QList<ManagedObject*> items = context.executeFetchRequest(FetchRequest(QStringLiteral("Item")));
    if (items.isEmpty())
        return -1;
    qint64 total = 0;
    for (int round = 0; round < rounds; ++round) {
        // The stride scatters the changes over the library: with 1,000 items the rounds take
        // indexes 0, 919, 838 and so on. updatesSql uses the same formula, so the two must change
        // together.
        ManagedObject* item = items.at((round * 7919) % items.size());
        item->setValueForKey(QStringLiteral("Changed %1").arg(round), QStringLiteral("title"));
        // Started after the title is set, so only the save is timed.
        QElapsedTimer timer;
        timer.start();
        if (!check(context.save(&error), error, "save one"))
            return -1;
        total += timer.nsecsElapsed();
    }
    return double(total) / rounds / 1e6;
}

// There is no BEGIN, so SQLite commits each UPDATE by itself, as saveOne saves after each change.
// Keys count from 1 where list indexes count from 0: round 1 of 1,000 items updates key 920.
QString updatesSql(int rounds, qint64 items)
{
    QString sql;
    for (int round = 0; round < rounds; ++round)
        sql += QStringLiteral("UPDATE Item SET title = 'Peer %1' WHERE Z_PK = %2;\n")
                   .arg(round)
                   .arg(1 + (round * 7919) % items);
    return sql;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    // A variable that is set but is not a number gives 0, and the program then ends with 1 because
    // generate returns -1.
    const qint64 count = qEnvironmentVariableIsSet("QL_STORE_BENCH_ITEMS")
        ? qEnvironmentVariableIntValue("QL_STORE_BENCH_ITEMS")
        : benchlibrary::sized(qint64(100000), qint64(2000));
    QTemporaryDir dir;
    const QString big = dir.filePath(QStringLiteral("library.sqlite"));
    const QString small = dir.filePath(QStringLiteral("small.sqlite"));
    auto model = libraryModel();

    const double insertSeconds = generate(model, big, count);
    // The small library serves only the comparison of single saves at the end.
    if (insertSeconds < 0 || generate(model, small, 1000) < 0)
        return 1;
    // For looking into one figure: keep a copy of the generated library.
    if (qEnvironmentVariableIsSet("QL_STORE_BENCH_KEEP"))
        QFile::copy(big, qEnvironmentVariable("QL_STORE_BENCH_KEEP"));

    // The peer inserts the same number of rows into a copy of the library.
    const QString peerCopy = dir.filePath(QStringLiteral("peer.sqlite"));
    // Copied after generate has returned and its coordinator is gone. The peer's rows go to the
    // copy because the number of items in the big library is checked below.
    QFile::copy(big, peerCopy);
    {
        // One transaction around the rows, to match the single save of a batch.
        QString sql = QStringLiteral("BEGIN;\n");
        // The order of these names is the order in which the values are appended below; a column
        // added here needs its value at the same place.
        QStringList columns{QStringLiteral("Z_PK"), QStringLiteral("Z_ENT"), QStringLiteral("uuidString"),
                            QStringLiteral("title")};
        for (int i = 1; i <= StringCount; ++i)
            columns.append(QStringLiteral("s%1").arg(i));
        for (int i = 1; i <= IntegerCount; ++i)
            columns.append(QStringLiteral("i%1").arg(i));
        for (int i = 1; i <= DoubleCount; ++i)
            columns.append(QStringLiteral("d%1").arg(i));
        for (int i = 1; i <= DateCount; ++i)
            columns.append(QStringLiteral("t%1").arg(i));
        for (int i = 1; i <= BooleanCount; ++i)
            columns.append(QStringLiteral("b%1").arg(i));
        columns.append(QStringLiteral("Z_shelf"));
        columns.append(QStringLiteral("Z_shelf_ENT"));
        // Taken from the model, so that the peer's rows carry the same entity numbers as the
        // store's own.
        const int itemEntity = model->entityNamed(QStringLiteral("Item"))->entityId();
        const int shelfEntity = model->entityNamed(QStringLiteral("Shelf"))->entityId();
        for (qint64 n = 0; n < Batch; ++n) {
            // Starts well above the number of generated items, to keep clear of their keys: with
            // 100,000 items the new rows get 101000 to 110999.
            const qint64 key = count + 1000 + n;
            QStringList values{QString::number(key), QString::number(itemEntity),
                               u'\'' + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + u'\'',
                               QStringLiteral("'Title %1'").arg(key)};
            for (int i = 1; i <= StringCount; ++i)
                values.append(QStringLiteral("'value %1 of item %2'").arg(i).arg(key));
            for (int i = 1; i <= IntegerCount; ++i)
                values.append(QString::number((key * 31 + i * 7) % 1000));
            for (int i = 1; i <= DoubleCount; ++i)
                values.append(QString::number(double((key * 13 + i) % 50) / 10.0));
            // The column holds seconds, where fill works in milliseconds. The fixed format
            // matters: by default QString::number would shorten such a number to six digits, as in
            // 1.1e+09.
            for (int i = 1; i <= DateCount; ++i)
                values.append(QString::number(1100000000.0 + double(key) * 60.0, 'f', 3));
            for (int i = 1; i <= BooleanCount; ++i)
                values.append(QString::number((key + i) % 2));
            // Shelf keys are taken to run from 1 to 50: key 101000 goes to shelf 1, key 101049 to
            // shelf 50.
            values.append(QString::number(1 + key % ShelfCount));
            values.append(QString::number(shelfEntity));
            // Both texts go in with one call of arg, so a percent sign inside the first could not
            // be taken for a placeholder.
            sql += QStringLiteral("INSERT INTO Item (%1) VALUES (%2);\n").arg(columns.join(u','), values.join(u','));
            // The cover is a row of its own under the item's key, 512 bytes long like those fill
            // makes.
            sql += QStringLiteral("INSERT INTO Z_BLOB_Item_coverImage (Z_PK, Z_VALUE) VALUES (%1, zeroblob(512));\n")
                       .arg(key);
        }
        sql += QStringLiteral("COMMIT;\n");
        metric("insert_10k_s", insertSeconds, "s", shell(peerCopy, sql));
    }

    // Open and fetch every item.
    QStringList uuids;
    {
        // The clock starts before the coordinator is made, so opening the library is part of the
        // figure.
        QElapsedTimer timer;
        timer.start();
        Error error;
        PersistentStoreCoordinator coordinator(model);
        if (!check(coordinator.addPersistentStore(PersistentStore::Type::Sqlite, big, {}, &error), error, "open"))
            return 1;
        ManagedObjectContext context(&coordinator);
        const QList<ManagedObject*> items = context.executeFetchRequest(FetchRequest(QStringLiteral("Item")), &error);
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        // A fetch that brings too few or too many items would make the time meaningless, so the
        // run stops here.
        if (items.size() != count) {
            std::fprintf(stderr, "store_bench: fetched %lld of %lld items\n", qlonglong(items.size()),
                         qlonglong(count));
            return 1;
        }
        metric("open_fetch_all_100k_s", seconds, "s", shell(big, QStringLiteral("SELECT * FROM Item;\n")));
        // Picks up to 1,001 UUIDs spread over the library, one for the cold lookup and 1,000 for
        // the warm ones. With 100,000 items the step is 99. Below 1,001 items the division gives
        // 0, and the lower bound of 1 keeps the loop moving.
        for (qsizetype i = 0; i < items.size() && uuids.size() < 1001; i += qMax<qsizetype>(1, items.size() / 1001))
            uuids.append(items.at(i)->valueForKey(QStringLiteral("uuidString")).toString());

        // A smart shelf over every item, in memory and through SQL.
        const Predicate smart = Predicate::andPredicate(
            {Predicate::compare(QStringLiteral("d1"), Predicate::Operator::GreaterThanOrEqualTo, 2.5),
             Predicate::compare(QStringLiteral("i1"), Predicate::Operator::GreaterThan, 100),
             Predicate::compare(QStringLiteral("shelf.name"), Predicate::Operator::EqualTo,
                                QStringLiteral("Shelf 7"))});
        timer.restart();
        qsizetype matching = 0;
        for (const ManagedObject* item : items)
            matching += smart.evaluate(item) ? 1 : 0;
        const double memoryMs = double(timer.nsecsElapsed()) / 1e6;
        // The same three conditions in SQL, with the shelf's name reached through a subquery. It
        // is run once, and its time is the peer of both the figure in memory and the one through
        // SQL.
        const QString peerSql =
            QStringLiteral("SELECT t0.Z_PK FROM Item AS t0 WHERE t0.d1 >= 2.5 AND t0.i1 > 100 AND "
                           "(SELECT s.name FROM Shelf AS s WHERE s.Z_PK = t0.Z_shelf) = 'Shelf 7';\n");
        const double peerSeconds = shell(big, peerSql);
        metric("predicate_memory_100k_ms", memoryMs, "ms", peerSeconds * 1000);
        FetchRequest request(QStringLiteral("Item"));
        request.setPredicate(smart);
        timer.restart();
        const QList<ManagedObject*> found = context.executeFetchRequest(request);
        const double sqlMs = double(timer.nsecsElapsed()) / 1e6;
        // Both ways must choose the same number of items. A difference is reported, but the run
        // goes on and prints the figure.
        if (found.size() != matching)
            std::fprintf(stderr, "store_bench: the smart shelf gave %lld in memory but %lld through SQL\n",
                         qlonglong(matching), qlonglong(found.size()));
        metric("predicate_sql_100k_ms", sqlMs, "ms", peerSeconds * 1000);
    }

    // One item by UUID: in a freshly opened library, then again and again.
    {
        QElapsedTimer timer;
        timer.start();
        Error error;
        // A new coordinator and context, so that no object fetched above is at hand for the first
        // lookup. uuids.first() needs a library with items, which the checks above have made sure
        // of.
        PersistentStoreCoordinator coordinator(model);
        coordinator.addPersistentStore(PersistentStore::Type::Sqlite, big, {}, &error);
        ManagedObjectContext context(&coordinator);
        FetchRequest request(QStringLiteral("Item"));
        request.setPredicate(
            Predicate::compare(QStringLiteral("uuidString"), Predicate::Operator::EqualTo, uuids.first()));
        const bool found = context.executeFetchRequest(request).size() == 1;
        const double coldUs = double(timer.nsecsElapsed()) / 1e3;
        // Anything but exactly one match is reported as -1. The shell answers in seconds, hence
        // the factor of a million.
        metric("fetch_by_uuid_cold_us", found ? coldUs : -1, "us",
               shell(big, QStringLiteral("SELECT * FROM Item WHERE uuidString = '%1';\n").arg(uuids.first())) * 1e6);
        timer.restart();
        int hits = 0;
        // Starts at 1, because the first UUID was already used for the cold lookup.
        for (qsizetype i = 1; i < uuids.size(); ++i) {
            request.setPredicate(
                Predicate::compare(QStringLiteral("uuidString"), Predicate::Operator::EqualTo, uuids.at(i)));
            hits += int(context.executeFetchRequest(request).size());
        }
        // Nanoseconds to microseconds, then per lookup. The lower bound of 1 avoids a division by
        // zero when the library has a single item.
        const double warmUs = double(timer.nsecsElapsed()) / 1e3 / double(qMax<qsizetype>(1, uuids.size() - 1));
        QString sql;
        for (qsizetype i = 1; i < uuids.size(); ++i)
            sql += QStringLiteral("SELECT * FROM Item WHERE uuidString = '%1';\n").arg(uuids.at(i));
        const double peerWarm = shell(big, sql) * 1e6 / double(qMax<qsizetype>(1, uuids.size() - 1));
        // Valid only if the lookups together found one item each: 1,000 hits for 1,001 UUIDs.
        metric("fetch_by_uuid_warm_us", hits == uuids.size() - 1 ? warmUs : -1, "us", peerWarm);
    }

    // One changed attribute saved, in a small and in the large library.
    constexpr int Rounds = 20;
    // The shell's seconds for the whole script become milliseconds per update. Whichever argument
    // is evaluated first, the two do not overlap on the file: saveOne's coordinator is gone when
    // it returns, and shell waits for its process.
    metric("save_one_1k_ms", saveOne(model, small, Rounds), "ms",
           shell(small, updatesSql(Rounds, 1000)) * 1000 / Rounds);
    // The same rounds on the large library; set beside the figure above, they show how the cost of
    // a save grows with the number of items.
    metric("save_one_100k_ms", saveOne(model, big, Rounds), "ms",
           shell(big, updatesSql(Rounds, count)) * 1000 / Rounds);
    return 0;
}
