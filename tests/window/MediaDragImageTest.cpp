/*
 * Checks the picture that draw() makes from cover images and a count, by its size and by single
 * pixels. Covers of one plain colour let a pixel tell which of them lies on top at that point. The
 * choice of the badge picture depends on the count alone and is tested apart from the drawing.
 */
#include "MediaDragImage.h"

#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

namespace {

QImage filled(int width, int height, QRgb colour)
{
    // The covers' colours are opaque, so premultiplying leaves them unchanged and pixel() can be
    // compared exactly.
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(colour);
    return image;
}

// Accepts a range of opaque reds, which the green and blue covers and the clear margin fail. The
// red cover's (200, 0, 0) passes too.
bool isBadgeRed(QRgb pixel)
{
    return qAlpha(pixel) == 255 && qRed(pixel) > 150 && qGreen(pixel) < 100 && qBlue(pixel) < 100;
}

}  // namespace

TEST(MediaDragImage, TheBadgeWidensWithTheCountsDigits)
{
    // The counts sit around the steps, such as 99 and 100 or 9999 and 10000. 123456 has six digits
    // and still gets the five-digit badge.
    const struct {
        qsizetype count;
        const char* badge;
    } cases[] = {{2, "dragBadge1-2"},  {30, "dragBadge1-2"},  {99, "dragBadge1-2"},
                 {100, "dragBadge3"},  {120, "dragBadge3"},   {1000, "dragBadge4"},
                 {9999, "dragBadge4"}, {10000, "dragBadge5"}, {123456, "dragBadge5"}};
    for (const auto& c : cases) {
        EXPECT_EQ(MediaDragImage::badgeNameForCount(c.count), QLatin1String(c.badge)) << c.count;
        // Every badge is one of the pictures the program carries.
        EXPECT_FALSE(QImage(QStringLiteral(":/images/%1.png").arg(QLatin1String(c.badge))).isNull()) << c.badge;
    }
}

TEST(MediaDragImage, CoversStackToTheUpperRightWithACountBadgeForSeveral)
{
    const QRgb red = qRgb(200, 0, 0);
    const QRgb blue = qRgb(0, 0, 200);
    const QRgb green = qRgb(0, 160, 0);
    struct Case {
        const char* name;
        QList<QImage> covers;
        qsizetype count;
        QSize size;
        int step;
    };
    // The sizes are the largest cover plus the steps plus 10. Two covers: 60 + 25 + 10 = 95 wide
    // and 100 + 25 + 10 = 135 high. Twelve drawn covers make 11 steps of 4: 50 + 44 + 10 = 104
    // wide.
    const Case cases[] = {
        {"one item: its cover and the margin, no badge", {filled(60, 80, green)}, 1, {70, 90}, 50},
        {"two of different sizes: 25 points apart", {filled(60, 80, red), filled(40, 100, blue)}, 2, {95, 135}, 25},
        {"30 items: only 12 drawn, 4 points apart", QList<QImage>(30, filled(50, 70, green)), 30, {104, 124}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage image = MediaDragImage::draw(c.covers, c.count);
        EXPECT_EQ(image.size(), c.size);
        EXPECT_EQ(MediaDragImage::stepForCovers(c.covers.size()), c.step);
        // The first cover stands at the lower left; the upper right of the
        // margin stays clear.
        EXPECT_EQ(image.pixel(1, image.height() - 2), c.covers.first().pixel(0, 0));
        EXPECT_EQ(qAlpha(image.pixel(image.width() - 1, 0)), 0);
        // The badge, at the lower right, only for several.
        const int badgeX = int(image.width() - 1.1 * MediaDragImage::BadgeSide);
        // The badge ends 0.2 of its side above the bottom. The lone item is green, so red at the
        // tested point could only come from a badge.
        const int badgeTop = image.height() - int(0.2 * MediaDragImage::BadgeSide) - MediaDragImage::BadgeSide;
        EXPECT_EQ(isBadgeRed(image.pixel(badgeX + 5, badgeTop + 14)), c.count > 1);
    }

    // The later cover lies over the earlier one, its top-right corner a
    // step up and to the right of the earlier one's.
    const QImage two = MediaDragImage::draw({filled(60, 80, red), filled(40, 100, blue)}, 2);
    // Red fills x 0 to 59 from y 55 down. Blue ends 25 further right, at x 84, and starts 25
    // higher, at y 30; being 40 wide it begins at x 45, so x 44 still shows red.
    EXPECT_EQ(two.pixel(84, 30), blue);
    EXPECT_EQ(two.pixel(85, 30), two.pixel(94, 0)) << "clear right of the blue cover";
    EXPECT_EQ(two.pixel(59, 55), blue) << "the red cover's top-right corner lies under the blue one";
    EXPECT_EQ(two.pixel(44, 55), red);

    // The number of all the items, in white, over the badge.
    const QImage thirty = MediaDragImage::draw(QList<QImage>(30, filled(50, 70, green)), 30);
    const int badgeX = int(thirty.width() - 1.1 * MediaDragImage::BadgeSide);
    const int badgeTop = thirty.height() - int(0.2 * MediaDragImage::BadgeSide) - MediaDragImage::BadgeSide;
    int white = 0;
    // Counts nearly white pixels, without 6 columns at each side of the badge. The green covers
    // add none.
    for (int y = badgeTop; y < badgeTop + MediaDragImage::BadgeSide; ++y) {
        for (int x = badgeX + 6; x < badgeX + MediaDragImage::BadgeSide - 6; ++x) {
            const QRgb pixel = thirty.pixel(x, y);
            white += qRed(pixel) > 230 && qGreen(pixel) > 230 && qBlue(pixel) > 230 ? 1 : 0;
        }
    }
    EXPECT_GT(white, 8) << "no white digits on the badge";

    EXPECT_TRUE(MediaDragImage::draw({}, 0).isNull());
}
