// The database a phone receives, judged by Python's sqlite3 as the
// reference phone reads it: sound, holding the chosen shelves by name,
// each item once with both covers, and only the friends whose loans are
// synced.

#include "PhoneDatabase.h"
#include "Progress.h"
#include "TestImages.h"
#include "TestSupport.h"

#include <QColor>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimeZone>
#include <gtest/gtest.h>

// Each file of the program keeps its names to itself (they are built as one).
namespace phonedatabasetest {

using namespace PhoneDatabase;

namespace {

// Builds a book whose attributes cover text, a number, a boolean and a date, plus one key that is
// no column on the phone and must not make the write fail. The UUIDs are derived from the title,
// so items need different titles to be distinct.
Item item(const QString& title, const QByteArray& cover = {})
{
    Item made;
    made.entityName = QStringLiteral("Book");
    made.attributes = {{QStringLiteral("title"), title},
                       {QStringLiteral("uuidString"), title + QStringLiteral("-uuid")},
                       {QStringLiteral("rating"), 4},
                       {QStringLiteral("isSigned"), true},
                       {QStringLiteral("purchaseDate"), QDateTime(QDate(2020, 5, 17), QTime(12, 0), QTimeZone::utc())},
                       {QStringLiteral("notAPhoneColumn"), QStringLiteral("left out")}};
    made.coverImageData = cover;
    made.coverUuidString = QStringLiteral("COVER-") + title;
    made.coverModificationDate = QDateTime::currentDateTimeUtc();
    return made;
}

// What the reference phone finds in the gzip file.
QJsonObject judged(const QByteArray& compressed)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("received.gz"));
    EXPECT_TRUE(testsupport::writeFile(path, compressed));
    const testsupport::ProcessResult result = testsupport::run(
        testsupport::debianPython(),
        {testsupport::sourcePath(QStringLiteral("tests/devices/reference_phone.py")), QStringLiteral("--check-database"),
         path});
    // A failed check does not leave the function, which has to return a value. Output that is not
    // a JSON object then gives an empty object, and lookups in it fall back to their defaults.
    EXPECT_EQ(result.exitCode, 0) << result.standardError.constData();
    return QJsonDocument::fromJson(result.standardOutput).object();
}

// A missing or non-array value gives an empty list, so a key absent from the report fails the
// comparison with the expected names instead of stopping the test.
QStringList strings(const QJsonValue& value)
{
    QStringList list;
    for (const QJsonValue& entry : value.toArray())
        list.append(entry.toString());
    return list;
}

}  // namespace

