/*
 * Cuts items out of white sheets and checks alpha values and bounds.
 * createImageWithWhiteBackgroundRemoved works in two ways: without a second argument it returns
 * the cut picture, and with a QRect pointer it returns a null image and fills in the rectangle
 * that remains. The expected numbers rest on a fill of nearly white pixels starting at the
 * corners, followed by a softened edge in which a pixel's alpha is 255 less its darkest channel.
 * The drawn pictures have simple shapes with bounds known in advance; a random one is judged by a
 * Python script instead.
 */
#include "QUImageHolder.h"

#include "TestSupport.h"

#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QRgb kWhite = qRgb(255, 255, 255);
// The darkest channel is 30, which gives the item's edge an alpha of 225.
const QRgb kItem = qRgb(150, 30, 40);

// A dark red item on a white sheet, with a white window in the item that
// the sheet cannot reach.
QImage itemOnSheet(QRgb sheet = kWhite)
{
    // RGB32 carries no transparency, so what is transparent in a result comes from the cut.
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(sheet);
    QPainter painter(&image);
    // The item covers x 10 to 24 and y 8 to 19, the window x 15 to 19 and y 12 to 15; the pixels
    // probed in the tests follow from these.
    painter.fillRect(QRect(10, 8, 15, 12), QColor(kItem));
    painter.fillRect(QRect(15, 12, 5, 4), QColor(kWhite));
    return image;
}

int alphaAt(const QImage& image, int x, int y)
{
    return qAlpha(image.pixel(x, y));
}

}  // namespace

TEST(WhiteBackgroundRemoval, SheetGoesInnerWhiteStays)
{
    const QImage original = itemOnSheet();
    const QImage cut = createImageWithWhiteBackgroundRemoved(original);
    ASSERT_FALSE(cut.isNull());
    EXPECT_EQ(cut.size(), original.size());
    EXPECT_EQ(cut.format(), QImage::Format_ARGB32);
    // The whole value is zero, so the background loses its colour along with its alpha.
    for (const QPoint corner : {QPoint(0, 0), QPoint(39, 0), QPoint(0, 29), QPoint(39, 29)})
        EXPECT_EQ(cut.pixel(corner), 0u) << corner.x() << "," << corner.y();
    EXPECT_EQ(alphaAt(cut, 5, 15), 0);
    EXPECT_EQ(cut.pixel(17, 14), kWhite) << "white inside the item is not background";
    EXPECT_EQ(cut.pixel(12, 10), kItem);
    // The item's edge lies in the softened band and stays opaque: its
    // darkest channel is far from white.
    EXPECT_EQ(alphaAt(cut, 10, 8), 255 - 30);

    // Starts from an unrelated rectangle, so the check shows that the call wrote it. The item at
    // 10, 8 sized 15 by 12 grows by one on each side to 9, 7 and 17 by 14.
    QRect bounds(1, 2, 3, 4);
    EXPECT_TRUE(createImageWithWhiteBackgroundRemoved(original, &bounds).isNull());
    // The softened edge reaches one pixel into the sheet on every side.
    EXPECT_EQ(bounds, QRect(9, 7, 17, 14));
}

TEST(WhiteBackgroundRemoval, NearlyWhiteMeansAtLeast725)
{
    struct Case {
        QRgb sheet;
        bool removed;
    };
    // The sum of the three channels decides, not each by itself: 250 + 240 + 235 = 725 passes,
    // while 200 + 255 + 255 = 710 fails in spite of two full channels.
    const Case cases[] = {
        {qRgb(250, 240, 235), true},  // 725
        {qRgb(250, 240, 234), false},  // 724
        {qRgb(245, 245, 245), true},  // 735
        {qRgb(200, 255, 255), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(qRed(c.sheet) + qGreen(c.sheet) + qBlue(c.sheet)));
        const QImage original = itemOnSheet(c.sheet);
        const QImage cut = createImageWithWhiteBackgroundRemoved(original);
        ASSERT_FALSE(cut.isNull());
        QRect bounds;
        createImageWithWhiteBackgroundRemoved(original, &bounds);
        if (c.removed) {
            EXPECT_EQ(alphaAt(cut, 0, 0), 0);
            EXPECT_EQ(bounds, QRect(9, 7, 17, 14));
        } else {
            // Nothing is background: every pixel comes back as it was.
            EXPECT_EQ(cut, original.convertToFormat(QImage::Format_ARGB32));
            // The white window passes the limit even here, but no nearly white path joins it to a
            // corner, so the whole picture is left.
            EXPECT_EQ(bounds, original.rect());
        }
    }
}

