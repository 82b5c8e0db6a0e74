#pragma once

#include <QByteArray>
#include <QString>

class Error;

// Applies a user's XSLT 1.0 style sheet to an exported document. Neither
// input is trusted: both are parsed without the network and without
// entity expansion, and the transformation may neither write files, make
// folders nor reach the network (it may read local files, as includes and
// document() do).
namespace XsltTransform {

// Style sheets larger than this are refused.
inline constexpr qint64 MaximumStyleSheetBytes = qint64(16) << 20;

// The result of `styleSheet` (whose own location is `styleSheetPath`, for
// relative includes) on `document`, serialised as the style sheet's
// output method says. An empty result with `error` set when either does
// not parse or the transformation fails.
QByteArray apply(const QByteArray& styleSheet, const QString& styleSheetPath, const QByteArray& document, Error* error);

// A style-sheet setting as a local path: "~/" is the home folder, a
// relative path is taken from the home folder, "file://" addresses are
// their path. Empty for other addresses.
QString styleSheetPathForSetting(const QString& setting);

}  // namespace XsltTransform
