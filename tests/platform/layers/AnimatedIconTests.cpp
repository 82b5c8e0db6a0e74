/*
 * Checks numbered icon frames from file name to playback. Frame numbers are parsed and compared, a
 * list of names is turned into an ordered frame set, and the images are loaded under a one-size
 * rule. The last test runs the whole path on real files in a temporary directory, then samples the
 * resulting layer at chosen times on a hand-moved clock.
 */
#include "AnimatedIconFrames.h"
#include "KeyframeAnimation.h"
#include "LayerClock.h"
#include "QUAnimatedIconLayer.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(AnimatedIcon, FrameNumbersAndOrder)
{
    struct Case {
        const char* path;
        int number;
    };
    // The number is what stands between the last hyphen and the extension, so "a-b-7.png" gives 7.
    // Anything else there, or no hyphen, gives 0.
    const Case cases[] = {
        {"busy-1.png", 1},      {"busy-12.png", 12}, {"/res/spinner-3.tiff", 3}, {"busy-large.png", 0},
        {"no-hyphen-x.png", 0}, {"plain.png", 0},    {"a-b-7.png", 7},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AnimatedIconFrames::frameNumber(QLatin1String(c.path)), c.number) << c.path;
    // As plain text "busy-10" would sort before "busy-9"; the comparison has to go by number.
    EXPECT_LT(AnimatedIconFrames::compareFramePaths(QStringLiteral("busy-9.png"), QStringLiteral("busy-10.png")), 0);
    // Base name and extension play no part: equal numbers compare as equal.
    EXPECT_EQ(AnimatedIconFrames::compareFramePaths(QStringLiteral("a-2.png"), QStringLiteral("b-2.tiff")), 0);
}

TEST(AnimatedIcon, DiscoveryOfFrames)
{
    QStringList twelve;
    for (int i = 12; i >= 1; --i)
        twelve << QStringLiteral("busy-%1.png").arg(i);
    struct Case {
        const char* what;
        QStringList names;
        QString base;
        QStringList frames;  // empty: nothing found
    };
    // The matches are counted and the names are then built from 1 up to that count.
    // "busy-large.png" therefore makes the count 2 and yields "busy-2.png", which is not in the
    // input.
    const Case cases[] = {
        {"empty base name", {"busy-1.png"}, "", {}},
        {"nothing matches", {"other-1.png"}, "busy", {}},
        {"single frame", {"busy-1.png", "spin-1.png"}, "busy", {"busy-1.png"}},
        {"a prefix counts too", {"busy-1.png", "busy-large.png"}, "busy", {"busy-1.png", "busy-2.png"}},
        {"the highest frame gives the extension",
         {"busy-1.png", "busy-2.tiff"},
         "busy",
         {"busy-1.tiff", "busy-2.tiff"}},
    };
    for (const Case& c : cases) {
        const auto found = AnimatedIconFrames::discover(c.names, c.base);
        if (c.frames.isEmpty()) {
            EXPECT_FALSE(found) << c.what;
        } else {
            ASSERT_TRUE(found) << c.what;
            EXPECT_EQ(found->frameNames, c.frames) << c.what;
        }
    }
    const auto many = AnimatedIconFrames::discover(twelve, QStringLiteral("busy"));
    ASSERT_TRUE(many);
    EXPECT_EQ(many->frameNames.size(), 12);
    // The input ran from 12 down to 1, so index 9 holding frame 10 shows that the input order is
    // not kept.
    EXPECT_EQ(many->frameNames[9], QStringLiteral("busy-10.png"));
    EXPECT_EQ(AnimatedIconFrames::keyTimes(12)[3], 3.0 / 12.0);
    // Key times are start times, index / count, with no closing 1.0; a single frame has just 0.0.
    EXPECT_EQ(AnimatedIconFrames::keyTimes(1), QList<double>{0.0});
}

