/*
 * Gives string access to the values of a layer and works out its geometry. A key path is split at
 * the dots: its first part is looked up in a table of typed fields, or in `extra` when the table
 * lacks it, and further parts step into points, sizes and rectangles. Paths of the form
 * filters.name.input take a route of their own into the filter chain. The geometry methods place
 * the layer, and its sublayer transform, around the anchor point.
 */
#include "LayerProperties.h"

#include <QHash>

#include <functional>

namespace {

// Hides a field's type behind QVariant, so fields of different types fit in one table. `set`
// returns false when it refuses the value.
struct Accessor {
    std::function<QVariant(const LayerProperties&)> get;
    std::function<bool(LayerProperties&, const QVariant&)> set;
};

template <typename T>
Accessor field(T LayerProperties::*member)
{
    return {[member](const LayerProperties& p) { return QVariant::fromValue(p.*member); },
            [member](LayerProperties& p, const QVariant& v) {
                // This check asks about types, and the field keeps its old value when it fails. An
                // invalid QVariant is refused here too.
                if (!v.canConvert<T>())
                    return false;
                p.*member = v.value<T>();
                return true;
            }};
}

// Built once, on first use. A field without a row is not refused by key paths: topValue() and
// setTopValue() then read and write `extra` under that name, leaving the field untouched. A new
// field therefore needs its row here.
const QHash<QString, Accessor>& accessors()
{
    static const QHash<QString, Accessor> table = [] {
        QHash<QString, Accessor> t;
        t.insert(QStringLiteral("bounds"), field(&LayerProperties::bounds));
        t.insert(QStringLiteral("position"), field(&LayerProperties::position));
        t.insert(QStringLiteral("anchorPoint"), field(&LayerProperties::anchorPoint));
        t.insert(QStringLiteral("zPosition"), field(&LayerProperties::zPosition));
        t.insert(QStringLiteral("transform"), field(&LayerProperties::transform));
        t.insert(QStringLiteral("sublayerTransform"), field(&LayerProperties::sublayerTransform));
        t.insert(QStringLiteral("opacity"), field(&LayerProperties::opacity));
        t.insert(QStringLiteral("hidden"), field(&LayerProperties::hidden));
        t.insert(QStringLiteral("masksToBounds"), field(&LayerProperties::masksToBounds));
        t.insert(QStringLiteral("cornerRadius"), field(&LayerProperties::cornerRadius));
        t.insert(QStringLiteral("backgroundColor"), field(&LayerProperties::backgroundColor));
        t.insert(QStringLiteral("backgroundPattern"), field(&LayerProperties::backgroundPattern));
        t.insert(QStringLiteral("borderWidth"), field(&LayerProperties::borderWidth));
        t.insert(QStringLiteral("borderColor"), field(&LayerProperties::borderColor));
        t.insert(QStringLiteral("shadowOpacity"), field(&LayerProperties::shadowOpacity));
        t.insert(QStringLiteral("shadowColor"), field(&LayerProperties::shadowColor));
        t.insert(QStringLiteral("shadowOffset"), field(&LayerProperties::shadowOffset));
        t.insert(QStringLiteral("shadowRadius"), field(&LayerProperties::shadowRadius));
        t.insert(QStringLiteral("contents"), field(&LayerProperties::contents));
        t.insert(QStringLiteral("contentsRect"), field(&LayerProperties::contentsRect));
        t.insert(QStringLiteral("text"), field(&LayerProperties::text));
        t.insert(QStringLiteral("fontSize"), field(&LayerProperties::fontSize));
        t.insert(QStringLiteral("foregroundColor"), field(&LayerProperties::foregroundColor));
        return t;
    }();
    return table;
}

// Returns an invalid QVariant for an unknown part, which ends the walk in value(). A rectangle has
// only origin and size, so the width of the bounds is bounds.size.width, not bounds.width.
QVariant component(const QVariant& value, const QString& name)
{
    switch (value.typeId()) {
    case QMetaType::QPointF:
        if (name == QLatin1String("x"))
            return value.toPointF().x();
        if (name == QLatin1String("y"))
            return value.toPointF().y();
        break;
    case QMetaType::QSizeF:
        if (name == QLatin1String("width"))
            return value.toSizeF().width();
        if (name == QLatin1String("height"))
            return value.toSizeF().height();
        break;
    case QMetaType::QRectF: {
        const QRectF r = value.toRectF();
        if (name == QLatin1String("origin"))
            return r.topLeft();
        if (name == QLatin1String("size"))
            return r.size();
        break;
    }
    default:
        break;
    }
    return {};
}

// Must accept the same names as component(), because setValue() reads with that one and writes
// back with this one. On false, `value` is unchanged.
bool setComponent(QVariant& value, const QString& name, const QVariant& part)
{
    switch (value.typeId()) {
    case QMetaType::QPointF: {
        QPointF p = value.toPointF();
        if (name == QLatin1String("x"))
            p.setX(part.toDouble());
        else if (name == QLatin1String("y"))
            p.setY(part.toDouble());
        else
            return false;
        value = p;
        return true;
    }
    case QMetaType::QSizeF: {
        QSizeF s = value.toSizeF();
        if (name == QLatin1String("width"))
            s.setWidth(part.toDouble());
        else if (name == QLatin1String("height"))
            s.setHeight(part.toDouble());
        else
            return false;
        value = s;
        return true;
    }
    case QMetaType::QRectF: {
        QRectF r = value.toRectF();
        if (name == QLatin1String("origin") && part.canConvert<QPointF>())
            r.moveTopLeft(part.toPointF());
        else if (name == QLatin1String("size") && part.canConvert<QSizeF>())
            r.setSize(part.toSizeF());
        else
            return false;
        value = r;
        return true;
    }
    default:
        return false;
    }
}

QVariant topValue(const LayerProperties& p, const QString& key)
{
    const auto found = accessors().constFind(key);
    if (found != accessors().constEnd())
        return found->get(p);
    return p.extra.value(key);
}

bool setTopValue(LayerProperties& p, const QString& key, const QVariant& value)
{
    const auto found = accessors().constFind(key);
    if (found != accessors().constEnd())
        return found->set(p, value);
    // Splitting an empty key path yields one empty part, which ends up here and is refused. Other
    // unknown names are stored with whatever type they come in.
    if (key.isEmpty())
        return false;
    p.extra.insert(key, value);
    return true;
}

}  // namespace