TEST(PhoneDatabase, HoldsTheChosenShelvesItemsCoversAndLoans)
{
    Contents contents;
    // The three items take the three ways a cover can go: a real picture, none at all, and bytes
    // that do not decode. Their positions 0, 1 and 2 are what the shelves and loans below refer
    // to.
    contents.items = {item(QStringLiteral("Dune"), testsupport::filledPngBytes(300, 450, Qt::red)),
                      item(QStringLiteral("Emma")),  // no picture: a placeholder cover and a fresh UUID
                      item(QStringLiteral("Ulysses"), QByteArray("not an image"))};
    contents.items[1].synopsis = QStringLiteral("A matchmaker.");
    contents.shelves = {
        {QStringLiteral("YourShelf"), {{QStringLiteral("name"), QStringLiteral("Classics")}}, {1, 2}},
        {QStringLiteral("SmartShelf"),
         {{QStringLiteral("name"), QStringLiteral("Signed")}, {QStringLiteral("predicateString"), QStringLiteral("isSigned == 1")}},
         {0, 1, 2}},
        // Only user and smart shelves become shelves on the phone.
        {QStringLiteral("AllMediaOfASingleEntityTypeShelf"), {{QStringLiteral("name"), QStringLiteral("Books")}}, {0}},
    };
    // The first value of each loan is an item's position, and -1 stands for an item outside this
    // sync. Ann has one loan of Dune and one of -1, so she is kept with a single loan; Bob has
    // only -1 and is left out.
    contents.friends = {
        {{{QStringLiteral("name"), QStringLiteral("Ann")}}, QImage(), {{0, {}}, {-1, {}}}},
        {{{QStringLiteral("name"), QStringLiteral("Bob")}}, QImage(), {{-1, {}}}},  // nothing synced
    };
    Progress progress;
    Error error;
    const std::optional<QByteArray> compressed = compressedDatabase(contents, &progress, &error);
    ASSERT_TRUE(compressed) << qPrintable(error.toString());
    // Progress counts one unit for each item; shelves and friends add none.
    EXPECT_EQ(progress.completedUnitCount(), 3);

    const QJsonObject report = judged(*compressed);
    ASSERT_FALSE(report.contains(QStringLiteral("error"))) << qPrintable(report.value(QStringLiteral("error")).toString());
    EXPECT_EQ(report.value(QStringLiteral("integrity")).toString(), QStringLiteral("ok"));
    // The fallback of -1 keeps a missing key from passing as a count of zero.
    EXPECT_EQ(report.value(QStringLiteral("foreign_key_faults")).toInt(-1), 0);
    EXPECT_EQ(strings(report.value(QStringLiteral("shelves"))), (QStringList{"Classics", "Signed"}));
    EXPECT_EQ(strings(report.value(QStringLiteral("titles"))), (QStringList{"Dune", "Emma", "Ulysses"}));
    // All three items have a cover in each size, including the two without a usable picture, which
    // get placeholders.
    EXPECT_EQ(report.value(QStringLiteral("tiny_covers")).toInt(), 3);
    EXPECT_EQ(report.value(QStringLiteral("large_covers")).toInt(), 3);
    // Classics links 2 items and Signed links 3, which makes 5; the shelf that is not carried over
    // would have made it 6.
    EXPECT_EQ(report.value(QStringLiteral("shelf_links")).toInt(), 5);
    EXPECT_EQ(strings(report.value(QStringLiteral("friends"))), QStringList{"Ann"});
    EXPECT_EQ(report.value(QStringLiteral("loans")).toInt(), 1);
    EXPECT_EQ(report.value(QStringLiteral("synopses")).toInt(), 1);
}

TEST(PhoneDatabase, AnEmptySyncIsStillADatabase)
{
    // Progress and error are optional, so this also covers a caller that passes neither.
    const std::optional<QByteArray> compressed = compressedDatabase({});
    ASSERT_TRUE(compressed);
    const QJsonObject report = judged(*compressed);
    EXPECT_EQ(report.value(QStringLiteral("integrity")).toString(), QStringLiteral("ok"));
    EXPECT_EQ(report.value(QStringLiteral("media")).toInt(-1), 0);
}

TEST(PhoneDatabase, CoversFitTheirSizeAndCancelLeavesNoFile)
{
    const QImage tall(200, 400, QImage::Format_RGB32);
    // The height is brought down to 48 and the width follows in proportion: 200 * 48 / 400 = 24.
    // The image's pixels are never filled in, as only its size counts here.
    EXPECT_EQ(QImage::fromData(coverPng(tall, TinyCoverPixels)).size(), QSize(24, 48));
    // A null image still yields a picture of full height, so callers need not check for a missing
    // cover first.
    EXPECT_EQ(QImage::fromData(coverPng(QImage(), LargeCoverPixels)).height(), LargeCoverPixels);
    EXPECT_EQ(friendPicture(QImage()).size(), QSize(40, 40));

    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("phone.sqlite3"));
    Progress progress;
    // Cancelled before the write starts, so the outcome does not depend on how far the write would
    // have got.
    progress.cancel();
    Contents contents;
    contents.items = {item(QStringLiteral("Dune"))};
    Error error;
    // A cancelled write counts as a failure with a text to show, and it leaves nothing at the path
    // that could be taken for a complete database.
    EXPECT_FALSE(write(contents, path, &progress, &error));
    EXPECT_FALSE(error.localizedDescription().isEmpty());
    EXPECT_FALSE(QFile::exists(path));
}

}  // namespace phonedatabasetest
