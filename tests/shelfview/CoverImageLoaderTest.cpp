#include "CoverImageLoader.h"
#include "TestImages.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QImage>
#include <QSet>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// How many different colours a picture holds: a title card has its
// gradient and its letters, a plain fill one colour.
qsizetype distinctColorsIn(const QImage& image)
{
    QSet<QRgb> colors;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            colors.insert(image.pixel(x, y));
    return colors.size();
}

}  // namespace

// What the view is told for each kind of request: a picture, or the title
// card with "failed" only where a picture was looked for.
TEST(CoverImageLoader, APictureOrATitleCardComesBackForEveryRequest)
{
    struct Case {
        const char* what;
        QByteArray bytes;
        bool cardOnly;
        bool picture;
        bool failed;
    };
    const Case cases[] = {
        {"a picture", testsupport::filledPngBytes(60, 90, Qt::red), false, true, false},
        {"bytes that are no picture", QByteArray("not a picture"), false, false, true},
        {"nothing stored", QByteArray(), false, false, true},
        {"only the card, though a picture is at hand", testsupport::filledPngBytes(60, 90, Qt::red), true, false,
         false},
    };
    CoverImageLoader loader;
    QSignalSpy decoded(&loader, &CoverImageLoader::coverDecoded);
    QSignalSpy cards(&loader, &CoverImageLoader::titleCardDrawn);
    QSignalSpy failed(&loader, &CoverImageLoader::coverFailed);
    quint64 cover = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        decoded.clear();
        cards.clear();
        failed.clear();
        const QSize size(40, 60);
        ASSERT_TRUE(loader.request(
            {++cover, size, {}, c.bytes, {}, QStringLiteral("A Title Long Enough To Wrap"), 1.0, c.cardOnly}));
        EXPECT_TRUE(loader.isPending(cover, size));
        // The same cover and size is asked for once while on its way.
        EXPECT_FALSE(loader.request({cover, size, {}, c.bytes, {}, QStringLiteral("A Title"), 1.0, c.cardOnly}));
        ASSERT_TRUE(testsupport::eventually([&] { return loader.pendingCount() == 0; }, 20000));
        EXPECT_EQ(decoded.count(), c.picture ? 1 : 0);
        EXPECT_EQ(cards.count(), c.picture ? 0 : 1);
        EXPECT_EQ(failed.count(), c.failed ? 1 : 0);
        const QImage image = (c.picture ? decoded : cards).first().at(2).value<QImage>();
        EXPECT_EQ(image.size(), size);
        if (!c.picture) {
            EXPECT_GT(distinctColorsIn(image), 8) << "the title is written on the card";
        }
    }
}

TEST(CoverImageLoader, RequestsNoLongerWantedAreDroppedBeforeTheyStart)
{
    CoverImageLoader loader;
    loader.threadPool()->setMaxThreadCount(1);
    QSignalSpy decoded(&loader, &CoverImageLoader::coverDecoded);
    QSignalSpy cards(&loader, &CoverImageLoader::titleCardDrawn);
    const QByteArray picture = testsupport::filledPngBytes(600, 900, Qt::blue);
    for (quint64 cover = 1; cover <= 40; ++cover)
        loader.request({cover, QSize(120, 180), {}, picture, {}, QString(), 1.0, false});
    // Only the covers still in view stay asked for; the one a worker may
    // have started finishes.
    loader.keepOnly({39, 40});
    EXPECT_LE(loader.pendingCount(), 3);
    ASSERT_TRUE(testsupport::eventually([&] { return loader.pendingCount() == 0; }, 20000));
    loader.waitForDone();
    QCoreApplication::processEvents();
    QSet<quint64> shown;
    for (const QList<QVariant>& arguments : std::as_const(decoded))
        shown.insert(arguments.at(0).value<quint64>());
    EXPECT_TRUE(shown.contains(39));
    EXPECT_TRUE(shown.contains(40));
    EXPECT_LE(shown.size(), 3);
    EXPECT_EQ(cards.count(), 0);
    // After a cancel nothing waits and a new request is taken again.
    loader.request({41, QSize(12, 18), {}, picture, {}, QString(), 1.0, false});
    loader.cancelAll();
    loader.waitForDone();
    QCoreApplication::processEvents();
    EXPECT_EQ(loader.pendingCount(), 0);
}
