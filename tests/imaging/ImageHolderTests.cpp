/*
 * Exercises the lookup of images by name, the cache behind it, and what a holder reports about
 * size, resolution, pixels and pattern brush. The fixture makes small pictures with ImageMagick in
 * a temporary folder and registers that folder as a search path while a test runs. Because the
 * cache remembers hits and misses for the whole process, a file normally has to exist before its
 * name is first asked for, and a name must not be reused in another test.
 */
#include "QUImageHolder.h"

#include "TestSupport.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using testsupport::run;

namespace {

// A folder of images made by ImageMagick, searched before the resources
// for as long as the fixture lives. Image names are unique per test so the
// process-wide cache never answers from an earlier test.
class ImageHolderFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(testsupport::haveProgram(QStringLiteral("convert"))) << "ImageMagick's convert is missing";
        ASSERT_TRUE(dir_.isValid());
        QUImageHolder::addSearchPath(dir_.path());
    }
    void TearDown() override { QUImageHolder::removeSearchPath(dir_.path()); }

    // Writes one picture below the fixture's folder. The ASSERT inside returns from this helper
    // alone; the calling test carries on and then fails at its own checks.
    void make(const QString& relativePath, const QStringList& arguments)
    {
        const QString path = dir_.filePath(relativePath);
        // Creates the parent folder for names such as HolderSkin/holderBoard.png, as convert does
        // not create folders itself.
        QDir().mkpath(QFileInfo(path).path());
        const auto result = run(QStringLiteral("convert"), arguments + QStringList{path});
        ASSERT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    }

    // Deletes the folder when the fixture is destroyed, which happens after TearDown has taken it
    // off the search path.
    QTemporaryDir dir_;
};

// Builds the arguments for a plain picture: canvas(12, 7, "red") gives -size 12x7 xc:red. Further
// options can be added behind it, and make() puts the output path last.
QStringList canvas(int width, int height, const char* colour)
{
    return {QStringLiteral("-size"), QStringLiteral("%1x%2").arg(width).arg(height),
            QStringLiteral("xc:%1").arg(QLatin1String(colour))};
}

}  // namespace

TEST_F(ImageHolderFolder, SameNameSameHolderAndMissingNamesStayMissing)
{
    make(QStringLiteral("holderOnce.png"), canvas(12, 7, "red"));
    QUImageHolder* first = QUImageHolder::imageHolderForImageName(QStringLiteral("holderOnce"));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(QUImageHolder::imageHolderForImageName(QStringLiteral("holderOnce")), first);
    EXPECT_EQ(first->imageName(), QStringLiteral("holderOnce"));
    EXPECT_EQ(first->imageSize(), QSizeF(12, 7));
    EXPECT_EQ(first->image().pixel(3, 3), qRgb(255, 0, 0));
    // With the extension given the same file is found, under its own name.
    EXPECT_NE(QUImageHolder::imageHolderForImageName(QStringLiteral("holderOnce.png")), nullptr);

    // This request has to come before the file is made, since it is what stores the miss that the
    // last check relies on.
    EXPECT_EQ(QUImageHolder::imageHolderForImageName(QStringLiteral("holderLater")), nullptr);
    // The image appearing afterwards does not change the remembered answer.
    make(QStringLiteral("holderLater.png"), canvas(4, 4, "blue"));
    EXPECT_EQ(QUImageHolder::imageHolderForImageName(QStringLiteral("holderLater")), nullptr);
}

// Covers names with nothing to look up, files that exist but hold no picture, and names with no
// file behind them. All of them give null rather than a holder without an image.
TEST_F(ImageHolderFolder, NamesThatCannotLoad)
{
    ASSERT_TRUE(testsupport::writeFile(dir_.filePath(QStringLiteral("holderNotAnImage.png")), "not a picture"));
    ASSERT_TRUE(testsupport::writeFile(dir_.filePath(QStringLiteral("holderEmpty.png")), QByteArray()));
    for (const char* name : {"", "/", "//", "holderNotAnImage", "holderEmpty", "holderNowhere", "../holderOutside"})
        EXPECT_EQ(QUImageHolder::imageHolderForImageName(QString::fromLatin1(name)), nullptr) << name;
}

