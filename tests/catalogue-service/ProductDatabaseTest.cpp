/*
 * Runs the product database against real SQLite files in temporary folders: JSON lines go in
 * through an import, and lookups by ASIN, barcode or keywords must bring them back. Bad lines are
 * skipped and reported, whereas an error from the database undoes the whole import. Further tests
 * migrate an old file, store products found at outside sources and hold the bundled samples to an
 * independent checker. The last two need no database: they cover price parsing for each store and
 * the fault plan, whose rules are used up as they are taken.
 */
#include "ProductDatabase.h"
#include "CatalogueService.h"
#include "CatalogueTestSupport.h"
#include "FaultPlan.h"
#include "Prices.h"
#include "SqliteDatabase.h"
#include "TestSupport.h"

#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace catalogue;
using cataloguetest::fixturePath;

namespace {

// Every test starts with an empty database file. dir_ is declared before db_, so the database is
// destroyed first and its folder removed after it.
class Products : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        QString error;
        ASSERT_TRUE(db_.open(dir_.filePath(QStringLiteral("products.sqlite")), &error)) << error.toStdString();
    }
    // Image names in the lines are looked up in the folder of the fixture file, which is how a
    // test can say just "cover.png". Bad lines do not make the import fail; they are listed in the
    // report returned. EXPECT is used because gtest's ASSERT cannot stand in a function that
    // returns a value.
    ImportReport import(const QByteArray& lines)
    {
        ImportReport report;
        QString error;
        EXPECT_TRUE(db_.importJsonLines(lines, QFileInfo(fixturePath(QStringLiteral("products.jsonl"))).absolutePath(),
                                        &report, &error))
            << error.toStdString();
        return report;
    }
    QTemporaryDir dir_;
    ProductDatabase db_;
};

// Keeps the order of the products, so comparing with a list checks the order as well.
QStringList asins(const QList<Product>& products)
{
    QStringList list;
    for (const Product& product : products)
        list.append(product.asin);
    return list;
}

}  // namespace

