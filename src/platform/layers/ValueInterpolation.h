#pragma once

#include <QVariant>

// The value a fraction t of the way from `from` to `to`: numbers, points,
// sizes, rectangles, colours and transforms blend component by component;
// anything else (images, text, flags) jumps at the end.
namespace ValueInterpolation {

QVariant interpolate(const QVariant& from, const QVariant& to, double t);
// `value` + `by`, for the animations given a change instead of an end.
QVariant add(const QVariant& value, const QVariant& by);
bool isInterpolable(const QVariant& value);

}  // namespace ValueInterpolation
