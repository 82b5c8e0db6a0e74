/*
 * Checks the layer tree: ownership and order of sublayers, geometry, hit testing, key paths,
 * implicit animations and the JSON dump. Setters change the model value at once; for a layer in a
 * tree they may also add an animation, which affects only the presentation. Geometry and hit tests
 * therefore see a new value immediately, while presentation values depend on the clock. Whether a
 * change animates is settled by the current transaction and the layer's delegate together.
 */
#include "BasicAnimation.h"
#include "Layer.h"
#include "LayerClock.h"
#include "LayerDelegate.h"
#include "LayerJson.h"
#include "Transaction.h"

#include <QJsonArray>
#include <QMatrix4x4>

#include <gtest/gtest.h>

namespace {

// A root on a hand-moved clock with one sublayer, the usual fixture.
struct Tree {
    std::shared_ptr<ManualLayerClock> clock = std::make_shared<ManualLayerClock>(10.0);
    std::shared_ptr<Layer> root = Layer::create(QStringLiteral("root"));
    std::shared_ptr<Layer> child = Layer::create(QStringLiteral("child"));

    Tree()
    {
        root->setClock(clock);
        // Actions are off while the fixture is set up; otherwise the child, already in the tree,
        // would start with bounds and position animations. The scope ends with the constructor, so
        // later changes in a test do animate.
        TransactionScope quiet(true);
        root->setBounds(QRectF(0, 0, 200, 200));
        // With the anchor in the centre this puts the root's frame at (0, 0), so points in the
        // root and in its superlayer have the same coordinates. The child's frame becomes (30, 40,
        // 40, 20).
        root->setPosition(QPointF(100, 100));
        root->addSublayer(child);
        child->setBounds(QRectF(0, 0, 40, 20));
        child->setPosition(QPointF(50, 50));
    }
};

}  // namespace

TEST(LayerTree, SublayersKeepTheirOrderAndOneSuperlayer)
{
    auto root = Layer::create();
    auto a = Layer::create(QStringLiteral("a"));
    auto b = Layer::create(QStringLiteral("b"));
    auto c = Layer::create(QStringLiteral("c"));
    root->addSublayer(a);
    root->addSublayer(c);
    root->insertSublayerBelow(b, c.get());
    auto names = [&] {
        QStringList n;
        for (const auto& l : root->sublayers())
            n << l->name();
        return n.join(QLatin1Char(','));
    };
    EXPECT_EQ(names(), QStringLiteral("a,b,c"));
    // The layer is already a sublayer here, so inserting it moves it and does not list it twice.
    root->insertSublayerAbove(a, c.get());
    EXPECT_EQ(names(), QStringLiteral("b,c,a"));
    auto other = Layer::create();
    // Adding a layer elsewhere takes it out of its former superlayer, since a layer has one
    // superlayer at most.
    other->addSublayer(b);
    EXPECT_EQ(names(), QStringLiteral("c,a"));
    EXPECT_EQ(b->superlayer(), other.get());
    auto d = Layer::create(QStringLiteral("d"));
    // The replacement takes over the index of the replaced layer, which is left without a
    // superlayer.
    root->replaceSublayer(c.get(), d);
    EXPECT_EQ(names(), QStringLiteral("d,a"));
    EXPECT_EQ(c->superlayer(), nullptr);
    a->removeFromSuperlayer();
    EXPECT_EQ(names(), QStringLiteral("d"));
    // A layer outside any tree is its own root.
    EXPECT_EQ(a->rootLayer(), a.get());
}

TEST(LayerTree, ALayerDroppedByItsSuperlayerIsDestroyed)
{
    auto root = Layer::create();
    std::weak_ptr<Layer> weak;
    {
        // The local pointer ends with this block, which leaves the superlayer as the only owner.
        auto child = Layer::create();
        weak = child;
        root->addSublayer(child);
    }
    ASSERT_FALSE(weak.expired());
    // The temporary from lock() keeps the layer alive until the call has returned; the layer is
    // destroyed at the end of this statement.
    weak.lock()->removeFromSuperlayer();
    EXPECT_TRUE(weak.expired());
}