TEST_F(Products, ImportsAndFindsByEveryKey)
{
    ImportReport report;
    QString error;
    ASSERT_TRUE(db_.importFile(fixturePath(QStringLiteral("products.jsonl")), &report, &error)) << error.toStdString();
    EXPECT_EQ(report.imported, 8);
    EXPECT_TRUE(report.problems.isEmpty());
    EXPECT_EQ(db_.productCount(), 8);
    EXPECT_EQ(db_.countries(), (QStringList{"de", "fr", "gb", "jp", "us"}));  // "uk" is stored as "gb"

    // ASINs match whatever their case, and an unknown one is left out without an error.
    EXPECT_EQ(asins(db_.productsByASIN(QStringLiteral("us"), {"0679722769", "b00005jnbq", "NOSUCHITEM"})),
              (QStringList{"0679722769", "B00005JNBQ"}));
    // The same ASIN is unknown in another store: products are kept by country and ASIN together.
    EXPECT_TRUE(db_.productsByASIN(QStringLiteral("gb"), {"0679722769"}).isEmpty());
    // An empty index or "All" does not narrow the lookup, while "Video" also finds the product
    // listed under "DVD". 9780140186475 is the thirteen-digit form of ISBN 0140186476, and
    // 0085391163121 is UPC 085391163121 with a zero in front. 067972276 is only the first nine
    // digits of a known ISBN and must find nothing, since parts of numbers do not match.
    const struct {
        const char* idType;
        const char* value;
        const char* index;
        QStringList expected;
    } lookups[] = {
        {"EAN", "9780679722762", "Books", {"0679722769"}},
        {"EAN", "9780679722762", "Video", {}},
        {"EAN", "9780679722762", "", {"0679722769"}},
        {"UPC", "085391163121", "DVD", {"B00005JNBQ"}},
        {"ISBN", "0140186476", "All", {"0140186476"}},
        {"SKU", "0140186476", "", {}},
        // Forms the product does not list but a scanner reads.
        {"EAN", "9780140186475", "Books", {"0140186476"}},
        {"ISBN", "9780679722762", "", {"0679722769"}},
        {"UPC", "067972276", "", {}},
        {"EAN", "0085391163121", "Video", {"B00005JNBQ"}},
    };
    for (const auto& c : lookups)
        EXPECT_EQ(asins(db_.productsByIdentifier(QStringLiteral("us"), QString::fromLatin1(c.idType),
                                                 QString::fromLatin1(c.value), QString::fromLatin1(c.index))),
                  c.expected)
            << c.idType << " " << c.value << " " << c.index;

    // Every word must match, in any case: "joyce" finds two books, "JOYCE ulysses" one.
    // Punctuation is dropped, and the operators of SQLite's full-text syntax, such as OR and NEAR,
    // count as plain words, so they cause no syntax error. Empty keywords find nothing rather than
    // the whole store.
    const struct {
        const char* country;
        const char* index;
        const char* keywords;
        QStringList expected;
    } searches[] = {
        {"us", "Blended", "joyce", {"0140186476", "0679722769"}},
        {"us", "Books", "JOYCE ulysses", {"0679722769"}},
        {"us", "Video", "matrix", {"B00005JNBQ"}},
        {"us", "Books", "matrix", {}},
        {"us", "Blended", "Wow! (2009)", {"B0000000W1"}},
        {"us", "Blended", "\"OR\" NEAR(", {}},
        {"jp", "Books", "\xE5\xA4\x8F\xE7\x9B\xAE\xE6\xBC\xB1\xE7\x9F\xB3", {"4101010013"}},
        {"de", "Books", "schlink", {"3257229534"}},
        {"us", "Blended", "", {}},
    };
    for (const auto& c : searches) {
        QStringList found = asins(
            db_.search(QString::fromLatin1(c.country), QString::fromLatin1(c.index), QString::fromUtf8(c.keywords)));
        // The order of search results is not in question here, so both sides are compared sorted.
        found.sort();
        EXPECT_EQ(found, c.expected) << c.keywords;
    }
}

TEST_F(Products, ReportsBadLinesWithTheirNumbersAndKeepsTheRest)
{
    // Nineteen lines, of which only the first and the last are good. Each bad one breaks a single
    // rule: the EAN, UPC and ISBN, for example, are valid numbers with the last digit off by one.
    // The blank fourth line is no problem but still counts, so that the numbers reported match
    // those an editor shows. The unknown field in the last line does not keep its product out.
    const QByteArray lines =
        "{\"country\":\"us\",\"asin\":\"0679722769\",\"title\":\"Ulysses\"}\n"
        "not json at all\n"
        "[1,2]\n"
        "\n"
        "{\"country\":\"xx\",\"asin\":\"0679722769\",\"title\":\"T\"}\n"
        "{\"country\":\"us\",\"asin\":\"shortone\",\"title\":\"T\"}\n"
        "{\"country\":\"us\",\"asin\":\"0000000001\"}\n"
        "{\"country\":\"us\",\"asin\":\"0000000002\",\"title\":\"T\",\"ean\":\"9780679722763\"}\n"
        "{\"country\":\"us\",\"asin\":\"0000000003\",\"title\":\"T\",\"upc\":\"085391163122\"}\n"
        "{\"country\":\"us\",\"asin\":\"0000000004\",\"title\":\"T\",\"isbn\":\"0679722768\"}\n"
        "{\"country\":\"us\",\"asin\":\"0000000005\",\"title\":\"T\",\"pages\":-3}\n"
        "{\"country\":\"us\",\"asin\":\"0000000006\",\"title\":\"T\",\"reviews\":[{\"customerId\":\"A\",\"rating\":7}]}"
        "\n"
        "{\"country\":\"us\",\"asin\":\"0000000007\",\"title\":\"T\",\"creators\":[{\"name\":\"N\"}]}\n"
        "{\"country\":\"us\",\"asin\":\"0000000008\",\"title\":\"T\",\"imageFile\":\"missing.png\"}\n"
        "{\"country\":\"us\",\"asin\":\"0000000009\",\"title\":\"T\",\"listPrice\":[1]}\n"
        "{\"country\":\"us\",\"asin\":\"0000000011\",\"title\":\"T\",\"genres\":\"Fiction\"}\n"
        "{\"country\":\"us\",\"asin\":\"0000000012\",\"title\":\"T\",\"minimumPlayers\":2.5}\n"
        "{\"country\":\"us\",\"asin\":\"0000000013\",\"title\":\"T\",\"series\":[\"S\"]}\n"
        "{\"country\":\"gb\",\"asin\":\"0000000010\",\"title\":\"Kept\",\"unknownField\":1}\n";
    const ImportReport report = import(lines);
    EXPECT_EQ(report.imported, 2);
    QList<int> lineNumbers;
    for (const ImportProblem& problem : report.problems) {
        lineNumbers.append(problem.line);
        EXPECT_FALSE(problem.message.isEmpty());
    }
    // Sixteen problems, one for each bad line; 4 is absent because a blank line is passed over.
    EXPECT_EQ(lineNumbers, (QList<int>{2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}));
    EXPECT_EQ(db_.productCount(), 2);
}

