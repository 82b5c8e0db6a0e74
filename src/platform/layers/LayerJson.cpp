/*
 * Turns a layer tree into JSON, walking from the given layer down. Both entry points meet in
 * describe(), which takes the values to print and an optional time: without a time each mask and
 * sublayer is read from its model, with one from its presentation at that same time. Geometry is
 * rounded, and many values that change nothing in the picture are left out, which keeps the dumps
 * short.
 */
#include "LayerJson.h"

#include "EmitterLayer.h"
#include "Layer.h"

#include <QJsonArray>

namespace {

// Keeps three decimals, so 0.12349 becomes 0.123 and tiny floating-point differences seldom reach
// a dump.
double rounded(double value)
{
    return std::round(value * 1000.0) / 1000.0;
}

QJsonArray rect(const QRectF& r)
{
    return {rounded(r.x()), rounded(r.y()), rounded(r.width()), rounded(r.height())};
}

QJsonArray point(const QPointF& p)
{
    return {rounded(p.x()), rounded(p.y())};
}

// Goes row by row, which puts the translation in the seventh and eighth numbers: a move by (10,
// 20) gives 1, 0, 0, 0, 1, 0, 10, 20, 1.
QJsonArray matrix(const QTransform& t)
{
    return {rounded(t.m11()), rounded(t.m12()), rounded(t.m13()), rounded(t.m21()), rounded(t.m22()),
            rounded(t.m23()), rounded(t.m31()), rounded(t.m32()), rounded(t.m33())};
}

// Serves filter inputs and extra values, whose type shows only at run time. A type without a case
// here takes Qt's own conversion, unrounded.
QJsonValue plain(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::QPointF:
        return point(value.toPointF());
    case QMetaType::QSizeF:
        return QJsonArray{rounded(value.toSizeF().width()), rounded(value.toSizeF().height())};
    case QMetaType::QRectF:
        return rect(value.toRectF());
    case QMetaType::QColor:
        return value.value<QColor>().name(QColor::HexArgb);
    case QMetaType::QImage:
        // Pixels are not compared or written: two different images of 64 by 32 both dump as "image
        // 64x32".
        return QStringLiteral("image %1x%2").arg(value.value<QImage>().width()).arg(value.value<QImage>().height());
    case QMetaType::Double:
        return rounded(value.toDouble());
    default:
        return QJsonValue::fromVariant(value);
    }
}

// The caller must pass a `p` that fits `time`, since `time` only decides how the mask and
// sublayers are read. Its presence is tested, not its value, so 0.0 still means a presentation.
QJsonObject describe(const Layer& layer, const LayerProperties& p, const std::optional<double>& time)
{
    QJsonObject o;
    o.insert(QStringLiteral("type"), layer.typeName());
    if (!layer.name().isEmpty())
        o.insert(QStringLiteral("name"), layer.name());
    o.insert(QStringLiteral("bounds"), rect(p.bounds));
    o.insert(QStringLiteral("position"), point(p.position));
    o.insert(QStringLiteral("anchorPoint"), point(p.anchorPoint));
    o.insert(QStringLiteral("frame"), rect(p.frame()));
    if (p.zPosition != 0.0)
        o.insert(QStringLiteral("zPosition"), rounded(p.zPosition));
    if (!p.transform.isIdentity())
        o.insert(QStringLiteral("transform"), matrix(p.transform));
    if (!p.sublayerTransform.isIdentity())
        o.insert(QStringLiteral("sublayerTransform"), matrix(p.sublayerTransform));
    // The test sees the unrounded value: 0.9999 differs from 1.0, so the key appears, though it
    // prints as 1.
    if (p.opacity != 1.0)
        o.insert(QStringLiteral("opacity"), rounded(p.opacity));
    if (p.hidden)
        o.insert(QStringLiteral("hidden"), true);
    if (p.masksToBounds)
        o.insert(QStringLiteral("masksToBounds"), true);
    if (p.cornerRadius != 0.0)
        o.insert(QStringLiteral("cornerRadius"), rounded(p.cornerRadius));
    if (p.backgroundColor.isValid())
        o.insert(QStringLiteral("backgroundColor"), p.backgroundColor.name(QColor::HexArgb));
    // Width and colour go out together, so a border colour set without a width leaves no trace in
    // the dump.
    if (p.borderWidth > 0.0)
        o.insert(QStringLiteral("border"), QJsonArray{rounded(p.borderWidth), p.borderColor.name(QColor::HexArgb)});
    if (p.shadowOpacity > 0.0)
        o.insert(QStringLiteral("shadowOpacity"), rounded(p.shadowOpacity));
    if (!p.contents.isNull()) {
        o.insert(QStringLiteral("contents"), plain(p.contents));
        if (p.contentsRect != QRectF(0, 0, 1, 1))
            o.insert(QStringLiteral("contentsRect"), rect(p.contentsRect));
    }
    if (!p.text.isEmpty())
        o.insert(QStringLiteral("text"), p.text);
    if (!p.filters.isEmpty()) {
        QJsonArray filters;
        for (const LayerFilter& filter : p.filters) {
            QJsonObject f{{QStringLiteral("filter"), filter.filterName}, {QStringLiteral("name"), filter.name}};
            for (auto it = filter.inputs.cbegin(); it != filter.inputs.cend(); ++it)
                f.insert(it.key(), plain(it.value()));
            filters.append(f);
        }
        o.insert(QStringLiteral("filters"), filters);
    }
    for (auto it = p.extra.cbegin(); it != p.extra.cend(); ++it)
        o.insert(it.key(), plain(it.value()));
    // The mask is held apart from the sublayers, so the loop over them would not reach it.
    if (layer.mask())
        o.insert(QStringLiteral("mask"),
                 time ? describe(*layer.mask(), layer.mask()->presentationAt(*time), time)
                      : describe(*layer.mask(), layer.mask()->model(), time));
    // The keys come from the layer and not from `p`, so a dump for another time still lists the
    // animations held now.
    const QStringList keys = layer.animationKeys();
    if (!keys.isEmpty())
        o.insert(QStringLiteral("animations"), QJsonArray::fromStringList(keys));
    if (!layer.sublayers().isEmpty()) {
        QJsonArray children;
        for (const auto& child : layer.sublayers())
            children.append(time ? describe(*child, child->presentationAt(*time), time)
                                 : describe(*child, child->model(), time));
        o.insert(QStringLiteral("sublayers"), children);
    }
    return o;
}

}  // namespace

namespace LayerJson {

QJsonObject dump(const Layer& layer)
{
    return describe(layer, layer.model(), std::nullopt);
}

QJsonObject dumpPresentation(const Layer& layer, double time)
{
    return describe(layer, layer.presentationAt(time), time);
}

}  // namespace LayerJson