TEST(AnimatedIcon, FramesMustLoadWithOneSize)
{
    auto image = [](int w) {
        QImage i(w, 8, QImage::Format_ARGB32);
        i.fill(Qt::red);
        return i;
    };
    const QStringList names{"a-1.png", "a-2.png", "a-3.png"};
    auto ok = AnimatedIconFrames::load(names, [&](const QString&) { return image(8); });
    EXPECT_TRUE(ok.error.isEmpty());
    EXPECT_EQ(ok.frames.size(), 3);
    // A null image from the loader stops the load with an error that names the frame.
    auto missing =
        AnimatedIconFrames::load(names, [&](const QString& n) { return n == "a-2.png" ? QImage() : image(8); });
    EXPECT_EQ(missing.error, QStringLiteral("Unable to create image holder for a-2.png"));
    auto differing = AnimatedIconFrames::load(names, [&](const QString& n) { return image(n == "a-3.png" ? 9 : 8); });
    EXPECT_EQ(differing.error, QStringLiteral("Frame sizes differ between frames: original {8, 8} != {9, 8}"));
}

TEST(AnimatedIcon, TheLayerPlaysTheFramesInNumericOrder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (int i = 1; i <= 12; ++i) {
        QImage frame(16, 12, QImage::Format_ARGB32);
        // The red channel identifies the frame: 20 for the first, 240 for the twelfth, all within
        // 255. PNG is lossless, so the values can be compared exactly.
        frame.fill(QColor(i * 20, 0, 0));
        ASSERT_TRUE(frame.save(dir.filePath(QStringLiteral("busy-%1.png").arg(i))));
    }
    auto clock = std::make_shared<ManualLayerClock>(5.0);
    auto layer = QUAnimatedIconLayer::layerWithIconBaseName(QStringLiteral("busy"), 1.2, dir.path());
    ASSERT_TRUE(layer);
    layer->setClock(clock);
    EXPECT_EQ(layer->frame(), QRectF(0, 0, 16, 12));
    auto animation = std::dynamic_pointer_cast<const KeyframeAnimation>(layer->animation(QStringLiteral("contents")));
    ASSERT_TRUE(animation);
    EXPECT_EQ(animation->calculationMode, KeyframeAnimation::CalculationMode::Discrete);
    EXPECT_EQ(animation->keyTimes, AnimatedIconFrames::keyTimes(12));
    // Started again on the test's clock, so the times below are exact.
    layer->addAnimation(animation->clone(), QStringLiteral("contents"));
    const double begin = clock->now();
    // Twelve frames in 1.2 s last 0.1 s each. Sampling 0.05 s into each slot keeps clear of the
    // boundaries: i = 3 samples at 0.25 s, inside 0.2 to 0.3, and expects red 60.
    for (int i = 1; i <= 12; ++i) {
        const QImage shown = layer->presentationAt(begin + 0.1 * (i - 1) + 0.05).contents;
        EXPECT_EQ(qRed(shown.pixel(0, 0)), i * 20) << "frame " << i;
    }
    // A thousand full rounds later the phase is again 0.05 s, inside the first frame.
    EXPECT_EQ(qRed(layer->presentationAt(begin + 1.2 * 1000 + 0.05).contents.pixel(0, 0)), 20) << "it loops";
    EXPECT_EQ(qRed(layer->contents().pixel(0, 0)), 20) << "the first frame stands still";

    EXPECT_FALSE(QUAnimatedIconLayer::layerWithIconBaseName(QString(), 1.0, dir.path()));
    EXPECT_FALSE(QUAnimatedIconLayer::layerWithIconBaseName(QStringLiteral("spin"), 1.0, dir.path()));
    // This file matches the base name and raises the count to 13, so the load asks for a frame
    // that does not exist and no layer is returned.
    QImage odd(8, 8, QImage::Format_ARGB32);
    odd.fill(Qt::blue);
    ASSERT_TRUE(odd.save(dir.filePath(QStringLiteral("busy-large.png"))));
    EXPECT_FALSE(QUAnimatedIconLayer::layerWithIconBaseName(QStringLiteral("busy"), 1.0, dir.path()))
        << "a 13th name with no busy-13.png";
}