TEST_F(Products, ImportingAgainReplacesTheProduct)
{
    import("{\"country\":\"us\",\"asin\":\"0679722769\",\"title\":\"Old title\",\"imageFile\":\"cover.png\"}\n");
    import("{\"country\":\"us\",\"asin\":\"0679722769\",\"title\":\"New title\"}\n");
    // The second import has no image and another title. Replacing must therefore also clear the
    // old cover and the old words in the search index, or the product would still be found by a
    // title it no longer has.
    const QList<Product> products = db_.productsByASIN(QStringLiteral("us"), {"0679722769"});
    ASSERT_EQ(products.size(), 1);
    EXPECT_EQ(products[0].fields.value(QStringLiteral("title")).toString(), QStringLiteral("New title"));
    EXPECT_TRUE(db_.search(QStringLiteral("us"), QStringLiteral("Blended"), QStringLiteral("old")).isEmpty());
    EXPECT_TRUE(db_.imagesOfProduct(products[0].id).isEmpty());
}

TEST_F(Products, AnImportTheDatabaseRefusesHalfwayLeavesNothingBehind)
{
    import("{\"country\":\"us\",\"asin\":\"0000000001\",\"title\":\"Kept from before\"}\n");
    {
        // A second connection puts a trigger into the same file, to make the database itself
        // refuse one particular row. The block closes that connection before the import begins.
        SqliteDatabase other;
        ASSERT_TRUE(other.open(dir_.filePath(QStringLiteral("products.sqlite")), {}));
        ASSERT_TRUE(other.exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON products WHEN NEW.asin = "
                                              "'0000000003' BEGIN SELECT RAISE(ABORT, 'refused'); END")));
    }
    ImportReport report;
    QString error;
    // The first line is accepted and the second refused. RAISE(ABORT) undoes only the statement
    // that failed, so the first row disappears only if the import rolls back its own transaction.
    EXPECT_FALSE(db_.importJsonLines("{\"country\":\"us\",\"asin\":\"0000000002\",\"title\":\"A\"}\n"
                                     "{\"country\":\"us\",\"asin\":\"0000000003\",\"title\":\"B\"}\n",
                                     {}, &report, &error));
    EXPECT_EQ(error, QStringLiteral("refused"));
    EXPECT_EQ(db_.productCount(), 1);
    // The search index must be rolled back along with the table: the title "A" was written before
    // the refusal.
    EXPECT_TRUE(db_.search(QStringLiteral("us"), QStringLiteral("All"), QStringLiteral("A")).isEmpty());
    // The connection is free for the next import.
    EXPECT_EQ(import("{\"country\":\"us\",\"asin\":\"0000000002\",\"title\":\"A\"}\n").imported, 1);
}

