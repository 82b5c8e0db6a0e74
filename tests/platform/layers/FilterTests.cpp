#include "GoldenImage.h"
#include "ImageFilterRegistry.h"
#include "ImageFilters.h"

#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <gtest/gtest.h>

// The image filters against golden pictures in tests/data/layers/goldens;
// scripts/regenerate-goldens writes them again after a change of look
// that is meant.

namespace {

// A small cover-like picture: a shape with colours, light and dark, on a
// transparent ground, so outlines, glows and tints all have work.
QImage sample()
{
    QImage image(48, 48, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(0, 8, 0, 40);
    gradient.setColorAt(0, QColor(220, 40, 30));
    gradient.setColorAt(1, QColor(250, 220, 60));
    painter.setBrush(gradient);
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(QRectF(8, 8, 32, 32), 6, 6);
    painter.setBrush(QColor(30, 60, 200));
    painter.drawEllipse(QPointF(24, 24), 8, 8);
    return image;
}

// A lit ball, as a material picture is.
QImage material()
{
    QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    QRadialGradient light(QPointF(12, 12), 24);
    light.setColorAt(0, Qt::white);
    light.setColorAt(1, QColor(40, 40, 90));
    painter.fillRect(image.rect(), light);
    return image;
}

FilterImage input()
{
    return {sample(), QPoint()};
}

QImage flattened(const FilterImage& image)
{
    return image.image;
}

}  // namespace

TEST(FilterGoldens, EveryFilterOnASample)
{
    struct Case {
        const char* filter;
        QVariantMap inputs;
    };
    QImage background(48, 48, QImage::Format_ARGB32_Premultiplied);
    background.fill(QColor(0, 90, 0));
    const Case cases[] = {
        {"GaussianBlur", {{"inputRadius", 2.0}}},
        {"SharpenLuminance", {{"inputSharpness", 3.0}}},
        {"DisplacementDistortion", {{"inputSeed", 11}, {"inputScale", 6.0}}},
        {"FalseColor", {{"inputColor0", QColor(Qt::darkBlue)}, {"inputColor1", QColor(Qt::yellow)}}},
        {"AdditionCompositing", {{"inputBackgroundImage", background}}},
        {"SepiaTone", {{"inputIntensity", 1.0}}},
        {"ColorMonochrome", {{"inputColor", QColor(128, 128, 128)}, {"inputIntensity", 1.0}}},
        {"PinchDistortion", {{"inputCenter", QPointF(24, 24)}, {"inputRadius", 20.0}, {"inputScale", 0.5}}},
        {"Bloom", {{"inputRadius", 3.0}, {"inputIntensity", 1.0}}},
        {"LightenBlendMode", {{"inputBackgroundImage", background}}},
        {"ChalkKernel", {}},
        {"GlowKernel", {}},
        {"QUChalkOutline", {}},
        {"QUGlow", {{"inputRadius", 5.0}, {"inputColor", QColor(60, 120, 255)}}},
        {"QUMaterialMap", {{"inputMaterialMap", material()}, {"inputRadius", 3.0}, {"inputScale", 10.0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        const auto output = ImageFilterRegistry::shared().apply(QLatin1String(c.filter), input(), c.inputs);
        ASSERT_TRUE(output.has_value());
        testsupport::expectMatchesGolden(flattened(*output),
                                         QStringLiteral("layers/goldens/%1.png").arg(QLatin1String(c.filter)));
    }
    testsupport::expectMatchesGolden(sample(), QStringLiteral("layers/goldens/sample.png"));
}

TEST(ImageFilters, RegistryNamesAndFailures)
{
    const QStringList names = ImageFilterRegistry::shared().names();
    EXPECT_EQ(names.last(), QStringLiteral("QUMaterialMap"));
    for (const char* name : {"QUChalkOutline", "QUGlow", "GaussianBlur", "PinchDistortion", "SepiaTone"})
        EXPECT_TRUE(names.contains(QLatin1String(name))) << name;
    EXPECT_FALSE(ImageFilterRegistry::shared().apply(QStringLiteral("NoSuchFilter"), input(), {}).has_value());
    EXPECT_FALSE(ImageFilterRegistry::shared().apply(QStringLiteral("QUGlow"), FilterImage{}, {}).has_value());

    struct Refusal {
        const char* what;
        QVariantMap inputs;
    };
    const Refusal refusals[] = {
        {"no material map", {{"inputRadius", 3.0}, {"inputScale", 3.0}}},
        {"radius not above zero", {{"inputMaterialMap", material()}, {"inputRadius", 1e-9}, {"inputScale", 3.0}}},
        {"scale not above zero", {{"inputMaterialMap", material()}, {"inputRadius", 3.0}, {"inputScale", 0.0}}},
    };
    for (const Refusal& r : refusals)
        EXPECT_FALSE(ImageFilterRegistry::shared().apply(QStringLiteral("QUMaterialMap"), input(), r.inputs)) << r.what;
}

TEST(ImageFilters, ExtentsAndComposition)
{
    // A blur spreads three deviations each way; the glow reaches as far as
    // its halo, the wider of its two blurs.
    const FilterImage blurred = ImageFilters::gaussianBlur(input(), 2.0);
    EXPECT_EQ(blurred.extent(), QRect(-6, -6, 60, 60));
    const FilterImage glow = ImageFilters::glow(input(), 16.0, Qt::red);
    EXPECT_EQ(glow.extent(), QRect(-48, -48, 48 + 96, 48 + 96));
    // The glow is the white core blurred by the square root of the radius
    // added over the coloured halo.
    const FilterImage shape = ImageFilters::glowKernel(input());
    const FilterImage core = ImageFilters::gaussianBlur(ImageFilters::falseColor(shape, Qt::white, Qt::white), 4.0);
    const FilterImage halo = ImageFilters::gaussianBlur(ImageFilters::falseColor(shape, Qt::red, Qt::red), 16.0);
    EXPECT_EQ(glow.image, ImageFilters::additionCompositing(core, halo).image);

    // A material map of an image that does not start at the origin stays in
    // its place.
    const auto moved = ImageFilters::materialMap({sample(), QPoint(30, -7)}, material(), 3.0, 10.0);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->extent(), QRect(30, -7, 48, 48));

    // The chalk line is the same every time: its noise is fixed.
    EXPECT_EQ(ImageFilters::chalkOutline(input()).image, ImageFilters::chalkOutline(input()).image);
    // A pinch of scale 0 and a sepia of intensity 0 change nothing.
    EXPECT_EQ(ImageFilters::pinchDistortion(input(), QPointF(24, 24), 20, 0.0).image, sample());
    EXPECT_EQ(ImageFilters::sepiaTone(input(), 0.0).image, sample());
}

TEST(ImageFilters, ChainsRunInOrder)
{
    const LayerFilterList chain{
        {QStringLiteral("GlowKernel"), QStringLiteral("fill"), {}},
        {QStringLiteral("FalseColor"),
         QStringLiteral("tint"),
         {{"inputColor0", QColor(Qt::red)}, {"inputColor1", QColor(Qt::red)}}},
    };
    const auto result = ImageFilterRegistry::shared().applyChain(chain, input());
    ASSERT_TRUE(result);
    EXPECT_EQ(QColor::fromRgba(result->image.pixel(24, 24)), QColor(Qt::red));
    EXPECT_EQ(qAlpha(result->image.pixel(1, 1)), 0);
    const LayerFilterList broken{chain[0], {QStringLiteral("Missing"), QString(), {}}};
    EXPECT_FALSE(ImageFilterRegistry::shared().applyChain(broken, input()));
}
