/*
 * Keeps a product catalogue in SQLite: rows with their full JSON, covers in several sizes, a
 * full-text index, and bookkeeping about outside catalogues and exchange rates. One of the open
 * methods must succeed before anything else is useful. Products come in by two paths, checked JSON
 * lines through importJsonLines() and already fetched records through storeFoundProducts(), and
 * both meet in writeProduct(), which expects its caller to hold a transaction. The product lookups
 * build SQL and hand it to fetchProducts(), while the small time and state tables go through
 * timeOfRow(), writeRow() and the state helpers. All of them share the connection db_, and its
 * last error is the source of most error texts.
 */
#include "ProductDatabase.h"

#include "SqliteTransaction.h"
#include "UPCAndEANAndISBN.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTimeZone>
#include <QUrl>

namespace catalogue {

namespace {

// Version 1: the imported products, their covers and their text.
const char* const kSchemaVersion1 = R"SQL(
CREATE TABLE IF NOT EXISTS products (
    id INTEGER PRIMARY KEY,
    country TEXT NOT NULL,
    asin TEXT NOT NULL,
    ean TEXT,
    upc TEXT,
    isbn TEXT,
    search_index TEXT NOT NULL DEFAULT '',
    fields TEXT NOT NULL,
    UNIQUE (country, asin)
);
CREATE INDEX IF NOT EXISTS products_ean ON products (country, ean);
CREATE INDEX IF NOT EXISTS products_upc ON products (country, upc);
CREATE INDEX IF NOT EXISTS products_isbn ON products (country, isbn);
CREATE TABLE IF NOT EXISTS images (
    product_id INTEGER NOT NULL REFERENCES products (id) ON DELETE CASCADE,
    size INTEGER NOT NULL,
    mime_type TEXT NOT NULL,
    width INTEGER NOT NULL,
    height INTEGER NOT NULL,
    data BLOB NOT NULL,
    PRIMARY KEY (product_id, size)
);
CREATE VIRTUAL TABLE IF NOT EXISTS products_text USING fts5 (
    title, creators, publisher, features, tokenize = 'unicode61 remove_diacritics 2'
);
)SQL";

// Version 2 adds what the open catalogues answered: products found there
// are stored for every store (country ''), with where they came from; the
// numbers and searches that found nothing, and the exchange rates.
const char* const kSchemaVersion2 = R"SQL(
CREATE TABLE IF NOT EXISTS product_sources (
    product_id INTEGER PRIMARY KEY REFERENCES products (id) ON DELETE CASCADE,
    source TEXT NOT NULL,
    source_id TEXT NOT NULL,
    fetched_at INTEGER NOT NULL,
    complete INTEGER NOT NULL DEFAULT 1
);
CREATE TABLE IF NOT EXISTS source_misses (
    code TEXT PRIMARY KEY,
    checked_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS source_searches (
    search_index TEXT NOT NULL,
    words TEXT NOT NULL,
    searched_at INTEGER NOT NULL,
    PRIMARY KEY (search_index, words)
);
CREATE TABLE IF NOT EXISTS exchange_rates (
    currency TEXT PRIMARY KEY,
    per_euro REAL NOT NULL
);
CREATE TABLE IF NOT EXISTS service_state (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
)SQL";

// Empty text is stored as NULL, so that it matches no identifier.
bool bindTextOrNull(SqliteStatement& statement, int index, const QString& value)
{
    // NULL compares equal to nothing in SQL, not even to another NULL, whereas an empty string
    // would match a lookup for an empty number.
    return value.isEmpty() ? statement.bindNull(index) : statement.bindText(index, value);
}

// Brings a country to the form stored in the country column, so writers and readers must both pass
// through here: " UK " becomes "gb" and "DE" becomes "de". Empty text stays empty, which is the
// country that storeFoundProducts() writes.
QString normalisedCountry(const QString& country)
{
    const QString lower = country.trimmed().toLower();
    return lower == QLatin1String("uk") ? QStringLiteral("gb") : lower;
}

// Expects the result of normalisedCountry(): "UK" or "US" as typed would not be found here. The
// empty country is not in the list, so an imported line cannot claim to belong to every store.
bool isKnownCountry(const QString& country)
{
    static const QStringList countries = {QStringLiteral("us"), QStringLiteral("ca"), QStringLiteral("gb"),
                                          QStringLiteral("jp"), QStringLiteral("de"), QStringLiteral("fr")};
    return countries.contains(country);
}

// Returns an empty string when the identifier is absent or valid, otherwise the text for the
// import report. A number passes when it has the right length and characters and when computing
// its check digit again gives back the same text, so a mistyped digit is normally caught here.
QString identifierProblem(const QJsonObject& product, const QString& key)
{
    if (!product.contains(key))
        return {};
    const QJsonValue value = product.value(key);
    if (!value.isString())
        return QStringLiteral("\"%1\" is not a string").arg(key);
    const QString text = value.toString();
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    // The tenth character of an ISBN-10 is a check digit from 0 to 10, and 10 is written as X.
    // That is why X is allowed in the last place and nowhere else.
    static const QRegularExpression isbn10(QStringLiteral("^[0-9]{9}[0-9X]$"));
    bool valid = false;
    if (key == QLatin1String("ean"))
        valid = text.size() == 13 && digits.match(text).hasMatch()
            && UPCAndEANAndISBN::addEANCheckDigitToString(text) == text;
    else if (key == QLatin1String("upc"))
        valid = text.size() == 12 && digits.match(text).hasMatch()
            && UPCAndEANAndISBN::addUPCCheckDigitToString(text) == text;
    else if (key == QLatin1String("isbn"))
        valid = isbn10.match(text).hasMatch() && UPCAndEANAndISBN::addISBNCheckDigitToString(text) == text;
    return valid ? QString() : QStringLiteral("\"%1\" %2 is not a valid %3").arg(key, text, key.toUpper());
}

// An absent list and an empty list are both fine. What is refused is a value of another type, or a
// list with an element that is not a string, because joinedStrings() would turn such an element
// into empty text.
QString stringListProblem(const QJsonObject& product, const QString& key)
{
    if (!product.contains(key))
        return {};
    const QJsonValue value = product.value(key);
    if (!value.isArray())
        return QStringLiteral("\"%1\" is not a list").arg(key);
    for (const QJsonValue element : value.toArray()) {
        if (!element.isString())
            return QStringLiteral("\"%1\" holds something that is not a string").arg(key);
    }
    return {};
}

// Checks a list of objects in which each of stringKeys must hold text that is more than white
// space. The first fault found is returned, and an empty result means the list is absent or
// usable.
QString objectListProblem(const QJsonObject& product, const QString& key, const QStringList& stringKeys)
{
    if (!product.contains(key))
        return {};
    const QJsonValue value = product.value(key);
    if (!value.isArray())
        return QStringLiteral("\"%1\" is not a list").arg(key);
    for (const QJsonValue element : value.toArray()) {
        if (!element.isObject())
            return QStringLiteral("\"%1\" holds something that is not an object").arg(key);
        const QJsonObject object = element.toObject();
        for (const QString& stringKey : stringKeys) {
            if (!object.value(stringKey).isString() || object.value(stringKey).toString().trimmed().isEmpty())
                return QStringLiteral("an element of \"%1\" has no \"%2\" text").arg(key, stringKey);
        }
        // Reviews carry a number besides their text keys. Both ends of the range count, so 1 and 5
        // pass, while 0.5, 5.5 and the string "5" are refused.
        if (key == QLatin1String("reviews")) {
            const QJsonValue rating = object.value(QStringLiteral("rating"));
            if (!rating.isDouble() || rating.toDouble() < 1 || rating.toDouble() > 5)
                return QStringLiteral("a review's \"rating\" is not a number from 1 to 5");
        }
    }
    return {};
}

// Makes one searchable text of a list. It serves both shapes that writeProduct() indexes: creators
// are objects and give their "name", features are plain strings. A missing key has no array and
// gives empty text.
QString joinedStrings(const QJsonValue& value)
{
    QStringList parts;
    for (const QJsonValue element : value.toArray())
        parts.append(element.isObject() ? element.toObject().value(QStringLiteral("name")).toString()
                                        : element.toString());
    return parts.join(u' ');
}

// Encodes in memory: the buffer writes straight into bytes, which therefore has to outlive it and
// is declared first.
QByteArray pngOf(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// FTS5 query that asks for every word, each as a quoted string so that no
// word is read as an operator.
QString ftsQuery(const QString& keywords)
{
    // Quotation marks and punctuation are not word characters, so a captured word cannot end its
    // own quoted string. The Unicode option makes accented and non-Latin letters count as parts of
    // words. For example, rock-n-roll OR jazz becomes "rock" "n" "roll" "OR" "jazz", and FTS5
    // reads strings standing side by side as all being required.
    static const QRegularExpression words(QStringLiteral("[\\w]+"), QRegularExpression::UseUnicodePropertiesOption);
    QStringList terms;
    auto it = words.globalMatch(keywords);
    while (it.hasNext())
        terms.append(u'"' + it.next().captured(0) + u'"');
    // Keywords without a single word character give an empty query, which search() must catch,
    // since FTS5 does not accept an empty MATCH expression as a search.
    return terms.join(u' ');
}

}  // namespace

ProductDatabase::ProductDatabase() = default;

ProductDatabase::~ProductDatabase()
{
    close();
}

void ProductDatabase::close()
{
    db_.close();
}

// Runs SQL that needs no bound values. The error pointer may be null, and then the caller learns
// of the failure from the return value alone.
bool ProductDatabase::exec(const QString& sql, QString* error)
{
    if (db_.exec(sql))
        return true;
    if (error)
        *error = lastError();
    return false;
}

// The condition groups as (open or error present): after a failed open there may be no connection
// but still an error worth reporting. The fixed text is left for the case where there is neither.
// Read the message before another call on the connection can replace it.
QString ProductDatabase::lastError() const
{
    return db_.isOpen() || db_.lastError() ? db_.lastError().message() : QStringLiteral("no database");
}

bool ProductDatabase::openWithAccess(const QString& path, SqliteDatabase::Access access, QString* error)
{
    SqliteDatabase::OpenOptions options;
    options.access = access;
    // The service shares one connection between its threads.
    options.serialized = true;
    // Write-ahead logging is a setting kept in the database file, so switching to it is a write
    // that a read-only connection cannot make.
    options.wal = access != SqliteDatabase::Access::ReadOnly;
    if (db_.open(path, options))
        return true;
    if (error)
        *error = lastError();
    return false;
}

// Opens for writing, creates the file if needed and brings its schema up to date. On failure after
// the connection was made, the connection is closed again, so a false result does not leave a
// half-prepared database in use.
bool ProductDatabase::open(const QString& path, QString* error)
{
    if (!openWithAccess(path, SqliteDatabase::Access::ReadWriteCreate, error))
        return false;
    if (!exec(QStringLiteral("PRAGMA foreign_keys = ON"), error) || !prepareSchema(error)) {
        close();
        return false;
    }
    return true;
}

// Neither creates nor upgrades tables: the file is taken at whatever schema version it has,
// provided that the products table can be read. schemaVersion() tells which version that is.
bool ProductDatabase::openReadOnly(const QString& path, QString* error)
{
    if (!openWithAccess(path, SqliteDatabase::Access::ReadOnly, error))
        return false;
    return checkHoldsProducts(path, error);
}

bool ProductDatabase::openImage(const QByteArray& image, QString* error)
{
    if (!db_.openImage(image, true)) {
        if (error)
            *error = lastError();
        return false;
    }
    // The bytes have no path, so a descriptive name takes its place in the error message.
    return checkHoldsProducts(QStringLiteral("the compiled-in database"), error);
}

// Tells a product database from any other file that SQLite can open. On failure it closes the
// connection, so both callers can return its result directly.
bool ProductDatabase::checkHoldsProducts(const QString& name, QString* error)
{
    // count(*) yields one row even for an empty table. An empty catalogue therefore passes, and
    // the lack of a row means that the table is missing or unreadable.
    SqliteStatement check = db_.prepare(QStringLiteral("SELECT count(*) FROM products"));
    if (check.step() != SqliteStatement::Row) {
        if (error)
            *error = QStringLiteral("%1 is not a product database: %2").arg(name, lastError());
        // The statement is dropped before the connection is closed, because SQLite does not
        // complete a close while prepared statements remain. The message above was read first,
        // while the connection still had its error.
        check = {};
        close();
        return false;
    }
    return true;
}

bool ProductDatabase::prepareSchema(QString* error)
{
    bool ok = false;
    // user_version is an integer in the database header that SQLite leaves to the application. It
    // is 0 in a new file, so a new file takes the same path below as an outdated one.
    const int version = static_cast<int>(db_.scalar(QStringLiteral("PRAGMA user_version"), &ok).toLongLong());
    if (!ok) {
        if (error)
            *error = lastError();
        return false;
    }
    // A file with a higher number may follow rules unknown to this code, so it is refused before
    // anything is written to it.
    if (version > SchemaVersion) {
        if (error)
            *error = QStringLiteral("the product database was made by a newer version (schema %1)").arg(version);
        return false;
    }
    if (version == SchemaVersion)
        return true;
    // Each step only adds tables, so a file of any older version (or a new
    // one) is brought up to date in place, in one transaction.
    SqliteTransaction transaction(db_, SqliteTransaction::Mode::Immediate);
    // Both scripts run whatever the old version was: with IF NOT EXISTS, a version 1 file passes
    // through the first unchanged and gains the tables of the second. The version number is set in
    // the same transaction, so it cannot be stored without the tables it stands for. A later step
    // that alters a table would need its own version check here.
    if (!transaction.isActive() || !exec(QString::fromUtf8(kSchemaVersion1), error)
        || !exec(QString::fromUtf8(kSchemaVersion2), error)
        || !exec(QStringLiteral("PRAGMA user_version = %1").arg(SchemaVersion), error))
        return false;
    if (!transaction.commit()) {
        if (error)
            *error = lastError();
        return false;
    }
    return true;
}

// Leaving write-ahead mode folds the log back into the main file, so that the database can be
// copied as a single file. VACUUM then rebuilds it without free pages. SQLite refuses VACUUM
// inside a transaction, so do not call this while one is open.
bool ProductDatabase::prepareForShipping(QString* error)
{
    return exec(QStringLiteral("PRAGMA journal_mode = DELETE"), error) && exec(QStringLiteral("VACUUM"), error);
}

// Returns 0 both when nothing is open and when the open file has no version set.
int ProductDatabase::schemaVersion() const
{
    return db_.isOpen() ? static_cast<int>(db_.scalar(QStringLiteral("PRAGMA user_version")).toLongLong()) : 0;
}

// Maps a product group, or a binding, to the search index under which the product is stored. The
// match is exact, including case and spaces: "DVD" gives "Video" and "Watch" gives "Apparel", but
// "dvd" gives nothing. Unknown groups give an empty string, which writeProduct() uses as its cue
// to try the binding.
QString ProductDatabase::searchIndexForProductGroup(const QString& productGroup)
{
    // The table is built on the first call and kept. It is written below as index with its groups,
    // which is easier to maintain, and turned round to group with its index for the lookup.
    static const QHash<QString, QString> indexes = [] {
        QHash<QString, QString> map;
        auto add = [&map](const char* index, std::initializer_list<const char*> groups) {
            for (const char* group : groups)
                map.insert(QString::fromLatin1(group), QString::fromLatin1(index));
        };
        add("Books", {"Book", "Books", "ForeignBooks", "Magazine"});
        add("Music", {"Classical", "Music"});
        add("Video", {"DVD", "Video", "VHS"});
        add("Software", {"Software"});
        add("VideoGames", {"VideoGames", "Video Games", "SoftwareVideoGames"});
        add("Toys", {"Toy", "Hobbies", "SportingGoods", "Sporting Goods", "Sports"});
        add("Electronics",
            {"Amazon Devices", "CE", "Electronics", "Health and Beauty", "Kitchen", "MusicalInstruments",
             "Musical Instruments", "OfficeProducts", "Office Products", "PCHardware", "PC Hardware",
             "Personal Computer", "Photo", "Photography", "Wireless", "WirelessAccessories", "Wireless Accessories"});
        add("Tools",
            {"Automotive", "Automotive Parts and Accessories", "BISS", "Home Improvement", "Industrial",
             "OutdoorLiving", "Outdoor Living", "Tools"});
        add("Apparel", {"Apparel", "Jewelry", "Shoes", "Watch"});
        return map;
    }();
    return indexes.value(productGroup);
}

// Checks one import line before anything is written and returns the first problem in words, or an
// empty string when the product is usable. It judges the JSON alone: whether the cover image can
// be read is found out later, in insertProduct().
QString ProductDatabase::problemWithProduct(const QJsonObject& product)
{
    const QString country = normalisedCountry(product.value(QStringLiteral("country")).toString());
    if (!isKnownCountry(country))
        return QStringLiteral("\"country\" is not one of us, ca, gb, jp, de, fr");
    // Lower case is refused, not converted. productsByASIN() and productsByIdentifier() can
    // therefore raise the asked value to upper case and still match imported products.
    static const QRegularExpression asinPattern(QStringLiteral("^[0-9A-Z]{10}$"));
    if (!asinPattern.match(product.value(QStringLiteral("asin")).toString()).hasMatch())
        return QStringLiteral("\"asin\" is not ten capital letters and digits");
    if (product.value(QStringLiteral("title")).toString().trimmed().isEmpty())
        return QStringLiteral("\"title\" is missing");
    // All three identifiers are optional, but one that is present must be valid, because
    // writeProduct() derives the missing forms from it.
    for (const char* key : {"ean", "upc", "isbn"}) {
        if (QString problem = identifierProblem(product, QString::fromLatin1(key)); !problem.isEmpty())
            return problem;
    }
    for (const char* key :
         {"productGroup", "binding", "publisher", "publicationDate", "releaseDate", "edition", "format", "platform",
          "imageFile", "series", "deweyDecimalNumber", "libraryOfCongressCallNumber"}) {
        const QString name = QString::fromLatin1(key);
        if (product.contains(name) && !product.value(name).isString())
            return QStringLiteral("\"%1\" is not a string").arg(name);
    }
    for (const char* key :
         {"pages", "runningTime", "numberOfDiscs", "numberInSeries", "minimumPlayers", "maximumPlayers"}) {
        const QString name = QString::fromLatin1(key);
        if (product.contains(name)) {
            const QJsonValue value = product.value(name);
            // toInteger() gives 0 for a number that has a fraction, so the comparison fails for
            // it: 12.5 is compared with 0 and refused, while 320 is compared with 320 and
            // accepted. Zero itself passes.
            if (!value.isDouble() || value.toDouble() < 0 || value.toDouble() != static_cast<double>(value.toInteger()))
                return QStringLiteral("\"%1\" is not a whole number").arg(name);
        }
    }
    for (const char* key : {"listPrice", "lowestNewPrice"}) {
        const QString name = QString::fromLatin1(key);
        if (!product.contains(name))
            continue;
        const QJsonValue price = product.value(name);
        const QJsonObject money = price.toObject();
        static const QRegularExpression currencyCode(QStringLiteral("^[A-Z]{3}$"));
        const bool amountInCurrency = price.isObject() && money.value(QStringLiteral("amount")).isDouble()
            && money.value(QStringLiteral("amount")).toDouble() >= 0
            && currencyCode.match(money.value(QStringLiteral("currency")).toString()).hasMatch();
        // A price may take three forms: ready text such as "$12.99", a bare number that is not
        // negative, or an object such as {"amount": 1299, "currency": "USD"}. The currency must be
        // three capital letters, and an object lacking either part is refused.
        if (!(price.isString() || (price.isDouble() && price.toDouble() >= 0) || amountInCurrency))
            return QStringLiteral("\"%1\" is neither a formatted price, a number nor an amount in a currency")
                .arg(name);
    }
    if (product.contains(QStringLiteral("pageURL"))) {
        // Strict mode reports a malformed address as invalid where the default mode would try to
        // repair it. A pageURL that is not a string reads as empty text and fails the same test.
        const QUrl page(product.value(QStringLiteral("pageURL")).toString(), QUrl::StrictMode);
        if (!page.isValid() || (page.scheme() != QLatin1String("http") && page.scheme() != QLatin1String("https"))
            || page.host().isEmpty())
            return QStringLiteral("\"pageURL\" is not an http or https address");
    }
    for (const char* key : {"features", "languages", "similar", "genres"}) {
        if (QString problem = stringListProblem(product, QString::fromLatin1(key)); !problem.isEmpty())
            return problem;
    }
    if (QString problem =
            objectListProblem(product, QStringLiteral("creators"), {QStringLiteral("name"), QStringLiteral("role")});
        !problem.isEmpty())
        return problem;
    if (QString problem = objectListProblem(product, QStringLiteral("reviews"), {QStringLiteral("customerId")});
        !problem.isEmpty())
        return problem;
    if (QString problem = objectListProblem(product, QStringLiteral("editorialReviews"),
                                            {QStringLiteral("source"), QStringLiteral("content")});
        !problem.isEmpty())
        return problem;
    if (product.contains(QStringLiteral("dimensions")) && !product.value(QStringLiteral("dimensions")).isObject())
        return QStringLiteral("\"dimensions\" is not an object");
    return {};
}

// Separates two kinds of failure. A fault in the product is put in *problem and the result is
// still true, so that the import goes on with the next line. False means the database failed and
// the whole import has to stop. The problem pointer must not be null.
bool ProductDatabase::insertProduct(const QJsonObject& input, const QString& imageFolder, QString* problem,
                                    QString* error)
{
    QJsonObject product = input;
    const QString country = normalisedCountry(product.value(QStringLiteral("country")).toString());
    // The normalised country also goes back into the JSON, so that the stored fields and the
    // country column agree: a line with "UK" is stored as "gb" in both.
    product.insert(QStringLiteral("country"), country);
    QImage cover;
    const QString imageFile = product.value(QStringLiteral("imageFile")).toString();
    // A product without an image file is normal. Its cover stays null, and writeProduct() then
    // stores no images. A file that is named but cannot be read is a problem of the product.
    if (!imageFile.isEmpty()) {
        cover = QImage(QDir(imageFolder).filePath(imageFile));
        if (cover.isNull()) {
            *problem = QStringLiteral("the image %1 cannot be read").arg(imageFile);
            return true;
        }
    }
    return writeProduct(product, country, cover, error) > 0;
}

// Writes a product as a products row, a text row and up to three image rows, and returns the new
// id or -1. These are separate statements, so the caller must hold a transaction, or a failure
// halfway would leave the old product deleted and the new one incomplete. The country is passed
// separately, and an empty one files the product for every store.
qint64 ProductDatabase::writeProduct(const QJsonObject& product, const QString& country, const QImage& cover,
                                     QString* error)
{
    auto fail = [&]() -> qint64 {
        if (error)
            *error = lastError();
        return -1;
    };
    const QString asin = product.value(QStringLiteral("asin")).toString();
    QString searchIndex = searchIndexForProductGroup(product.value(QStringLiteral("productGroup")).toString());
    // The binding is the second choice: a product with no known group but the binding "VHS" is
    // still filed under "Video". If neither is known, the index stays empty and the product is
    // found only by lookups that do not filter by index.
    if (searchIndex.isEmpty())
        searchIndex = searchIndexForProductGroup(product.value(QStringLiteral("binding")).toString());

    // Replacing a product drops its old text row and images with it.
    {
        // The id has to be read before the delete, as it is the only link to the text row:
        // products_text is a virtual table and no cascade reaches it. Images and the source record
        // follow through their foreign keys. Leftovers would do harm, because SQLite may hand out
        // the same id again: if the newest product, 7, is replaced, the new row is 7 too, and old
        // rows under that id would clash with the new ones.
        SqliteStatement old = db_.prepare(QStringLiteral("SELECT id FROM products WHERE country = ?1 AND asin = ?2"));
        old.bindText(1, country);
        old.bindText(2, asin);
        if (old.step() == SqliteStatement::Row) {
            const qint64 id = old.int64Column(0);
            SqliteStatement removeText = db_.prepare(QStringLiteral("DELETE FROM products_text WHERE rowid = ?1"));
            removeText.bindInt64(1, id);
            SqliteStatement removeProduct = db_.prepare(QStringLiteral("DELETE FROM products WHERE id = ?1"));
            removeProduct.bindInt64(1, id);
            if (removeText.step() != SqliteStatement::Done || removeProduct.step() != SqliteStatement::Done)
                return fail();
        }
    }
    SqliteStatement insert = db_.prepare(QStringLiteral("INSERT INTO products (country, asin, ean, upc, isbn, "
                                                        "search_index, fields) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"));
    insert.bindText(1, country);
    insert.bindText(2, asin);
    // A scanner reads a UPC as its EAN-13 form ("0" + UPC) and a book's
    // barcode as the EAN-13 of its ISBN: index every form the product has.
    QString ean = product.value(QStringLiteral("ean")).toString();
    // The forms derived below go into the indexed columns alone. The JSON in the fields column
    // keeps the identifiers as they were given.
    QString upc = product.value(QStringLiteral("upc")).toString();
    QString isbn = product.value(QStringLiteral("isbn")).toString();
    // UPC 012345678905 gives EAN 0012345678905. The check digit stays right, because a leading
    // zero adds nothing to the weighted sum.
    if (ean.isEmpty() && !upc.isEmpty())
        ean = QLatin1Char('0') + upc;
    // The same step backwards: an EAN-13 that starts with 0 is a UPC with a zero in front, so
    // 0012345678905 gives 012345678905.
    if (upc.isEmpty() && ean.startsWith(QLatin1Char('0')))
        upc = ean.mid(1);
    // The ISBN's own check digit is dropped, because EAN-13 computes it differently: 0306406152
    // becomes 978 and 030640615, and the new check digit makes it 9780306406157. This comes after
    // the UPC step, so a product that has both a UPC and an ISBN keeps the EAN made from the UPC.
    if (ean.isEmpty() && !isbn.isEmpty())
        ean = UPCAndEANAndISBN::addEANCheckDigitToString(QStringLiteral("978") + isbn.left(9));
    // Backwards again: the nine digits after 978 in 9780306406157 are 030640615, and the ISBN
    // check digit completes them to 0306406152. An EAN starting with 979 has no ten-digit form, so
    // its isbn column stays NULL.
    if (isbn.isEmpty() && ean.startsWith(QLatin1String("978")))
        isbn = UPCAndEANAndISBN::addISBNCheckDigitToString(ean.mid(3, 9));
    bindTextOrNull(insert, 3, ean);
    bindTextOrNull(insert, 4, upc);
    bindTextOrNull(insert, 5, isbn);
    insert.bindText(6, searchIndex);
    insert.bindText(7, QString::fromUtf8(QJsonDocument(product).toJson(QJsonDocument::Compact)));
    if (insert.step() != SqliteStatement::Done)
        return fail();
    // Read before the next insert, which would change the connection's last row id. The text row
    // takes the same number as its rowid, and search() joins the two tables on it.
    const qint64 id = db_.lastInsertRowId();
    SqliteStatement text = db_.prepare(QStringLiteral("INSERT INTO products_text (rowid, title, creators, publisher, "
                                                      "features) VALUES (?1, ?2, ?3, ?4, ?5)"));
    text.bindInt64(1, id);
    text.bindText(2, product.value(QStringLiteral("title")).toString());
    text.bindText(3, joinedStrings(product.value(QStringLiteral("creators"))));
    text.bindText(4, product.value(QStringLiteral("publisher")).toString());
    text.bindText(5, joinedStrings(product.value(QStringLiteral("features"))));
    if (text.step() != SqliteStatement::Done)
        return fail();
    if (cover.isNull())
        return id;
    // Shrinks to fit a square and keeps the proportions, but does not enlarge. A 1000 by 800 cover
    // becomes 500 by 400, 160 by 128 and 75 by 60. One of 100 by 150 is stored unchanged as large
    // and medium, and as 50 by 75 when small.
    auto fit = [&cover](int side) {
        return cover.width() > side || cover.height() > side
            ? cover.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation)
            : cover;
    };
    const std::pair<ImageSize, int> sizes[] = {
        {ImageSize::Large, 500}, {ImageSize::Medium, 160}, {ImageSize::Small, 75}};
    for (const auto& [size, side] : sizes) {
        // Scaling starts from the original cover for every size, so the small image does not pick
        // up the losses of the larger ones.
        const QImage scaled = fit(side);
        SqliteStatement image = db_.prepare(QStringLiteral("INSERT INTO images (product_id, size, mime_type, width, "
                                                           "height, data) VALUES (?1, ?2, 'image/png', ?3, ?4, ?5)"));
        image.bindInt64(1, id);
        image.bindInt64(2, static_cast<qint64>(size));
        image.bindInt64(3, scaled.width());
        image.bindInt64(4, scaled.height());
        image.bindBlob(5, pngOf(scaled));
        if (image.step() != SqliteStatement::Done)
            return fail();
    }
    return id;
}

// Imports one JSON object per line. Unusable lines are noted in the report and skipped, and the
// result is still true. False means that the database failed and the outer transaction was not
// committed, so the count in the report must then not be taken as products stored. The report and
// error pointers must not be null.
bool ProductDatabase::importJsonLines(const QByteArray& data, const QString& imageFolder, ImportReport* report,
                                      QString* error)
{
    if (!db_.isOpen()) {
        *error = QStringLiteral("the database is not open");
        return false;
    }
    SqliteTransaction transaction(db_, SqliteTransaction::Mode::Immediate);
    if (!transaction.isActive()) {
        *error = lastError();
        return false;
    }
    const QList<QByteArray> lines = data.split('\n');
    for (int index = 0; index < lines.size(); ++index) {
        // Trimming removes the carriage return of Windows line ends. Blank lines are skipped,
        // among them the empty piece that follows the last newline.
        const QByteArray line = lines[index].trimmed();
        if (line.isEmpty())
            continue;
        // Counted from 1 and with blank lines included, so that the number matches what a text
        // editor shows.
        const int lineNumber = index + 1;
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(line, &parseError);
        if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
            report->problems.append({lineNumber,
                                     parseError.error != QJsonParseError::NoError
                                         ? QStringLiteral("not JSON: %1").arg(parseError.errorString())
                                         : QStringLiteral("not a JSON object")});
            continue;
        }
        const QJsonObject product = document.object();
        QString problem = problemWithProduct(product);
        if (problem.isEmpty()) {
            // A product that turns out to be unusable halfway leaves nothing behind.
            SqliteTransaction productTransaction(db_);
            if (!insertProduct(product, imageFolder, &problem, error))
                return false;
            // insertProduct() can return true and still have set a problem, so the problem is
            // looked at again before the product's own transaction is committed. The outer
            // transaction then decides whether any of the products are kept.
            if (problem.isEmpty())
                productTransaction.commit();
        }
        if (problem.isEmpty())
            ++report->imported;
        else
            report->problems.append({lineNumber, problem});
    }
    if (!transaction.commit()) {
        *error = lastError();
        return false;
    }
    return true;
}

