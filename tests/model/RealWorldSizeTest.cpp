/*
 * Checks what size in inches a media item is given and how its cover is drawn at a size in pixels.
 * Items are built by `product` from a type, a format, a box and a solid picture, and go through
 * the public size and image calls; expected sizes come from the box, from worked numbers or from
 * the format's own drawing information. The drawing tests read single pixels or count them, with
 * tolerances, so that template and shadow may vary. The last test needs no item: it fills a sketch
 * by hand and passes it straight to the drawing function.
 */
#include "ItemTestSupport.h"

#include "QUCoverDrawingInformationByPhysicalFormat.h"
#include "TestImages.h"

#include <QImage>
#include <QPainter>

#include <cmath>
#include <thread>

using namespace itemtest;
using Info = QUCoverDrawingInformationByPhysicalFormat;

namespace {

// Only `w` decides whether a cover is attached; `h` is not looked at. An empty format or a box
// side of 0 is still set on the item as a value, not left out.
class RealWorldSizeTest : public ItemFixture {
protected:
    // An item of `type` and `format` with a solid cover of `w` × `h`
    // pixels (none for 0) and the box `box` (width, length, height).
    QUMedia* product(const QString& type, const QString& format, int w, int h, const std::array<double, 3>& box)
    {
        QUMedia* item = medium({{"type", type},
                                {"formatSingularString", format},
                                {"boxWidthInInches", box[0]},
                                {"boxLengthInInches", box[1]},
                                {"boxHeightInInches", box[2]}});
        if (w > 0)
            coverOf(item, solid(w, h, QStringLiteral("red")));
        return item;
    }
    // The name is put together from size and colour, for example 450x300blue.png, so solids that
    // differ in either get different names.
    QByteArray solid(int w, int h, const QString& colour)
    {
        const QString name = QStringLiteral("%1x%2%3.png").arg(w).arg(h).arg(colour);
        return picture({"-size", QStringLiteral("%1x%2").arg(w).arg(h), "xc:" + colour}, name);
    }
    // Asking the format itself keeps the expected sizes in step with its drawing information, so a
    // changed format size does not need changing in each case that falls back to it.
    static QSizeF formatDefault(int format)
    {
        return Info::coverDrawingInformationForPhysicalFormat(format)->realWorldSize();
    }
};

// Each row gives a picture and a box, and the expected size shows which source wins: a pair of box
// sides, the format's size, or a scale for flat items. The picture's pixel proportions steer the
// choice.
TEST_F(RealWorldSizeTest, SizesFromTheBoxTheFormatOrALogarithmicScale)
{
    const QSizeF hardcover = formatDefault(Info::Hardcover);
    // Pins the fallback to a number, about 6.333 inches wide. That is far enough from the 6.1 of
    // the box in the rows below for a tolerance of 1e-3 to tell the two apart.
    ASSERT_NEAR(hardcover.width(), 9.5 * 200 / 300, 1e-4);
    // The scale is 13 · ln(length) / ln(60): 30 inches give 13 · 3.401 / 4.094, about 10.8, and 60
    // inches give exactly 13. For 120 inches it would give about 15.2, which is why that row
    // expects the cap of 13.
    const double log30 = 13.0 * std::log(30.0) / std::log(60.0);
    struct Case {
        const char* name;
        QString type;
        QString format;
        int w, h;
        std::array<double, 3> box;
        QSizeF expected;
    };
    // Worked rows: 300 × 450 has the proportion 0.667, near 6.1 / 9.2 = 0.663, so width and length
    // are taken; 13 × 92 gives 0.141, which is 1.3 / 9.2, the spine. The box 1, 5, 20 offers at
    // most 0.25 for a narrow side over a long one, too far from 0.667, so the format's size
    // stands. At 20 × 10 the longer side is cut to 13 and the shorter follows to 6.5, which keeps
    // the proportions. A flat item without a box gets 5 inches on its longer side.
    const QList<Case> cases = {
        {"box side pair matching the picture", "Book", "Hardcover", 300, 450, {6.1, 9.2, 1.3}, {6.1, 9.2}},
        {"the pair read the other way round", "Book", "Hardcover", 450, 300, {6.1, 9.2, 1.3}, {9.2, 6.1}},
        {"spine and height", "Book", "Paperback", 13, 92, {0, 9.2, 1.3}, {1.3, 9.2}},
        {"too small a picture", "Book", "Hardcover", 8, 12, {6.1, 9.2, 1.3}, hardcover},
        {"no cover", "Book", "Hardcover", 0, 0, {6.1, 9.2, 1.3}, hardcover},
        {"no box: the format's proportions are closer", "Book", "Hardcover", 300, 450, {0, 0, 0}, hardcover},
        {"a box far from the picture", "Book", "Hardcover", 300, 450, {1, 5, 20}, hardcover},
        {"capped at 13 inches", "Book", "Hardcover", 400, 200, {20, 10, 1}, {13, 6.5}},
        {"software box", "Software", "Large Box", 200, 250, {8, 10, 2}, {8, 10}},
        {"flat item without a box", "Apparel", "", 200, 100, {0, 0, 0}, {5, 2.5}},
        {"flat item 30 inches long", "Apparel", "", 100, 200, {30, 2, 1}, {log30 / 2, log30}},
        {"flat item 120 inches long", "Apparel", "", 200, 100, {120, 2, 1}, {13, 6.5}},
        {"unbordered item too small to see", "Toy", "", 8, 20, {3, 3, 3}, formatDefault(Info::UnborderedItem)},
        {"a DVD keeps its format's size", "Movie", "DVD", 300, 450, {5.3, 7.5, 0.6}, formatDefault(Info::DVD)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QUMedia* item = product(c.type, c.format, c.w, c.h, c.box);
        const QSizeF size = item->realWorldSizeInInches();
        EXPECT_NEAR(size.width(), c.expected.width(), 1e-3);
        EXPECT_NEAR(size.height(), c.expected.height(), 1e-3);
        // Reading through the key must give the same size as the direct call, since observers and
        // other key-based readers go that way.
        EXPECT_EQ(item->valueForKey(QUAbstractAmazonAttributesHolderRealWorldSizeInInchesKey).toSizeF(), size);
    }
    // About 10.8 inches for 30, as the scale promises.
    EXPECT_NEAR(log30, 10.8, 0.05);
}

// The size is read before the first change and again after each one, so a value kept from an
// earlier read would show up as a wrong width. The item carries its changes along: the second step
// already works with a box width of 6.0.
TEST_F(RealWorldSizeTest, SizeIsRecomputedWhenItsInputsChange)
{
    QUMedia* item = product("Book", "Hardcover", 300, 450, {6.1, 9.2, 1.3});
    QStringList heard;
    item->addObserver(QUAbstractAmazonAttributesHolderRealWorldSizeInInchesKey,
                      [&heard](ManagedObject*, const QString& key) { heard.append(key); });
    EXPECT_NEAR(item->realWorldSizeInInches().width(), 6.1, 1e-4);

    item->setValueForKey(6.0, QStringLiteral("boxWidthInInches"));
    EXPECT_NEAR(item->realWorldSizeInInches().width(), 6.0, 1e-4);
    EXPECT_FALSE(heard.isEmpty());

    // A new picture of other proportions picks another pair.
    heard.clear();
    // The picture is changed on the related cover object, not on the item, so the item has to pick
    // up a change made one relation away and tell its own observers.
    auto* cover = dynamic_cast<QUCoverImageManagedObject*>(item->toOne(QStringLiteral("coverImage")));
    ASSERT_NE(cover, nullptr);
    cover->setPlainCoverImageData(solid(450, 300, QStringLiteral("blue")));
    EXPECT_NEAR(item->realWorldSizeInInches().width(), 9.2, 1e-4);
    EXPECT_FALSE(heard.isEmpty());

    // Another format: a DVD is always the format's size.
    heard.clear();
    // The box of 6.0 × 9.2 and the blue picture are still there and match each other, yet the
    // DVD's own size must win.
    item->setValuesForKeys({{"type", "Movie"}, {"formatSingularString", "DVD"}});
    EXPECT_EQ(item->realWorldSizeInInches(), formatDefault(Info::DVD));
    EXPECT_FALSE(heard.isEmpty());
}

// The fancy covers are drawn with the format's template; these tests look
// at what must hold whatever the template looks like.
class FancyCoverTest : public RealWorldSizeTest { };

TEST_F(FancyCoverTest, ImagesHaveTheAskedSizeAndTheRealWorldProportions)
{
    // The box gives 6 × 9 inches, a proportion of 2 to 3. A longest side of 100 therefore makes
    // the width 66.7, rounded to 67, while 48 and 300 divide evenly into 32 and 200.
    QUMedia* book = product("Book", "Hardcover", 200, 300, {6, 9, 1});
    struct Case {
        double length;
        QSize size;
    };
    for (const Case& c : QList<Case>{{100, {67, 100}}, {48, {32, 48}}, {300, {200, 300}}}) {
        SCOPED_TRACE(c.length);
        EXPECT_EQ(book->fancyCoverImageWithMaximumSideLengthInPixels(c.length).size(), c.size);
    }
    EXPECT_EQ(book->fancyCoverImageSmall().size(), QSize(67, 100));
    EXPECT_EQ(book->fancyCoverImageForLists().size(), QSize(32, 48));
    EXPECT_EQ(
        book->valueForKey(QUAbstractAmazonAttributesHolderFancyCoverSmallImageAttributeKey).value<QImage>().size(),
        QSize(67, 100));
    EXPECT_TRUE(book->fancyCoverImageForDetailsSynopsesTab().isNull());
    // An explicit size is taken as it is, even when it does not fit the book's proportions.
    EXPECT_EQ(book->fancyCoverImageWithSize(QSizeF(150, 40)).size(), QSize(150, 40));
    // 4096 is the largest side accepted; the list below starts refusing at 4097, on either side.
    // NaN is in that list because every ordered comparison with it is false, so a plain "too small
    // or too large" test would let it through.
    EXPECT_EQ(book->fancyCoverImageWithSize(QSizeF(4096, 8)).size(), QSize(4096, 8));
    // Larger than any cover is shown: refused before gigabytes of layers
    // are allocated.
    for (const QSizeF& size : {QSizeF(0, 10), QSizeF(10, -1), QSizeF(1e9, 10), QSizeF(std::nan(""), 5),
                               QSizeF(4097, 10), QSizeF(10, 4097), QSizeF(16384, 16384)})
        EXPECT_TRUE(book->fancyCoverImageWithSize(size).isNull()) << size.width() << "x" << size.height();
}

TEST_F(FancyCoverTest, PictureFillsTheFrameWithAShadowAround)
{
    // A DVD case: the picture fills the template's window.
    QUMedia* movie = product("Movie", "DVD", 230, 330, {0, 0, 0});
    // Plain ARGB32 stores colours that are not multiplied by alpha, so the channels can be
    // compared even where a pixel is half transparent.
    const QImage image = movie->fancyCoverImageWithSize(QSizeF(230, 330)).convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(image.isNull());
    const QRgb centre = image.pixel(115, 165);
    EXPECT_EQ(qAlpha(centre), 255);
    EXPECT_GT(qRed(centre), 2 * qGreen(centre)) << "the red picture shows in the middle";
    // Outside the drawing rectangle only the black shadow falls: soft,
    // fading outwards.
    const QRgb nearEdge = image.pixel(5, 165);
    // The corner is further from the drawing rectangle than the middle of the left edge, so its
    // shadow has to be fainter.
    const QRgb corner = image.pixel(0, 0);
    EXPECT_GT(qAlpha(nearEdge), 0);
    EXPECT_LT(qAlpha(nearEdge), 255);
    EXPECT_EQ(qRed(nearEdge), 0);
    EXPECT_LT(qAlpha(corner), qAlpha(nearEdge));
}

TEST_F(FancyCoverTest, PictureIsCroppedToFillItsFrameNotStretched)
{
    // A wide picture, left half green and right half blue, drawn into a
    // square without a template (a flat item): the middle of the picture
    // fills the square, the sides are cut off.
    const QByteArray halves =
        picture({"-size", "400x100", "xc:green", "-fill", "blue", "-draw", "rectangle 200,0 399,99"}, "halves.png");
    // With a height of 100 filling the square, only about the middle 100 of the picture's 400
    // columns remain, roughly 150 to 250. The boundary at column 200 then falls at x = 160.
    QUMedia* item = medium({{"type", "Apparel"}});
    coverOf(item, halves);
    const QImage image = item->fancyCoverImageWithSize(QSizeF(320, 320)).convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(image.isNull());
    const QRgb left = image.pixel(40, 160);
    const QRgb right = image.pixel(280, 160);
    EXPECT_GT(qGreen(left), qBlue(left));
    EXPECT_GT(qBlue(right), qGreen(right));
    // Not stretched: the vertical middle is the picture's top to bottom,
    // and the colour boundary sits in the middle.
    EXPECT_EQ(qAlpha(image.pixel(160, 20)), 255);
    // Ten pixels to either side of the centre are enough to step over the blurred boundary while
    // still catching a crop that is off centre. Had the picture been fitted inside the square
    // instead, it would be only 80 rows high and row 20 above would be empty.
    EXPECT_GT(qBlue(image.pixel(170, 160)), qGreen(image.pixel(170, 160)));
    EXPECT_GT(qGreen(image.pixel(150, 160)), qBlue(image.pixel(150, 160)));
}

// The sketch has to carry all that the drawing needs, because the worker is handed nothing of the
// item. The rows cover different ways of drawing: template, crop, white removal and placeholder.
TEST_F(FancyCoverTest, ASketchTakenHereIsDrawnOnAnotherThreadAsTheItemDrawsItself)
{
    struct Case {
        const char* name;
        QString type;
        QString format;
        int w, h;
        QSizeF size;
    };
    const QList<Case> cases = {
        {"a DVD's picture in its template", "Movie", "DVD", 230, 330, {115, 165}},
        {"a flat item's picture cropped", "Apparel", "", 400, 100, {160, 160}},
        {"an unbordered item's white taken away", "Toy", "", 120, 90, {120, 90}},
        {"no picture: the placeholder", "Book", "Hardcover", 0, 0, {67, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QUMedia* item = product(c.type, c.format, c.w, c.h, {0, 0, 0});
        const QUAbstractAmazonAttributesHolderManagedObject::FancyCoverSketch sketch =
            item->fancyCoverSketchWithSize(c.size);
        QImage drawn;
        std::thread worker([&] { drawn = QUAbstractAmazonAttributesHolderManagedObject::drawFancyCover(sketch); });
        // The worker writes `drawn` and reads `sketch` by reference, so it must have ended before
        // the image is looked at here and before both go out of scope.
        worker.join();
        ASSERT_FALSE(drawn.isNull());
        EXPECT_EQ(drawn, item->fancyCoverImageWithSize(c.size));
    }
    // A sketch with nothing filled in yields a null image.
    EXPECT_TRUE(QUAbstractAmazonAttributesHolderManagedObject::drawFancyCover({}).isNull());
}

TEST_F(FancyCoverTest, EveryMediumTypeHasAPlaceholder)
{
    for (const QString& type : QUMedia::mediaTypes()) {
        SCOPED_TRACE(type.toStdString());
        const QImage placeholder = medium({{"type", type}})->placeholderCoverImage();
        ASSERT_FALSE(placeholder.isNull());
        // Clear around a light pictogram in the middle.
        EXPECT_EQ(qAlpha(placeholder.pixel(2, 2)), 0);
        int light = 0;
        for (int y = 0; y < placeholder.height(); ++y) {
            for (int x = 0; x < placeholder.width(); ++x) {
                const QRgb pixel = placeholder.pixel(x, y);
                // The comparison adds 1 for each fully opaque pixel with a grey value above 150,
                // so soft edges of the pictogram do not count.
                light += qAlpha(pixel) == 255 && qGray(pixel) > 150;
            }
        }
        EXPECT_GT(light, 100);
    }
    EXPECT_TRUE(medium()->placeholderCoverImage().isNull()) << "no type, no placeholder";
}

TEST_F(FancyCoverTest, WithoutAPictureThePlaceholderIsDrawnOnBlack)
{
    struct Case {
        QString type;
        QString format;
        QSizeF size;
    };
    // A case with a template around the picture, and a flat item without.
    const QList<Case> cases = {{"Movie", "DVD", {230, 330}}, {"Apparel", "", {300, 300}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type.toStdString());
        QUMedia* item = product(c.type, c.format, 0, 0, {0, 0, 0});
        const QImage placeholder = item->placeholderCoverImage();
        ASSERT_FALSE(placeholder.isNull());
        const QImage image = item->fancyCoverImageWithSize(c.size).convertToFormat(QImage::Format_ARGB32);
        ASSERT_FALSE(image.isNull());
        // The picture's middle holds the light pictogram on opaque black.
        const QRect middle(int(c.size.width() * 0.3), int(c.size.height() * 0.3), int(c.size.width() * 0.4),
                           int(c.size.height() * 0.4));
        int black = 0;
        int light = 0;
        for (int y = middle.top(); y <= middle.bottom(); ++y) {
            for (int x = middle.left(); x <= middle.right(); ++x) {
                const QRgb pixel = image.pixel(x, y);
                // Pixels that are not opaque count as neither black nor light but stay in the
                // area, so a see-through background fails the black check.
                if (qAlpha(pixel) != 255)
                    continue;
                black += qGray(pixel) < 30;
                light += qGray(pixel) > 150;
            }
        }
        const int area = middle.width() * middle.height();
        EXPECT_GT(black, area / 3);
        EXPECT_GT(light, area / 50);
    }
}

// A scanned cover is many times the size it is drawn at, and is decoded
// only as large as the drawing needs: what it shows still lands where the
// whole picture would put it, the area of interest (in the picture's own
// pixels) still cuts the same part, and the white around an unbordered
// item is still taken away.
TEST(FancyCoverDrawing, ALargePictureLandsAsIfDecodedWhole)
{
    using testsupport::imageBytes;
    QImage quadrants(1600, 2400, QImage::Format_RGB32);
    quadrants.fill(QColor(0, 160, 0));
    {
        QPainter painter(&quadrants);
        painter.fillRect(QRect(0, 0, 800, 1200), QColor(0, 0, 200));
    }
    QImage object(1600, 1600, QImage::Format_RGB32);
    object.fill(Qt::white);
    {
        QPainter painter(&object);
        painter.fillRect(QRect(400, 400, 800, 800), QColor(200, 0, 0));
    }
    enum Colour { Blue, Green, Red, Clear };
    struct Sample {
        double x, y;  // fractions of the drawing
        Colour colour;
    };
    struct Case {
        const char* name;
        QByteArray picture;
        QSize size;
        QRect areaOfInterest;
        bool removesWhiteBackground;
        QList<Sample> samples;
    };
    // The first row shrinks by 8, so the sample at 0.3, 0.3 is drawing pixel 60, 90, about 480,
    // 720 in the picture and inside the blue quarter. In the off-centre row the area starts at
    // 700, 1100 and the blue ends at 800, 1200, so the colours meet halfway across; applying that
    // rectangle to a smaller decoded picture without scaling it would cut elsewhere. The red
    // object covers the middle half of its picture, from 0.25 to 0.75.
    const QList<Case> cases = {
        {"the whole picture", imageBytes(quadrants, "JPEG"), {200, 300}, {}, false,
         {{0.3, 0.3, Blue}, {0.7, 0.7, Green}, {0.7, 0.3, Green}}},
        {"its area of interest", imageBytes(quadrants, "JPEG"), {200, 300}, {0, 0, 800, 1200}, false,
         {{0.2, 0.2, Blue}, {0.5, 0.5, Blue}, {0.8, 0.8, Blue}}},
        {"an area of interest off centre", imageBytes(quadrants, "PNG"), {100, 100}, {700, 1100, 200, 200}, false,
         {{0.3, 0.3, Blue}, {0.7, 0.7, Green}}},
        {"the white taken away", imageBytes(object, "PNG"), {200, 200}, {}, true,
         {{0.5, 0.5, Red}, {0.35, 0.65, Red}, {0.12, 0.12, Clear}, {0.88, 0.5, Clear}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QUAbstractAmazonAttributesHolderManagedObject::FancyCoverSketch sketch;
        sketch.size = c.size;
        sketch.pictureData = c.picture;
        sketch.areaOfInterest = c.areaOfInterest;
        sketch.removesWhiteBackground = c.removesWhiteBackground;
        const QImage drawn =
            QUAbstractAmazonAttributesHolderManagedObject::drawFancyCover(sketch).convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(drawn.size(), c.size);
        for (const Sample& sample : c.samples) {
            const QRgb pixel = drawn.pixel(int(sample.x * c.size.width()), int(sample.y * c.size.height()));
            SCOPED_TRACE(testing::Message() << sample.x << "," << sample.y << ": " << qRed(pixel) << "/"
                                            << qGreen(pixel) << "/" << qBlue(pixel) << " alpha " << qAlpha(pixel));
            // A faint shadow may reach these places, so alpha only has to stay below 40.
            if (sample.colour == Clear) {
                EXPECT_LT(qAlpha(pixel), 40);
                continue;
            }
            EXPECT_EQ(qAlpha(pixel), 255);
            // The channel of the expected colour must be strong and the other two together weak.
            // The limits leave room for JPEG loss and scaling: the green is painted at 160 and
            // must stay above 150.
            const int wanted = sample.colour == Blue ? qBlue(pixel) : sample.colour == Green ? qGreen(pixel) : qRed(pixel);
            EXPECT_GT(wanted, 150);
            EXPECT_LT(qRed(pixel) + qGreen(pixel) + qBlue(pixel) - wanted, 80);
        }
    }
}

}  // namespace
