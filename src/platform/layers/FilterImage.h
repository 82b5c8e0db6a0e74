#pragma once

#include <QImage>
#include <QMetaType>
#include <QPoint>

// An image in a filter chain: its pixels (premultiplied ARGB) and where its
// top-left pixel lies relative to the chain's input, since blurs and glows
// spread past the input's edges.
struct FilterImage {
    QImage image;
    QPoint origin;

    QRect extent() const { return QRect(origin, image.size()); }
};

Q_DECLARE_METATYPE(FilterImage)
