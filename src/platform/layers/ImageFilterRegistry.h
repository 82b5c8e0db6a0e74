#pragma once

#include "FilterImage.h"
#include "LayerFilter.h"

#include <QHash>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <optional>

// The named CPU image filters layers and covers ask for. The kit's own are
// registered when the shared registry is first used; others can be added.
// A filter takes its input image and its inputs (numbers, colours, points,
// images) and answers an image, or nothing when it cannot run (a missing
// input image, an input out of range): the caller then keeps what it had.
class ImageFilterRegistry {
public:
    using Filter = std::function<std::optional<FilterImage>(const FilterImage& input, const QVariantMap& inputs)>;

    static ImageFilterRegistry& shared();

    void registerFilter(const QString& name, Filter filter);
    bool contains(const QString& name) const { return filters_.contains(name); }
    // In the order they were registered.
    QStringList names() const { return order_; }

    std::optional<FilterImage> apply(const QString& name, const FilterImage& input, const QVariantMap& inputs) const;
    // Runs `chain` in order, each filter on the previous one's output. A
    // filter that is unknown or answers nothing ends the chain with nothing.
    std::optional<FilterImage> applyChain(const LayerFilterList& chain, const FilterImage& input) const;

private:
    ImageFilterRegistry() = default;

    QHash<QString, Filter> filters_;
    QStringList order_;
};
