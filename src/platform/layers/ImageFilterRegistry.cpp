/*
 * Looks up image filters by name and runs them singly or as a chain. applyChain() passes each
 * result through apply(), which reports unknown names and brings the pixels to one format before
 * calling the filter.
 */
#include "ImageFilterRegistry.h"

#include "ImageFilters.h"
#include "LayersLogging.h"

ImageFilterRegistry& ImageFilterRegistry::shared()
{
    static ImageFilterRegistry* registry = [] {
        auto* made = new ImageFilterRegistry;
        // Takes the new registry directly, since calling shared() from here would re-enter the
        // initialisation of the static. The registry is never deleted, so it stays usable during
        // program exit.
        ImageFilters::registerBuiltIns(*made);
        return made;
    }();
    return *registry;
}

void ImageFilterRegistry::registerFilter(const QString& name, Filter filter)
{
    // Registering a name again replaces its filter but keeps its place in names().
    if (!filters_.contains(name))
        order_.append(name);
    filters_.insert(name, std::move(filter));
}

std::optional<FilterImage> ImageFilterRegistry::apply(const QString& name, const FilterImage& input,
                                                      const QVariantMap& inputs) const
{
    const auto found = filters_.constFind(name);
    if (found == filters_.constEnd()) {
        qCWarning(lcLayers) << "no image filter named" << name;
        return std::nullopt;
    }
    if (input.image.isNull())
        return std::nullopt;
    FilterImage premultiplied = input;
    if (premultiplied.image.format() != QImage::Format_ARGB32_Premultiplied)
        premultiplied.image = premultiplied.image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return (*found)(premultiplied, inputs);
}

std::optional<FilterImage> ImageFilterRegistry::applyChain(const LayerFilterList& chain, const FilterImage& input) const
{
    // An empty chain returns the input as it came, without the format conversion.
    FilterImage current = input;
    for (const LayerFilter& filter : chain) {
        std::optional<FilterImage> next = apply(filter.filterName, current, filter.inputs);
        if (!next)
            return std::nullopt;
        current = std::move(*next);
    }
    return current;
}