TEST_F(ImageHolderFolder, NameWithFolderIsLookedUpInsideThatFolder)
{
    make(QStringLiteral("holderBoard.png"), canvas(10, 10, "white"));
    make(QStringLiteral("HolderSkin/holderBoard.png"), canvas(20, 5, "green"));
    const QUImageHolder* plain = QUImageHolder::imageHolderForImageName(QStringLiteral("holderBoard"));
    const QUImageHolder* skin = QUImageHolder::imageHolderForImageName(QStringLiteral("HolderSkin/holderBoard"));
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(skin, nullptr);
    EXPECT_NE(plain, skin);
    EXPECT_EQ(plain->imageSize(), QSizeF(10, 10));
    EXPECT_EQ(skin->imageSize(), QSizeF(20, 5));
    // A folder without the picture gives null; the lookup does not fall back to the plain
    // holderBoard.png that exists one level up.
    EXPECT_EQ(QUImageHolder::imageHolderForImageName(QStringLiteral("OtherSkin/holderBoard")), nullptr);
}

TEST_F(ImageHolderFolder, SizeInInchesFollowsTheRecordedResolution)
{
    // dpi is what the holder should report; recorded tells whether the file itself carries a
    // resolution. A stripped file reports 72 by default, and its properties have no DPI entry.
    struct Case {
        const char* name;
        QStringList options;
        QSizeF dpi;
        bool recorded;
    };
    const Case cases[] = {
        {"holderNoDpi", {QStringLiteral("-strip")}, {72, 72}, false},
        {"holderDpi144",
         {QStringLiteral("-units"), QStringLiteral("PixelsPerInch"), QStringLiteral("-density"), QStringLiteral("144")},
         {144, 144},
         true},
        {"holderDpi300x150",
         {QStringLiteral("-units"), QStringLiteral("PixelsPerInch"), QStringLiteral("-density"),
          QStringLiteral("300x150")},
         {300, 150},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make(QString::fromLatin1(c.name) + QStringLiteral(".png"), canvas(90, 60, "gray") + c.options);
        const QUImageHolder* holder = QUImageHolder::imageHolderForImageName(QString::fromLatin1(c.name));
        ASSERT_NE(holder, nullptr);
        // The tolerance allows for PNG's whole dots per metre: 144 per inch is 5669.29 per metre,
        // stored as 5669, which reads back as about 143.99.
        EXPECT_NEAR(holder->imageDPI().width(), c.dpi.width(), 0.02);
        EXPECT_NEAR(holder->imageDPI().height(), c.dpi.height(), 0.02);
        // Each axis uses its own resolution: 90 pixels at 300 per inch are 0.3 inches wide, while
        // 60 pixels at 150 per inch are 0.4 inches high.
        EXPECT_NEAR(holder->imageSizeInInches().width(), 90 / c.dpi.width(), 1e-3);
        EXPECT_NEAR(holder->imageSizeInInches().height(), 60 / c.dpi.height(), 1e-3);
        EXPECT_EQ(holder->imageProperties().value(QUImageHolder::PixelWidthKey).toInt(), 90);
        EXPECT_EQ(holder->imageProperties().value(QUImageHolder::PixelHeightKey).toInt(), 60);
        EXPECT_EQ(holder->imageProperties().contains(QUImageHolder::DPIWidthKey), c.recorded);
    }
}

TEST_F(ImageHolderFolder, PatternTilesFollowTheScale)
{
    make(QStringLiteral("holderTile.png"), canvas(25, 15, "orange"));
    QUImageHolder* holder = QUImageHolder::imageHolderForImageName(QStringLiteral("holderTile"));
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(holder->patternedImageScale(), 1.0);
    // A QImage's cache key identifies its contents, so comparing keys shows whether the tile was
    // built anew or reused, which comparing sizes could not.
    const qint64 fullKey = holder->brushFromPatternedImage().textureImage().cacheKey();
    EXPECT_EQ(holder->brushFromPatternedImage().textureImage().size(), QSize(25, 15));

    holder->setPatternedImageScale(0.5);
    const QImage half = holder->brushFromPatternedImage().textureImage();
    EXPECT_EQ(half.size(), QSize(13, 8));  // 12.5 and 7.5 rounded
    EXPECT_NE(half.cacheKey(), fullKey);
    holder->setPatternedImageScale(0.5);
    EXPECT_EQ(holder->brushFromPatternedImage().textureImage().cacheKey(), half.cacheKey()) << "same scale, same brush";

    holder->setPatternedImageScale(1.0);
    // Going back to scale 1.0 must bring back the full tile, not one enlarged from the half-size
    // version.
    EXPECT_EQ(holder->brushFromPatternedImage().textureImage().size(), QSize(25, 15));
}

TEST(ImageHolder, CoverTemplatesComeFromTheResources)
{
    const QUImageHolder* dvd = QUImageHolder::imageHolderForImageName(QStringLiteral("DVD"));
    ASSERT_NE(dvd, nullptr);
    // PNG keeps whole dots per metre: 72 dots per inch come back as 72.009.
    EXPECT_NEAR(dvd->imageDPI().width(), 72, 0.02);
    EXPECT_NEAR(dvd->imageDPI().height(), 72, 0.02);
    EXPECT_EQ(dvd, QUImageHolder::imageHolderForImageName(QStringLiteral("DVD")));
}

TEST_F(ImageHolderFolder, ThreadsAskingAtOnceShareOneHolder)
{
    make(QStringLiteral("holderShared.png"), canvas(16, 16, "purple"));
    const int threadCount = 8;
    // Has its full length from the start, so each thread writes to a slot of its own without a
    // lock.
    std::vector<QUImageHolder*> seen(threadCount, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t)
        threads.emplace_back(
            [&seen, t] { seen[size_t(t)] = QUImageHolder::imageHolderForImageName(QStringLiteral("holderShared")); });
    for (std::thread& thread : threads)
        thread.join();
    ASSERT_NE(seen[0], nullptr);
    for (QUImageHolder* holder : seen)
        EXPECT_EQ(holder, seen[0]);

    // The pixels are decoded once, by whichever thread asks first.
    std::vector<QRgb> pixels(threadCount, 0);
    // The joined threads are removed so the vector can serve the second round. Destroying a thread
    // that had not been joined would end the program.
    threads.clear();
    for (int t = 0; t < threadCount; ++t)
        threads.emplace_back([&pixels, &seen, t] { pixels[size_t(t)] = seen[0]->image().pixel(5, 5); });
    for (std::thread& thread : threads)
        thread.join();
    for (const QRgb pixel : pixels)
        EXPECT_EQ(pixel, qRgb(128, 0, 128));
}

// Sizes come from the header alone: a file cut short after it still gives
// its size, and only its picture is missing.
TEST_F(ImageHolderFolder, SizeComesFromTheHeaderAndTheMissingPictureIsNull)
{
    make(QStringLiteral("holderWhole.png"), canvas(40, 30, "red") + QStringList{QStringLiteral("-strip")});
    const QByteArray whole = testsupport::readFile(dir_.filePath(QStringLiteral("holderWhole.png")));
    // In a PNG the pixel data follows the four letters IDAT, after the header that holds width and
    // height. Cutting at idat + 6 keeps those letters and two bytes of data: enough for the size,
    // too little for a picture.
    const qsizetype idat = whole.indexOf("IDAT");
    ASSERT_GT(idat, 0);
    ASSERT_TRUE(testsupport::writeFile(dir_.filePath(QStringLiteral("holderCut.png")), whole.left(idat + 6)));

    QUImageHolder* cut = QUImageHolder::imageHolderForImageName(QStringLiteral("holderCut"));
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(cut->imageSize(), QSizeF(40, 30));
    EXPECT_TRUE(cut->image().isNull());
    // The brush is still returned without a picture, but its texture is null.
    EXPECT_TRUE(cut->brushFromPatternedImage().textureImage().isNull());

    QUImageHolder* kept = QUImageHolder::imageHolderForImageName(QStringLiteral("holderWhole"));
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->image().size(), QSize(40, 30));
    // The last pixel of the uncut file shows that the whole picture was decoded, so the null image
    // above comes from the cut.
    EXPECT_EQ(kept->image().pixel(39, 29), qRgb(255, 0, 0));
}
