#pragma once

#include <QString>

#include <memory>

class Animation;
class Layer;
class QPainter;

// The answer to "how should this change animate?": the standard implicit
// animation, none at all, or one of the delegate's own.
struct LayerAction {
    enum class Kind { Standard, None, Custom };
    Kind kind = Kind::Standard;
    std::shared_ptr<Animation> animation;

    static LayerAction standard() { return {}; }
    static LayerAction none() { return {Kind::None, nullptr}; }
    static LayerAction custom(std::shared_ptr<Animation> animation) { return {Kind::Custom, std::move(animation)}; }
};

// What a layer asks of the object that drives it. Every answer has a
// default, so a delegate overrides only what it cares about.
class LayerDelegate {
public:
    virtual ~LayerDelegate() = default;

    // Called for each implicitly animated change of `key` on `layer`.
    virtual LayerAction actionForLayer(Layer& layer, const QString& key);
    // Draws into the layer's bounds (layer coordinates), after its contents
    // and before its sublayers.
    virtual void drawLayer(const Layer& layer, QPainter& painter);
    // The display hook: called by Layer::display() when the layer was marked
    // with setNeedsDisplay(); the place to rebuild sublayers from state.
    virtual void displayLayer(Layer& layer);
};