bool ProductDatabase::importFile(const QString& path, ImportReport* report, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    // Image names in the file are resolved against the folder the file is in, not the current
    // directory, so a catalogue and its pictures can be moved together.
    return importJsonLines(file.readAll(), QFileInfo(path).absolutePath(), report, error);
}

// Runs a product query and reads its rows by position: the SQL must select id, country, asin,
// search_index and fields, in that order. The bindings are bound as text to ?1, ?2 and so on. A
// closed database or SQL that cannot be prepared gives an empty list, just as no match does.
QList<Product> ProductDatabase::fetchProducts(const QString& sql, const QStringList& bindings) const
{
    QList<Product> products;
    if (!db_.isOpen())
        return products;
    SqliteStatement statement = db_.prepare(sql);
    if (!statement)
        return products;
    for (int i = 0; i < bindings.size(); ++i)
        statement.bindText(i + 1, bindings[i]);
    while (statement.step() == SqliteStatement::Row) {
        Product product;
        product.id = statement.int64Column(0);
        product.country = statement.textColumn(1);
        product.asin = statement.textColumn(2);
        product.searchIndex = statement.textColumn(3);
        product.fields = QJsonDocument::fromJson(statement.bytesColumn(4).toByteArray()).object();
        products.append(product);
    }
    return products;
}

