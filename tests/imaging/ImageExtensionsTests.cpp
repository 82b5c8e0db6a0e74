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

TEST(ImageExtensions, AHighlightedPathGlowsOnlyOutside)
{
    QPainterPath square;
    square.addRect(QRectF(100, 100, 20, 20));
    const QImage image = BKImageExtensions::imageWithHighlightedPath(square, 5, Qt::blue, Qt::yellow);
    ASSERT_EQ(image.size(), QSize(30, 30)) << "the bounds and the glow around them";
    EXPECT_EQ(image.pixelColor(15, 15), QColor(Qt::blue)) << "filled inside";
    const QColor glow = image.pixelColor(15, 3);
    EXPECT_GT(glow.alpha(), 0) << "the glow just outside the edge";
    EXPECT_GT(glow.red(), glow.blue());
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0) << "nothing beyond the glow's reach";
    EXPECT_TRUE(BKImageExtensions::imageWithHighlightedPath(QPainterPath(), 5, Qt::blue, Qt::yellow).isNull());
}