TEST_F(Products, CoversInThreeSizes)
{
    import("{\"country\":\"us\",\"asin\":\"0679722769\",\"title\":\"Ulysses\",\"imageFile\":\"cover.png\"}\n");
    const QList<Product> products = db_.productsByASIN(QStringLiteral("us"), {"0679722769"});
    ASSERT_EQ(products.size(), 1);
    const QList<ImageInfo> images = db_.imagesOfProduct(products[0].id);
    ASSERT_EQ(images.size(), 3);
    // The limits of 75 and 160 hold for the longer side, whichever that is. The images come in
    // order from small to large.
    EXPECT_EQ(std::max(images[0].width, images[0].height), 75);
    EXPECT_EQ(std::max(images[1].width, images[1].height), 160);
    EXPECT_EQ(std::max(images[2].width, images[2].height), 450);  // not enlarged
    QString mime;
    // The bytes are checked as well as the type: a PNG file starts with 0x89 and the letters PNG.
    EXPECT_TRUE(
        db_.image(QStringLiteral("us"), QStringLiteral("0679722769"), ImageSize::Medium, &mime).startsWith("\x89PNG"));
    EXPECT_EQ(mime, QStringLiteral("image/png"));
}

// A product database of the first version (products, covers, text) gains
// the cache's tables in place and keeps its products; one of a later
// version than this program knows is refused.
TEST(ProductDatabaseVersions, OlderFilesAreMigratedInPlace)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("products.sqlite"));
    {
        // The old layout is written out by hand rather than made by ProductDatabase, which would
        // create today's tables. The block ends before the migration, so this connection is closed
        // by then.
        SqliteDatabase old;
        SqliteDatabase::OpenOptions options;
        options.access = SqliteDatabase::Access::ReadWriteCreate;
        ASSERT_TRUE(old.open(path, options));
        // The product gets id 1, being the first row of an empty table, and its text is stored
        // under rowid 1 to match. The search below finds the product only if that link survives
        // the migration. No user_version is set, so it stays at SQLite's default of 0.
        ASSERT_TRUE(old.exec(QStringLiteral(
            "CREATE TABLE products (id INTEGER PRIMARY KEY, country TEXT NOT NULL, asin TEXT NOT NULL, ean TEXT, "
            "upc TEXT, isbn TEXT, search_index TEXT NOT NULL DEFAULT '', fields TEXT NOT NULL, UNIQUE (country, asin));"
            "CREATE TABLE images (product_id INTEGER NOT NULL REFERENCES products (id) ON DELETE CASCADE, size INTEGER "
            "NOT NULL, mime_type TEXT NOT NULL, width INTEGER NOT NULL, height INTEGER NOT NULL, data BLOB NOT NULL, "
            "PRIMARY KEY (product_id, size));"
            "CREATE VIRTUAL TABLE products_text USING fts5 (title, creators, publisher, features, "
            "tokenize = 'unicode61 remove_diacritics 2');"
            "INSERT INTO products (country, asin, ean, isbn, search_index, fields) VALUES ('us', '0679722769', "
            "'9780679722762', '0679722769', 'Books', '{\"asin\":\"0679722769\",\"title\":\"Ulysses\"}');"
            "INSERT INTO products_text (rowid, title) VALUES (1, 'Ulysses');")));
    }
    ProductDatabase db;
    QString error;
    ASSERT_TRUE(db.open(path, &error)) << error.toStdString();
    EXPECT_EQ(db.schemaVersion(), ProductDatabase::SchemaVersion);
    EXPECT_EQ(db.productsByIdentifier(QStringLiteral("us"), QStringLiteral("EAN"), QStringLiteral("9780679722762"), {})
                  .size(),
              1);
    EXPECT_EQ(db.search(QStringLiteral("us"), QStringLiteral("Books"), QStringLiteral("ulysses")).size(), 1);
    // Misses have no table in the old layout, so this write succeeds only if the migration has
    // added one.
    ASSERT_TRUE(db.recordMiss(QStringLiteral("4000000000006"), QDateTime::currentDateTimeUtc(), &error))
        << error.toStdString();
    db.close();

    // SQLite leaves user_version to the application, and the schema version is read from there.
    // The command-line tool sets it to 99 from outside, after the database has been closed.
    const auto sqlite = testsupport::run(QStringLiteral("sqlite3"), {path, QStringLiteral("PRAGMA user_version = 99")});
    ASSERT_EQ(sqlite.exitCode, 0);
    EXPECT_FALSE(db.open(path, &error));
    EXPECT_TRUE(error.contains(QLatin1String("newer version"))) << error.toStdString();
}