// Runs one query per number, so the products come back in the order they were asked for. Unknown
// numbers are left out without a gap, which means that positions in the result need not match
// positions in the request.
QList<Product> ProductDatabase::productsByASIN(const QString& country, const QStringList& asins) const
{
    QList<Product> products;
    for (const QString& asin : asins) {
        products += fetchProducts(QStringLiteral("SELECT id, country, asin, search_index, fields FROM products "
                                                 "WHERE country = ?1 AND asin = ?2"),
                                  {normalisedCountry(country), asin.trimmed().toUpper()});
    }
    return products;
}

QList<Product> ProductDatabase::productsOfCountry(const QString& country) const
{
    return fetchProducts(
        QStringLiteral("SELECT id, country, asin, search_index, fields FROM products WHERE country = ?1 "
                       "ORDER BY asin"),
        {normalisedCountry(country)});
}

// Finds products by EAN, UPC, ISBN or ASIN, with the type in any case. An SQL parameter cannot
// stand for a column name, so the column is chosen from fixed texts and only the value is bound.
// An unknown type gives an empty list.
QList<Product> ProductDatabase::productsByIdentifier(const QString& country, const QString& idType,
                                                     const QString& value, const QString& searchIndex) const
{
    // An ISBN of 13 characters is looked up as an EAN, since the isbn column holds the ten-digit
    // form: 9780306406157 is found in ean and 0306406152 in isbn. Both columns are filled for such
    // a book by writeProduct().
    const QString column = idType.toUpper();
    QString sql =
        QStringLiteral("SELECT id, country, asin, search_index, fields FROM products WHERE country = ?1 AND ");
    if (column == QLatin1String("EAN"))
        sql += QStringLiteral("ean = ?2");
    else if (column == QLatin1String("UPC"))
        sql += QStringLiteral("upc = ?2");
    else if (column == QLatin1String("ISBN"))
        sql += value.trimmed().size() == 13 ? QStringLiteral("ean = ?2") : QStringLiteral("isbn = ?2");
    else if (column == QLatin1String("ASIN"))
        sql += QStringLiteral("asin = ?2");
    else
        return {};
    // Upper case matters for an ISBN that ends in x, which is stored with a capital X.
    QStringList bindings = {normalisedCountry(country), value.trimmed().toUpper()};
    // "All" and "Blended" mean no filter, like an empty index. "DVD" has to be translated, because
    // searchIndexForProductGroup() files DVDs under "Video" and no row it fills carries "DVD".
    if (!searchIndex.isEmpty() && searchIndex != QLatin1String("All") && searchIndex != QLatin1String("Blended")) {
        sql += QStringLiteral(" AND search_index = ?3");
        bindings.append(searchIndex == QLatin1String("DVD") ? QStringLiteral("Video") : searchIndex);
    }
    // "+asin": sorting the few matches beats walking every product of the
    // store in number order, which is what the number's index would offer.
    sql += QStringLiteral(" ORDER BY +asin");
    return fetchProducts(sql, bindings);
}