TEST(LayerTree, ZOrderSortsStablyByZPosition)
{
    auto root = Layer::create();
    // Lowest first, so the order runs from back to front. "a" and "c" share the value 1 and must
    // keep the order in which they were added.
    const QList<std::pair<QString, double>> layers{{"a", 1}, {"b", -97}, {"c", 1}, {"d", -92}, {"e", 0}};
    for (const auto& [name, z] : layers) {
        auto layer = Layer::create(name);
        layer->setZPosition(z);
        root->addSublayer(layer);
    }
    QStringList order;
    for (const auto& layer : root->sublayersByZ())
        order << layer->name();
    EXPECT_EQ(order.join(QLatin1Char(',')), QStringLiteral("b,d,e,a,c"));
}

TEST(LayerTree, FrameFollowsAnchorPositionAndTransform)
{
    struct Case {
        const char* what;
        QRectF bounds;
        QPointF anchor;
        QPointF position;
        QTransform transform;
        QRectF frame;
    };
    // The frame's origin is the position minus anchor times size: for the bottom middle anchor 50
    // - 0.5 * 40 = 30 and 50 - 1 * 20 = 30. A transform scales about the anchor, so at half size
    // the corner is at 50 - 0.5 * 20 = 40 and 50 - 1 * 10 = 40.
    const Case cases[] = {
        {"centre anchor", {0, 0, 40, 20}, {0.5, 0.5}, {50, 50}, {}, {30, 40, 40, 20}},
        {"bottom middle anchor", {0, 0, 40, 20}, {0.5, 1.0}, {50, 50}, {}, {30, 30, 40, 20}},
        {"bounds origin does not move the frame", {5, 5, 40, 20}, {0, 0}, {10, 10}, {}, {10, 10, 40, 20}},
        {"scaled about the anchor",
         {0, 0, 40, 20},
         {0.5, 1.0},
         {50, 50},
         QTransform::fromScale(0.5, 0.5),
         {40, 40, 20, 10}},
    };
    for (const Case& c : cases) {
        auto layer = Layer::create();
        layer->setBounds(c.bounds);
        layer->setAnchorPoint(c.anchor);
        layer->setPosition(c.position);
        layer->setTransform(c.transform);
        EXPECT_EQ(layer->frame(), c.frame) << c.what;
    }
    auto layer = Layer::create();
    layer->setAnchorPoint(QPointF(0.5, 1.0));
    // Setting the frame solves the same rule for the position and leaves the anchor alone: 10 +
    // 0.5 * 30 = 25 and 20 + 1 * 40 = 60.
    layer->setFrame(QRectF(10, 20, 30, 40));
    EXPECT_EQ(layer->frame(), QRectF(10, 20, 30, 40));
    EXPECT_EQ(layer->position(), QPointF(25, 60));
}

TEST(LayerTree, PointsAndRectsConvertThroughTransforms)
{
    Tree tree;
    auto grandchild = Layer::create();
    tree.child->addSublayer(grandchild);
    grandchild->setBounds(QRectF(0, 0, 10, 10));
    // This change starts an implicit animation, yet the conversions below see the new position at
    // once: they work on model values, not on what is shown.
    grandchild->setPosition(QPointF(10, 10));
    // child's bounds (0,0)-(40,20) sit at (30,40) in root; grandchild's at (5,5) in child.
    EXPECT_EQ(grandchild->convertPoint(QPointF(0, 0), tree.root.get()), QPointF(35, 45));
    EXPECT_EQ(tree.root->convertPoint(QPointF(35, 45), grandchild.get()), QPointF(0, 0));
    EXPECT_EQ(grandchild->convertPointFrom(QPointF(35, 45), tree.root.get()), QPointF(0, 0));
    EXPECT_EQ(grandchild->convertRect(QRectF(0, 0, 10, 10), tree.child.get()), QRectF(5, 5, 10, 10));

    // Scaling is about the child's centre, (20, 10) in its own coordinates, which sits at (50, 50)
    // in the root. The grandchild's corner (5, 5) goes to 50 - 15 * 2 = 20 and 50 - 5 * 2 = 40.
    tree.child->setTransform(QTransform().scale(2, 2));
    const QPointF there = grandchild->convertPoint(QPointF(0, 0), tree.root.get());
    EXPECT_DOUBLE_EQ(there.x(), 50 + (5 - 20) * 2);
    EXPECT_DOUBLE_EQ(there.y(), 50 + (5 - 10) * 2);
    const QPointF back = grandchild->convertPointFrom(there, tree.root.get());
    EXPECT_NEAR(back.x(), 0.0, 1e-9);
    EXPECT_NEAR(back.y(), 0.0, 1e-9);
}