// Products found at the sources are stored for every store, with where
// they came from; a search result never replaces one known in full.
TEST_F(Products, FoundProductsAreKeptForEveryStore)
{
    QString error;
    // No country is given: a product from an outside source belongs to no single store and is kept
    // with an empty one.
    const QJsonObject fields{{"asin", "0140328726"},   {"title", "Fantastic Mr. Fox"},
                             {"ean", "9780140328721"}, {"isbn", "0140328726"},
                             {"productGroup", "Book"}, {"pageURL", "https://openlibrary.org/books/OL7353617M"}};
    // At 60 by 90 the cover is smaller than the medium size, yet all three sizes must be stored.
    QImage cover(60, 90, QImage::Format_RGB32);
    cover.fill(Qt::darkBlue);
    const QDateTime when = QDateTime(QDate(2024, 5, 18), QTime(9, 0), Qt::UTC);
    QList<Product> stored;
    ASSERT_TRUE(
        db_.storeFoundProducts({{fields, {"openlibrary", "/books/OL7353617M", when, true}, cover}}, &stored, &error))
        << error.toStdString();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_TRUE(stored.first().country.isEmpty());
    // The source's product group "Book" has been turned into the search index "Books".
    EXPECT_EQ(stored.first().searchIndex, QStringLiteral("Books"));
    EXPECT_EQ(db_.productsByIdentifier(QString(), QStringLiteral("EAN"), QStringLiteral("9780140328721"), {}).size(),
              1);
    // A lookup for one store does not fall back to the products kept for every store; those are
    // found only with an empty country.
    EXPECT_TRUE(
        db_.productsByIdentifier(QStringLiteral("us"), QStringLiteral("EAN"), QStringLiteral("9780140328721"), {})
            .isEmpty());
    EXPECT_EQ(db_.imagesOfProduct(stored.first().id).size(), 3);
    const auto record = db_.sourceRecord(stored.first().id);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->source, QStringLiteral("openlibrary"));
    EXPECT_EQ(record->fetchedAt, when);
    EXPECT_TRUE(record->complete);
    // Found again later: replaced, not doubled.
    ASSERT_TRUE(db_.storeFoundProducts({{fields, {"openlibrary", "/books/OL7353617M", when.addDays(1), true}, {}}},
                                       nullptr, &error));
    // The second record differs in its time of fetching and has no cover, but it is the same
    // product and takes the place of the first.
    EXPECT_EQ(db_.productCount(), 1);
    // A number found nowhere, then found: no longer a miss.
    ASSERT_TRUE(db_.recordMiss(QStringLiteral("9780140328721"), when, &error));
    // Storing a product must clear the miss recorded under its EAN just before, otherwise the
    // number would go on counting as found nowhere.
    ASSERT_TRUE(
        db_.storeFoundProducts({{fields, {"openlibrary", "/books/OL7353617M", when, true}, {}}}, nullptr, &error));
    EXPECT_FALSE(db_.missCheckedAt(QStringLiteral("9780140328721")).has_value());
    // Import fields a source gives: an amount in any currency, its page.
    EXPECT_EQ(ProductDatabase::problemWithProduct(
                  QJsonObject{{"country", "us"},
                              {"asin", "0140328726"},
                              {"title", "Fox"},
                              {"listPrice", QJsonObject{{"amount", 7.99}, {"currency", "GBP"}}},
                              {"pageURL", "https://openlibrary.org/"}}),
              QString());
    // An empty string means that the product is accepted, any text says what is wrong. A page
    // address must not point at a local file.
    EXPECT_FALSE(
        ProductDatabase::problemWithProduct(
            QJsonObject{{"country", "us"}, {"asin", "0140328726"}, {"title", "Fox"}, {"pageURL", "file:///etc/passwd"}})
            .isEmpty());
}