// Finds the products whose text holds every keyword, in any of the indexed columns and in any
// order, and returns them with the best match first.
QList<Product> ProductDatabase::search(const QString& country, const QString& searchIndex,
                                       const QString& keywords) const
{
    const QString query = ftsQuery(keywords);
    if (query.isEmpty())
        return {};
    QString sql = QStringLiteral("SELECT p.id, p.country, p.asin, p.search_index, p.fields FROM products_text "
                                 "JOIN products AS p ON p.id = products_text.rowid "
                                 "WHERE products_text MATCH ?1 AND p.country = ?2");
    QStringList bindings = {query, normalisedCountry(country)};
    if (!searchIndex.isEmpty() && searchIndex != QLatin1String("All") && searchIndex != QLatin1String("Blended")) {
        sql += QStringLiteral(" AND p.search_index = ?3");
        bindings.append(searchIndex == QLatin1String("DVD") ? QStringLiteral("Video") : searchIndex);
    }
    // bm25() gives lower numbers to better matches, so plain ascending order puts the best one
    // first. The ASIN settles ties and keeps the order the same from call to call.
    sql += QStringLiteral(" ORDER BY bm25(products_text), p.asin");
    return fetchProducts(sql, bindings);
}

// Returns the encoded bytes of one stored size, or an empty array if there is none. *mimeType is
// set only when an image was found. The country is normalised here, but the ASIN is compared
// exactly as given.
QByteArray ProductDatabase::image(const QString& country, const QString& asin, ImageSize size, QString* mimeType) const
{
    if (!db_.isOpen())
        return {};
    SqliteStatement statement =
        db_.prepare(QStringLiteral("SELECT i.mime_type, i.data FROM images AS i JOIN products AS p ON p.id = "
                                   "i.product_id WHERE p.country = ?1 AND p.asin = ?2 AND i.size = ?3"));
    statement.bindText(1, normalisedCountry(country));
    statement.bindText(2, asin);
    statement.bindInt64(3, static_cast<qint64>(size));
    if (statement.step() != SqliteStatement::Row)
        return {};
    if (mimeType)
        *mimeType = statement.textColumn(0);
    return statement.blobColumn(1);
}

