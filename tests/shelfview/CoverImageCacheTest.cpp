#include "CoverImageCache.h"

#include <gtest/gtest.h>

namespace {

QPixmap pixmapOfBytes(int kilobytes)
{
    // 32-bit pixels: 256 pixels a kilobyte.
    QPixmap pixmap(256, kilobytes);
    pixmap.fill(Qt::red);
    return pixmap;
}

CoverImageCache::Key key(quint64 cover, int side = 10, bool placeholder = false)
{
    return {cover, QSize(side, side), placeholder};
}

}  // namespace

TEST(CoverImageCache, TheLeastRecentlyDrawnGoFirstWhenTheBytesRunOut)
{
    CoverImageCache cache(10 * 1024, 16'000);
    ASSERT_EQ(CoverImageCache::bytesOf(pixmapOfBytes(4)), 4 * 1024);
    cache.insert(key(1), pixmapOfBytes(4), 0);
    cache.insert(key(2), pixmapOfBytes(4), 1);
    // Drawing the first makes the second the oldest.
    EXPECT_FALSE(cache.find(key(1), 2).isNull());
    cache.insert(key(3), pixmapOfBytes(4), 3);
    EXPECT_TRUE(cache.contains(key(1)));
    EXPECT_FALSE(cache.contains(key(2)));
    EXPECT_TRUE(cache.contains(key(3)));
    EXPECT_EQ(cache.byteCount(), 8 * 1024);
    // A picture larger than the whole budget is not held, and pushes nothing out.
    cache.insert(key(4), pixmapOfBytes(11), 4);
    EXPECT_FALSE(cache.contains(key(4)));
    EXPECT_EQ(cache.count(), 2);
    // Replacing a key's picture counts its bytes once.
    cache.insert(key(3), pixmapOfBytes(2), 5);
    EXPECT_EQ(cache.byteCount(), 6 * 1024);
    // A smaller budget evicts at once.
    cache.setByteLimit(3 * 1024);
    EXPECT_FALSE(cache.contains(key(1)));
    EXPECT_TRUE(cache.contains(key(3)));
}

TEST(CoverImageCache, CoversNotDrawnForTheIdleTimeGoAtTheSweep)
{
    CoverImageCache cache(1024 * 1024, 16'000);
    cache.insert(key(1), pixmapOfBytes(1), 0);
    cache.insert(key(2), pixmapOfBytes(1), 0);
    cache.sweep(15'999);
    EXPECT_EQ(cache.count(), 2);
    // Drawing again restarts the wait.
    cache.find(key(2), 10'000);
    cache.sweep(16'000);
    EXPECT_FALSE(cache.contains(key(1)));
    EXPECT_TRUE(cache.contains(key(2)));
    cache.sweep(26'000);
    EXPECT_EQ(cache.count(), 0);
    EXPECT_EQ(cache.byteCount(), 0);
}

TEST(CoverImageCache, SizesAndPlaceholdersAreKeptApartAndForgottenPerCover)
{
    CoverImageCache cache;
    cache.insert(key(7, 10), pixmapOfBytes(1), 0);
    cache.insert(key(7, 20), pixmapOfBytes(1), 0);
    cache.insert(key(7, 10, true), pixmapOfBytes(1), 0);
    cache.insert(key(8, 10), pixmapOfBytes(1), 0);
    EXPECT_EQ(cache.count(), 4);
    EXPECT_TRUE(cache.find(key(7, 30), 0).isNull());
    cache.removeCover(7);
    EXPECT_EQ(cache.count(), 1);
    EXPECT_TRUE(cache.contains(key(8, 10)));
    EXPECT_EQ(cache.byteCount(), 1024);
}
