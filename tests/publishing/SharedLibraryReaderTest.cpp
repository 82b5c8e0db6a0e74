/*
 * Builds property lists in memory, compresses them with bzip2 as a published library is, and hands
 * the bytes to the reader under test. The dump tests cover refusal with an error, refusal beyond a
 * size limit, and a partial read where unusable entries and values are dropped and counted while
 * the rest is kept. The control file test covers the version check and the typed fields. The tests
 * share only the small builders at the top, so they can run in any order.
 */
#include "BKbzip2.h"
#include "PropertyList.h"
#include "QUReadOnlySharedLibraryReader.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDateTime>

namespace {

// A root that cannot be written as XML ends up as a compressed empty array. The mistake then shows
// in what the reader returns, not in this helper.
QByteArray publishedFile(const QVariant& root)
{
    return BKbzip2::dataCompressedWithBzip2(PropertyList::writeXml(root).value_or(QByteArray()));
}

// Entries of `more` go in last and replace the defaults. Passing {"title", 12} therefore turns the
// title "Dune" into a number, which is how a record gets a value of the wrong kind.
QVariantMap itemRecord(const QString& uuid, const QVariantMap& more = {})
{
    QVariantMap record{{"uuidString", uuid}, {"title", "Dune"}, {"type", "Book"}};
    for (auto it = more.cbegin(); it != more.cend(); ++it)
        record.insert(it.key(), it.value());
    return record;
}

// Both maps go from a type or shelf entity name to a list of records. Tests pass other shapes on
// purpose, such as a string in place of the list.
QVariantMap dumpRecord(const QVariantMap& media, const QVariantMap& shelves = {})
{
    return {{"media", media}, {"shelves", shelves}};
}

TEST(SharedLibraryReader, RefusesWhatIsNoDumpWithAClearReason)
{
    struct Case {
        const char* name;
        QByteArray file;
        const char* reason;  // part of the failure reason
    };
    // The truncated case keeps the first 40 bytes, so the stream starts as bzip2 should and breaks
    // off before its end.
    const QList<Case> cases = {
        {"empty", QByteArray(), "empty"},
        {"not bzip2", QByteArray("<plist>not compressed</plist>"), ""},
        {"bzip2 of no property list", BKbzip2::dataCompressedWithBzip2("just some words"), ""},
        {"a list at the root", publishedFile(QVariantList{1, 2}), "File is not a dictionary."},
        {"a string at the root", publishedFile(QStringLiteral("media")), "File is not a dictionary."},
        {"truncated", publishedFile(dumpRecord({{"Book", QVariantList{itemRecord("A")}}})).left(40), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Error error;
        EXPECT_FALSE(QUReadOnlySharedLibraryReader::readDump(c.file, &error));
        EXPECT_EQ(error.code(), QUReadOnlySharedLibraryReader::CorruptFileErrorCode);
        // The reason is matched by containment, so the table can hold a fragment of the text.
        EXPECT_TRUE(error.localizedFailureReason().contains(QString::fromUtf8(c.reason))) << error.toString().toStdString();
        // The same bytes must fail as a control file too. This call comes last because it may
        // overwrite `error`, which the checks above read for the dump.
        EXPECT_FALSE(QUReadOnlySharedLibraryReader::readControlFile(c.file, &error));
    }
}

TEST(SharedLibraryReader, DecompressesNoMoreThanItsLimits)
{
    // The note of 100000 equal characters shrinks to very little, so the file is small while its
    // content is just over 100000 bytes. The first limit is for the compressed size, the second
    // for the decompressed one: 200000 lets the content through, 50000 does not.
    const QByteArray file = publishedFile(dumpRecord({{"Book", QVariantList{itemRecord("A", {{"notes", QString(100000, 'x')}})}}}));
    Error error;
    EXPECT_TRUE(QUReadOnlySharedLibraryReader::readDump(file, {file.size(), 200000}, &error));
    EXPECT_FALSE(QUReadOnlySharedLibraryReader::readDump(file, {file.size(), 50000}, &error));
    // One byte below the file's own size is refused, while the exact size passed above, so this
    // limit is inclusive.
    EXPECT_FALSE(QUReadOnlySharedLibraryReader::readDump(file, {file.size() - 1, 200000}, &error));
    EXPECT_TRUE(error.localizedFailureReason().contains("too large"));
}

TEST(SharedLibraryReader, KeepsWhatTheLibraryKnowsAndDropsTheRest)
{
    // XML property lists store dates in UTC to the whole second, so this value survives the round
    // trip and can be compared exactly.
    const QDateTime published2001(QDate(2001, 5, 1), QTime(12, 0), Qt::UTC);
    const QVariantMap media{
        {"Book",
         QVariantList{
             itemRecord("A", {{"rating", 4}, {"publishDate", published2001}, {"notes", "ok"}}),
             // Wrong kinds of values and keys of nobody's: dropped, the item kept.
             itemRecord("B", {{"rating", "five"}, {"pages", QVariantList{1}}, {"madeUpKey", 1}, {"title", 12}}),
             // No UUID, an empty one, no dictionary: dropped.
             QVariantMap{{"title", "nameless"}},
             itemRecord(""),
             QStringLiteral("just text"),
             // A cover with a picture and a key covers do not have.
             itemRecord("C", {{"CoverImage", QVariantMap{{"plainCoverImageData", QByteArray("PNG")},
                                                   {"largeImageURL", "https://example.org/c.jpg"},
                                                   {"uuidString", "cover"},
                                                   {"wobble", 3}}}}),
         }},
        // A type this version does not know.
        {"Spaceship", QVariantList{itemRecord("S")}},
        // Not even a list.
        {"Movie", QStringLiteral("oops")},
    };
    const QVariantMap shelves{
        {"YourShelf", QVariantList{QVariantMap{{"name", "Attic"}, {"uuidString", "S1"},
                                               {"media", QVariantList{"A", 7, "B", "A", ""}}},
                                   QVariantMap{{"name", "no uuid"}}}},
        {"SmartShelf", QVariantList{QVariantMap{{"name", "Picks"}, {"uuidString", "S2"}, {"predicateString", "<x/>"},
                                                {"media", QVariantList{"A"}}}}},
        {"Shelf", QVariantList{QVariantMap{{"name", "other"}, {"uuidString", "S3"}}}},
    };
    Error error;
    const std::optional<SharedLibraryDump> dump =
        QUReadOnlySharedLibraryReader::readDump(publishedFile(dumpRecord(media, shelves)), &error);
    ASSERT_TRUE(dump) << error.toString().toStdString();
    // A type whose content is dropped leaves no empty list behind under its name.
    EXPECT_EQ(dump->media.keys(), QStringList{"Book"});
    const QList<QVariantMap> books = dump->media.value("Book");
    ASSERT_EQ(books.size(), 3);
    EXPECT_EQ(books.at(0).value("rating").toInt(), 4);
    EXPECT_EQ(books.at(0).value("publishDate").toDateTime(), published2001);
    // The numeric title is dropped and not converted to text, and nothing takes its place. Only
    // two keys of record B survive, listed in the sorted order of a QMap.
    EXPECT_EQ(books.at(1).keys(), (QStringList{"type", "uuidString"}));
    const QVariantMap cover = books.at(2).value("CoverImage").toMap();
    EXPECT_EQ(cover.keys(), (QStringList{"largeImageURL", "plainCoverImageData"}));
    // Three records without UUID or dictionary, one unknown type, the
    // list that is no list, and the shelves of no kind we know or UUID.
    EXPECT_EQ(dump->droppedEntries, 3 + 1 + 1 + 1 + 1);
    // rating, pages, madeUpKey, title; 7 and ""; the cover's uuid and wobble.
    EXPECT_EQ(dump->droppedValues, 4 + 2 + 2);

    ASSERT_EQ(dump->shelves.size(), 2);
    // The shelves are picked by entity name because their order in the result is not part of what
    // is tested. The size check above must come first, as both positions are read.
    const SharedLibraryShelf& attic =
        dump->shelves.at(0).entityName == "YourShelf" ? dump->shelves.at(0) : dump->shelves.at(1);
    const SharedLibraryShelf& picks =
        dump->shelves.at(0).entityName == "SmartShelf" ? dump->shelves.at(0) : dump->shelves.at(1);
    EXPECT_EQ(attic.name, "Attic");
    // Of "A", 7, "B", "A" and "", the repeated "A" is merged without counting as a dropped value;
    // only 7 and "" were counted above.
    EXPECT_EQ(attic.mediaUUIDStrings, (QStringList{"A", "B"}));
    EXPECT_EQ(picks.predicateString, "<x/>");
    // The media list stored with a smart shelf is ignored, and the count of dropped values does
    // not include it.
    EXPECT_TRUE(picks.mediaUUIDStrings.isEmpty());
}

TEST(SharedLibraryReader, ControlFileVersionsDecideWhetherTheLibraryCanBeRead)
{
    struct Case {
        const char* name;
        QVariant earliest;  // invalid: absent
        bool compatible;
    };
    // 1.1f widened to double is about 1.1000000238, slightly above 1.1, so an exact comparison
    // with the double 1.1 would refuse it. The text "9.0" is treated like an absent version; read
    // as a number it would be refused.
    const QList<Case> cases = {
        {"absent", QVariant(), true},
        {"1.0", 1.0, true},
        {"1.1 stored from single precision", double(1.1f), true},
        {"1.1 as a double", 1.1, true},
        {"1.2", 1.2, false},
        {"2", qint64(2), false},
        {"text is no version", QStringLiteral("9.0"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // City has a number where text belongs, so it must come back empty without failing the
        // read. The key "unknown" must do no harm either.
        QVariantMap root{{"uuid", "L1"}, {"file format version", 1.1}, {"First", "Maja"}, {"City", 7},
                         {"Quindle Library", "https://example.se/maja/quindlelibrary"}, {"unknown", "x"}};
        if (c.earliest.isValid())
            root.insert("earliest compatible file format version", c.earliest);
        Error error;
        const std::optional<SharedLibraryControlFile> control =
            QUReadOnlySharedLibraryReader::readControlFile(publishedFile(root), &error);
        // An incompatible file is still read successfully, with its other fields filled in.
        // Callers have to ask isCompatible() themselves, since a returned value alone does not
        // tell.
        ASSERT_TRUE(control) << error.toString().toStdString();
        EXPECT_EQ(control->isCompatible(), c.compatible);
        EXPECT_EQ(control->uuid, "L1");
        EXPECT_EQ(control->firstName, "Maja");
        EXPECT_TRUE(control->city.isEmpty());
        EXPECT_EQ(control->libraryURLString, "https://example.se/maja/quindlelibrary");
    }
}

}  // namespace