TEST(LayerTree, SublayerTransformAppliesAboutTheAnchor)
{
    auto root = Layer::create();
    root->setBounds(QRectF(0, 0, 100, 100));
    root->setPosition(QPointF(50, 50));
    // Applies to the sublayers only, about the root's anchor at (50, 50). The child's corner at 40
    // moves to 50 - 10 * 0.5 = 45, and its side shrinks from 20 to 10.
    root->setSublayerTransform(QTransform::fromScale(0.5, 0.5));
    auto child = Layer::create();
    root->addSublayer(child);
    child->setBounds(QRectF(0, 0, 20, 20));
    child->setPosition(QPointF(50, 50));
    // Centred child stays centred; its size halves.
    EXPECT_EQ(child->convertRect(child->bounds(), root.get()), QRectF(45, 45, 10, 10));
}

TEST(LayerTree, PerspectiveTransformsStayInvertible)
{
    auto root = Layer::create();
    auto child = Layer::create();
    root->addSublayer(child);
    child->setBounds(QRectF(0, 0, 100, 100));
    child->setPosition(QPointF(100, 100));
    QMatrix4x4 turn;
    turn.rotate(30.0f, 0.0f, 1.0f, 0.0f);
    // Projecting the turn from a distance of 420 gives a matrix with perspective terms. The way
    // back has to divide by them as well, which a purely affine inverse would not do.
    const QTransform perspective = turn.toTransform(420.0f);
    child->setTransform(perspective);
    // Guards the test itself: with an affine matrix the round trip below would prove nothing about
    // perspective.
    EXPECT_FALSE(child->transform().isAffine());
    const QPointF p = child->convertPoint(QPointF(80, 30), root.get());
    const QPointF q = child->convertPointFrom(p, root.get());
    EXPECT_NEAR(q.x(), 80, 1e-6);
    EXPECT_NEAR(q.y(), 30, 1e-6);
    // The root has empty bounds but does not mask, so the search still reaches the child.
    EXPECT_EQ(root->hitTest(p), child.get());
}

TEST(LayerTree, HitTestFindsTheFrontmostVisibleLayer)
{
    Tree tree;
    auto front = Layer::create(QStringLiteral("front"));
    tree.root->addSublayer(front);
    front->setBounds(QRectF(0, 0, 20, 20));
    // Its frame in the root is (30, 40, 20, 20), over the left half of the child, so (35, 45) lies
    // in both and (65, 45) only in the child.
    front->setPosition(QPointF(40, 50));
    front->setZPosition(1);
    auto clipped = Layer::create(QStringLiteral("clipped"));
    tree.child->addSublayer(clipped);
    clipped->setBounds(QRectF(0, 0, 10, 10));
    // In the root this layer covers (85, 45) to (95, 55), beyond the child's right edge at 70. The
    // point (95, 45) used below is its corner, so edges count as inside.
    clipped->setPosition(QPointF(60, 10));  // sticks out of child's right edge

    struct Case {
        const char* what;
        QPointF point;  // in the root's superlayer
        const char* expected;
    };
    const Case cases[] = {
        {"front layer wins over child", {35, 45}, "front"},
        {"child alone", {65, 45}, "child"},
        {"sublayer outside an unclipped parent", {95, 45}, "clipped"},
        {"root background", {5, 5}, "root"},
        {"outside everything", {500, 500}, nullptr},
    };
    for (const Case& c : cases) {
        Layer* hit = tree.root->hitTest(c.point);
        // A miss is turned into "none", so that a wrong result is reported as text and no null
        // pointer is followed.
        EXPECT_EQ(hit ? hit->name().toStdString() : std::string("none"), std::string(c.expected ? c.expected : "none"))
            << c.what;
    }
    // Masking cuts off hits as well as drawing: the point is outside the child's bounds, so its
    // sublayer is no longer considered and the root behind answers.
    tree.child->setMasksToBounds(true);
    EXPECT_EQ(tree.root->hitTest(QPointF(95, 45))->name(), QStringLiteral("root"));
    front->setHidden(true);
    EXPECT_EQ(tree.root->hitTest(QPointF(35, 45))->name(), QStringLiteral("child"));
    tree.root->setMasksToBounds(true);
    EXPECT_EQ(tree.root->hitTest(QPointF(500, 500)), nullptr);
}