TEST(SampleProducts, RealEnoughAndComplete)
{
    const QString path = testsupport::sourcePath(QStringLiteral("resources/catalogue/sample-products.jsonl"));
    QTemporaryDir dir;
    ProductDatabase db;
    QString error;
    ASSERT_TRUE(db.open(dir.filePath(QStringLiteral("p.sqlite")), &error));
    ImportReport report;
    ASSERT_TRUE(db.importFile(path, &report, &error)) << error.toStdString();
    for (const ImportProblem& problem : report.problems)
        ADD_FAILURE() << "line " << problem.line << ": " << problem.message.toStdString();
    EXPECT_GE(report.imported, 200);
    // Kept for the end of the test, where the samples compiled into the service must come to the
    // same number as those in the file.
    const int lineCount = report.imported;

    QSet<QString> countries;
    QSet<QString> indexes;
    int withImage = 0;
    // The file is read again as raw JSON, so the checks below judge what it says and not what the
    // import made of it.
    const QList<QByteArray> lines = testsupport::readFile(path).split('\n');
    for (const QByteArray& line : lines) {
        if (line.trimmed().isEmpty())
            continue;
        const QJsonObject product = QJsonDocument::fromJson(line).object();
        countries.insert(product.value(QStringLiteral("country")).toString());
        indexes.insert(
            ProductDatabase::searchIndexForProductGroup(product.value(QStringLiteral("productGroup")).toString()));
        if (product.contains(QStringLiteral("imageFile")))
            ++withImage;
        for (const char* key : {"title", "publisher"})
            EXPECT_FALSE(product.value(QString::fromLatin1(key)).toString().isEmpty()) << line.constData();
        EXPECT_FALSE(product.value(QStringLiteral("creators")).toArray().isEmpty()) << line.constData();
        // Every sample carries a real number its barcode reads: no stand-ins.
        EXPECT_TRUE(product.contains(QStringLiteral("isbn")) || product.contains(QStringLiteral("upc"))
                    || product.contains(QStringLiteral("ean")))
            << line.constData();
        // Player counts agree with the feature line that states them.
        if (product.contains(QStringLiteral("minimumPlayers"))) {
            // Counts of 2 and 4 must appear as the exact feature "2 to 4 players". A missing
            // maximum would read as 0 and fail here.
            const QString stated = QStringLiteral("%1 to %2 players")
                                       .arg(product.value(QStringLiteral("minimumPlayers")).toInt())
                                       .arg(product.value(QStringLiteral("maximumPlayers")).toInt());
            EXPECT_TRUE(product.value(QStringLiteral("features")).toArray().contains(QJsonValue(stated)))
                << line.constData();
        }
    }
    // These are the codes as written in the file, so a sample marked "uk" would fail although the
    // import accepts that spelling.
    EXPECT_EQ(countries, (QSet<QString>{"us", "ca", "gb", "jp", "de", "fr"}));
    EXPECT_EQ(indexes, (QSet<QString>{"Books", "Music"}));
    EXPECT_GT(withImage, 0);

    // python-stdnum judges every identifier on its own.
    const QString python = testsupport::debianPython();
    // The lengths are tested separately because stdnum's isbn module also accepts thirteen digits
    // and its ean module several lengths. A UPC has the same check digit as an EAN with a zero in
    // front, so the ean module can judge it too. Where both numbers are present, the ISBN
    // converted to thirteen digits must equal the EAN.
    const char* judge = R"PY(
import json, sys
from stdnum import ean, isbn
bad = []
for number, line in enumerate(open(sys.argv[1], encoding="utf-8"), 1):
    p = json.loads(line)
    if "isbn" in p and not (isbn.is_valid(p["isbn"]) and len(p["isbn"]) == 10):
        bad.append("%d isbn %s" % (number, p["isbn"]))
    if "ean" in p and not (ean.is_valid(p["ean"]) and len(p["ean"]) == 13):
        bad.append("%d ean %s" % (number, p["ean"]))
    if "upc" in p and not (ean.is_valid(p["upc"]) and len(p["upc"]) == 12):
        bad.append("%d upc %s" % (number, p["upc"]))
    if "isbn" in p and "ean" in p and isbn.to_isbn13(p["isbn"]) != p["ean"]:
        bad.append("%d ean does not match isbn" % number)
print("\n".join(bad) if bad else "all valid")
)PY";
    const auto result = testsupport::run(python, {QStringLiteral("-c"), QString::fromLatin1(judge), path});
    // The exit code tells only whether the script ran; it is 0 even when numbers are bad. The
    // verdict is in the output, compared next.
    ASSERT_EQ(result.exitCode, 0) << result.standardError.constData();
    EXPECT_EQ(result.standardOutput.trimmed(), QByteArray("all valid"));

    // The service carries them compiled, and reads them in memory.
    CatalogueService service;
    ASSERT_TRUE(service.openSampleProducts(&error)) << error.toStdString();
    const auto samples = service.catalogue().database(ProductCatalogue::Samples);
    ASSERT_TRUE(samples);
    EXPECT_EQ(samples->db.productCount(), lineCount);
    EXPECT_EQ(samples->db.schemaVersion(), ProductDatabase::SchemaVersion);
    // The barcode is UPC 074643811224 written as an EAN, with a zero in front.
    const QList<Product> thriller = samples->db.productsByIdentifier(QStringLiteral("us"), QStringLiteral("EAN"),
                                                                     QStringLiteral("0074643811224"), {});
    ASSERT_EQ(thriller.size(), 1);
    EXPECT_EQ(thriller.first().fields.value(QStringLiteral("title")).toString(), QStringLiteral("Thriller"));
}

