#pragma once

#include <QJsonObject>

class Layer;

// A readable dump of a layer tree for tests and debugging: each layer's
// kind, name, geometry, look, filters, animation keys and sublayers (in
// their order), with the model values or the presentation at a time.
namespace LayerJson {

QJsonObject dump(const Layer& layer);
QJsonObject dumpPresentation(const Layer& layer, double time);

}  // namespace LayerJson