// Reads sizes and dimensions without loading the image data. The list is empty for a product
// without a cover, and otherwise ordered by the numeric value of ImageSize.
QList<ImageInfo> ProductDatabase::imagesOfProduct(qint64 productId) const
{
    QList<ImageInfo> result;
    if (!db_.isOpen())
        return result;
    SqliteStatement statement =
        db_.prepare(QStringLiteral("SELECT size, width, height FROM images WHERE product_id = ?1 ORDER BY size"));
    statement.bindInt64(1, productId);
    while (statement.step() == SqliteStatement::Row)
        result.append({static_cast<ImageSize>(statement.int64Column(0)), static_cast<int>(statement.int64Column(1)),
                       static_cast<int>(statement.int64Column(2))});
    return result;
}

// Stores records from outside catalogues, together with where each came from, in a single
// transaction: if one fails, the call returns false without committing any. *stored is filled only
// after the commit, so on failure it keeps what it held before.
bool ProductDatabase::storeFoundProducts(const QList<FoundProduct>& found, QList<Product>* stored, QString* error)
{
    if (!db_.isOpen()) {
        if (error)
            *error = QStringLiteral("the database is not open");
        return false;
    }
    SqliteTransaction transaction(db_, SqliteTransaction::Mode::Immediate);
    if (!transaction.isActive()) {
        if (error)
            *error = lastError();
        return false;
    }
    QList<Product> written;
    for (const FoundProduct& product : found) {
        QJsonObject fields = product.fields;
        // The empty country goes into the JSON as well as the column, replacing whatever the
        // record carried, so that both say the product belongs to every store.
        fields.insert(QStringLiteral("country"), QString());
        const qint64 id = writeProduct(fields, QString(), product.cover, error);
        if (id < 0)
            return false;
        // A plain INSERT is enough even when the product was known before: writeProduct() deleted
        // the old product row, and the cascade took its source record along.
        SqliteStatement source = db_.prepareCached(
            QStringLiteral("INSERT INTO product_sources (product_id, source, source_id, fetched_at, complete) "
                           "VALUES (?1, ?2, ?3, ?4, ?5)"));
        source.bindInt64(1, id);
        source.bindText(2, product.record.source);
        source.bindText(3, product.record.sourceId);
        source.bindInt64(4, product.record.fetchedAt.toSecsSinceEpoch());
        source.bindInt64(5, product.record.complete ? 1 : 0);
        if (source.step() != SqliteStatement::Done) {
            if (error)
                *error = lastError();
            return false;
        }
        // A number found is no longer one that found nothing.
        const QString ean = fields.value(QStringLiteral("ean")).toString();
        if (!ean.isEmpty()) {
            SqliteStatement forget = db_.prepareCached(QStringLiteral("DELETE FROM source_misses WHERE code = ?1"));
            forget.bindText(1, ean);
            // Finding no such row is the usual case and not an error, so the result is not looked
            // at.
            forget.step();
        }
        // The product is read back from the table, so the caller gets it with its id and the
        // search index that writeProduct() chose. This works before the commit because a
        // connection sees its own changes. The id is bound as text, and SQLite converts it for the
        // comparison with the integer key.
        written += fetchProducts(QStringLiteral("SELECT id, country, asin, search_index, fields FROM products "
                                                "WHERE id = ?1"),
                                 {QString::number(id)});
    }
    if (!transaction.commit()) {
        if (error)
            *error = lastError();
        return false;
    }
    if (stored)
        *stored = written;
    return true;
}