TEST(LayerTree, ValuesByKeyPath)
{
    LayerProperties p;
    EXPECT_TRUE(p.setValue(QStringLiteral("bounds"), QRectF(1, 2, 3, 4)));
    // A partial path replaces just its own part; the origin (1, 2) set before stays.
    EXPECT_TRUE(p.setValue(QStringLiteral("bounds.size"), QSizeF(30, 40)));
    EXPECT_EQ(p.bounds, QRectF(1, 2, 30, 40));
    EXPECT_TRUE(p.setValue(QStringLiteral("position.y"), 7.5));
    EXPECT_EQ(p.position, QPointF(0, 7.5));
    EXPECT_EQ(p.value(QStringLiteral("bounds.size.width")).toDouble(), 30.0);
    // A known field with an unknown component is refused and not stored as a value of the layer's
    // own.
    EXPECT_FALSE(p.setValue(QStringLiteral("position.z"), 1.0));
    p.filters = {{QStringLiteral("PinchDistortion"), QStringLiteral("pinch"), {}}};
    // The middle part of the path is the name given to the filter in the list, "pinch", not its
    // kind. A name that is not in the list is refused, as below.
    EXPECT_TRUE(p.setValue(QStringLiteral("filters.pinch.inputScale"), 0.5));
    EXPECT_EQ(p.value(QStringLiteral("filters.pinch.inputScale")).toDouble(), 0.5);
    EXPECT_FALSE(p.setValue(QStringLiteral("filters.other.inputScale"), 0.5));
    // Keys without a field are the layer's own values.
    EXPECT_TRUE(p.setValue(QStringLiteral("emitterPosition"), QPointF(1, 1)));
    // A component also works on such a stored value: the point is read, its y replaced, and the
    // result written back, so x stays 1.
    EXPECT_TRUE(p.setValue(QStringLiteral("emitterPosition.y"), 9.0));
    EXPECT_EQ(p.value(QStringLiteral("emitterPosition")).toPointF(), QPointF(1, 9));
}

namespace {

// Gives the three possible answers for a changed key: no animation for the key in refuse, a
// two-second animation of its own for opacity, and the standard one otherwise. It also records the
// keys asked for and counts display calls.
class RefusingDelegate : public LayerDelegate {
public:
    QStringList asked;
    QString refuse;
    LayerAction actionForLayer(Layer&, const QString& key) override
    {
        asked << key;
        if (key == refuse)
            return LayerAction::none();
        if (key == QLatin1String("opacity"))
            return LayerAction::custom(BasicAnimation::make(key, 0.0, 1.0, 2.0));
        return LayerAction::standard();
    }
    int displayed = 0;
    void displayLayer(Layer&) override { ++displayed; }
};

}  // namespace

