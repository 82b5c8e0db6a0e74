/*
 * Builds a layer that plays a set of images from a folder. File names are matched to the base
 * name, the matches are read, and the images become the values of one repeating keyframe
 * animation. A failure in either stage returns before any layer is made.
 */
#include "QUAnimatedIconLayer.h"

#include "AnimatedIconFrames.h"
#include "KeyframeAnimation.h"
#include "LayersLogging.h"

#include <QDir>
#include <QImageReader>

#include <limits>

std::shared_ptr<QUAnimatedIconLayer> QUAnimatedIconLayer::layerWithIconBaseName(const QString& baseName,
                                                                                double duration, const QString& folder)
{
    const QDir dir(folder);
    const auto discovery = AnimatedIconFrames::discover(dir.entryList(QDir::Files, QDir::Name), baseName);
    if (!discovery)
        return nullptr;
    const AnimatedIconFrames::Loaded loaded =
        AnimatedIconFrames::load(discovery->frameNames, [&dir](const QString& name) {
            QImageReader reader(dir.filePath(name));
            return reader.read();
        });
    if (!loaded.error.isEmpty()) {
        qCWarning(lcLayers).noquote() << loaded.error;
        return nullptr;
    }
    auto layer = std::make_shared<QUAnimatedIconLayer>();
    layer->setName(baseName);
    layer->setAnchorPoint(QPointF(0, 0));
    // The first frame gives the size for the whole animation, one point per image pixel.
    layer->setBounds(QRectF(QPointF(0, 0), QSizeF(loaded.frames.front().size())));
    layer->setContents(loaded.frames.front());

    auto frames = std::make_shared<KeyframeAnimation>();
    frames->keyPath = QStringLiteral("contents");
    frames->duration = duration;
    frames->repeatDuration = double(std::numeric_limits<float>::max());
    // Each frame stays whole until the next key time, as images have no in-between values in
    // ValueInterpolation.
    frames->calculationMode = KeyframeAnimation::CalculationMode::Discrete;
    for (const QImage& frame : loaded.frames)
        frames->values.append(frame);
    frames->keyTimes = AnimatedIconFrames::keyTimes(loaded.frames.size());
    layer->addAnimation(frames, QStringLiteral("contents"));
    return layer;
}