// Tells where a product came from and when it was fetched. Products that came in through the JSON
// import have no such record and give nullopt, as does an unknown id.
std::optional<ProductDatabase::SourceRecord> ProductDatabase::sourceRecord(qint64 productId) const
{
    if (!db_.isOpen())
        return std::nullopt;
    SqliteStatement statement = db_.prepareCached(
        QStringLiteral("SELECT source, source_id, fetched_at, complete FROM product_sources WHERE product_id = ?1"));
    statement.bindInt64(1, productId);
    if (statement.step() != SqliteStatement::Row)
        return std::nullopt;
    return SourceRecord{statement.textColumn(0), statement.textColumn(1),
                        QDateTime::fromSecsSinceEpoch(statement.int64Column(2), QTimeZone::utc()),
                        statement.int64Column(3) != 0};
}

std::optional<QDateTime> ProductDatabase::missCheckedAt(const QString& code) const
{
    return timeOfRow(QStringLiteral("SELECT checked_at FROM source_misses WHERE code = ?1"), {code});
}

// A repeated miss replaces the earlier row for the same code, so missCheckedAt() reports the
// latest check. Times are stored as whole seconds since 1970 and read back as UTC, here and in the
// other tables.
bool ProductDatabase::recordMiss(const QString& code, const QDateTime& when, QString* error)
{
    return writeRow(QStringLiteral("INSERT OR REPLACE INTO source_misses (code, checked_at) VALUES (?1, ?2)"),
                    {code, when.toSecsSinceEpoch()}, error);
}