TEST(Prices, ParsedAndFormattedAsEachStoreShowsThem)
{
    // Amounts are in the currency's smallest unit: "$12.5" is 1250 cents, while yen have none and
    // 1,500 stays 1500. Separators follow the store: in Germany the dot in "EUR 1.234" marks
    // thousands, giving 123400 cents. The currency comes from the country even when the text names
    // none. Text is shown as it was given, but plain numbers are formatted, 1234.5 becoming "EUR
    // 1.234,50".
    const struct {
        QJsonValue value;
        const char* country;
        qint64 amount;
        const char* currency;
        // The pound strings are split after \xA3 because a digit directly behind it would be read
        // as part of the hex escape.
        const char* formatted;
    } cases[] = {
        {QJsonValue(QStringLiteral("$12.5")), "us", 1250, "USD", "$12.5"},
        {QJsonValue(QStringLiteral("12.5")), "us", 1250, "USD", "12.5"},
        {QJsonValue(QStringLiteral("$1,234.56")), "us", 123456, "USD", "$1,234.56"},
        {QJsonValue(QStringLiteral("CDN$ 24.95")), "ca", 2495, "CAD", "CDN$ 24.95"},
        {QJsonValue(QString::fromUtf8("\xC2\xA3"
                                      "7.99")),
         "uk", 799, "GBP",
         "\xC2\xA3"
         "7.99"},
        {QJsonValue(QString::fromUtf8("\xEF\xBF\xA5 1,500")), "jp", 1500, "JPY", "\xEF\xBF\xA5 1,500"},
        {QJsonValue(QStringLiteral("EUR 1.234,56")), "de", 123456, "EUR", "EUR 1.234,56"},
        {QJsonValue(QStringLiteral("EUR 9,9")), "fr", 990, "EUR", "EUR 9,9"},
        {QJsonValue(QStringLiteral("EUR 1.234")), "de", 123400, "EUR", "EUR 1.234"},
        {QJsonValue(QStringLiteral("12,99 EUR")), "de", 1299, "EUR", "12,99 EUR"},
        {QJsonValue(17.0), "us", 1700, "USD", "$17.00"},
        {QJsonValue(1234.5), "de", 123450, "EUR", "EUR 1.234,50"},
        {QJsonValue(1500), "jp", 1500, "JPY", "\xEF\xBF\xA5 1,500"},
        {QJsonValue(0.99), "gb", 99, "GBP",
         "\xC2\xA3"
         "0.99"},
    };
    for (const auto& c : cases) {
        const Price price = priceForCountry(c.value, QString::fromLatin1(c.country));
        EXPECT_EQ(price.amount, c.amount) << c.formatted;
        EXPECT_EQ(price.currencyCode, QString::fromLatin1(c.currency));
        EXPECT_EQ(price.formattedPrice, QString::fromUtf8(c.formatted));
    }
    for (const QJsonValue& bad : {QJsonValue(QStringLiteral("free")), QJsonValue(-1.0), QJsonValue(QJsonArray())})
        EXPECT_FALSE(priceForCountry(bad, QStringLiteral("us")).isValid());
    // Without a known store there is no currency, so even a good number gives no valid price.
    EXPECT_FALSE(priceForCountry(QJsonValue(3.0), QStringLiteral("xx")).isValid());
}

