#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

class Error;

// Applies a user's XSLT 1.0 style sheet to an exported document. Neither
// input is trusted: both are parsed without the network and without
// entity expansion, and the transformation may neither write files, make
// folders nor reach the network (a style sheet from a local file may read
// local files, as includes and document() do; one fetched from the network
// may not, so that it cannot copy the user's files into the export).
namespace XsltTransform {

// Style sheets larger than this are refused.
inline constexpr qint64 MaximumStyleSheetBytes = qint64(16) << 20;

// The result of `styleSheet` (whose own location is `location`, a file or
// a network address, for relative includes) on `document`, serialised as
// the style sheet's output method says. An empty result with `error` set
// when either does not parse or the transformation fails.
QByteArray apply(const QByteArray& styleSheet, const QUrl& location, const QByteArray& document, Error* error);

// Where a style-sheet setting points: a text holding "://" is an address
// (spaces and other characters beyond what addresses allow are
// percent-escaped as UTF-8; "file://" addresses are local files); else a
// path, where "~/" is the home folder and a relative path is taken from
// the home folder. Empty for an empty setting.
QUrl styleSheetLocationForSetting(const QString& setting);

}  // namespace XsltTransform
