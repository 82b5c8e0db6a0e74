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

namespace catalogue {

namespace {

const char* const kSchema = R"SQL(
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

// Empty text is stored as NULL, so that it matches no identifier.
bool bindTextOrNull(SqliteStatement& statement, int index, const QString& value)
{
    return value.isEmpty() ? statement.bindNull(index) : statement.bindText(index, value);
}

QString normalisedCountry(const QString& country)
{
    const QString lower = country.trimmed().toLower();
    return lower == QLatin1String("uk") ? QStringLiteral("gb") : lower;
}

bool isKnownCountry(const QString& country)
{
    static const QStringList countries = {QStringLiteral("us"), QStringLiteral("ca"), QStringLiteral("gb"),
                                          QStringLiteral("jp"), QStringLiteral("de"), QStringLiteral("fr")};
    return countries.contains(country);
}

QString identifierProblem(const QJsonObject& product, const QString& key)
{
    if (!product.contains(key))
        return {};
    const QJsonValue value = product.value(key);
    if (!value.isString())
        return QStringLiteral("\"%1\" is not a string").arg(key);
    const QString text = value.toString();
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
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
        if (key == QLatin1String("reviews")) {
            const QJsonValue rating = object.value(QStringLiteral("rating"));
            if (!rating.isDouble() || rating.toDouble() < 1 || rating.toDouble() > 5)
                return QStringLiteral("a review's \"rating\" is not a number from 1 to 5");
        }
    }
    return {};
}

QString joinedStrings(const QJsonValue& value)
{
    QStringList parts;
    for (const QJsonValue element : value.toArray())
        parts.append(element.isObject() ? element.toObject().value(QStringLiteral("name")).toString()
                                        : element.toString());
    return parts.join(u' ');
}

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
    static const QRegularExpression words(QStringLiteral("[\\w]+"), QRegularExpression::UseUnicodePropertiesOption);
    QStringList terms;
    auto it = words.globalMatch(keywords);
    while (it.hasNext())
        terms.append(u'"' + it.next().captured(0) + u'"');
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

bool ProductDatabase::exec(const QString& sql, QString* error)
{
    if (db_.exec(sql))
        return true;
    if (error)
        *error = lastError();
    return false;
}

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
    options.wal = access != SqliteDatabase::Access::ReadOnly;
    if (db_.open(path, options))
        return true;
    if (error)
        *error = lastError();
    return false;
}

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

bool ProductDatabase::openReadOnly(const QString& path, QString* error)
{
    if (!openWithAccess(path, SqliteDatabase::Access::ReadOnly, error))
        return false;
    SqliteStatement check = db_.prepare(QStringLiteral("SELECT count(*) FROM products"));
    if (check.step() != SqliteStatement::Row) {
        if (error)
            *error = QStringLiteral("%1 is not a product database: %2").arg(path, lastError());
        close();
        return false;
    }
    return true;
}

bool ProductDatabase::prepareSchema(QString* error)
{
    return exec(QString::fromUtf8(kSchema), error);
}

QString ProductDatabase::searchIndexForProductGroup(const QString& productGroup)
{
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
        add("Electronics", {"Amazon Devices", "CE", "Electronics", "Health and Beauty", "Kitchen",
                            "MusicalInstruments", "Musical Instruments", "OfficeProducts", "Office Products",
                            "PCHardware", "PC Hardware", "Personal Computer", "Photo", "Photography", "Wireless",
                            "WirelessAccessories", "Wireless Accessories"});
        add("Tools", {"Automotive", "Automotive Parts and Accessories", "BISS", "Home Improvement", "Industrial",
                      "OutdoorLiving", "Outdoor Living", "Tools"});
        add("Apparel", {"Apparel", "Jewelry", "Shoes", "Watch"});
        return map;
    }();
    return indexes.value(productGroup);
}