TEST(Faults, PlanRulesAndTheirUse)
{
    // A rule is a kind, optionally followed by a count such as x4 and a page, in either
    // combination. "delay" needs a number that is not negative, a count must be at least 1, and a
    // word left over spoils the rule.
    const struct {
        const char* line;
        bool ok;
    } lines[] = {{"503", true},       {"503 x4", true},           {"delay 20000", true},       {"delay", false},
                 {"delay -1", false}, {"error page=2", true},     {"drop x1 page=3", true},    {"gzip x0", false},
                 {"teapot", false},   {"empty page=zero", false}, {"chunked-truncated", true}, {"503 extra", false}};
    for (const auto& c : lines) {
        QString error;
        EXPECT_EQ(FaultPlan::parseRule(QString::fromLatin1(c.line), &error).has_value(), c.ok) << c.line;
        // The error text must be set exactly when the rule is refused.
        EXPECT_EQ(error.isEmpty(), c.ok) << c.line;
    }

    FaultPlan plan;
    QString error;
    ASSERT_TRUE(plan.setPlan(
        QStringLiteral("# two busy answers, then an error on page 2 for ever\n503 x2\n\nerror page=2\n"), &error));
    // Taking a rule uses it up by one, so the order of the checks below matters. -1 stands for no
    // rule applying to that page.
    const auto kindOf = [&plan](int page) {
        const auto rule = plan.take(page);
        return rule ? static_cast<int>(rule->kind) : -1;
    };
    EXPECT_EQ(kindOf(1), static_cast<int>(FaultPlan::Kind::Busy));
    // Both rules fit page 2, but the earlier one in the plan goes first. It names no page, so
    // pages 1 and 2 draw on the same two uses.
    EXPECT_EQ(kindOf(2), static_cast<int>(FaultPlan::Kind::Busy));
    // The busy rule is now spent and the error rule is for page 2 only, so page 1 is answered
    // normally.
    EXPECT_EQ(kindOf(1), -1);
    EXPECT_EQ(kindOf(2), static_cast<int>(FaultPlan::Kind::Error));
    // A rule without a count does not run out, so asking again gives the same error.
    EXPECT_EQ(kindOf(2), static_cast<int>(FaultPlan::Kind::Error));
    // One bad line refuses the whole plan, even though the line before it is good.
    EXPECT_FALSE(plan.setPlan(QStringLiteral("503\nbogus"), &error));
    EXPECT_FALSE(plan.isEmpty());  // a bad plan leaves the old one
    plan.clear();
    EXPECT_TRUE(plan.isEmpty());
}