TEST(WhiteBackgroundRemoval, OnlyWhiteCornersStartTheFill)
{
    // White left half, black right half: only the left corners are white.
    QImage image(20, 10, QImage::Format_RGB32);
    image.fill(Qt::black);
    // The temporary painter ends with the statement, so the image is finished before it is read.
    QPainter(&image).fillRect(QRect(0, 0, 10, 10), Qt::white);
    QRect bounds;
    createImageWithWhiteBackgroundRemoved(image, &bounds);
    // Black starts at x = 10 and the soft edge adds column 9, giving 11 columns. The rows stay at
    // 10 because the bounds do not leave the picture.
    EXPECT_EQ(bounds, QRect(9, 0, 11, 10));
    const QImage cut = createImageWithWhiteBackgroundRemoved(image);
    EXPECT_EQ(alphaAt(cut, 0, 5), 0);
    EXPECT_EQ(alphaAt(cut, 19, 5), 255);
}

TEST(WhiteBackgroundRemoval, NothingLeftGivesNothing)
{
    struct Case {
        const char* what;
        QImage image;
    };
    QImage white2(2, 2, QImage::Format_RGB32);
    white2.fill(kWhite);
    // One pixel is all four corners at once, and the column below has two distinct ones, so the
    // same starting point comes up more than once.
    QImage white1(1, 1, QImage::Format_RGB32);
    white1.fill(kWhite);
    QImage whiteColumn(1, 9, QImage::Format_RGB32);
    whiteColumn.fill(kWhite);
    QImage whiteLarge(300, 200, QImage::Format_RGB32);
    whiteLarge.fill(qRgb(250, 250, 250));
    const Case cases[] = {
        {"null image", QImage()},
        {"white 2x2", white2},
        {"white 1x1", white1},
        {"white column", whiteColumn},
        {"nearly white 300x200", whiteLarge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(createImageWithWhiteBackgroundRemoved(c.image).isNull());
        // A filled rectangle goes in, so a call that left bounds alone would fail the comparison
        // with the empty one.
        QRect bounds(5, 5, 5, 5);
        EXPECT_TRUE(createImageWithWhiteBackgroundRemoved(c.image, &bounds).isNull());
        EXPECT_EQ(bounds, QRect());
    }
}

TEST(WhiteBackgroundRemoval, LargeWindingBackgroundDoesNotExhaustTheStack)
{
    // A comb of one-pixel walls makes the fill wind through every row.
    QImage image(1200, 900, QImage::Format_RGB32);
    image.fill(kWhite);
    for (int y = 2; y < 898; y += 2) {
        // Walls stand on even rows and their gaps alternate between x = 1198 and x = 1: row 2
        // opens on the right, row 4 on the left. The fill has to cross nearly the full width
        // between two walls.
        const int gap = (y / 2) % 2 ? 1198 : 1;
        for (int x = 0; x < 1200; ++x) {
            if (x != gap)
                image.setPixel(x, y, qRgb(0, 0, 0));
        }
    }
    QRect bounds;
    createImageWithWhiteBackgroundRemoved(image, &bounds);
    // The first wall is on row 2 and the last on row 896; one softened row on each side gives rows
    // 1 to 897.
    EXPECT_EQ(bounds, QRect(0, 1, 1200, 897));
    const QImage cut = createImageWithWhiteBackgroundRemoved(image);
    // Row 451 lies between the walls on 450 and 452, inside the softened band, where white gives
    // 255 - 255 = 0. Had the fill not come this far, the pixel would still be 255.
    EXPECT_EQ(alphaAt(cut, 600, 451), 0) << "the fill reached the middle of the serpentine";
}

// The cut compared pixel for pixel with an independent computation by
// scipy: four-connected labelling of the nearly white pixels, the regions
// touching a corner cleared, a Gaussian blur of deviation 0.5 with edges
// extended, then the same alpha rules.
TEST(WhiteBackgroundRemoval, AgreesWithScipyOnARandomPicture)
{
    const QString python = testsupport::debianPython();
    // Just imports the modules, so a missing package is told apart from a failing script.
    const auto probe = testsupport::run(python, {QStringLiteral("-c"), QStringLiteral("import scipy.ndimage, numpy")});
    ASSERT_EQ(probe.exitCode, 0) << "python3-scipy and python3-numpy are needed";

    // The script has the same 64 by 48 written in, so both must change together.
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(kWhite);
    // The fixed seed lets the same build draw the same picture on each run, so a difference can be
    // looked into.
    QRandomGenerator random(42);
    QPainter painter(&image);
    for (int i = 0; i < 25; ++i) {
        // About a third of the rectangles sum to 732 and count as nearly white without being pure
        // white. The others stay below the limit: green is at most 199, so the sum is at most 255
        // + 199 + 255 = 709.
        const QColor colour = random.bounded(3) == 0
            ? QColor(248, 244, 240)
            : QColor::fromRgb(random.bounded(256), random.bounded(200), random.bounded(256));
        // Rectangles may run over the right and lower edges, where the painter clips them, so
        // items can touch the border too.
        painter.fillRect(QRect(random.bounded(60), random.bounded(44), 1 + random.bounded(14), 1 + random.bounded(10)),
                         colour);
    }
    painter.end();

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QByteArray raw;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            // Three bytes a pixel, row by row without padding, as the script's reshape(h, w, 3)
            // expects: 9216 bytes in all.
            const QRgb p = image.pixel(x, y);
            raw.append(char(qRed(p))).append(char(qGreen(p))).append(char(qBlue(p)));
        }
    // In the script, label 0 marks pixels that are not nearly white, so a dark corner clears
    // nothing. Beside a long straight edge the blur gives about 27 one pixel out and 0.07 two
    // pixels out, which rounds to 0; that is why the soft band reaches one pixel into the sheet.
    // The raw literal hands the backslash in the output format on to Python unchanged.
    const QString script = QStringLiteral(R"(
import sys, numpy as np
from scipy import ndimage
w, h = 64, 48
rgb = np.frombuffer(sys.stdin.buffer.read(), dtype=np.uint8).reshape(h, w, 3).astype(int)
white = rgb.sum(axis=2) >= 725
labels, _ = ndimage.label(white)
mask = np.full((h, w), 255.0)
for y, x in ((0, 0), (0, w - 1), (h - 1, 0), (h - 1, w - 1)):
    if labels[y, x]:
        mask[labels == labels[y, x]] = 0
soft = np.clip(np.rint(ndimage.gaussian_filter(mask, 0.5, mode='nearest', truncate=4.0)), 0, 255).astype(int)
alpha = np.where(soft == 255, 255, np.where(soft == 0, 0, 255 - rgb.min(axis=2)))
sys.stdout.write(''.join('%d\n' % a for a in alpha.ravel()))
)");
    const auto judged = testsupport::run(python, {QStringLiteral("-c"), script}, raw);
    ASSERT_EQ(judged.exitCode, 0) << judged.standardError.toStdString();
    // Trimming removes the last line end, which would otherwise split off an empty 3073rd entry.
    const QList<QByteArray> lines = judged.standardOutput.trimmed().split('\n');
    ASSERT_EQ(lines.size(), image.width() * image.height());

    const QImage cut = createImageWithWhiteBackgroundRemoved(image);
    ASSERT_FALSE(cut.isNull());
    int differences = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // ravel() goes row by row, so pixel x, y is entry y * 64 + x.
            const int expected = lines[y * image.width() + x].toInt();
            // Each mismatch is counted, but just the first five are printed, so that a wholesale
            // failure stays readable.
            if (alphaAt(cut, x, y) != expected && ++differences <= 5)
                ADD_FAILURE() << "alpha at " << x << "," << y << " is " << alphaAt(cut, x, y) << ", scipy says "
                              << expected;
        }
    }
    EXPECT_EQ(differences, 0);
}

