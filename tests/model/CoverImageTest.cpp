/*
 * Checks how a cover takes in picture bytes, derives a thumbnail, size, area of interest and
 * colour names from them, and keeps the bytes in a separate record. Most tests share a fixture
 * that sets values, calls save(), and then compares the cover with freshly fetched objects or with
 * hasChanges(). The colour tests call static functions and need no store. The download tests add a
 * local HTTP server as a child process: a test puts files in its folder, starts a load, runs the
 * event loop until the load ends, and counts the logged requests. Pictures are made while the test
 * runs.
 */
#include "CoverTestSupport.h"

#include "FetchRequest.h"
#include "HttpLoader.h"
#include "ImageReading.h"
#include "Jpeg2000.h"
#include "QUColorList.h"
#include "QULazyCoverImageDataManagedObject.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdlib>

using namespace covertest;

namespace {

// Encodes in memory as PNG, which is lossless, so an analysis of these bytes sees the same pixels
// as an analysis of the image itself. The dominant colour test relies on this when it expects
// equal names from both.
QByteArray pngOf(const QImage& image)
{
    // The buffer writes into this array through a pointer, so the array is declared first and
    // outlives it.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A PNG whose header declares `width` × `height` and which holds almost
// nothing after it, written by python3's zlib so the checksums are right.
QByteArray pngDeclaring(int width, int height)
{
    // Each chunk is its length, its type, its data and a CRC over type and data. The header asks
    // for 8-bit RGB, so 100000 × 100000 pixels would decode to about 30 GB, while the file carries
    // just 64 compressed zero bytes. The doubled backslashes leave the escapes for Python to
    // interpret.
    const QString script = QStringLiteral(
        "import struct, sys, zlib\n"
        "def chunk(t, d):\n"
        "    return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d) & 0xffffffff)\n"
        "w, h = int(sys.argv[1]), int(sys.argv[2])\n"
        "sys.stdout.buffer.write(b'\\x89PNG\\r\\n\\x1a\\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, "
        "0))"
        " + chunk(b'IDAT', zlib.compress(b'\\x00' * 64)) + chunk(b'IEND', b''))\n");
    const testsupport::ProcessResult result = testsupport::run(
        testsupport::debianPython(), {QStringLiteral("-c"), script, QString::number(width), QString::number(height)});
    // The function returns a value, so it cannot use an ASSERT macro, which returns void. A failed
    // script is reported here and the caller still receives whatever was written.
    EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    return result.standardOutput;
}

class CoverImageTest : public CoverFixture {
protected:
    QString folder() const { return home.path(); }

    // Finds a cover by uuid among freshly fetched objects, since the uuid is what a test can carry
    // across reopen(). It returns null when no cover has that uuid, so callers assert on the
    // result first.
    QUCoverImageManagedObject* refetchedCover(const QString& uuid)
    {
        for (ManagedObject* object : fetchAll(QUCoverImageEntityName)) {
            auto* cover = dynamic_cast<QUCoverImageManagedObject*>(object);
            if (cover && cover->uuidString() == uuid)
                return cover;
        }
        return nullptr;
    }
};

// Store, thumbnail, reopen, read back: the bytes come back unchanged from
// their own record, the thumbnail is JPEG 2000 of at most 128 pixels, and
// the size and area of interest are those of the picture.
TEST_F(CoverImageTest, PicturesRoundTripThroughTheStoreWithThumbnailSizeAndAreaOfInterest)
{
    // Sizes are in pixels. The longer side of the thumbnail is brought down to 128 and the other
    // follows: 300 × 200 becomes 128 × 85, from 200 × 128 / 300 = 85.3. A picture that already
    // fits, such as 40 × 60, is not enlarged.
    struct Case {
        const char* name;
        QStringList arguments;
        QString file;
        QSize size;
        QRect area;  // empty: the whole picture
        QSize thumbnail;
    };
    // The drawn corners are inclusive, so 100,50 to 199,149 is an area of 100 × 100 pixels at
    // (100, 50). Without a white margin the area of interest is the whole picture.
    const QList<Case> cases = {
        {"object on white",
         {"-size", "300x200", "xc:white", "-fill", "red", "-draw", "rectangle 100,50 199,149"},
         "object.png",
         {300, 200},
         {100, 50, 100, 100},
         {128, 85}},
        {"no white margin", {"-size", "240x160", "gradient:navy-orange"}, "full.jpg", {240, 160}, {}, {128, 85}},
        {"small", {"-size", "40x60", "xc:darkgreen"}, "small.gif", {40, 60}, {}, {40, 60}},
        {"large", {"-size", "3000x2000", "gradient:yellow-purple"}, "large.jpg", {3000, 2000}, {}, {128, 85}},
    };
    // The map is walked in uuid order, not in the order of the cases, so the second loop has to
    // work out which case a cover belongs to.
    QMap<QString, QByteArray> stored;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray bytes = makeImage(folder(), c.arguments, c.file);
        ASSERT_FALSE(bytes.isEmpty());
        QUCoverImageManagedObject* cover = newCover();
        cover->setPlainCoverImageData(bytes);
        EXPECT_EQ(cover->plainCoverImageData(), bytes);
        stored.insert(cover->uuidString(), bytes);
    }
    save();
    reopen();
    int index = 0;
    for (auto it = stored.constBegin(); it != stored.constEnd(); ++it) {
        QUCoverImageManagedObject* cover = refetchedCover(it.key());
        ASSERT_NE(cover, nullptr);
        // The stored width identifies the case. This works because the widths 300, 240, 40 and
        // 3000 all differ, and a new case needs a width of its own. If none matches, the index
        // equals the size of the list and the next assertion stops the test.
        const qsizetype caseIndex =
            std::find_if(cases.begin(), cases.end(),
                         [&](const Case& c) {
                             return cover->valueForKey(QStringLiteral("largestImageWidthInPixels")).toInt()
                                 == c.size.width();
                         })
            - cases.begin();
        ASSERT_LT(caseIndex, cases.size());
        const Case& c = cases.at(caseIndex);
        SCOPED_TRACE(c.name);
        ++index;

        ManagedObject* record = cover->toOne(QUCoverImageLazyCoverImageDataRelationshipKey);
        ASSERT_NE(record, nullptr);
        // This has to come before plainCoverImageData() is called on the refetched cover, because
        // that call is what loads the bytes.
        EXPECT_FALSE(record->isSeparateValueLoaded(QStringLiteral("compressedImageData")))
            << "the picture's bytes load only when asked for";
        EXPECT_EQ(cover->plainCoverImageData(), it.value());
        EXPECT_EQ(cover->valueForKey(QStringLiteral("largestImageHeightInPixels")).toInt(), c.size.height());
        const QRectF expectedArea = c.area.isEmpty() ? QRectF(QPointF(0, 0), QSizeF(c.size)) : QRectF(c.area);
        const QRectF area = cover->areaOfInterestBounds();
        // The position may be off by 2 pixels and the extent by 3, so for the first case x may lie
        // between 98 and 102 and the width between 97 and 103.
        EXPECT_NEAR(area.x(), expectedArea.x(), 2.0);
        EXPECT_NEAR(area.y(), expectedArea.y(), 2.0);
        EXPECT_NEAR(area.width(), expectedArea.width(), 3.0);
        EXPECT_NEAR(area.height(), expectedArea.height(), 3.0);

        // Despite the attribute's name, the value has to be a JPEG 2000 picture in a JP2
        // container.
        const QByteArray tiny = cover->valueForKey(QUCoverImageTinyCoverGifAttributeKey).toByteArray();
        ASSERT_EQ(Jpeg2000::sniff(tiny), Jpeg2000::Container::JP2);
        const std::optional<QImage> thumbnail = Jpeg2000::decode(tiny);
        ASSERT_TRUE(thumbnail.has_value());
        EXPECT_EQ(thumbnail->size(), c.thumbnail);
        // A real JPEG 2000 reader agrees.
        if (testsupport::haveProgram(QStringLiteral("opj_dump"))) {
            const QString path = home.filePath(QStringLiteral("tiny%1.jp2").arg(index));
            ASSERT_TRUE(testsupport::writeFile(path, tiny));
            const testsupport::ProcessResult dump =
                testsupport::run(QStringLiteral("opj_dump"), {QStringLiteral("-i"), path});
            EXPECT_EQ(dump.exitCode, 0) << dump.standardError.toStdString();
            // The dump names the far corner of the image, so the first kind of case has to show
            // x1=128, y1=85.
            EXPECT_TRUE(dump.standardOutput.contains(
                QStringLiteral("x1=%1, y1=%2").arg(c.thumbnail.width()).arg(c.thumbnail.height()).toUtf8()))
                << dump.standardOutput.toStdString();
        }
        // The stored picture still reads as the picture it was.
        const std::optional<QImage> picture = ImageReading::read(cover->plainCoverImageData());
        ASSERT_TRUE(picture.has_value());
        EXPECT_EQ(picture->size(), c.size);
        EXPECT_FALSE(cover->valueForKey(QUCoverImageCommonColorsAttributeKey).toString().isEmpty());
    }
}

// Bytes that are no picture, or a picture we refuse to decode, leave the
// cover without a record, a thumbnail, a size or an area of interest, and
// do not take the place of the picture it had.
TEST_F(CoverImageTest, BytesThatAreNoPictureAreDiscardedAndLeaveThePictureWeHave)
{
    const QByteArray good = makeImage(folder(), {"-size", "64x64", "xc:blue"}, "good.png");
    const QByteArray jpeg = makeImage(folder(), {"-size", "200x100", "gradient:red-blue"}, "broken.jpg");
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    // The inputs fail at different depths. Twenty bytes of a PNG hold the 8-byte signature, the
    // header chunk's length and type, and the width, but no height. The JPEG lacks its start
    // marker. The last two are well-formed chunks with sizes that cannot be accepted, so looking
    // at the signature alone is not enough to refuse them.
    const QList<Case> cases = {
        {"text", QByteArray("<html><body>Not Found</body></html>")},
        {"cut-off PNG header", good.left(20)},
        {"JPEG without its first bytes", jpeg.mid(40)},
        {"PNG declaring 100000 × 100000 pixels", pngDeclaring(100000, 100000)},
        {"PNG declaring zero width", pngDeclaring(0, 10)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own cover, so a value left behind by one input cannot be hidden or
        // caused by another.
        QUCoverImageManagedObject* fresh = newCover();
        fresh->setPlainCoverImageData(c.bytes);
        EXPECT_TRUE(fresh->plainCoverImageData().isEmpty());
        EXPECT_EQ(fresh->toOne(QUCoverImageLazyCoverImageDataRelationshipKey), nullptr);
        // An invalid variant means the attribute was never set, which is stricter than finding it
        // zero or empty.
        for (const char* key : {"tinyCoverGif", "largestImageWidthInPixels", "largestImageHeightInPixels",
                                "areaOfInterestRectangularVector", "userSpecifiedTrapezoidVector"})
            EXPECT_FALSE(fresh->valueForKey(QString::fromLatin1(key)).isValid()) << key;
    }
    save();
    EXPECT_TRUE(fetchAll(QULazyCoverImageDataEntityName).isEmpty()) << "no record is left behind";

    // A cover with a picture keeps it, and all that was made from it.
    QUCoverImageManagedObject* kept = newCover();
    kept->setPlainCoverImageData(good);
    save();
    const QByteArray tiny = kept->valueForKey(QUCoverImageTinyCoverGifAttributeKey).toByteArray();
    ASSERT_FALSE(tiny.isEmpty());
    int notifications = 0;
    // The observer is added after the good picture was set and saved, so the count covers the
    // refused inputs alone and has to stay at zero.
    kept->addObserver(QUCoverLazyCoverImageDataTransientAttributeKey,
                      [&notifications](ManagedObject*, const QString&) { ++notifications; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kept->setPlainCoverImageData(c.bytes);
        EXPECT_EQ(kept->plainCoverImageData(), good);
        EXPECT_EQ(kept->valueForKey(QUCoverImageTinyCoverGifAttributeKey).toByteArray(), tiny);
        EXPECT_EQ(kept->valueForKey(QUCoverImageLargestImageWidthInPixelsAttributeKey).toInt(), 64);
        // The picture is one flat blue with no white margin, so its area is exactly the full 64 ×
        // 64 and needs no tolerance.
        EXPECT_EQ(kept->areaOfInterestBounds(), QRectF(0, 0, 64, 64));
    }
    EXPECT_EQ(notifications, 0);
    // The cover was saved before the loop, so any change pending here would come from a refused
    // input.
    EXPECT_FALSE(context->hasChanges());
}

// Empty data means "no picture": it does nothing on a cover without one and removes the picture
// from a cover that has one. Equal bytes count as no change, so they neither notify nor make the
// context dirty.
TEST_F(CoverImageTest, EmptyDataIsNilAndSettingTheSameBytesChangesNothing)
{
    const QByteArray bytes = makeImage(folder(), {"-size", "50x30", "xc:orange"}, "orange.png");
    QUCoverImageManagedObject* cover = newCover();
    int notifications = 0;
    cover->addObserver(QUCoverLazyCoverImageDataTransientAttributeKey,
                       [&notifications](ManagedObject*, const QString&) { ++notifications; });
    cover->setPlainCoverImageData({});
    EXPECT_EQ(notifications, 0) << "empty data on a cover without a picture is no change";
    EXPECT_EQ(cover->toOne(QUCoverImageLazyCoverImageDataRelationshipKey), nullptr);

    cover->setPlainCoverImageData(bytes);
    EXPECT_GT(notifications, 0);
    save();
    // How many notifications one change sends is left open. The count so far serves as the
    // baseline for the checks that follow.
    const int afterFirst = notifications;
    cover->setPlainCoverImageData(QByteArray(bytes));  // equal bytes, another object
    EXPECT_EQ(notifications, afterFirst);
    EXPECT_FALSE(context->hasChanges());

    // Taking the picture away clears what was made from it and removes
    // its record from the file.
    cover->setValueForKey(QVariantList{1.0, 2.0, 3.0, 4.0}, QUCoverImageUserSpecifiedTrapezoidVectorAttributeKey);
    cover->setPlainCoverImageData({});
    EXPECT_GT(notifications, afterFirst);
    EXPECT_FALSE(cover->valueForKey(QUCoverImageTinyCoverGifAttributeKey).isValid());
    EXPECT_FALSE(cover->valueForKey(QUCoverImageUserSpecifiedTrapezoidVectorAttributeKey).isValid());
    EXPECT_EQ(cover->areaOfInterestBounds(), QRectF());
    EXPECT_FALSE(cover->valueForKey(QUCoverImageCommonColorsAttributeKey).toString().isEmpty())
        << "the colour names stay";
    save();
    EXPECT_TRUE(fetchAll(QULazyCoverImageDataEntityName).isEmpty());
}

// A cover goes, with its picture, when no holder shows it any more.
TEST_F(CoverImageTest, ACoverLeavesWithItsLastHolder)
{
    QUCoverImageManagedObject* cover = newCover();
    // A cover from newCover() already has one holder. The test fetches that one and adds a second
    // of another entity.
    ManagedObject* first = cover->toMany(QUCoverImageAbstractAmazonAttributesHoldersRelationshipKey).first();
    ManagedObject* second = holderOf(cover, QStringLiteral("Recommendation"));
    cover->setPlainCoverImageData(makeImage(folder(), {"-size", "16x16", "xc:navy"}, "navy.png"));
    save();
    // The test deletes holders and never the cover itself. After the first delete and save one
    // cover is still stored; after the second, both the cover and its picture record must be gone.
    context->deleteObject(first);
    save();
    EXPECT_EQ(fetchAll(QUCoverImageEntityName).size(), 1) << "another holder still shows it";
    context->deleteObject(second);
    save();
    EXPECT_TRUE(fetchAll(QUCoverImageEntityName).isEmpty());
    EXPECT_TRUE(fetchAll(QULazyCoverImageDataEntityName).isEmpty());
}

// Follows one cover through inserted, saved and changed. While it has unsaved picture data,
// clients are told to take the bytes; once it is saved, they may keep its object ID instead. The
// trapezoid belongs to one picture and does not carry over to the next.
TEST_F(CoverImageTest, ANewPictureClearsTheTrapezoidAndAfterSavingItsBytesLeaveMemory)
{
    QUCoverImageManagedObject* cover = newCover();
    cover->setPlainCoverImageData(makeImage(folder(), {"-size", "30x30", "xc:red"}, "one.png"));
    // The trapezoid is set after the picture, because setting a new picture clears it.
    cover->setValueForKey(QVariantList{1.0, 2.0, 3.0, 4.0}, QUCoverImageUserSpecifiedTrapezoidVectorAttributeKey);
    EXPECT_TRUE(cover->clientsShouldPreferMyPlainCoverImageDataToStoringMyObjectID()) << "inserted";
    save();
    ManagedObject* record = cover->toOne(QUCoverImageLazyCoverImageDataRelationshipKey);
    ASSERT_NE(record, nullptr);
    // The record has turned back into a fault, so its bytes no longer stay in memory and are read
    // again when asked for.
    EXPECT_TRUE(record->isFault()) << "saving lets the bytes go";
    EXPECT_FALSE(cover->clientsShouldPreferMyPlainCoverImageDataToStoringMyObjectID()) << "saved";
    EXPECT_EQ(cover->userSpecifiedTrapezoidVectorKeyedUnarchiveData().isEmpty(), false);

    cover->setPlainCoverImageData(makeImage(folder(), {"-size", "30x40", "xc:green"}, "two.png"));
    EXPECT_FALSE(cover->valueForKey(QUCoverImageUserSpecifiedTrapezoidVectorAttributeKey).isValid());
    EXPECT_TRUE(cover->clientsShouldPreferMyPlainCoverImageDataToStoringMyObjectID()) << "changed";
    EXPECT_EQ(cover->valueForKey(QStringLiteral("largestImageHeightInPixels")).toInt(), 40);
}

// Exports a saved cover to a dictionary, deletes it, and inserts a new one from that dictionary.
// The two vectors travel as archives in the dictionary, while the attributes themselves hold plain
// lists of numbers.
TEST_F(CoverImageTest, VectorsTravelAsKeyedArchivesAndTheRecordRebuildsTheCover)
{
    QUCoverImageManagedObject* cover = newCover();
    cover->setValueForKey(QStringLiteral("http://example.invalid/large.jpg"), QUCoverImageLargeImageURLAttributeKey);
    cover->setValueForKey(true, QUCoverImageIsCoverImageDraggedInAttributeKey);
    cover->setPlainCoverImageData(makeImage(
        folder(), {"-size", "80x60", "xc:white", "-fill", "black", "-draw", "rectangle 10,20 29,39"}, "box.png"));
    // As a new picture clears the trapezoid, it has to be set after the picture here too, or the
    // dictionary would carry none.
    cover->setValueForKey(QVariantList{0.5, 1.5, 2.5, 3.5}, QUCoverImageUserSpecifiedTrapezoidVectorAttributeKey);
    save();

    const QByteArray archived = cover->areaOfInterestRectangularVectorKeyedUnarchiveData();
    EXPECT_TRUE(archived.startsWith("<?xml")) << "a keyed archive as an XML property list";
    // The dictionary is taken before the delete and is all that the rebuilt cover is made from.
    // Its keys must be present even for addresses that were not set, such as the small and medium
    // ones.
    const QVariantMap record = cover->attributeDictionary();
    for (const char* key :
         {"areaOfInterestRectangularVectorKeyedUnarchiveData", "isCoverImageDraggedIn", "largestImageHeightInPixels",
          "largestImageWidthInPixels", "smallImageURL", "mediumImageURL", "largeImageURL", "plainCoverImageData",
          "userSpecifiedTrapezoidVectorKeyedUnarchiveData", "tinyCoverGif", "uuidString"})
        EXPECT_TRUE(record.contains(QString::fromLatin1(key))) << key;

    // The uuid and the area are copied out first, because the cover they come from is deleted
    // before the comparison.
    const QString uuid = cover->uuidString();
    const QVariantList area = cover->valueForKey(QUCoverImageAreaOfInterestRectangularVectorAttributeKey).toList();
    context->deleteObject(cover);
    save();
    auto* again =
        dynamic_cast<QUCoverImageManagedObject*>(QUAbstractManagedObject::insertManagedObjectWithAttributeDictionary(
            entity(QUCoverImageEntityName), record, &document));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->uuidString(), uuid);
    EXPECT_EQ(again->plainCoverImageData(), record.value(QStringLiteral("plainCoverImageData")).toByteArray());
    EXPECT_EQ(again->valueForKey(QUCoverImageAreaOfInterestRectangularVectorAttributeKey).toList(), area);
    // This also guards the order of the rebuild: if the trapezoid went in first and the picture
    // then went through its setter, the picture would clear it.
    EXPECT_EQ(again->valueForKey(QUCoverImageUserSpecifiedTrapezoidVectorAttributeKey).toList(),
              (QVariantList{0.5, 1.5, 2.5, 3.5}));
    EXPECT_TRUE(again->valueForKey(QUCoverImageIsCoverImageDraggedInAttributeKey).toBool());

    // Data that is no archive of a vector clears the vector.
    for (const QByteArray& bad : {QByteArray("junk"), QByteArray(), archived.left(archived.size() / 2)}) {
        again->setAreaOfInterestRectangularVectorKeyedUnarchiveData(bad);
        EXPECT_FALSE(again->valueForKey(QUCoverImageAreaOfInterestRectangularVectorAttributeKey).isValid());
        again->setAreaOfInterestRectangularVectorKeyedUnarchiveData(archived);
        EXPECT_EQ(again->valueForKey(QUCoverImageAreaOfInterestRectangularVectorAttributeKey).toList(), area);
    }
}

// The common names come first, then the fancy ones, separated by a line break. A missing or empty
// side adds no line break, and when both are missing or empty the result is an invalid variant,
// not an empty string.
TEST_F(CoverImageTest, AllColoursJoinTheCommonAndFancyNames)
{
    struct Case {
        const char* common;
        const char* fancy;
        QVariant expected;
    };
    const QList<Case> cases = {
        {"Red\nBlue", "Maraschino", QStringLiteral("Red\nBlue\nMaraschino")},
        {"Red", nullptr, QStringLiteral("Red")},
        {nullptr, "Maraschino", QStringLiteral("Maraschino")},
        {"", "", QVariant()},
        {nullptr, nullptr, QVariant()},
    };
    QUCoverImageManagedObject* cover = newCover();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected.toString().toStdString());
        // A null pointer becomes an unset attribute and "" becomes a set but empty one, so the two
        // ways of having no names are tested apart.
        cover->setValueForKey(c.common ? QVariant(QString::fromUtf8(c.common)) : QVariant(),
                              QUCoverImageCommonColorsAttributeKey);
        cover->setValueForKey(c.fancy ? QVariant(QString::fromUtf8(c.fancy)) : QVariant(),
                              QUCoverImageFancyColorsAttributeKey);
        EXPECT_EQ(cover->valueForKey(QUCoverImageAllColorsAttributeKey), c.expected);
    }
}