QString ProductDatabase::problemWithProduct(const QJsonObject& product)
{
    const QString country = normalisedCountry(product.value(QStringLiteral("country")).toString());
    if (!isKnownCountry(country))
        return QStringLiteral("\"country\" is not one of us, ca, gb, jp, de, fr");
    static const QRegularExpression asinPattern(QStringLiteral("^[0-9A-Z]{10}$"));
    if (!asinPattern.match(product.value(QStringLiteral("asin")).toString()).hasMatch())
        return QStringLiteral("\"asin\" is not ten capital letters and digits");
    if (product.value(QStringLiteral("title")).toString().trimmed().isEmpty())
        return QStringLiteral("\"title\" is missing");
    for (const char* key : {"ean", "upc", "isbn"}) {
        if (QString problem = identifierProblem(product, QString::fromLatin1(key)); !problem.isEmpty())
            return problem;
    }
    for (const char* key : {"productGroup", "binding", "publisher", "publicationDate", "releaseDate", "edition",
                            "format", "platform", "imageFile", "series", "deweyDecimalNumber",
                            "libraryOfCongressCallNumber"}) {
        const QString name = QString::fromLatin1(key);
        if (product.contains(name) && !product.value(name).isString())
            return QStringLiteral("\"%1\" is not a string").arg(name);
    }
    for (const char* key : {"pages", "runningTime", "numberOfDiscs", "numberInSeries", "minimumPlayers",
                            "maximumPlayers"}) {
        const QString name = QString::fromLatin1(key);
        if (product.contains(name)) {
            const QJsonValue value = product.value(name);
            if (!value.isDouble() || value.toDouble() < 0 || value.toDouble() != static_cast<double>(value.toInteger()))
                return QStringLiteral("\"%1\" is not a whole number").arg(name);
        }
    }
    if (product.contains(QStringLiteral("listPrice"))) {
        const QJsonValue price = product.value(QStringLiteral("listPrice"));
        if (!(price.isString() || (price.isDouble() && price.toDouble() >= 0)))
            return QStringLiteral("\"listPrice\" is neither a formatted price nor a number");
    }
    for (const char* key : {"features", "languages", "similar", "genres"}) {
        if (QString problem = stringListProblem(product, QString::fromLatin1(key)); !problem.isEmpty())
            return problem;
    }
    if (QString problem = objectListProblem(product, QStringLiteral("creators"),
                                            {QStringLiteral("name"), QStringLiteral("role")});
        !problem.isEmpty())
        return problem;
    if (QString problem =
            objectListProblem(product, QStringLiteral("reviews"), {QStringLiteral("customerId")});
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

bool ProductDatabase::insertProduct(const QJsonObject& input, const QString& imageFolder, QString* problem,
                                    QString* error)
{
    QJsonObject product = input;
    const QString country = normalisedCountry(product.value(QStringLiteral("country")).toString());
    product.insert(QStringLiteral("country"), country);
    const QString asin = product.value(QStringLiteral("asin")).toString();
    QString searchIndex = searchIndexForProductGroup(product.value(QStringLiteral("productGroup")).toString());
    if (searchIndex.isEmpty())
        searchIndex = searchIndexForProductGroup(product.value(QStringLiteral("binding")).toString());

    struct Scaled {
        ImageSize size;
        QImage image;
    };
    QList<Scaled> images;
    const QString imageFile = product.value(QStringLiteral("imageFile")).toString();
    if (!imageFile.isEmpty()) {
        const QString path = QDir(imageFolder).filePath(imageFile);
        const QImage image(path);
        if (image.isNull()) {
            *problem = QStringLiteral("the image %1 cannot be read").arg(imageFile);
            return true;
        }
        auto fit = [&image](int side) {
            return image.width() > side || image.height() > side
                ? image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                : image;
        };
        images.append({ImageSize::Large, fit(500)});
        images.append({ImageSize::Medium, fit(160)});
        images.append({ImageSize::Small, fit(75)});
    }

    // Replacing a product drops its old text row and images with it.
    {
        SqliteStatement old = db_.prepare(QStringLiteral("SELECT id FROM products WHERE country = ?1 AND asin = ?2"));
        old.bindText(1, country);
        old.bindText(2, asin);
        if (old.step() == SqliteStatement::Row) {
            const qint64 id = old.int64Column(0);
            SqliteStatement removeText = db_.prepare(QStringLiteral("DELETE FROM products_text WHERE rowid = ?1"));
            removeText.bindInt64(1, id);
            SqliteStatement removeProduct = db_.prepare(QStringLiteral("DELETE FROM products WHERE id = ?1"));
            removeProduct.bindInt64(1, id);
            if (removeText.step() != SqliteStatement::Done || removeProduct.step() != SqliteStatement::Done) {
                *error = lastError();
                return false;
            }
        }
    }
    SqliteStatement insert = db_.prepare(QStringLiteral("INSERT INTO products (country, asin, ean, upc, isbn, "
                                                        "search_index, fields) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"));
    insert.bindText(1, country);
    insert.bindText(2, asin);
    // A scanner reads a UPC as its EAN-13 form ("0" + UPC) and a book's
    // barcode as the EAN-13 of its ISBN: index every form the product has.
    QString ean = product.value(QStringLiteral("ean")).toString();
    QString upc = product.value(QStringLiteral("upc")).toString();
    QString isbn = product.value(QStringLiteral("isbn")).toString();
    if (ean.isEmpty() && !upc.isEmpty())
        ean = QLatin1Char('0') + upc;
    if (upc.isEmpty() && ean.startsWith(QLatin1Char('0')))
        upc = ean.mid(1);
    if (ean.isEmpty() && !isbn.isEmpty())
        ean = UPCAndEANAndISBN::addEANCheckDigitToString(QStringLiteral("978") + isbn.left(9));
    if (isbn.isEmpty() && ean.startsWith(QLatin1String("978")))
        isbn = UPCAndEANAndISBN::addISBNCheckDigitToString(ean.mid(3, 9));
    bindTextOrNull(insert, 3, ean);
    bindTextOrNull(insert, 4, upc);
    bindTextOrNull(insert, 5, isbn);
    insert.bindText(6, searchIndex);
    insert.bindText(7, QString::fromUtf8(QJsonDocument(product).toJson(QJsonDocument::Compact)));
    if (insert.step() != SqliteStatement::Done) {
        *error = lastError();
        return false;
    }
    const qint64 id = db_.lastInsertRowId();
    SqliteStatement text = db_.prepare(QStringLiteral("INSERT INTO products_text (rowid, title, creators, publisher, "
                                                      "features) VALUES (?1, ?2, ?3, ?4, ?5)"));
    text.bindInt64(1, id);
    text.bindText(2, product.value(QStringLiteral("title")).toString());
    text.bindText(3, joinedStrings(product.value(QStringLiteral("creators"))));
    text.bindText(4, product.value(QStringLiteral("publisher")).toString());
    text.bindText(5, joinedStrings(product.value(QStringLiteral("features"))));
    if (text.step() != SqliteStatement::Done) {
        *error = lastError();
        return false;
    }
    for (const Scaled& scaled : images) {
        SqliteStatement image = db_.prepare(QStringLiteral("INSERT INTO images (product_id, size, mime_type, width, "
                                                           "height, data) VALUES (?1, ?2, 'image/png', ?3, ?4, ?5)"));
        image.bindInt64(1, id);
        image.bindInt64(2, static_cast<qint64>(scaled.size));
        image.bindInt64(3, scaled.image.width());
        image.bindInt64(4, scaled.image.height());
        image.bindBlob(5, pngOf(scaled.image));
        if (image.step() != SqliteStatement::Done) {
            *error = lastError();
            return false;
        }
    }
    return true;
}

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
        const QByteArray line = lines[index].trimmed();
        if (line.isEmpty())
            continue;
        const int lineNumber = index + 1;
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(line, &parseError);
        if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
            report->problems.append({lineNumber, parseError.error != QJsonParseError::NoError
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
    return importJsonLines(file.readAll(), QFileInfo(path).absolutePath(), report, error);
}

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

QList<Product> ProductDatabase::productsByIdentifier(const QString& country, const QString& idType,
                                                     const QString& value, const QString& searchIndex) const
{
    const QString column = idType.toUpper();
    QString sql = QStringLiteral("SELECT id, country, asin, search_index, fields FROM products WHERE country = ?1 AND ");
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
    QStringList bindings = {normalisedCountry(country), value.trimmed().toUpper()};
    if (!searchIndex.isEmpty() && searchIndex != QLatin1String("All") && searchIndex != QLatin1String("Blended")) {
        sql += QStringLiteral(" AND search_index = ?3");
        bindings.append(searchIndex == QLatin1String("DVD") ? QStringLiteral("Video") : searchIndex);
    }
    sql += QStringLiteral(" ORDER BY asin");
    return fetchProducts(sql, bindings);
}

QList<Product> ProductDatabase::search(const QString& country, const QString& searchIndex,
                                       const QString& keywords) const
{
    const QString query = ftsQuery(keywords);
    if (query.isEmpty())
        return {};
    QString sql = QStringLiteral(
        "SELECT p.id, p.country, p.asin, p.search_index, p.fields FROM products_text "
        "JOIN products AS p ON p.id = products_text.rowid "
        "WHERE products_text MATCH ?1 AND p.country = ?2");
    QStringList bindings = {query, normalisedCountry(country)};
    if (!searchIndex.isEmpty() && searchIndex != QLatin1String("All") && searchIndex != QLatin1String("Blended")) {
        sql += QStringLiteral(" AND p.search_index = ?3");
        bindings.append(searchIndex == QLatin1String("DVD") ? QStringLiteral("Video") : searchIndex);
    }
    sql += QStringLiteral(" ORDER BY bm25(products_text), p.asin");
    return fetchProducts(sql, bindings);
}

QByteArray ProductDatabase::image(const QString& country, const QString& asin, ImageSize size,
                                  QString* mimeType) const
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

int ProductDatabase::productCount() const
{
    if (!db_.isOpen())
        return 0;
    return static_cast<int>(db_.scalar(QStringLiteral("SELECT count(*) FROM products")).toLongLong());
}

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
