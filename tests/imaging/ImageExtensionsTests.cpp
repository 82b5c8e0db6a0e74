/*
 * Covers turning a QImage into PNG bytes, writing those bytes to disk, and drawing a filled path
 * with a glow around it. The write checks build on each other: the first good file is the
 * reference that a refused write must leave untouched.
 */
#include "BKImageExtensions.h"
#include "Error.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QPainterPath>

#include <gtest/gtest.h>

TEST(ImageExtensions, PNGDataAndAtomicWrites)
{
    EXPECT_TRUE(BKImageExtensions::pngData(QImage()).isEmpty());
    QImage picture(8, 6, QImage::Format_ARGB32);
    picture.fill(QColor(10, 200, 30));
    const QByteArray data = BKImageExtensions::pngData(picture);
    // The first byte of a PNG file is 0x89. The hex escape ends there because P is not a hex
    // digit.
    ASSERT_TRUE(data.startsWith("\x89PNG"));
    EXPECT_EQ(QImage::fromData(data).pixelColor(3, 3), QColor(10, 200, 30));

    testsupport::IsolatedHome home;
    const QString path = home.filePath(QStringLiteral("picture.png"));
    ASSERT_TRUE(BKImageExtensions::writePNGToFile(picture, path));
    EXPECT_EQ(testsupport::readFile(path), data);
    // An empty picture is refused and the file keeps what it had.
    Error error;
    EXPECT_FALSE(BKImageExtensions::writePNGToFile(QImage(), path, &error));
    EXPECT_FALSE(error.isNull());
    EXPECT_EQ(testsupport::readFile(path), data);
    // A folder in the way: the write fails and says why.
    const QString folder = home.filePath(QStringLiteral("folder.png"));
    ASSERT_TRUE(QDir().mkpath(folder));
    Error folderError;
    EXPECT_FALSE(BKImageExtensions::writePNGToFile(picture, folder, &folderError));
    EXPECT_FALSE(folderError.localizedDescription().isEmpty());
    EXPECT_TRUE(QFileInfo(folder).isDir());
}

TEST(ImageExtensions, AHighlightedPathKeepsItsBoundsAndGlowsOnlyOutside)
{
    // A disc: the corners of its bounds lie outside it.
    QPainterPath disc;
    disc.addEllipse(QRectF(100, 100, 40, 40));
    const QImage image = BKImageExtensions::imageWithHighlightedPath(disc, 5, Qt::blue, Qt::yellow);
    ASSERT_EQ(image.size(), QSize(40, 40)) << "the path's bounds, no more";
    EXPECT_EQ(image.pixelColor(20, 20), QColor(Qt::blue)) << "filled inside";
    // The centre of pixel (4, 4) is about 21.9 from the disc's centre, so 1.9 outside its radius
    // of 20 and within the glow's 5. Pixel (0, 0) is about 7.6 outside, beyond it.
    const QColor glow = image.pixelColor(4, 4);
    EXPECT_GT(glow.alpha(), 0) << "the glow just outside the edge";
    EXPECT_GT(glow.red(), glow.blue());
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0) << "nothing beyond the glow's reach";
    // A square fills its bounds: no room for a glow.
    QPainterPath square;
    // Starts at (-7, 3) to show that the bounds' corner is moved to pixel (0, 0).
    square.addRect(QRectF(-7, 3, 20, 10));
    const QImage filled = BKImageExtensions::imageWithHighlightedPath(square, 5, Qt::blue, Qt::yellow);
    ASSERT_EQ(filled.size(), QSize(20, 10));
    EXPECT_EQ(filled.pixelColor(0, 0), QColor(Qt::blue));
    EXPECT_EQ(filled.pixelColor(19, 9), QColor(Qt::blue));
    // An empty path has no area to draw, so the result is a null image.
    EXPECT_TRUE(BKImageExtensions::imageWithHighlightedPath(QPainterPath(), 5, Qt::blue, Qt::yellow).isNull());
}