TEST(WhiteBackgroundRemoval, PicturesLargerThanACoverNeedsAreCutScaledDown)
{
    // Just above the limit: the cut works on a scaled copy, so a hostile
    // file of tens of millions of pixels costs no more than this one.
    QImage image(4000, 2100, QImage::Format_RGB32);
    // 4000 * 2100 is 8.4 million pixels; if the limit were raised to that or beyond, the picture
    // would no longer be scaled, and the test stops here to say so.
    ASSERT_GT(qint64(image.width()) * image.height(), WhiteBackgroundRemovalMaximumPixelCount);
    image.fill(kWhite);
    const QRect item(1000, 500, 2000, 1000);
    {
        // The inner scope ends the painter before the image is handed on.
        QPainter painter(&image);
        painter.fillRect(item, QColor(kItem));
    }

    const QImage cut = createImageWithWhiteBackgroundRemoved(image);
    ASSERT_FALSE(cut.isNull());
    EXPECT_LE(qint64(cut.width()) * cut.height(), WhiteBackgroundRemovalMaximumPixelCount);
    // Scaling keeps the proportions, with 0.01 left for sides rounded to whole pixels.
    EXPECT_NEAR(double(cut.width()) / cut.height(), 4000.0 / 2100.0, 0.01);
    EXPECT_EQ(alphaAt(cut, 0, 0), 0);
    EXPECT_EQ(alphaAt(cut, cut.width() / 2, cut.height() / 2), 255);

    // The bounds are still in the picture's own pixels.
    QRect bounds;
    EXPECT_TRUE(createImageWithWhiteBackgroundRemoved(image, &bounds).isNull());
    EXPECT_TRUE(bounds.contains(item)) << bounds.x() << "," << bounds.y() << " " << bounds.width() << "x"
                                       << bounds.height();
    // Bounds found on a smaller copy and mapped back are coarser, so up to four pixels beyond the
    // item are allowed on each side, while the item itself must not lose any.
    EXPECT_TRUE(item.adjusted(-4, -4, 4, 4).contains(bounds));
}