// The second argument of closestColorToColor() picks the names: true gives one of the common
// names, false a fancy one.
TEST(CoverColours, ColoursAreNamedFromTheTableByHueSaturationAndBrightness)
{
    struct Case {
        QColor color;
        const char* common;
    };
    const QList<Case> cases = {
        {QColor(255, 0, 0), "Red"},   {QColor(0, 0, 0), "Black"},  {QColor(255, 255, 255), "White"},
        {QColor(0, 255, 0), "Green"}, {QColor(0, 0, 255), "Blue"}, {QColor(255, 255, 0), "Yellow"},
        {QColor(85, 85, 85), "Gray"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.color.name().toStdString());
        EXPECT_EQ(QUCoverImageManagedObject::closestColorToColor(c.color, true), QString::fromLatin1(c.common));
        const QString fancy = QUCoverImageManagedObject::closestColorToColor(c.color, false);
        ASSERT_FALSE(fancy.isEmpty());
        // Every stored name turns back into a colour through the lists.
        bool found = false;
        for (const auto& list : QUCoverImageManagedObject::fancyColorLists())
            found = found || list->colorWithKey(fancy).isValid();
        EXPECT_TRUE(found) << fancy.toStdString();
    }
    // An invalid colour has no nearest name, and the answer is a null string.
    EXPECT_TRUE(QUCoverImageManagedObject::closestColorToColor(QColor(), true).isNull());

    const auto common = QUCoverImageManagedObject::commonColorList();
    EXPECT_EQ(common->name(), QString(""));
    EXPECT_EQ(common->colors().size(), 12) << "the eleven basic colours and grey";
    // The table's grey is one third bright, which is why the grey case above uses 85 of 255.
    EXPECT_NEAR(common->colorWithKey(QStringLiteral("Gray")).redF(), 1.0 / 3.0, 1e-3);
    const auto lists = QUCoverImageManagedObject::fancyColorLists();
    ASSERT_EQ(lists.size(), 3);
    EXPECT_EQ(lists.at(0), common);
    EXPECT_EQ(lists.at(1)->name(), QStringLiteral("Crayons"));
    EXPECT_EQ(lists.at(2)->name(), QStringLiteral("Classic Crayons"));
    EXPECT_FALSE(lists.at(1)->colors().isEmpty());
    EXPECT_FALSE(lists.at(2)->colors().isEmpty());
}

