/*
 * Checks what an item shows and hands out: titles, emptiness, number matching, ratings, addresses,
 * group labels, the placeholder thumbnail and the record for publishing. Most tests walk a table
 * whose rows hold attribute values and the expected answer; medium() builds an item from the
 * values and the loop compares. The cover tests go further, rendering a PDF with Ghostscript and
 * padding PNG files to an exact length with the two byte helpers. The URL opener is static state
 * on a class, so the address test installs its own and clears it again.
 */
#include "ItemTestSupport.h"

#include "BKCurrency.h"
#include "QUMediumKeyPathHolder.h"

#include <QDir>
#include <QImage>
#include <QTemporaryDir>

using namespace itemtest;

namespace {

class MediumPresentationTest : public ItemFixture { };

// PNG stores chunk lengths and CRCs with the most significant byte first. Shifting rather than
// copying memory gives that order on any host: 300 is 0x0000012C and becomes the bytes 00 00 01
// 2C.
void appendBigEndian(QByteArray& bytes, quint32 n)
{
    bytes.append(char(n >> 24)).append(char(n >> 16)).append(char(n >> 8)).append(char(n));
}

// The CRC of PNG chunks (and zlib).
quint32 crc32(const QByteArray& bytes)
{
    // Starting from all ones makes leading zero bytes count; from zero they would leave the sum
    // unchanged. The closing inversion belongs to the same definition, and a reader that checks
    // CRCs rejects the chunk without either.
    quint32 crc = 0xffffffffu;
    for (const char byte : bytes) {
        // The cast matters where char is signed: a byte of 0x80 or more would otherwise be
        // sign-extended and flip the upper 24 bits too.
        crc ^= quint8(byte);
        // Shifts out one bit at a time, lowest first. When that bit is 1, 0u - 1u is all ones and
        // lets the polynomial through; when it is 0, the mask is zero and only the shift remains.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xffffffffu;
}

TEST_F(MediumPresentationTest, TitlesFallBackFromTitleToCreatorsToNumbers)
{
    struct Case {
        QVariantMap values;
        QString bestKnown;
        QString withType;
        QString duringLoading;
    };
    // Title wins over creators, creators over numbers, and the ASIN over the EAN. During loading
    // creators are passed over and a number appears without its label, so the second row expects
    // an empty string and the third the bare ASIN. The type is split into words for display:
    // VideoGame reads "Video Game".
    const QList<Case> cases = {
        {{{"title", "Emma"}, {"creatorsCompositeString", "Jane Austen"}, {"type", "Book"}},
         "Emma",
         "Book Emma",
         "Emma"},
        {{{"creatorsCompositeString", "Jane Austen\nAnn Other"}, {"type", "VideoGame"}},
         "created by Jane Austen\nAnn Other",
         "Video Game created by Jane Austen\nAnn Other",
         ""},
        {{{"asin", "B000123456"}, {"ean", "9780140439939"}, {"type", "Movie"}},
         "ASIN B000123456",
         "Movie ASIN B000123456",
         "B000123456"},
        {{{"ean", "9780140439939"}}, "EAN 9780140439939", "EAN 9780140439939", "9780140439939"},
        // Nothing names it: no title, and the type's name alone.
        {{{"type", "Toy"}}, "", "Toy", ""},
        {{}, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bestKnown.toStdString());
        QUMedia* item = medium(c.values);
        EXPECT_EQ(item->bestKnownTitle(), c.bestKnown);
        // The key must give the same answer as the method.
        EXPECT_EQ(item->valueForKey(QUMediaBestKnownTitleKey).toString(), c.bestKnown);
        EXPECT_EQ(item->bestKnownTitleWithMediumType(), c.withType);
        EXPECT_EQ(item->bestAvailableTitleDuringLoading(), c.duringLoading);
    }
}

TEST_F(MediumPresentationTest, EmptyItemsHaveNothingTheUserOrCatalogueSaid)
{
    // The net rating has its limit between two rows: 0.05 still counts as empty, 0.1 does not.
    const QList<std::pair<QVariantMap, bool>> cases = {
        {{}, true},
        // Dates, flags and the cover do not count; zeros and tiny ratings
        // are empty.
        {{{"purchaseDate", QDateTime::currentDateTime()},
          {"isSigned", true},
          {"numberInSeries", 0},
          {"netRating", 0.05},
          {"rating", 0},
          {"type", "Book"}},
         true},
        {{{"title", "Emma"}}, false},
        {{{"numberInSeries", 2}}, false},
        {{{"netRating", 0.1}}, false},
        {{{"rating", 1}}, false},
        {{{"notes", "signed copy"}}, false},
        {{{"ownerSingularString", "Ann"}}, false},
        {{{"conditionSingularString", "Good"}}, false},
        {{{"genresCompositeString", "Fiction"}}, false},
        {{{"price", "$3.00"}}, false},
        {{{"asin", "B000123456"}}, false},
    };
    for (const auto& [values, empty] : cases) {
        SCOPED_TRACE(QVariant(values).toString().toStdString() + std::to_string(values.size()));
        // The joined keys tell which row failed.
        EXPECT_EQ(medium(values)->isEmpty(), empty) << QStringList(values.keys()).join(',').toStdString();
    }
    QUMedia* withCover = medium();
    coverOf(withCover, picture({"-size", "20x30", "xc:red"}));
    EXPECT_TRUE(withCover->isEmpty());
}

TEST_F(MediumPresentationTest, NumbersThatDesignateAnItem)
{
    // Emma, ISBN-10 0140439935, ISBN-13 9780140439939.
    QUMedia* book = medium({{"asin", "0140439935"}, {"ean", "9780140439939"}, {"type", "Book"}});
    QUMedia* game = medium({{"asin", "B000ABCDEF"}, {"type", "VideoGame"}});
    QUMedia* bare = medium();
    struct Case {
        QUMedia* item;
        QString string;
        bool matches;
    };
    // Letter case is ignored for ASINs and UUIDs. The price supplement row is the 13 digits
    // followed by 51299, 18 digits in one string. 9780140439946 has a correct check digit, so it
    // must fail because it is another number, not because it is malformed. An empty string matches
    // nothing.
    const QList<Case> cases = {
        {book, "", false},
        {book, "0140439935", true},
        {game, "b000abcdef", true},
        {book, "9780140439939", true},
        // The ISBN-13 with a 5-digit price supplement.
        {book, "978014043993951299", true},
        // The ISBN-13 alone, even without the book's EAN.
        {medium({{"asin", "0140439935"}}), "9780140439939", true},
        {book, "9780140439946", false},
        // The same number as a UPC-A reads as the EAN with a leading zero.
        {medium({{"ean", "0012345678905"}}), "012345678905", true},
        {game, "B000ABCDEX", false},
        {book, "junk", false},
        {bare, bare->uuidString().toLower(), true},
        {bare, bare->uuidString().toUpper(), true},
        {bare, bare->objectIDString(), true},
        {bare, book->uuidString(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.string.toStdString());
        EXPECT_EQ(c.item->matchesNumericIdentifierString(c.string), c.matches);
    }
}

TEST_F(MediumPresentationTest, RatingPrefersTheUsersAndRaisesTheCataloguesByATenth)
{
    // The user's 4 is returned as it is, while a catalogue 3.5 becomes 3.6. A net rating of 0.1
    // gives 0.0 rather than 0.2, although isEmpty() already counts that value as content.
    const QList<std::pair<QVariantMap, double>> cases = {
        {QVariantMap{{"rating", 4}, {"netRating", 3.5}}, 4.0},
        {QVariantMap{{"netRating", 3.5}}, 3.6},
        {QVariantMap{{"netRating", 0.1}}, 0.0},
        {QVariantMap{}, 0.0},
    };
    for (const auto& [values, expected] : cases) {
        QUMedia* item = medium(values);
        EXPECT_DOUBLE_EQ(item->ratingOrNetRating(), expected);
        EXPECT_DOUBLE_EQ(item->valueForKey(QUMediaRatingOrNetRatingKey).toDouble(), expected);
    }
}

TEST_F(MediumPresentationTest, BestAssociatedAddress)
{
    // A stored address beats the derived page. For a book the isbn value is used before the asin,
    // and an asin serves only when it has the form of an ISBN-10: 0140439935 does, B000123456 does
    // not.
    const QList<std::pair<QVariantMap, QString>> cases = {
        {{{"associatedURL", "http://example.com/x"}, {"type", "Book"}, {"isbn", "0140439935"}}, "http://example.com/x"},
        // A book's public page, by its ISBN; without one, none.
        {{{"type", "Book"}, {"isbn", "0140439935"}, {"asin", "B000123456"}},
         "https://openlibrary.org/isbn/0140439935"},
        {{{"type", "Book"}, {"asin", "0140439935"}}, "https://openlibrary.org/isbn/0140439935"},
        {{{"type", "Book"}, {"asin", "B000123456"}}, ""},
        {{{"type", "Movie"}, {"asin", "B000123456"}}, ""},
        {{{"type", "Book"}}, ""},
    };
    for (const auto& [values, expected] : cases) {
        SCOPED_TRACE(expected.toStdString());
        const QUrl url = medium(values)->bestAssociatedURL();
        if (expected.isEmpty()) {
            EXPECT_TRUE(url.isEmpty()) << url.toString().toStdString();
        } else if (expected.startsWith('/')) {
            EXPECT_EQ(url.path(), expected);
            EXPECT_EQ(url.scheme(), "http");
            EXPECT_FALSE(url.host().isEmpty());
        } else {
            EXPECT_EQ(url.toString(), expected);
        }
    }

    QList<QUrl> opened;
    // Records the addresses instead of launching anything. It always reports success, so a false
    // result below comes from the item itself.
    QUAbstractAmazonAttributesHolderManagedObject::setURLOpener([&opened](const QUrl& url) {
        opened.append(url);
        return true;
    });
    // The associated address is a plain absolute path with no scheme; the item has to turn it into
    // a file URL.
    const QString file = home.filePath(QStringLiteral("Documents/notes.txt"));
    ASSERT_TRUE(testsupport::writeFile(file, "notes"));
    QUMedia* withFile = medium({{"associatedURL", file}});
    EXPECT_TRUE(withFile->openBestAssociatedURL());
    EXPECT_TRUE(withFile->revealInFinderBestAssociatedURL());
    QUMedia* withPage = medium({{"associatedURL", "example.com/page"}});
    EXPECT_FALSE(withPage->revealInFinderBestAssociatedURL()) << "only files are revealed";
    EXPECT_FALSE(medium()->openBestAssociatedURL());
    // The lambda refers to the local list, so the opener must not outlive this test.
    QUAbstractAmazonAttributesHolderManagedObject::setURLOpener({});
    // Only the two calls on withFile may reach the opener. Stopping here on another count keeps
    // at(0) and at(1) within range.
    ASSERT_EQ(opened.size(), 2);
    EXPECT_EQ(opened.at(0), QUrl::fromLocalFile(file));
    // Revealing opens the folder that holds the file, not the file.
    EXPECT_EQ(opened.at(1), QUrl::fromLocalFile(QFileInfo(file).absolutePath()));
}

TEST_F(MediumPresentationTest, GroupLabelsBySortKey)
{
    // A fixed present moment keeps the relative labels independent of the day the test runs.
    const QDateTime now(QDate(2026, 6, 15), QTime(12, 0));
    const QDateTime evening(QDate(2026, 6, 15), QTime(21, 5));
    struct Case {
        QString keyPath;
        QVariantMap values;
        QString label;
    };
    const QString star = QString(QChar(0x2605));
    const QString half = QString(QChar(0x00BD));
    // Stars go down to the half step below: 3.6 gives three and a half, 3.4 gives three, 0.4 gives
    // none and reads "unrated". Dates go by calendar day, so 21:05 shows as a bare time although
    // now is 12:00; the year appears only when it differs from the present one, and single-digit
    // days are padded with a space. A book's creator is turned to surname first, a music creator
    // is not.
    const QList<Case> cases = {
        {"netRating", {{"netRating", 3.0}}, star.repeated(3)},
        {"netRating", {{"netRating", 3.5}}, star.repeated(3) + half},
        {"netRating", {{"netRating", 3.6}}, star.repeated(3) + half},
        {"netRating", {{"netRating", 3.4}}, star.repeated(3)},
        {"netRating", {{"netRating", 0.4}}, "unrated"},
        {"rating", {}, "unrated"},
        {"purchaseDate", {{"purchaseDate", evening}}, "09:05 PM"},
        {"purchaseDate", {{"purchaseDate", evening.addDays(-1)}}, "yesterday, 09:05 PM"},
        {"purchaseDate", {{"purchaseDate", QDateTime(QDate(2026, 3, 5), QTime(8, 0))}}, " 5 Mar"},
        {"purchaseDate", {{"purchaseDate", QDateTime(QDate(2019, 11, 23), QTime(8, 0))}}, "23 Nov '19"},
        {"purchaseDate", {{"purchaseDate", QDateTime(QDate(2005, 1, 2), QTime(8, 0))}}, " 2 Jan '05"},
        {"purchaseDate", {}, "undated"},
        // Titles sort with their article moved to the end.
        {"title", {{"title", "The HOBBIT"}}, "Hobbit, The"},
        {"type", {{"type", "VideoGame"}}, "Videogame"},
        {"creatorsCompositeString", {{"creatorsCompositeString", "Peter Jackson"}, {"type", "Music"}}, "Peter Jackson"},
        {"creatorsCompositeString", {{"creatorsCompositeString", "jane AUSTEN"}, {"type", "Book"}}, "Austen, Jane"},
        {"pages", {{"pages", 320}}, "320"},
        {"boxWeightInPounds", {{"boxWeightInPounds", 1.5}}, "1.5"},
        {"isSigned", {{"isSigned", true}}, "Signed"},
        {"isSigned", {}, "not Signed"},
        {"price", {}, "unpriced"},
        {"price", {{"price", "$12.50"}}, BKCurrency::stringValueInPreferredDisplayCurrency("$12.50")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.keyPath + " " + c.label).toStdString());
        const QUMediumKeyPathHolder* holder = QUMediumKeyPathHolder::mediumKeyPathHolderWithKeyPath(c.keyPath);
        EXPECT_EQ(medium(c.values)->sortingLabelStringForKeyPathHolder(holder, now), c.label);
    }
}

TEST_F(MediumPresentationTest, PlaceholderThumbnailIsADashedSquareOnA30PointPage)
{
    // Without a cover, and with one that has no thumbnail yet.
    QUMedia* item = medium();
    const QByteArray pdf = item->plainTinyCoverImageData();
    // Compares addresses, not bytes: both calls must return a reference to the same stored data.
    EXPECT_EQ(&QUMedia::placeholderTinyCoverImageData(), &QUMedia::placeholderTinyCoverImageData());
    QUMedia* withCover = medium();
    coverOf(withCover);
    EXPECT_EQ(withCover->plainTinyCoverImageData(), pdf);
    ASSERT_TRUE(pdf.startsWith("%PDF-"));

    // A missing program fails the test instead of skipping it, so the rendering cannot go
    // unchecked unnoticed.
    if (!testsupport::haveProgram(QStringLiteral("gs")))
        GTEST_FAIL() << "Ghostscript (gs) is needed to render the placeholder";
    const QString pdfPath = home.filePath(QStringLiteral("placeholder.pdf"));
    const QString pngPath = home.filePath(QStringLiteral("placeholder.png"));
    ASSERT_TRUE(testsupport::writeFile(pdfPath, pdf));
    // At 72 dots per inch one point is one pixel, so the 30 point page becomes 30 by 30 pixels.
    // The size check and the sample positions below depend on that.
    const testsupport::ProcessResult result = testsupport::run(
        QStringLiteral("gs"),
        {"-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pnggray", "-r72", "-sOutputFile=" + pngPath, pdfPath});
    ASSERT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    const QImage image(pngPath);
    ASSERT_EQ(image.size(), QSize(30, 30));
    EXPECT_EQ(qGray(image.pixel(15, 15)), 255) << "not filled";
    EXPECT_EQ(qGray(image.pixel(0, 0)), 255);
    // The left side of the square is drawn in light grey, with gaps.
    int drawn = 0;
    int gaps = 0;
    // Samples 14 pixels down column 2, staying clear of the square's corners. Anything darker than
    // 235 counts as line, the rest as gap. A solid line would leave no gaps and an absent one
    // nothing drawn, so both counts are needed.
    for (int y = 8; y <= 21; ++y) {
        const int grey = qGray(image.pixel(2, y));
        if (grey < 235) {
            ++drawn;
            EXPECT_GT(grey, 120) << "light grey, not black, at y " << y;
        } else {
            ++gaps;
        }
    }
    EXPECT_GT(drawn, 3);
    EXPECT_GT(gaps, 1);
}

TEST_F(MediumPresentationTest, PublishingRecordLeavesEmptyValuesOutAndSendsSmallDraggedInPictures)
{
    QUMedia* item = medium({{"title", "Emma"},
                            {"notes", ""},
                            {"pages", 0},
                            {"netRating", 4.5},
                            {"isSigned", false},
                            {"rare", true},
                            {"boxWidthInInches", std::nan("")}});
    QVariantMap record = item->attributeDictionaryForPublishing();
    EXPECT_EQ(record.value("title").toString(), "Emma");
    EXPECT_DOUBLE_EQ(record.value("netRating").toDouble(), 4.5);
    EXPECT_TRUE(record.value("rare").toBool());
    // NaN compares unequal to zero, so the rule that drops zeros must let it through.
    EXPECT_TRUE(record.contains("boxWidthInInches")) << "not a number is not zero";
    for (const char* key : {"notes", "pages", "isSigned", "rating", "coverImage", "CoverImage"})
        EXPECT_FALSE(record.contains(key)) << key;
    // The creation date was not among the values given above, yet the record carries it.
    EXPECT_TRUE(record.contains("creationDate"));

    // Pictures of a chosen size: a PNG of noise is about as long as its
    // pixels; padding with a text chunk sets the exact length.
    const auto pictureOfLength = [this](qsizetype length) {
        // 60 by 80 pixels with three 8-bit samples make 14,400 bytes, which leaves room below the
        // shortest length wanted, 20,000.
        QByteArray png = picture({"-size", "60x80", "plasma:", "-depth", "8"}, QStringLiteral("cover.png"));
        // The margin of 32 covers the chunk's 12 bytes of framing and its two-byte minimum of
        // data, so pad - 2 stays positive.
        EXPECT_LT(png.size(), length - 32);
        // A tEXt chunk just before IEND: length, type, data, CRC.
        const qsizetype pad = length - png.size() - 12;
        // The data is the keyword "c", its zero terminator and pad - 2 fillers, together pad
        // bytes. For a PNG of 14,500 bytes and a target of 20,000, pad is 5,488 and the whole
        // chunk 5,500.
        QByteArray typeAndData = QByteArray("tEXtc") + '\0' + QByteArray(pad - 2, 'x');
        QByteArray chunk;
        // The length field counts the data alone, whereas the CRC covers type and data.
        appendBigEndian(chunk, quint32(pad));
        chunk.append(typeAndData);
        appendBigEndian(chunk, crc32(typeAndData));
        // IEND carries no data and so takes exactly the last 12 bytes; it must remain the final
        // chunk.
        png.insert(png.size() - 12, chunk);
        return png;
    };
    struct Case {
        qsizetype length;
        bool draggedIn;
        bool sendsPicture;
        bool sendsTiny;
    };
    // The picture itself goes out only if it was dragged in and has at most 80,000 bytes;
    // otherwise the tiny one takes its place. The last row is well under the limit but not dragged
    // in.
    const QList<Case> cases = {
        {80000, true, true, false},
        {80001, true, false, true},
        {20000, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        QUMedia* holder = medium({{"title", "Cover"}});
        QUCoverImageManagedObject* cover = coverOf(holder);
        const QByteArray bytes = pictureOfLength(c.length);
        // One byte separates the first two rows, so the length has to be exact.
        ASSERT_EQ(bytes.size(), c.length);
        cover->setPlainCoverImageData(bytes);
        ASSERT_EQ(cover->plainCoverImageData(), bytes) << "the padded picture must still read";
        cover->setValueForKey(c.draggedIn, QUCoverImageIsCoverImageDraggedInAttributeKey);
        cover->setValueForKey(QStringLiteral("http://example.com/large.jpg"), QUCoverImageLargeImageURLAttributeKey);
        // The cover travels as a map nested in the item's record, under its entity name.
        const QVariantMap published = holder->attributeDictionaryForPublishing().value(QUCoverImageEntityName).toMap();
        EXPECT_EQ(published.contains("plainCoverImageData"), c.sendsPicture);
        EXPECT_EQ(published.contains("tinyCoverGif"), c.sendsTiny);
        EXPECT_EQ(published.value("largeImageURL").toString(), "http://example.com/large.jpg");
        EXPECT_FALSE(published.contains("uuidString"));
        EXPECT_FALSE(published.contains("smallImageURL")) << "empty values are left out";
        EXPECT_EQ(published.contains("isCoverImageDraggedIn"), c.draggedIn) << "a false flag is a zero";
        // The width comes from the picture, 60 by 80, and is sent even when the picture itself is
        // not.
        EXPECT_EQ(published.value("largestImageWidthInPixels").toInt(), 60);
    }
}

}  // namespace
