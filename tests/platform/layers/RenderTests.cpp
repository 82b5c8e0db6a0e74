/*
 * Draws small layer trees and particle emitters into in-memory images and checks single pixels, so
 * that an error in geometry, stacking or blending shows as a wrong colour at a known point. Flat
 * coloured layers are built by one helper, painted onto a transparent canvas by another and read
 * back pixel by pixel with their alpha. Time is handed to the renderer as a number, so the tests
 * do not wait for real time to pass. Emitters are asked for their particles at 0.0 first and at a
 * later time after that, since their state is stepped from one moment to the next.
 */
#include "EmitterLayer.h"
#include "Layer.h"
#include "LayerClock.h"
#include "LayerDelegate.h"
#include "LayerRenderer.h"
#include "Transaction.h"

#include <QMatrix4x4>
#include <QPainter>

#include <gtest/gtest.h>

namespace {

// Starts fully transparent, so an alpha of 0 in a result means that nothing was painted there.
QImage canvas(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// The default time of 0.0 is enough for layers that do not animate; a test of movement draws the
// same tree again with another time.
QImage draw(const Layer& root, int w = 100, int h = 100, double time = 0.0)
{
    QImage image = canvas(w, h);
    QPainter painter(&image);
    LayerRenderer::render(root, painter, time);
    return image;
}

// The anchor is moved to the top left corner before the frame is set, so position and frame origin
// are the same point and a later setPosition moves that corner.
std::shared_ptr<Layer> box(const QRectF& frame, const QColor& color, double z = 0.0)
{
    auto layer = Layer::create();
    layer->setAnchorPoint(QPointF(0, 0));
    layer->setFrame(frame);
    layer->setBackgroundColor(color);
    layer->setZPosition(z);
    return layer;
}

// fromRgba keeps the alpha, which QColor's constructor from a QRgb would replace with full
// opacity; the checks for transparent pixels depend on it.
QColor at(const QImage& image, int x, int y)
{
    return QColor::fromRgba(image.pixel(x, y));
}

}  // namespace

// In root coordinates back covers 10 to 60 and front 30 to 80 on both axes, so (40, 40) lies in
// both and shows which was drawn last, while (70, 70) lies in front alone.
TEST(LayerRendering, FillsBordersZOrderAndClipping)
{
    auto root = box(QRectF(0, 0, 100, 100), Qt::white);
    auto back = box(QRectF(10, 10, 50, 50), Qt::red, 1.0);
    auto front = box(QRectF(30, 30, 50, 50), Qt::blue, -1.0);  // added later, drawn first
    root->addSublayer(back);
    root->addSublayer(front);
    // The frame is in back's coordinates: with back at (10, 10) it covers x 50 to 80 and y 10 to
    // 40 of the root. The probe at (75, 20) is therefore past back's right edge at 60 and above
    // front, which starts at y 30, so clipping back uncovers the white root there.
    auto stray = box(QRectF(40, 0, 30, 30), Qt::green);
    back->addSublayer(stray);  // reaches past back's right edge
    back->setBorder(4, Qt::black);
    QImage image = draw(*root);
    EXPECT_EQ(at(image, 40, 40), QColor(Qt::red)) << "higher z is drawn over";
    EXPECT_EQ(at(image, 70, 70), QColor(Qt::blue));
    EXPECT_EQ(at(image, 11, 30), QColor(Qt::black)) << "border inside the bounds";
    EXPECT_EQ(at(image, 75, 20), QColor(Qt::green)) << "sublayers draw outside an unclipped parent";
    back->setMasksToBounds(true);
    image = draw(*root);
    EXPECT_EQ(at(image, 75, 20), QColor(Qt::white));

    back->setOpacity(0.0);
    EXPECT_EQ(at(draw(*root), 40, 40), QColor(Qt::blue));
    // Opacity is restored before the layer is hidden, so the second blue pixel is due to the
    // hidden flag alone.
    back->setOpacity(1.0);
    back->setHidden(true);
    EXPECT_EQ(at(draw(*root), 40, 40), QColor(Qt::blue));
}

// The picture is 20 by 10, red on the left and blue on the right, and the layer is 100 by 100.
// Because the proportions differ and the halves have their own colours, one probe per case tells
// where the picture was placed and how it was scaled.
TEST(LayerRendering, ContentsFollowGravityAndContentsRect)
{
    QImage picture(20, 10, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    for (int y = 0; y < 10; ++y)
        for (int x = 10; x < 20; ++x)
            picture.setPixel(x, y, qRgb(0, 0, 255));
    struct Case {
        const char* what;
        ContentsGravity gravity;
        QRectF contentsRect;
        QPoint probe;
        QColor expected;
    };
    // Aspect scales by 5 to 100 by 50 and leaves bands above y 25 and below y 75. Aspect fill
    // scales by 10 to 200 by 100, so x runs from -50 to 150 and the red half ends at x 50. Centre
    // puts the unscaled picture at x 40 to 60, where x 45 is picture column 5, still red. Bottom
    // right starts at (80, 90), so (95, 95) is picture pixel (15, 5), which is blue.
    const Case cases[] = {
        {"resize stretches", ContentsGravity::Resize, {0, 0, 1, 1}, {10, 90}, Qt::red},
        {"aspect leaves bands", ContentsGravity::ResizeAspect, {0, 0, 1, 1}, {50, 10}, Qt::transparent},
        {"aspect fill crops the sides", ContentsGravity::ResizeAspectFill, {0, 0, 1, 1}, {2, 50}, Qt::red},
        {"centre keeps the size", ContentsGravity::Center, {0, 0, 1, 1}, {45, 50}, Qt::red},
        {"top left", ContentsGravity::TopLeft, {0, 0, 1, 1}, {15, 5}, Qt::blue},
        {"bottom right", ContentsGravity::BottomRight, {0, 0, 1, 1}, {95, 95}, Qt::blue},
        {"contents rect shows the right half", ContentsGravity::Resize, {0.5, 0, 0.5, 1}, {5, 5}, Qt::blue},
    };
    for (const Case& c : cases) {
        // An invalid colour leaves the layer without a background, so the bands beside the picture
        // stay transparent.
        auto layer = box(QRectF(0, 0, 100, 100), QColor());
        layer->setContents(picture);
        layer->setContentsGravity(c.gravity);
        layer->setContentsRect(c.contentsRect);
        const QColor seen = at(draw(*layer), c.probe.x(), c.probe.y());
        EXPECT_EQ(seen.rgba(), c.expected.rgba()) << c.what;
    }
}

// The rounded box starts at (10, 10) with a radius of 20, so its corner arc is centred on (30,
// 30). Pixel (12, 12) is about 25 away from that centre and stays empty, while (50, 12) lies on
// the straight part of the top edge.
TEST(LayerRendering, CornerRadiusShadowAndPerspective)
{
    auto rounded = box(QRectF(10, 10, 80, 80), Qt::red);
    rounded->setCornerRadius(20);
    QImage image = draw(*rounded);
    EXPECT_EQ(at(image, 12, 12).alpha(), 0);
    EXPECT_EQ(at(image, 50, 12), QColor(Qt::red));

    auto shadowed = box(QRectF(20, 20, 40, 40), Qt::white);
    // The offset moves the shadow of the 20 to 60 square to 30 to 70. Pixel (65, 65) is outside
    // the square but 5 inside the shadow, far enough from its soft edge to be nearly opaque.
    shadowed->setShadow(1.0, 2.0, QSizeF(10, 10), Qt::black);
    image = draw(*shadowed);
    EXPECT_EQ(at(image, 40, 40), QColor(Qt::white));
    EXPECT_GT(at(image, 65, 65).alpha(), 200) << "the shadow falls below and right";
    EXPECT_EQ(at(image, 15, 15).alpha(), 0);

    // Turned about its vertical axis in perspective, the near edge grows.
    auto root = box(QRectF(0, 0, 100, 100), QColor());
    auto card = Layer::create();
    root->addSublayer(card);
    card->setBounds(QRectF(0, 0, 60, 60));
    card->setPosition(QPointF(50, 50));
    card->setBackgroundColor(Qt::red);
    QMatrix4x4 turn;
    turn.rotate(40.0f, 0.0f, 1.0f, 0.0f);
    // The argument is the viewing distance. Turned by 40 degrees about its middle, the card has
    // its side edges about 19 units nearer and farther (30 times sin 40), so at a distance of 420
    // they are roughly 63 and 57 pixels high instead of 60.
    card->setTransform(turn.toTransform(420.0f));
    image = draw(*root);
    // Counts the pixels of a column that are more than half opaque, so faint antialiased ends do
    // not add to the height.
    auto columnHeight = [&](int x) {
        int n = 0;
        for (int y = 0; y < 100; ++y)
            n += at(image, x, y).alpha() > 128;
        return n;
    };
    // The projected card is narrower than its bounds, so the columns are taken from the converted
    // rectangle, two pixels inside each side to keep clear of the blended edge.
    const int left = card->convertRect(card->bounds(), root.get()).toRect().left() + 2;
    const int right = card->convertRect(card->bounds(), root.get()).toRect().right() - 2;
    EXPECT_NE(columnHeight(left), columnHeight(right));
}

TEST(LayerRendering, TextAndDelegateDrawing)
{
    // The layer is given the address of a local object, so cross is declared before the layer and
    // outlives it. Its green strip covers x 40 to 60, which contains the probe at (50, 5).
    struct Cross : LayerDelegate {
        void drawLayer(const Layer& layer, QPainter& painter) override
        {
            painter.fillRect(layer.bounds().adjusted(40, 0, -40, 0), Qt::green);
        }
    } cross;
    auto layer = box(QRectF(0, 0, 100, 100), Qt::black);
    layer->setDelegate(&cross);
    EXPECT_EQ(at(draw(*layer), 50, 5), QColor(Qt::green));
    layer->setDelegate(nullptr);
    layer->setText(QStringLiteral("MMMM"));
    layer->setFont(QString(), 40);
    layer->setForegroundColor(Qt::white);
    const QImage image = draw(*layer);
    // Counting bright pixels instead of probing one keeps the check independent of the glyph
    // shapes of whichever font the machine supplies.
    int white = 0;
    for (int x = 0; x < 100; ++x)
        for (int y = 0; y < 50; ++y)
            white += at(image, x, y).lightness() > 128;
    EXPECT_GT(white, 50);
}

// The clock stays at 0.0 throughout; only the time given to draw changes. The new position is set
// before the first drawing, yet at 0.0 the box is still seen at the left and only at 1.0 at x 80,
// so what is painted is the animated state and not the value last set.
TEST(LayerRendering, PresentationIsWhatIsDrawn)
{
    auto clock = std::make_shared<ManualLayerClock>(0.0);
    auto root = box(QRectF(0, 0, 100, 100), QColor());
    root->setClock(clock);
    auto moving = box(QRectF(0, 0, 20, 20), Qt::red);
    root->addSublayer(moving);
    {
        // The inner block ends the transaction before anything is drawn, and the change of
        // position made inside it takes one second.
        TransactionScope slow(false, 1.0);
        moving->setPosition(QPointF(80, 0));
    }
    EXPECT_EQ(at(draw(*root, 100, 100, 0.0), 5, 5), QColor(Qt::red));
    EXPECT_EQ(at(draw(*root, 100, 100, 1.0), 5, 5).alpha(), 0);
    EXPECT_EQ(at(draw(*root, 100, 100, 1.0), 85, 5), QColor(Qt::red));
}

TEST(LayerRendering, MasksAndFiltersGoThroughAnImage)
{
    auto layer = box(QRectF(0, 0, 100, 100), Qt::red);
    auto mask = box(QRectF(0, 0, 50, 100), Qt::black);
    layer->setMask(mask);
    QImage image = draw(*layer);
    EXPECT_EQ(at(image, 25, 50), QColor(Qt::red));
    EXPECT_EQ(at(image, 75, 50).alpha(), 0);
    // The mask is taken off so that the filter is judged on the whole layer by itself.
    layer->setMask(nullptr);
    // Only the equality of the three channels is checked, so the test does not fix how bright the
    // grey made from red has to be.
    layer->setFilters({{QStringLiteral("ColorMonochrome"),
                        QStringLiteral("grey"),
                        {{"inputColor", QColor(128, 128, 128)}, {"inputIntensity", 1.0}}}});
    image = draw(*layer);
    const QColor grey = at(image, 50, 50);
    EXPECT_EQ(grey.red(), grey.green());
    EXPECT_EQ(grey.green(), grey.blue());
    layer->setFilters({{QStringLiteral("NoSuchFilter"), QString(), {}}});
    EXPECT_EQ(at(draw(*layer), 50, 50).alpha(), 0) << "a chain that fails draws nothing";
}

// The transform doubles a 10 by 5 layer, so the image is 20 by 10 and pixel (8, 5) corresponds to
// (4, 2.5) in the bounds. Both sublayers cover that point and blue wins by its z of 5; pixel (12,
// 5) corresponds to x 6, past the blue box, and shows green.
TEST(LayerRendering, ImageOfALayerAndItsSublayers)
{
    auto layer = Layer::create();
    layer->setBounds(QRectF(0, 0, 10, 5));
    layer->setTransform(QTransform::fromScale(2, 2));  // frame twice the bounds
    layer->setBackgroundColor(Qt::red);
    auto high = box(QRectF(0, 0, 5, 5), Qt::blue, 5);
    auto low = box(QRectF(0, 0, 10, 5), Qt::green, -5);
    // The higher layer is added first, so insertion order alone would leave it at the front of the
    // list and underneath in the drawing.
    layer->addSublayer(high);
    layer->addSublayer(low);
    const QImage image = LayerRenderer::imageOfLayerAndSublayers(*layer);
    EXPECT_EQ(image.size(), QSize(20, 10));
    EXPECT_EQ(at(image, 8, 5), QColor(Qt::blue)) << "bounds half the frame double the drawing";
    EXPECT_EQ(at(image, 12, 5), QColor(Qt::green));
    EXPECT_EQ(layer->sublayers().front(), low) << "sublayers are left in z order";
    EXPECT_EQ(LayerRenderer::imageOfLayerAndSublayers(*layer, {}, 2.0).size(), QSize(40, 20));

    // A layer that was given no size has nothing to render, and a null image reports that.
    auto empty = Layer::create();
    EXPECT_TRUE(LayerRenderer::imageOfLayerAndSublayers(*empty).isNull());
    // A radius of 2 makes the image 12 larger each way, six times the radius, so the soft edge is
    // not cut off.
    const QImage blurred = LayerRenderer::imageOfLayerAndSublayers(
        *layer, {{QStringLiteral("GaussianBlur"), QString(), {{"inputRadius", 2.0}}}});
    EXPECT_EQ(blurred.size(), QSize(20 + 12, 10 + 12)) << "a blur spreads the image";
}

// Random values must come from the seed alone: two emitters with seed 7 have to agree on each
// position and scale exactly, and one with seed 8 has to differ.
TEST(Emitters, ASeedGivesTheSameParticles)
{
    auto make = [](std::uint64_t seed) {
        auto emitter = EmitterLayer::create();
        emitter->setSeed(seed);
        emitter->setEmitterShape(EmitterLayer::Shape::Line);
        emitter->setEmitterPosition(QPointF(50, 90));
        emitter->setEmitterSize(QSizeF(60, 0));
        EmitterCell cell;
        cell.birthRate = 100;
        cell.lifetime = 0.5;
        // The shortest life, 0.45 seconds, is longer than the 0.3 seconds simulated, so no
        // particle has died and the first in the list is still the oldest.
        cell.lifetimeRange = 0.05;
        // Negative is upwards, since y grows downwards. After almost 0.3 seconds the oldest has
        // risen by about 0.5 * 1000 * 0.09 = 45, well past the limit of 80 from its start at 90.
        cell.yAcceleration = -1000;
        cell.scaleRange = 0.5;
        cell.alphaSpeed = -2.0;
        emitter->setCells({cell});
        return emitter;
    };
    auto a = make(7), b = make(7), c = make(8);
    a->particlesAt(0.0);
    b->particlesAt(0.0);
    c->particlesAt(0.0);
    const auto& pa = a->particlesAt(0.3);
    const auto& pb = b->particlesAt(0.3);
    ASSERT_FALSE(pa.isEmpty());
    ASSERT_EQ(pa.size(), pb.size());
    for (qsizetype i = 0; i < pa.size(); ++i) {
        EXPECT_EQ(pa[i].position, pb[i].position);
        EXPECT_EQ(pa[i].scale, pb[i].scale);
    }
    const auto& pc = c->particlesAt(0.3);
    EXPECT_NE(pa.front().position, pc.front().position);
    EXPECT_LT(pa.front().position.y(), 80.0) << "the oldest rose under its acceleration";
    // The line is 60 wide around x 50, so births fall between 20 and 80; the small tolerance
    // absorbs rounding.
    for (const auto& p : pa) {
        EXPECT_LE(p.position.y(), 90.0);
        EXPECT_GE(p.position.x(), 20.0 - 1e-9);
        EXPECT_LE(p.position.x(), 80.0 + 1e-9);
    }
}

// The first part checks where particles are born, using a single step so that they are still at
// their birth place. The second checks that turning off births lets living particles finish.
TEST(Emitters, ShapesBirthRateAndLife)
{
    struct Case {
        const char* what;
        EmitterLayer::Shape shape;
        QSizeF size;
        // A point ignores the emitter size, a line uses its width, a rectangle both sides, and a
        // sphere takes half the width as its radius.
        std::function<bool(const QPointF&)> inside;
    };
    const Case cases[] = {
        {"point", EmitterLayer::Shape::Point, {40, 40}, [](const QPointF& p) { return p == QPointF(50, 50); }},
        {"line",
         EmitterLayer::Shape::Line,
         {40, 0},
         [](const QPointF& p) { return p.y() == 50 && std::abs(p.x() - 50) <= 20; }},
        {"rectangle",
         EmitterLayer::Shape::Rectangle,
         {40, 20},
         [](const QPointF& p) { return std::abs(p.x() - 50) <= 20 && std::abs(p.y() - 50) <= 10; }},
        {"sphere",
         EmitterLayer::Shape::Sphere,
         {40, 0},
         [](const QPointF& p) { return QLineF(p, QPointF(50, 50)).length() <= 20 + 1e-9; }},
    };
    for (const Case& c : cases) {
        auto emitter = EmitterLayer::create();
        emitter->setSeed(3);
        emitter->setEmitterShape(c.shape);
        emitter->setEmitterPosition(QPointF(50, 50));
        emitter->setEmitterSize(c.size);
        EmitterCell cell;
        cell.birthRate = 600;  // ten a step
        cell.lifetime = 10;
        emitter->setCells({cell});
        emitter->particlesAt(0.0);
        const auto& particles = emitter->particlesAt(1.0 / 60.0);
        EXPECT_EQ(particles.size(), 10) << c.what;
        for (const auto& p : particles)
            EXPECT_TRUE(c.inside(p.position)) << c.what;
    }

    auto emitter = EmitterLayer::create();
    EmitterCell cell;
    cell.birthRate = 60;
    cell.lifetime = 0.5;
    emitter->setCells({cell});
    emitter->particlesAt(0.0);
    EXPECT_FALSE(emitter->particlesAt(0.4).isEmpty());
    // Setting the layer's rate to zero stops new births although the cell still asks for 60 a
    // second. The youngest particle was born by 0.4 and lives for 0.5, so at 1.0 none is left and
    // the emitter stops reporting that it animates; at 0.4 it still must, or the remaining ones
    // would freeze.
    emitter->setBirthRate(0.0);
    EXPECT_TRUE(emitter->isAnimating(0.4));
    EXPECT_TRUE(emitter->particlesAt(1.0).isEmpty()) << "the last ones die out";
    EXPECT_FALSE(emitter->isAnimating(1.0));
}

// Both particles cover the probe with an opaque red of 100. Back to front, the upper one replaces
// the lower and 100 remains; additive drawing sums them to 200.
TEST(Emitters, AdditiveParticlesBrighten)
{
    QImage dot(4, 4, QImage::Format_ARGB32_Premultiplied);
    dot.fill(QColor(100, 0, 0));
    auto drawWith = [&](EmitterLayer::RenderMode mode) {
        auto emitter = EmitterLayer::create();
        emitter->setBounds(QRectF(0, 0, 20, 20));
        emitter->setAnchorPoint(QPointF(0, 0));
        emitter->setEmitterPosition(QPointF(10, 10));
        emitter->setRenderMode(mode);
        EmitterCell cell;
        cell.contents = dot;
        cell.birthRate = 120;  // two a step, on top of each other
        cell.lifetime = 10;
        emitter->setCells({cell});
        // Starts the simulation at 0.0, so that the rendering at 1/60 advances it by exactly one
        // step.
        emitter->particlesAt(0.0);
        QImage image = canvas(20, 20);
        QPainter painter(&image);
        LayerRenderer::render(*emitter, painter, 1.0 / 60.0);
        return at(image, 10, 10).red();
    };
    EXPECT_EQ(drawWith(EmitterLayer::RenderMode::BackToFront), 100);
    EXPECT_EQ(drawWith(EmitterLayer::RenderMode::Additive), 200);
}