TEST(CoverColours, DominantColoursAreThoseOfMoreThanAQuarterOfTheSamples)
{
    // Paints vertical bands next to each other on a picture 200 pixels wide, so shares of 0.6 and
    // 0.4 become 120 and 80 pixels. A new QImage starts with uninitialised pixels, so the shares
    // of a case have to add up to 1.
    auto painted = [](const QList<QPair<QColor, double>>& bands) {
        QImage image(200, 100, QImage::Format_RGB32);
        QPainter painter(&image);
        double x = 0;
        for (const auto& [color, share] : bands) {
            painter.fillRect(QRectF(x, 0, 200 * share, 100), color);
            x += 200 * share;
        }
        return image;
    };
    struct Case {
        const char* name;
        QImage image;
        // An empty list means that the exact names are not compared for this case. That is needed
        // where bands have equal shares and nothing settles their order.
        QStringList common;
    };
    // In the second case blue comes before red because it covers more. Three bands of 0.3 each
    // exceed a quarter and the 0.1 sliver does not, which gives three names. With five bands of
    // 0.2 none exceeds a quarter, and one name is still returned.
    const QList<Case> cases = {
        {"all red", painted({{Qt::red, 1.0}}), {"Red"}},
        {"mostly blue, some red", painted({{Qt::blue, 0.6}, {Qt::red, 0.4}}), {"Blue", "Red"}},
        {"three bands and a sliver",
         painted({{Qt::black, 0.3}, {Qt::white, 0.3}, {Qt::yellow, 0.3}, {Qt::green, 0.1}}),
         {}},
        {"five even bands",
         painted({{Qt::black, 0.2}, {Qt::white, 0.2}, {Qt::red, 0.2}, {Qt::blue, 0.2}, {Qt::yellow, 0.2}}),
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto colors = QUCoverImageManagedObject::determineDominantColorsForImage(c.image);
        ASSERT_TRUE(colors.has_value());
        EXPECT_GE(colors->commonColors.size(), 1);
        // Four colours that each hold more than a quarter would exceed the whole picture, so three
        // is the upper limit.
        EXPECT_LE(colors->commonColors.size(), 3);
        // Putting the names in a set drops duplicates, so equal sizes mean that no name is listed
        // twice.
        EXPECT_EQ(colors->commonColors.size(),
                  QSet<QString>(colors->commonColors.begin(), colors->commonColors.end()).size());
        if (!c.common.isEmpty()) {
            EXPECT_EQ(colors->commonColors, c.common);
        }
        if (QString(c.name) == QStringLiteral("five even bands")) {
            EXPECT_EQ(colors->commonColors.size(), 1) << "no colour holds a quarter: just the most frequent";
        }
        if (QString(c.name) == QStringLiteral("three bands and a sliver")) {
            EXPECT_EQ(colors->commonColors.size(), 3);
        }
        // The same picture, the same names.
        const auto again = QUCoverImageManagedObject::determineDominantColorsForImage(c.image);
        EXPECT_EQ(again->colors, colors->colors);
        EXPECT_EQ(again->commonColors, colors->commonColors);
        // From bytes as from the image.
        const auto fromBytes = QUCoverImageManagedObject::determineDominantColorsForPlainCoverImageData(pngOf(c.image));
        ASSERT_TRUE(fromBytes.has_value());
        EXPECT_EQ(fromBytes->commonColors, colors->commonColors);
    }
    // Bytes that cannot be read give no result at all, which callers can tell apart from a result
    // with colours.
    EXPECT_FALSE(QUCoverImageManagedObject::determineDominantColorsForPlainCoverImageData({}).has_value());
    EXPECT_FALSE(QUCoverImageManagedObject::determineDominantColorsForPlainCoverImageData("junk").has_value());
}

// The same seed gives the same sequence, so the first two numbers are recorded and the sequence is
// started again. One number is drawn before the analysis and one after it. If the analysis drew
// from random() or reseeded it, the later draw would no longer be the second number.
TEST(CoverColours, TheAnalysisLeavesTheProcessRandomNumbersAlone)
{
    QImage image(64, 64, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    srandom(1234);
    const long first = random();
    const long second = random();
    srandom(1234);
    EXPECT_EQ(random(), first);
    ASSERT_TRUE(QUCoverImageManagedObject::determineDominantColorsForImage(image).has_value());
    EXPECT_EQ(random(), second) << "the colour analysis reseeded or drew from the process-wide generator";
}

// A cover held just by a recommendation gets its thumbnail but no colour names. The same bytes go
// into an item's cover as well, so the difference can come only from the holder.
TEST_F(CoverImageTest, RecommendationCoversGetNoColourNames)
{
    const QByteArray bytes = makeImage(folder(), {"-size", "40x40", "xc:red"}, "red.png");
    QUCoverImageManagedObject* item = newCover();
    QUCoverImageManagedObject* recommended = newCover(QStringLiteral("Recommendation"));
    EXPECT_FALSE(item->holderIsRecommendation());
    EXPECT_TRUE(recommended->holderIsRecommendation());
    item->setPlainCoverImageData(bytes);
    recommended->setPlainCoverImageData(bytes);
    EXPECT_EQ(item->valueForKey(QUCoverImageCommonColorsAttributeKey).toString(), QStringLiteral("Red"));
    EXPECT_FALSE(recommended->valueForKey(QUCoverImageCommonColorsAttributeKey).isValid());
    EXPECT_TRUE(recommended->valueForKey(QUCoverImageTinyCoverGifAttributeKey).isValid());

    // Shared with an item as well, it is no longer only a recommendation's.
    holderOf(recommended, QStringLiteral("Medium"));
    EXPECT_FALSE(recommended->holderIsRecommendation());
}

// Downloads against python3's http.server on 127.0.0.1 serving a folder
// (tests/data/model/cover_server.py), which logs every request it answers.
class CoverDownloadTest : public CoverImageTest {
protected:
    // Starts the server and learns its port from the banner it prints. An assertion that fails
    // here ends the setup, and the test body is then not run.
    void SetUp() override
    {
        CoverImageTest::SetUp();
        served = home.filePath(QStringLiteral("served"));
        ASSERT_TRUE(QDir().mkpath(served));
        server.setProgram(testsupport::debianPython());
        // The -u switch turns off Python's output buffering. Without it the banner could stay in
        // the child's buffer, as its output is a pipe, and the wait below would time out.
        server.setArguments(
            {QStringLiteral("-u"), testsupport::dataPath(QStringLiteral("model/cover_server.py")), served});
        server.start();
        ASSERT_TRUE(server.waitForStarted());
        QByteArray banner;
        const QRegularExpression portPattern(QStringLiteral("port (\\d+)"));
        QRegularExpressionMatch match;
        // Output arrives in pieces of any length, so it is collected in the banner until the
        // pattern matches. Each single wait may last up to 20 seconds.
        while (!(match = portPattern.match(QString::fromUtf8(banner))).hasMatch()) {
            ASSERT_TRUE(server.waitForReadyRead(20000)) << "the cover server did not start";
            banner += server.readAllStandardOutput();
        }
        port = match.captured(1).toInt();
    }
    void TearDown() override
    {
        server.kill();
        server.waitForFinished();
        CoverImageTest::TearDown();
        // Gives transfers that are still running up to 30 seconds to finish before the next test
        // starts.
        HttpLoader::waitForAllTransfers(30000);
    }

    QString url(const QString& path) const { return QStringLiteral("http://127.0.0.1:%1/%2").arg(port).arg(path); }
    void serve(const QString& name, const QByteArray& bytes)
    {
        ASSERT_TRUE(testsupport::writeFile(QDir(served).filePath(name), bytes));
    }
    // Lets the download end; the guard only keeps a broken test from hanging.
    void waitFor(QUCoverImageManagedObject* cover)
    {
        // Runs the event loop in slices of up to 50 ms, since a download moves on only while
        // events are processed. The guard ends the loop after 60 seconds.
        QDeadlineTimer guard(60000);
        while (cover->isLoadingCoverImage() && !guard.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        // A failed assertion returns from this helper alone; the calling test goes on.
        ASSERT_FALSE(cover->isLoadingCoverImage());
        endEvent();
    }
    // How many times the server was asked for `path`.
    int requestsFor(const QString& path)
    {
        // Reading standard error empties it, so the text is added to what came before and the
        // count covers the whole test. The quote and slash before the path and the space after it
        // make the match exact, so a longer path with the same beginning is not counted.
        log += server.readAllStandardError();
        return int(log.count(QStringLiteral("\"GET /%1 ").arg(path).toUtf8()));
    }

    QString served;
    QProcess server;
    int port = 0;
    QByteArray log;
};

TEST_F(CoverDownloadTest, ADownloadedPictureIsStoredAndSaved)
{
    const QByteArray bytes = makeImage(folder(), {"-size", "120x90", "gradient:teal-white"}, "cover.jpg");
    serve(QStringLiteral("cover.jpg"), bytes);
    QUCoverImageManagedObject* cover = newCover();
    cover->setValueForKey(url(QStringLiteral("cover.jpg")), QUCoverImageLargeImageURLAttributeKey);
    cover->setValueForKey(url(QStringLiteral("missing-medium.jpg")), QUCoverImageMediumImageURLAttributeKey);
    // Saving first leaves nothing pending, and the test does not call save() again. If the context
    // is without changes at the end, the download saved its own result.
    save();
    ASSERT_TRUE(cover->createConnectionToLoadCoverImageFromNet());
    // The address is recorded as soon as the load starts, before any answer has come.
    EXPECT_EQ(cover->attemptedToLoadImageAtURLString(), url(QStringLiteral("cover.jpg")));
    waitFor(cover);
    EXPECT_EQ(cover->plainCoverImageData(), bytes);
    EXPECT_EQ(cover->valueForKey(QStringLiteral("largestImageWidthInPixels")).toInt(), 120);
    EXPECT_FALSE(context->hasChanges()) << "the download is saved";
    EXPECT_EQ(requestsFor(QStringLiteral("cover.jpg")), 1);
    EXPECT_EQ(requestsFor(QStringLiteral("missing-medium.jpg")), 0) << "later addresses are not tried";
}

// An error page or bytes that are no picture neither replace the picture
// the cover has nor get fetched again on the next request.
TEST_F(CoverDownloadTest, AnswersThatAreNoPictureAreNotFetchedAgain)
{
    const QByteArray previous = makeImage(folder(), {"-size", "20x20", "xc:purple"}, "previous.png");
    serve(QStringLiteral("page.jpg"), "<html><body>Sorry, this image is gone</body></html>");
    // Thirty bytes hold the PNG signature and the full header fields but only the first byte of
    // the header's checksum.
    serve(QStringLiteral("truncated.png"), previous.left(30));
    struct Case {
        const char* name;
        QString path;
    };
    // A complete picture, also requested through the two status paths below. There its bytes could
    // be decoded, so refusing it has to rest on the status of the answer.
    serve(QStringLiteral("placeholder.png"), makeImage(folder(), {"-size", "10x10", "xc:gray"}, "placeholder.png"));
    const QList<Case> cases = {
        {"404", QStringLiteral("nowhere.jpg")},
        {"404 with a placeholder picture", QStringLiteral("status/404/placeholder.png")},
        {"500 with a placeholder picture", QStringLiteral("status/500/placeholder.png")},
        {"HTML page", QStringLiteral("page.jpg")},
        {"cut-off picture", QStringLiteral("truncated.png")},
    };
    // Each case has its own cover and its own path, so a count of one request per path holds even
    // though the log runs through the whole test.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QUCoverImageManagedObject* cover = newCover();
        cover->setPlainCoverImageData(previous);
        cover->setValueForKey(url(c.path), QUCoverImageLargeImageURLAttributeKey);
        save();
        ASSERT_TRUE(cover->createConnectionToLoadCoverImageFromNet());
        waitFor(cover);
        EXPECT_EQ(cover->plainCoverImageData(), previous) << "the cover keeps its picture";
        EXPECT_EQ(cover->attemptedToLoadImageAtURLString(), url(c.path));
        // The recorded address is what prevents a second load: it equals the cover's only address,
        // so nothing is left to try.
        EXPECT_FALSE(cover->createConnectionToLoadCoverImageFromNet()) << "the same address is not asked again";
        EXPECT_FALSE(cover->isLoadingCoverImage());
        EXPECT_EQ(requestsFor(c.path), 1);
        EXPECT_FALSE(context->hasChanges());
    }
}

// The recorded address separates the two kinds of failure. After a passing one it is empty again,
// so a new call starts over; after a lasting one it stays, and a new call returns false.
TEST_F(CoverDownloadTest, PassingFailuresMayBeTriedAgainLastingOnesMayNot)
{
    // Nothing listens on port 1 of the loopback.
    QUCoverImageManagedObject* refused = newCover();
    refused->setValueForKey(QStringLiteral("http://127.0.0.1:1/cover.jpg"), QUCoverImageLargeImageURLAttributeKey);
    QUCoverImageManagedObject* unsupported = newCover();
    unsupported->setValueForKey(QStringLiteral("gopher://127.0.0.1/cover.jpg"), QUCoverImageLargeImageURLAttributeKey);

    ASSERT_TRUE(refused->createConnectionToLoadCoverImageFromNet());
    waitFor(refused);
    EXPECT_TRUE(refused->attemptedToLoadImageAtURLString().isEmpty()) << "cannot connect: a passing failure";
    EXPECT_TRUE(refused->createConnectionToLoadCoverImageFromNet()) << "starts again from the large address";
    waitFor(refused);

    // Starting succeeds even for a scheme that cannot be loaded. The failure shows up only once
    // the load has ended.
    ASSERT_TRUE(unsupported->createConnectionToLoadCoverImageFromNet());
    waitFor(unsupported);
    EXPECT_FALSE(unsupported->attemptedToLoadImageAtURLString().isEmpty());
    EXPECT_FALSE(unsupported->createConnectionToLoadCoverImageFromNet());
    EXPECT_TRUE(unsupported->plainCoverImageData().isEmpty());
}

TEST_F(CoverDownloadTest, ACoverDeletedDuringItsDownloadTakesNothingIn)
{
    serve(QStringLiteral("late.png"), makeImage(folder(), {"-size", "20x20", "xc:olive"}, "late.png"));
    QUCoverImageManagedObject* cover = newCover();
    cover->setValueForKey(url(QStringLiteral("late.png")), QUCoverImageLargeImageURLAttributeKey);
    save();
    ASSERT_TRUE(cover->createConnectionToLoadCoverImageFromNet());
    // No events are processed between the start of the load and this delete, so the cover is
    // already deleted when waitFor() lets the answer in.
    context->deleteObject(cover);
    waitFor(cover);
    EXPECT_EQ(cover->toOne(QUCoverImageLazyCoverImageDataRelationshipKey), nullptr);
    // Looks for a picture record that is waiting to be saved. The fetch after save() then makes
    // sure that none reached the store either.
    for (ManagedObject* inserted : context->insertedObjects())
        EXPECT_NE(inserted->entityName(), QULazyCoverImageDataEntityName);
    save();
    EXPECT_TRUE(fetchAll(QULazyCoverImageDataEntityName).isEmpty());
}

// An item's cover begins with the large address, a recommendation's with the small one. The large
// address is set here but no such file is served, and zero requests for it show that it was not
// tried first.
TEST_F(CoverDownloadTest, ARecommendationsCoverStartsWithTheSmallPicture)
{
    const QByteArray small = makeImage(folder(), {"-size", "30x45", "xc:red"}, "small.png");
    serve(QStringLiteral("small.png"), small);
    QUCoverImageManagedObject* cover = newCover(QStringLiteral("Recommendation"));
    cover->setValueForKey(url(QStringLiteral("large.png")), QUCoverImageLargeImageURLAttributeKey);
    cover->setValueForKey(url(QStringLiteral("small.png")), QUCoverImageSmallImageURLAttributeKey);
    ASSERT_TRUE(cover->createConnectionToLoadCoverImageFromNet());
    EXPECT_EQ(cover->attemptedToLoadImageAtURLString(), url(QStringLiteral("small.png")));
    waitFor(cover);
    EXPECT_EQ(cover->plainCoverImageData(), small);
    EXPECT_FALSE(cover->valueForKey(QUCoverImageCommonColorsAttributeKey).isValid());
    EXPECT_EQ(requestsFor(QStringLiteral("large.png")), 0);
}

TEST_F(CoverImageTest, WithoutAnAddressANearbyLibraryIsAskedForTheItemsPicture)
{
    QList<ManagedObject*> asked;
    // The requester is a static hook called with the medium whose picture is wanted, and returning
    // true reports that somebody was asked. The lambda refers to a local list, so it must be
    // removed before the test ends.
    QUCoverImageManagedObject::setNetworkedFriendImageRequester([&asked](ManagedObject* medium) {
        asked.append(medium);
        return true;
    });
    QUCoverImageManagedObject* own = newCover();
    EXPECT_FALSE(own->createConnectionToLoadCoverImageFromNet()) << "an item of our own library: nobody to ask";

    QUCoverImageManagedObject* shared = newCover();
    ManagedObject* medium = shared->toMany(QUCoverImageAbstractAmazonAttributesHoldersRelationshipKey).first();
    // Being the root shelf of a friend is what makes this medium part of somebody else's library.
    // The first cover's medium has no such link.
    medium->setToOne(context->insertNewObject(QStringLiteral("BonjourFriend")), QStringLiteral("rootShelf"));
    EXPECT_TRUE(shared->createConnectionToLoadCoverImageFromNet());
    // The list holds exactly one entry, which also proves that the cover of our own library did
    // not reach the requester.
    EXPECT_EQ(asked, QList<ManagedObject*>{medium});
    // The hook outlives the test, so it is emptied here. The last check uses the same cover and
    // shows that without a requester there is nobody to ask.
    QUCoverImageManagedObject::setNetworkedFriendImageRequester({});
    EXPECT_FALSE(shared->createConnectionToLoadCoverImageFromNet());
}

}  // namespace