TEST(LayerTree, ImplicitActionsFollowTransactionsAndTheDelegate)
{
    Tree tree;
    RefusingDelegate delegate;
    delegate.refuse = QStringLiteral("bounds");
    tree.child->setDelegate(&delegate);

    // A change animates from what was shown over the default duration.
    tree.child->setPosition(QPointF(150, 50));
    EXPECT_EQ(tree.child->position(), QPointF(150, 50));
    EXPECT_EQ(tree.child->animationKeys(), QStringList{QStringLiteral("position")});
    tree.clock->advance(Transaction::DefaultAnimationDuration / 2);
    // Halfway between the old 50 and the new 150. The model has held 150 since the setter ran.
    EXPECT_NEAR(tree.child->presentation().position.x(), 100.0, 1e-9);
    tree.clock->advance(Transaction::DefaultAnimationDuration);
    EXPECT_EQ(tree.child->presentation().position, QPointF(150, 50));

    // The delegate refuses one key and brings its own animation for another.
    tree.child->setBounds(QRectF(0, 0, 80, 80));
    EXPECT_FALSE(tree.child->animationKeys().contains(QStringLiteral("bounds")));
    tree.child->setOpacity(0.5);
    ASSERT_TRUE(tree.child->animation(QStringLiteral("opacity")));
    // Two seconds is the delegate's duration, which shows that its animation was used and not the
    // standard one.
    EXPECT_EQ(tree.child->animation(QStringLiteral("opacity"))->duration, 2.0);

    // Disabled actions and layers outside a tree change at once; the
    // transaction's duration is used otherwise.
    tree.child->removeAllAnimations();
    {
        // The earlier animations were removed just before, so an empty key list afterwards shows
        // that this change added none.
        TransactionScope quiet(true);
        tree.child->setPosition(QPointF(0, 0));
    }
    EXPECT_TRUE(tree.child->animationKeys().isEmpty());
    {
        // Actions stay on here and the scope's 1.5 s takes the place of the default duration.
        TransactionScope slow(false, 1.5);
        tree.child->setZPosition(3);
    }
    EXPECT_EQ(tree.child->animation(QStringLiteral("zPosition"))->duration, 1.5);
    auto loose = Layer::create();
    loose->setPosition(QPointF(9, 9));
    EXPECT_TRUE(loose->animationKeys().isEmpty());
    // Each scope has closed its transaction, and the changes made outside a scope have left none
    // open.
    EXPECT_EQ(Transaction::depth(), 0);

    // Display runs only for a marked layer, once.
    tree.child->setNeedsDisplay();
    // The call on the root walks down to the marked child and clears the mark, so the second call
    // has nothing to display.
    tree.root->displayTreeIfNeeded();
    tree.root->displayTreeIfNeeded();
    EXPECT_EQ(delegate.displayed, 1);
}

TEST(LayerTree, JsonDumpShowsTheTree)
{
    Tree tree;
    tree.child->setZPosition(-97);
    tree.child->setOpacity(0.4);
    tree.child->setFilters({{QStringLiteral("SepiaTone"), QStringLiteral("sepia"), {{"inputIntensity", 1.0}}}});
    tree.child->setPosition(QPointF(60, 50));  // animates: the model moves at once
    const QJsonObject model = LayerJson::dump(*tree.root);
    EXPECT_EQ(model.value("name").toString(), QStringLiteral("root"));
    const QJsonObject child = model.value("sublayers").toArray().at(0).toObject();
    // The dump uses the model: 60 - 20 = 40 and 50 - 10 = 40, although the move is still
    // animating.
    EXPECT_EQ(child.value("frame").toArray(), (QJsonArray{40, 40, 40, 20}));
    EXPECT_EQ(child.value("zPosition").toDouble(), -97);
    EXPECT_EQ(child.value("opacity").toDouble(), 0.4);
    EXPECT_EQ(child.value("filters").toArray().at(0).toObject().value("filter").toString(),
              QStringLiteral("SepiaTone"));
    EXPECT_TRUE(child.value("animations").toArray().contains(QStringLiteral("position")));
    // The clock has not moved since the change, so the presentation is at the very start of the
    // animation and still shows the old position (50, 50).
    const QJsonObject shown = LayerJson::dumpPresentation(*tree.root, tree.clock->now());
    EXPECT_EQ(shown.value("sublayers").toArray().at(0).toObject().value("position").toArray(), (QJsonArray{50, 50}));
}
