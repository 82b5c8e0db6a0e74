/*
 * Blends and adds QVariant values according to their type. Numbers are worked out as doubles,
 * geometry and colours by their components, and types with no blend switch over at the end.
 * Numbers are tested before the type switch, so an int and a double still combine.
 */
#include "ValueInterpolation.h"

#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QTransform>

namespace {

double mix(double a, double b, double t)
{
    // `t` is not clamped, so it may overshoot: 10 to 20 at 1.2 gives 22.
    return a + (b - a) * t;
}

bool isNumber(const QVariant& value)
{
    // Bools and strings are left out, although QVariant could convert them, so they jump rather
    // than blend.
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
        return true;
    default:
        return false;
    }
}

}  // namespace

namespace ValueInterpolation {

bool isInterpolable(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::QPointF:
    case QMetaType::QSizeF:
    case QMetaType::QRectF:
    case QMetaType::QColor:
    case QMetaType::QTransform:
        return true;
    default:
        return isNumber(value);
    }
}

QVariant interpolate(const QVariant& from, const QVariant& to, double t)
{
    // A missing end yields the other one whole, whatever `t` is.
    if (!from.isValid())
        return to;
    if (!to.isValid())
        return from;
    // The result is a double even for two ints: 1 to 2 at 0.5 gives 1.5.
    if (isNumber(from) && isNumber(to))
        return mix(from.toDouble(), to.toDouble(), t);
    if (from.typeId() != to.typeId())
        return t < 1.0 ? from : to;
    switch (from.typeId()) {
    case QMetaType::QPointF: {
        const QPointF a = from.toPointF(), b = to.toPointF();
        return QPointF(mix(a.x(), b.x(), t), mix(a.y(), b.y(), t));
    }
    case QMetaType::QSizeF: {
        const QSizeF a = from.toSizeF(), b = to.toSizeF();
        return QSizeF(mix(a.width(), b.width(), t), mix(a.height(), b.height(), t));
    }
    case QMetaType::QRectF: {
        const QRectF a = from.toRectF(), b = to.toRectF();
        return QRectF(mix(a.x(), b.x(), t), mix(a.y(), b.y(), t), mix(a.width(), b.width(), t),
                      mix(a.height(), b.height(), t));
    }
    case QMetaType::QColor: {
        const QColor a = from.value<QColor>().toRgb(), b = to.value<QColor>().toRgb();
        return QColor::fromRgbF(float(mix(a.redF(), b.redF(), t)), float(mix(a.greenF(), b.greenF(), t)),
                                float(mix(a.blueF(), b.blueF(), t)), float(mix(a.alphaF(), b.alphaF(), t)));
    }
    case QMetaType::QTransform: {
        const QTransform a = from.value<QTransform>(), b = to.value<QTransform>();
        // Mixes the matrix cell by cell, not by angle: halfway between 0 and 180 degrees of
        // rotation the scale is zero.
        return QTransform(mix(a.m11(), b.m11(), t), mix(a.m12(), b.m12(), t), mix(a.m13(), b.m13(), t),
                          mix(a.m21(), b.m21(), t), mix(a.m22(), b.m22(), t), mix(a.m23(), b.m23(), t),
                          mix(a.m31(), b.m31(), t), mix(a.m32(), b.m32(), t), mix(a.m33(), b.m33(), t));
    }
    default:
        return t < 1.0 ? from : to;
    }
}

QVariant add(const QVariant& value, const QVariant& by)
{
    if (isNumber(value) && isNumber(by))
        return value.toDouble() + by.toDouble();
    switch (value.typeId()) {
    case QMetaType::QPointF:
        return value.toPointF() + by.toPointF();
    case QMetaType::QSizeF:
        return value.toSizeF() + by.toSizeF();
    case QMetaType::QRectF: {
        const QRectF a = value.toRectF(), b = by.toRectF();
        return QRectF(a.x() + b.x(), a.y() + b.y(), a.width() + b.width(), a.height() + b.height());
    }
    case QMetaType::QTransform:
        // Transforms combine by multiplying, `value` applied first and `by` after it; summing two
        // identities would double the scale instead.
        return QVariant::fromValue(value.value<QTransform>() * by.value<QTransform>());
    default:
        // Where there is no sum, a valid `by` replaces `value`. A number paired with a non-number
        // ends here too.
        return by.isValid() ? by : value;
    }
}

}  // namespace ValueInterpolation