// The index and the words are compared exactly as passed, so the caller has to bring them to the
// same form here and in recordSearch(), or a repeated search will look like a new one.
std::optional<QDateTime> ProductDatabase::searchedAt(const QString& searchIndex, const QString& words) const
{
    return timeOfRow(QStringLiteral("SELECT searched_at FROM source_searches WHERE search_index = ?1 AND words = ?2"),
                     {searchIndex, words});
}

bool ProductDatabase::recordSearch(const QString& searchIndex, const QString& words, const QDateTime& when,
                                   QString* error)
{
    return writeRow(QStringLiteral("INSERT OR REPLACE INTO source_searches (search_index, words, searched_at) "
                                   "VALUES (?1, ?2, ?3)"),
                    {searchIndex, words, when.toSecsSinceEpoch()}, error);
}

// Joins the rates table with the date and time kept in service_state. If nothing has been stored
// yet, the map is empty, the date is invalid and fetchedAt keeps its default value, so callers
// should test for that before using them.
ProductDatabase::StoredRates ProductDatabase::exchangeRates() const
{
    StoredRates rates;
    if (!db_.isOpen())
        return rates;
    SqliteStatement statement = db_.prepare(QStringLiteral("SELECT currency, per_euro FROM exchange_rates"));
    while (statement.step() == SqliteStatement::Row)
        rates.perEuro.insert(statement.textColumn(0), statement.doubleColumn(1));
    rates.date = QDate::fromString(stateValue(QStringLiteral("rates_date")), Qt::ISODate);
    bool ok = false;
    // A missing entry reads as empty text, which is not a number. Checking ok keeps that from
    // turning into a time of zero, the start of 1970.
    const qint64 fetched = stateValue(QStringLiteral("rates_fetched_at")).toLongLong(&ok);
    if (ok)
        rates.fetchedAt = QDateTime::fromSecsSinceEpoch(fetched, QTimeZone::utc());
    return rates;
}

