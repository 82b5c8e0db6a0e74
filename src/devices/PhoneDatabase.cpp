/*
 * Builds the SQLite library made for a phone and hands it over as gzipped bytes.
 * compressedDatabase() has write() fill a file in a temporary folder, then reads and compresses
 * it. write() creates the schema and inserts items, shelves, friends and loans in one transaction,
 * in an order that lets each row use the ids of the rows it refers to. Items are addressed by
 * their position in the contents, which a list of new row ids translates for shelves and loans.
 * copiedColumns() drives both the schema and the inserts, so the two stay in step.
 */
#include "PhoneDatabase.h"

#include "BKGzip.h"
#include "LocalizedStrings.h"
#include "Progress.h"
#include "SqliteDatabase.h"
#include "SqliteTransaction.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QUuid>
#include <QtConcurrent>

namespace PhoneDatabase {

namespace {

const QString DomainOfPhoneDatabase = QStringLiteral("com.brightkettle.library2");

// Seconds between the Unix epoch and 1 January 2001 UTC.
constexpr double ReferenceDateOffset = 978307200.0;

// Converts an attribute to something SQLite can store. Times become seconds since the start of
// 2001 UTC, booleans become 0 or 1, and missing values and invalid dates become NULL. Types not
// listed are stored as their text.
QVariant columnValue(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return {};
    switch (value.metaType().id()) {
    case QMetaType::QDateTime: {
        const QDateTime time = value.toDateTime();
        return time.isValid() ? QVariant(double(time.toMSecsSinceEpoch()) / 1000.0 - ReferenceDateOffset) : QVariant();
    }
    case QMetaType::QDate: {
        const QDate date = value.toDate();
        // A plain date is taken as midnight UTC, so it does not depend on the computer's time
        // zone: 2 January 2001 gives 978393600 - 978307200 = 86400.
        return date.isValid() ? columnValue(QDateTime(date, QTime(0, 0), QTimeZone::utc())) : QVariant();
    }
    case QMetaType::Bool:
        return qint64(value.toBool());
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::QByteArray:
    case QMetaType::QString:
        return value;
    default:
        return value.toString();
    }
}

// Describes a table by what copiedColumns() does not cover: the values that write() works out
// itself or that link to other rows. A column must not be in both lists, or its CREATE TABLE would
// name it twice.
struct Table
{
    QString name;
    QStringList extra;  // columns of its own, with their types
};

// Medium refers to tables that come later in the list; SQLite accepts such references when a table
// is created.
const QList<Table>& tables()
{
    static const QList<Table> all = {
        {QStringLiteral("Medium"),
         {QStringLiteral("entityName TEXT NOT NULL"), QStringLiteral("seriesSingularStringForSorting TEXT"),
          QStringLiteral("creatorsCompositeStringForSorting TEXT"), QStringLiteral("ratingForSorting REAL"),
          QStringLiteral("publishDateForSorting REAL"),
          QStringLiteral("coverImage INTEGER REFERENCES CoverImage(id)"),
          QStringLiteral("synopsis INTEGER REFERENCES Synopsis(id)")}},
        {QStringLiteral("CoverImage"),
         {QStringLiteral("lastModificationDate REAL"), QStringLiteral("uuidString TEXT"),
          QStringLiteral("tinyCoverPNG BLOB"),
          QStringLiteral("lazyCoverImageData INTEGER REFERENCES LazyCoverImageData(id)")}},
        {QStringLiteral("LazyCoverImageData"), {QStringLiteral("compressedImageData BLOB")}},
        {QStringLiteral("Synopsis"), {QStringLiteral("string TEXT")}},
        {QStringLiteral("YourShelf"), {}},
        {QStringLiteral("SmartShelf"), {}},
        {QStringLiteral("Friend"), {QStringLiteral("imageData BLOB")}},
        {QStringLiteral("Loan"),
         {QStringLiteral("borrower INTEGER REFERENCES Friend(id)"),
          QStringLiteral("medium INTEGER REFERENCES Medium(id)")}},
    };
    return all;
}

// Joins id, the copied columns and the table's own columns. LazyCoverImageData has no copied ones
// and becomes "CREATE TABLE LazyCoverImageData (id INTEGER PRIMARY KEY, compressedImageData
// BLOB);".
QString schemaSql()
{
    QString sql;
    for (const Table& table : tables()) {
        QStringList columns{QStringLiteral("id INTEGER PRIMARY KEY")};
        // Copied columns are declared without a type, so SQLite keeps each value in the type
        // columnValue() gave it. Quoting is needed because a name such as "order" is an SQL
        // keyword.
        for (const QString& copied : copiedColumns(table.name))
            columns.append(SqliteDatabase::quoted(copied));
        columns += table.extra;
        sql += QStringLiteral("CREATE TABLE %1 (%2);\n").arg(table.name, columns.join(QStringLiteral(", ")));
    }
    // The two kinds of shelf number their rows separately, so YourShelf 1 and SmartShelf 1 can
    // both exist; shelfEntity in the primary key tells them apart. For the same reason the shelf
    // column cannot reference a single table.
    sql += QStringLiteral(
        "CREATE TABLE ShelfMedium (shelfEntity TEXT NOT NULL, shelf INTEGER NOT NULL, "
        "medium INTEGER NOT NULL REFERENCES Medium(id), PRIMARY KEY (shelfEntity, shelf, medium)) WITHOUT ROWID;\n"
        "CREATE INDEX ShelfMediumByMedium ON ShelfMedium (medium);\n"
        "CREATE INDEX LoanByBorrower ON Loan (borrower);\n"
        "CREATE TABLE PhoneLibraryInfo (key TEXT PRIMARY KEY, value) WITHOUT ROWID;\n");
    return sql;
}

// Inserts one row of `table`: the copied columns from `attributes`, then
// `extra` (column name to value). The new row's id, or -1.
class RowWriter
{
public:
    // The statement is built once with a mark per column, copied columns first. For Synopsis that
    // is uuidString, order and string, hence three marks.
    RowWriter(SqliteDatabase& database, const QString& table, const QStringList& extraColumns)
        : m_database(database), m_copied(copiedColumns(table)), m_extraCount(int(extraColumns.size()))
    {
        QStringList names;
        for (const QString& column : m_copied + extraColumns)
            names.append(SqliteDatabase::quoted(column));
        QStringList marks;
        for (qsizetype i = 0; i < names.size(); ++i)
            marks.append(QStringLiteral("?"));
        m_sql = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                    .arg(table, names.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")));
    }

    // Values are bound in the column order of the constructor, so `extra` must follow the order of
    // the names given there. An attribute that is absent, or an `extra` that is too short, is
    // stored as NULL.
    qint64 insert(const QVariantMap& attributes, const QVariantList& extra = {})
    {
        SqliteStatement statement = m_database.prepareCached(m_sql);
        int index = 1;
        for (const QString& column : std::as_const(m_copied))
            statement.bind(index++, columnValue(attributes.value(column)));
        for (int i = 0; i < m_extraCount; ++i)
            statement.bind(index++, columnValue(extra.value(i)));
        if (statement.step() != SqliteStatement::Done)
            return -1;
        // The id column is INTEGER PRIMARY KEY, which SQLite treats as the row id, so this is the
        // value other tables refer to.
        return m_database.lastInsertRowId();
    }

private:
    SqliteDatabase& m_database;
    QStringList m_copied;
    int m_extraCount;
    QString m_sql;
};

// Decodes a cover for coverPng(). Empty or unreadable data gives a null image, which coverPng()
// replaces with the placeholder.
QImage decodedCover(const QByteArray& data, int pixels)
{
    if (data.isEmpty())
        return {};
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // Asked before decoding, so the reader can be told to scale. With `pixels` at 300, a 3000 by
    // 2000 picture is decoded at 600 by 400, which leaves the smooth scaling twice the needed size
    // to work from. When the size cannot be told in advance, the picture is decoded in full.
    const QSize size = reader.size();
    // Decoded no larger than needed: a scanned cover may be huge.
    if (size.isValid() && (size.width() > pixels * 2 || size.height() > pixels * 2))
        reader.setScaledSize(size.scaled(pixels * 2, pixels * 2, Qt::KeepAspectRatio));
    return reader.read();
}

// Stands in for items without a usable cover, in a 2:3 upright shape. The gradient covers the
// whole image, which matters because a new QImage starts with undefined pixels.
QImage placeholderCover()
{
    QImage cover(2 * LargeCoverPixels / 3, LargeCoverPixels, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&cover);
    QLinearGradient gradient(0, 0, 0, cover.height());
    gradient.setColorAt(0, QColor(0x9a, 0xa4, 0xb0));
    gradient.setColorAt(1, QColor(0x5c, 0x66, 0x72));
    painter.fillRect(cover.rect(), gradient);
    painter.setPen(QColor(255, 255, 255, 90));
    // One pixel smaller each way, because an outline drawn with a one-pixel pen falls just outside
    // the right and bottom edges of its rectangle.
    painter.drawRect(cover.rect().adjusted(0, 0, -1, -1));
    return cover;
}

// Both PNG sizes of one cover, passed from the workers back to the thread that writes the rows.
struct RenderedCover
{
    QByteArray tiny;
    QByteArray large;
};

// Adds SQLite's own error when there is one; otherwise, as for a cancel, the error carries the
// description alone.
Error failure(const QString& description, const SqliteError& sqlite = {})
{
    return sqlite ? sqlite.toError(DomainOfPhoneDatabase, 0, description)
                  : Error::make(DomainOfPhoneDatabase, 0, description);
}

}  // namespace

// Each name is both a column in the phone's table and the key looked up in an item's attributes,
// so renaming one changes both. Tables not listed, such as CoverImage, get an empty list.
QStringList copiedColumns(const QString& table)
{
    static const QHash<QString, QStringList> columns = {
        {QStringLiteral("Medium"),
         {QStringLiteral("uuidString"), QStringLiteral("title"), QStringLiteral("subtitle"),
          QStringLiteral("creatorsCompositeString"), QStringLiteral("publishersCompositeString"),
          QStringLiteral("publishDate"), QStringLiteral("theatricalDate"),
          QStringLiteral("illustratorsCompositeString"), QStringLiteral("composersCompositeString"),
          QStringLiteral("conductorsCompositeString"), QStringLiteral("screenwritersCompositeString"),
          QStringLiteral("actorsCompositeString"), QStringLiteral("seriesSingularString"),
          QStringLiteral("numberInSeries"), QStringLiteral("genresCompositeString"),
          QStringLiteral("audienceRecommendedAgeSingularString"), QStringLiteral("editionsCompositeString"),
          QStringLiteral("formatSingularString"), QStringLiteral("languagesCompositeString"),
          QStringLiteral("tracksCompositeString"), QStringLiteral("minutes"), QStringLiteral("numberOfMedia"),
          QStringLiteral("rating"), QStringLiteral("netRating"), QStringLiteral("purchaseDate"),
          QStringLiteral("buyPrice"), QStringLiteral("price"), QStringLiteral("currentValue"),
          QStringLiteral("rare"), QStringLiteral("isSigned"), QStringLiteral("used"),
          QStringLiteral("hasExperienced"), QStringLiteral("conditionSingularString"), QStringLiteral("ean"),
          QStringLiteral("asin"), QStringLiteral("isbn"), QStringLiteral("locationSingularString"),
          QStringLiteral("ownerSingularString"), QStringLiteral("notes"), QStringLiteral("creationDate"),
          QStringLiteral("lastModificationDate")}},
        {QStringLiteral("Synopsis"), {QStringLiteral("uuidString"), QStringLiteral("order")}},
        {QStringLiteral("YourShelf"),
         {QStringLiteral("uuidString"), QStringLiteral("name"), QStringLiteral("sortOrder")}},
        {QStringLiteral("SmartShelf"),
         {QStringLiteral("uuidString"), QStringLiteral("name"), QStringLiteral("sortOrder"),
          QStringLiteral("predicateString")}},
        {QStringLiteral("Friend"),
         {QStringLiteral("uuidString"), QStringLiteral("name"), QStringLiteral("firstName"),
          QStringLiteral("lastName")}},
        {QStringLiteral("Loan"),
         {QStringLiteral("uuidString"), QStringLiteral("loanDate"), QStringLiteral("dueDate"),
          QStringLiteral("notes")}},
    };
    return columns.value(table);
}

// Fits the cover into a square of `pixels` without distorting it: 600 by 900 at 300 becomes 200 by
// 300. Smaller pictures are enlarged. A null image yields the placeholder, so the phone gets a
// cover for each item.
QByteArray coverPng(const QImage& cover, int pixels)
{
    const QImage source = cover.isNull() ? placeholderCover() : cover;
    const QImage fitted = source.scaled(pixels, pixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    fitted.save(&buffer, "PNG");
    return png;
}

// Paints from the outside in: a shaded ring one pixel wide, a dark translucent layer inside it,
// then the picture two pixels from the edge, clipped to rounded corners.
QImage friendPicture(const QImage& person)
{
    const int side = FriendPicturePixels;
    QImage picture(side, side, QImage::Format_ARGB32_Premultiplied);
    // A new image has undefined pixels, and the corners outside the rounded shape are never
    // painted.
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath outer;
    outer.addRoundedRect(QRectF(0, 0, side, side), 6, 6);
    QPainterPath inner;
    inner.addRoundedRect(QRectF(1, 1, side - 2, side - 2), 6, 6);
    QLinearGradient ring(0, side, 0, 0);
    ring.setColorAt(0, QColor::fromRgbF(0.8f, 0.8f, 0.8f, 0.25f));
    ring.setColorAt(0.2, QColor::fromRgbF(0, 0, 0, 0.25f));
    ring.setColorAt(1.0, QColor::fromRgbF(0, 0, 0, 0.4f));
    // Subtracting the inner shape leaves only the rim, so the ring does not darken the area
    // within.
    painter.fillPath(outer.subtracted(inner), ring);
    painter.fillPath(inner, QColor::fromRgbF(0, 0, 0, 0.3f));
    QPainterPath clip;
    const QRectF inside(2, 2, side - 4, side - 4);
    clip.addRoundedRect(inside, 5, 5);
    painter.setClipPath(clip);
    if (!person.isNull()) {
        painter.drawImage(inside, person);
    } else {
        // The generic person: a head and shoulders in grey.
        painter.fillRect(inside, QColor(0xd8, 0xdc, 0xe0));
        painter.setBrush(QColor(0x8a, 0x92, 0x9c));
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QPointF(side / 2.0, side * 0.4), side * 0.17, side * 0.17);
        // The shoulders reach from 0.65 to 1.25 of the side, and the clip cuts off what lies below
        // the frame. The head ends at 0.57, which leaves a gap between the two.
        painter.drawEllipse(QPointF(side / 2.0, side * 0.95), side * 0.33, side * 0.3);
    }
    return picture;
}

// Replaces whatever file is at `path`. On failure or cancel it returns false, removes the
// unfinished file and fills `error` if one was given; `progress` may be null as well.
bool write(const Contents& contents, const QString& path, Progress* progress, Error* error)
{
    QFile::remove(path);
    auto fail = [&](const Error& why) {
        if (error)
            *error = why;
        QFile::remove(path);
        return false;
    };
    SqliteDatabase database;
    SqliteDatabase::OpenOptions options;
    options.access = SqliteDatabase::Access::ReadWriteCreate;
    if (!database.open(path, options))
        return fail(failure(QULocalizedString("The library for the phone could not be created."), database.lastError()));
    // The file is built from nothing and discarded on failure, so protection against a crash is
    // given up for speed. SQLite does not change these settings inside a transaction, so they come
    // before it.
    database.exec(QStringLiteral("PRAGMA journal_mode = MEMORY; PRAGMA synchronous = OFF;"));
    {
        // One transaction spans the schema and the rows; without it SQLite would commit each
        // insert by itself. The block makes it end before the database is closed.
        SqliteTransaction transaction(database);
        if (!transaction.isActive() || !database.exec(schemaSql()))
            return fail(failure(QULocalizedString("The library for the phone could not be created."), database.lastError()));

        RowWriter media(database, QStringLiteral("Medium"),
                        {QStringLiteral("entityName"), QStringLiteral("seriesSingularStringForSorting"),
                         QStringLiteral("creatorsCompositeStringForSorting"), QStringLiteral("ratingForSorting"),
                         QStringLiteral("publishDateForSorting"), QStringLiteral("coverImage"),
                         QStringLiteral("synopsis")});
        RowWriter covers(database, QStringLiteral("CoverImage"),
                         {QStringLiteral("lastModificationDate"), QStringLiteral("uuidString"),
                          QStringLiteral("tinyCoverPNG"), QStringLiteral("lazyCoverImageData")});
        RowWriter lazyCovers(database, QStringLiteral("LazyCoverImageData"), {QStringLiteral("compressedImageData")});
        RowWriter synopses(database, QStringLiteral("Synopsis"), {QStringLiteral("string")});

        const qsizetype count = contents.items.size();
        if (progress)
            progress->setTotalUnitCount(count);
        // Limits how often progress is reported. With 1000 items the step is 3, which gives 333
        // reports and one more for the last item; below 512 items each one is reported.
        const qsizetype step = std::max<qsizetype>(1, count / 256);
        // Entry i is the row id of item i. Each pass of the loop either appends one id or leaves
        // the function, so the positions match those that shelves and loans use.
        QList<qint64> mediumIds;
        mediumIds.reserve(count);
        // Covers are decoded, scaled and encoded on every core, a batch at a
        // time; the rows are written in order on this thread.
        constexpr qsizetype Batch = 256;
        QList<RenderedCover> rendered;
        for (qsizetype i = 0; i < count; ++i) {
            // Checked before each item, so a cancel during the rendering of a batch takes effect
            // once that batch is done.
            if (progress && progress->isCancelled())
                return fail(failure(QULocalizedString("Packing the library was cancelled.")));
            // With 600 items, batches start at 0, 256 and 512, and item 300 finds its cover at
            // index 44. Working in batches also keeps at most 256 rendered covers in memory.
            if (i % Batch == 0) {
                QList<const Item*> batch;
                for (qsizetype j = i; j < std::min(count, i + Batch); ++j)
                    batch.append(&contents.items.at(j));
                // The call waits for the workers and keeps the order of the input. The pointers
                // into `contents` therefore stay valid, and results can be matched to items by
                // position.
                rendered = QtConcurrent::blockingMapped(batch, [](const Item* item) {
                    // Decoded once at the larger size and used for both PNGs.
                    const QImage cover = decodedCover(item->coverImageData, LargeCoverPixels);
                    return RenderedCover{coverPng(cover, TinyCoverPixels), coverPng(cover, LargeCoverPixels)};
                });
            }
            const Item& item = contents.items.at(i);
            const RenderedCover& cover = rendered.at(i % Batch);
            // Rows are written from the innermost outwards: image data, cover, synopsis, then the
            // medium, as each needs the id of the one before.
            const qint64 lazy = lazyCovers.insert({}, {cover.large});
            // Without a picture the stored date and UUID are ignored; the placeholder gets the
            // current time and a new UUID on each run. An item with a picture falls back to these
            // only where its own value is missing.
            const bool hasPicture = !item.coverImageData.isEmpty();
            const qint64 coverId =
                covers.insert({}, {hasPicture && item.coverModificationDate.isValid() ? item.coverModificationDate
                                                                                      : QDateTime::currentDateTimeUtc(),
                                   hasPicture && !item.coverUuidString.isEmpty()
                                       ? item.coverUuidString
                                       : QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(),
                                   cover.tiny, lazy});
            // Stays invalid when there is no synopsis, which stores NULL in the medium and is not
            // taken for a failed insert in the check below.
            QVariant synopsisId;
            if (!item.synopsis.isEmpty())
                synopsisId = synopses.insert(item.synopsisAttributes, {item.synopsis});
            const qint64 id = media.insert(item.attributes,
                                           {item.entityName, item.seriesForSorting, item.creatorsForSorting,
                                            item.rating, item.publishDateForSorting, coverId, synopsisId});
            if (lazy < 0 || coverId < 0 || id < 0 || (synopsisId.isValid() && synopsisId.toLongLong() < 0))
                return fail(failure(QULocalizedString("The library for the phone could not be written."),
                                    database.lastError()));
            mediumIds.append(id);
            if (progress && ((i + 1) % step == 0 || i + 1 == count))
                progress->setCompletedUnitCount(i + 1);
        }

        RowWriter yourShelves(database, QStringLiteral("YourShelf"), {});
        RowWriter smartShelves(database, QStringLiteral("SmartShelf"), {});
        // A shelf may list an item twice, which the primary key would reject. With IGNORE, items
        // 4, 4 and 9 give two rows.
        const QString link = QStringLiteral("INSERT OR IGNORE INTO ShelfMedium (shelfEntity, shelf, medium) VALUES (?, ?, ?)");
        for (const Shelf& shelf : contents.shelves) {
            const bool smart = shelf.entityName == QStringLiteral("SmartShelf");
            // Shelves of other kinds have no table here and are passed over.
            if (!smart && shelf.entityName != QStringLiteral("YourShelf"))
                continue;
            const qint64 shelfId = (smart ? smartShelves : yourShelves).insert(shelf.attributes);
            if (shelfId < 0)
                return fail(failure(QULocalizedString("The library for the phone could not be written."),
                                    database.lastError()));
            for (int index : shelf.items) {
                // A position that matches no written item is skipped: with 10 items, -1 and 10 are
                // dropped and 9 is the last one accepted.
                if (index < 0 || index >= mediumIds.size())
                    continue;
                SqliteStatement statement = database.prepareCached(link);
                statement.bindText(1, shelf.entityName);
                statement.bindInt64(2, shelfId);
                statement.bindInt64(3, mediumIds.at(index));
                if (statement.step() != SqliteStatement::Done)
                    return fail(failure(QULocalizedString("The library for the phone could not be written."),
                                        database.lastError()));
            }
        }

        RowWriter friends(database, QStringLiteral("Friend"), {QStringLiteral("imageData")});
        RowWriter loans(database, QStringLiteral("Loan"), {QStringLiteral("borrower"), QStringLiteral("medium")});
        for (const Friend& person : contents.friends) {
            // Only loans of items written above are kept, as pointers into the friend's own list,
            // which does not change here.
            QList<const Loan*> kept;
            for (const Loan& loan : person.loans)
                if (loan.item >= 0 && loan.item < mediumIds.size())
                    kept.append(&loan);
            // A friend without a synced loan is not the phone's business.
            if (kept.isEmpty())
                continue;
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            friendPicture(person.picture).save(&buffer, "PNG");
            const qint64 friendId = friends.insert(person.attributes, {png});
            bool written = friendId >= 0;
            // After a failed insert the && skips the remaining ones, and the failure is reported
            // once after the loop.
            for (const Loan* loan : kept)
                written = written && loans.insert(loan->attributes, {friendId, mediumIds.at(loan->item)}) >= 0;
            if (!written)
                return fail(failure(QULocalizedString("The library for the phone could not be written."),
                                    database.lastError()));
        }

        // Records the layout version as the one row of PhoneLibraryInfo.
        SqliteStatement info = database.prepare(QStringLiteral("INSERT INTO PhoneLibraryInfo VALUES ('schemaVersion', ?)"));
        info.bindInt64(1, SchemaVersion);
        // The commit comes last, so the rows become permanent only after all the inserts have
        // succeeded.
        if (info.step() != SqliteStatement::Done || !transaction.commit())
            return fail(failure(QULocalizedString("The library for the phone could not be written."),
                                database.lastError()));
    }
    // Closed before returning, because compressedDatabase() goes on to read the file directly.
    database.close();
    return true;
}

// Returns nullopt with `error` filled in if the folder, the writing or the reading back fails. The
// temporary folder is deleted on leaving, whichever way that happens.
std::optional<QByteArray> compressedDatabase(const Contents& contents, Progress* progress, Error* error)
{
    QTemporaryDir folder;
    if (!folder.isValid()) {
        if (error)
            *error = failure(QULocalizedString("The library for the phone could not be created."));
        return std::nullopt;
    }
    const QString path =
        folder.filePath(QStringLiteral("iPhoneLibraryDatabase-%1.sqlite3")
                            .arg(QUuid::createUuid().toString(QUuid::WithoutBraces)));
    // write() has already filled in `error` and removed its file.
    if (!write(contents, path, progress, error))
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = failure(QULocalizedString("The library for the phone could not be read back."));
        return std::nullopt;
    }
    const QByteArray data = file.readAll();
    file.close();
    // The bytes are in memory by now, so the disk space is released before the compression starts.
    QFile::remove(path);
    return BKGzip::gzippedData(data);
}

}  // namespace PhoneDatabase
