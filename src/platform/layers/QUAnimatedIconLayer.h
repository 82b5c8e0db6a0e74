#pragma once

#include "Layer.h"

// A small looping animation made of numbered images, such as the spinning
// icon of the heads-up progress panel: one discrete keyframe animation of
// the layer's contents (key "contents") that repeats for as long as the
// layer exists. Before its first frame is drawn, and wherever animations do
// not run, the layer shows the first frame.
class QUAnimatedIconLayer : public Layer {
public:
    QString typeName() const override { return QStringLiteral("animatedIcon"); }

    // A layer playing the frames of `baseName` found in `folder` (":/images",
    // where the application's named images live), each for duration ÷ n
    // seconds; nullptr when the base name is empty, no file begins with it,
    // or a frame is missing or of another size (logged: a packaging fault).
    static std::shared_ptr<QUAnimatedIconLayer>
    layerWithIconBaseName(const QString& baseName, double duration, const QString& folder = QStringLiteral(":/images"));
};
