// The user's own product file (JSON lines) imported into the catalogue
// service's database: any bytes, with a cover picture and other files
// beside it. The import never fails for what the file holds, accounts for
// every line that is not blank (imported or reported with its line), and
// what it imported is there afterwards: once per store and number (a
// later line replaces an earlier one), found by its number, its title's
// words and its identifiers.

#include "FuzzSupport.h"
#include "ProductDatabase.h"

#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

#include <cstddef>
#include <cstdint>

namespace {

using catalogue::ProductDatabase;

// What the store and number of a line's product are when it imports.
struct Line {
    int number = 0;
    QString country;
    QString asin;
    QJsonObject product;
};

QString normalisedCountry(const QString& country)
{
    const QString lower = country.trimmed().toLower();
    return lower == QLatin1String("uk") ? QStringLiteral("gb") : lower;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::initialize();
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString folder = fuzzsupport::scratchFolder();
    // What a product file may name beside it: a picture, and a file that
    // is none.
    QImage cover(3, 4, QImage::Format_RGB32);
    cover.fill(Qt::darkGreen);
    FUZZ_REQUIRE(cover.save(folder + QStringLiteral("/cover.png")));
    {
        QFile other(folder + QStringLiteral("/notes.txt"));
        FUZZ_REQUIRE(other.open(QIODevice::WriteOnly) && other.write("not a picture") > 0);
    }

    ProductDatabase database;
    QString error;
    FUZZ_REQUIRE(database.open(folder + QStringLiteral("/products.sqlite"), &error));
    catalogue::ImportReport report;
    FUZZ_REQUIRE(database.importJsonLines(bytes, folder, &report, &error));

    // Every line that is not blank is imported or reported, once.
    const QList<QByteArray> lines = bytes.split('\n');
    qsizetype nonBlank = 0;
    for (const QByteArray& line : lines)
        if (!line.trimmed().isEmpty())
            ++nonBlank;
    FUZZ_REQUIRE(report.imported + report.problems.size() == nonBlank);
    QSet<int> reported;
    for (const catalogue::ImportProblem& problem : std::as_const(report.problems)) {
        FUZZ_REQUIRE(problem.line >= 1 && problem.line <= lines.size());
        FUZZ_REQUIRE(!lines.at(problem.line - 1).trimmed().isEmpty());
        FUZZ_REQUIRE(!problem.message.isEmpty());
        FUZZ_REQUIRE(!reported.contains(problem.line));
        reported.insert(problem.line);
    }

    // The products of the lines that imported, the last of each store and
    // number.
    QHash<QString, Line> imported;
    for (int index = 0; index < lines.size(); ++index) {
        if (lines.at(index).trimmed().isEmpty() || reported.contains(index + 1))
            continue;
        const QJsonObject product = QJsonDocument::fromJson(lines.at(index).trimmed()).object();
        FUZZ_REQUIRE(ProductDatabase::problemWithProduct(product).isEmpty());
        Line line{index + 1, normalisedCountry(product.value(QStringLiteral("country")).toString()),
                  product.value(QStringLiteral("asin")).toString(), product};
        imported.insert(line.country + QLatin1Char('/') + line.asin, line);
    }
    FUZZ_REQUIRE(database.productCount() == imported.size());

    static const QRegularExpression word(QStringLiteral("\\w+"), QRegularExpression::UseUnicodePropertiesOption);
    for (const Line& line : std::as_const(imported)) {
        const QList<catalogue::Product> byNumber = database.productsByASIN(line.country, {line.asin});
        FUZZ_REQUIRE(byNumber.size() == 1);
        const catalogue::Product& stored = byNumber.first();
        FUZZ_REQUIRE(stored.fields.value(QStringLiteral("title")) == line.product.value(QStringLiteral("title")));
        const QString title = line.product.value(QStringLiteral("title")).toString();
        if (word.match(title).hasMatch()) {
            bool found = false;
            for (const catalogue::Product& match : database.search(line.country, QString(), title))
                found = found || match.id == stored.id;
            FUZZ_REQUIRE(found);
        }
        for (const char* key : {"ean", "upc", "isbn"}) {
            const QString value = line.product.value(QLatin1String(key)).toString();
            if (value.isEmpty())
                continue;
            bool found = false;
            for (const catalogue::Product& match :
                 database.productsByIdentifier(line.country, QString::fromLatin1(key), value, QString()))
                found = found || match.id == stored.id;
            FUZZ_REQUIRE(found);
        }
        QString mimeType;
        (void)database.image(line.country, line.asin, catalogue::ImageSize::Small, &mimeType);
    }

    // Importing the same file again replaces what it imported.
    catalogue::ImportReport again;
    FUZZ_REQUIRE(database.importJsonLines(bytes, folder, &again, &error));
    FUZZ_REQUIRE(again.imported == report.imported && again.problems.size() == report.problems.size());
    FUZZ_REQUIRE(database.productCount() == imported.size());
    return 0;
}