// Replaces the whole set: a currency that is missing from the new rates disappears instead of
// staying behind with an old value. The date and the time are written in the same transaction, so
// readers do not find new rates under an old date.
bool ProductDatabase::storeExchangeRates(const StoredRates& rates, QString* error)
{
    SqliteTransaction transaction(db_, SqliteTransaction::Mode::Immediate);
    if (!transaction.isActive() || !exec(QStringLiteral("DELETE FROM exchange_rates"), error))
        return false;
    for (auto it = rates.perEuro.begin(); it != rates.perEuro.end(); ++it) {
        if (!writeRow(QStringLiteral("INSERT INTO exchange_rates (currency, per_euro) VALUES (?1, ?2)"),
                      {it.key(), it.value()}, error))
            return false;
    }
    if (!writeState(QStringLiteral("rates_date"), rates.date.toString(Qt::ISODate), error)
        || !writeState(QStringLiteral("rates_fetched_at"), QString::number(rates.fetchedAt.toSecsSinceEpoch()), error))
        return false;
    if (!transaction.commit()) {
        if (error)
            *error = lastError();
        return false;
    }
    return true;
}

// Moves the fetch time forward and leaves the rates and their date alone. The fetchedAt returned
// by exchangeRates() is therefore the time of the last attempt, which may be later than the fetch
// that brought the rates.
bool ProductDatabase::noteRatesAttempt(const QDateTime& when, QString* error)
{
    return writeState(QStringLiteral("rates_fetched_at"), QString::number(when.toSecsSinceEpoch()), error);
}

// A missing key and a closed database both give empty text, so an empty value cannot be told from
// one that was never written.
QString ProductDatabase::stateValue(const QString& key) const
{
    if (!db_.isOpen())
        return {};
    SqliteStatement statement = db_.prepareCached(QStringLiteral("SELECT value FROM service_state WHERE key = ?1"));
    statement.bindText(1, key);
    return statement.step() == SqliteStatement::Row ? statement.textColumn(0) : QString();
}

bool ProductDatabase::writeState(const QString& key, const QString& value, QString* error)
{
    return writeRow(QStringLiteral("INSERT OR REPLACE INTO service_state (key, value) VALUES (?1, ?2)"), {key, value},
                    error);
}

// Reads one stored time. The SQL must select seconds since 1970 as its first column, and its
// conditions should pick out a single row, because only the first is read. No row means that
// nothing was recorded.
std::optional<QDateTime> ProductDatabase::timeOfRow(const QString& sql, const QVariantList& bindings) const
{
    if (!db_.isOpen())
        return std::nullopt;
    SqliteStatement statement = db_.prepareCached(sql);
    for (int i = 0; i < bindings.size(); ++i)
        statement.bind(i + 1, bindings[i]);
    if (statement.step() != SqliteStatement::Row)
        return std::nullopt;
    return QDateTime::fromSecsSinceEpoch(statement.int64Column(0), QTimeZone::utc());
}

// Runs one statement that changes data. Success means that the first step finishes it, so SQL that
// returns rows, such as a SELECT or a RETURNING clause, would be reported as a failure.
bool ProductDatabase::writeRow(const QString& sql, const QVariantList& bindings, QString* error)
{
    if (!db_.isOpen()) {
        if (error)
            *error = QStringLiteral("the database is not open");
        return false;
    }
    SqliteStatement statement = db_.prepareCached(sql);
    for (int i = 0; i < bindings.size(); ++i)
        statement.bind(i + 1, bindings[i]);
    if (statement.step() != SqliteStatement::Done) {
        if (error)
            *error = lastError();
        return false;
    }
    return true;
}

// Counts the rows of all countries together, including those filed for every store. A product held
// for two countries counts twice.
int ProductDatabase::productCount() const
{
    if (!db_.isOpen())
        return 0;
    return static_cast<int>(db_.scalar(QStringLiteral("SELECT count(*) FROM products")).toLongLong());
}

// Once storeFoundProducts() has stored something, the list also holds an empty string, which sorts
// first and stands for products of every store.
QStringList ProductDatabase::countries() const
{
    QStringList result;
    if (!db_.isOpen())
        return result;
    SqliteStatement statement = db_.prepare(QStringLiteral("SELECT DISTINCT country FROM products ORDER BY country"));
    while (statement.step() == SqliteStatement::Row)
        result.append(statement.textColumn(0));
    return result;
}

}  // namespace catalogue