// QTransform products apply from left to right: the anchor goes to the origin, the transform acts
// around it, then the anchor lands on the position. With bounds (0, 0, 100, 50), anchor (0.5,
// 0.5), position (200, 100) and no transform, the anchor is at (50, 25), so the corner (0, 0) maps
// to (150, 75).
QTransform LayerProperties::toSuperlayer() const
{
    const double ox = bounds.x() + anchorPoint.x() * bounds.width();
    const double oy = bounds.y() + anchorPoint.y() * bounds.height();
    return QTransform::fromTranslate(-ox, -oy) * transform * QTransform::fromTranslate(position.x(), position.y());
}

// Ends by moving back to the anchor rather than to the position, so the result stays in this
// layer's coordinates. With the anchor at (50, 25) and a scale of 2, that point stays put and (60,
// 25) goes to (70, 25).
QTransform LayerProperties::sublayerTransformAboutAnchor() const
{
    if (sublayerTransform.isIdentity())
        return {};
    const double ox = bounds.x() + anchorPoint.x() * bounds.width();
    const double oy = bounds.y() + anchorPoint.y() * bounds.height();
    return QTransform::fromTranslate(-ox, -oy) * sublayerTransform * QTransform::fromTranslate(ox, oy);
}

QRectF LayerProperties::frame() const
{
    // mapRect() gives the upright bounding box, so a 100 by 100 layer turned by 45 degrees has a
    // frame about 141 wide.
    return toSuperlayer().mapRect(bounds);
}

QVariant LayerProperties::value(const QString& keyPath) const
{
    const QStringList parts = keyPath.split(QLatin1Char('.'));
    // Exactly three parts are required, so a filter whose name contains a dot cannot be reached.
    // Where names repeat, the first filter in the chain answers, here and in setValue().
    if (parts.size() == 3 && parts[0] == QLatin1String("filters")) {
        for (const LayerFilter& filter : filters)
            if (filter.name == parts[1])
                return filter.inputs.value(parts[2]);
        return {};
    }
    QVariant value = topValue(*this, parts[0]);
    for (qsizetype i = 1; i < parts.size() && value.isValid(); ++i)
        value = component(value, parts[i]);
    return value;
}

bool LayerProperties::setValue(const QString& keyPath, const QVariant& value)
{
    const QStringList parts = keyPath.split(QLatin1Char('.'));
    if (parts.size() == 3 && parts[0] == QLatin1String("filters")) {
        for (LayerFilter& filter : filters) {
            if (filter.name == parts[1]) {
                // Adds the input if the filter does not have it yet; a filter that is not in the
                // chain is never created.
                filter.inputs.insert(parts[2], value);
                return true;
            }
        }
        return false;
    }
    if (parts.size() == 1)
        return setTopValue(*this, parts[0], value);
    // Read down the path, change the innermost part, write back up.
    QList<QVariant> chain{topValue(*this, parts[0])};
    // Stops before the last part, so chain[i] holds the value that part i + 1 belongs to.
    for (qsizetype i = 1; i + 1 < parts.size(); ++i)
        chain.append(component(chain.back(), parts[i]));
    QVariant changed = value;
    // Setting bounds.size.width to 80 on bounds (0, 0, 100, 50) first turns the size into (80,
    // 50), then the rectangle into (0, 0, 80, 50). Only copies change up to the final
    // setTopValue(), so a bad part leaves the layer as it was.
    for (qsizetype i = parts.size() - 1; i >= 1; --i) {
        QVariant outer = chain[i - 1];
        if (!setComponent(outer, parts[i], changed))
            return false;
        changed = outer;
    }
    return setTopValue(*this, parts[0], changed);
}

// Takes a whole top-level key: bounds matches, bounds.size does not. Of the keys in the accessor
// table, hidden, masksToBounds, backgroundPattern, contents and text are left out, and names kept
// in `extra` give false as well.
bool LayerProperties::isImplicitlyAnimatable(const QString& key)
{
    static const QStringList keys{
        QStringLiteral("bounds"),       QStringLiteral("position"),        QStringLiteral("anchorPoint"),
        QStringLiteral("zPosition"),    QStringLiteral("transform"),       QStringLiteral("sublayerTransform"),
        QStringLiteral("opacity"),      QStringLiteral("cornerRadius"),    QStringLiteral("backgroundColor"),
        QStringLiteral("borderWidth"),  QStringLiteral("borderColor"),     QStringLiteral("shadowOpacity"),
        QStringLiteral("shadowColor"),  QStringLiteral("shadowOffset"),    QStringLiteral("shadowRadius"),
        QStringLiteral("contentsRect"), QStringLiteral("foregroundColor"), QStringLiteral("fontSize"),
    };
    return keys.contains(key);
}
