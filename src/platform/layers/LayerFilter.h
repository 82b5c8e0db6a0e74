#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>

// One filter of a layer's chain: the registered filter to run
// (ImageFilterRegistry), the name its inputs are reached by in key paths
// ("filters.<name>.<input>"), and its inputs.
struct LayerFilter {
    QString filterName;
    QString name;
    QVariantMap inputs;

    bool operator==(const LayerFilter&) const = default;
};

using LayerFilterList = QList<LayerFilter>;
Q_DECLARE_METATYPE(LayerFilterList)
