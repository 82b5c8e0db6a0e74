#pragma once

#include "Error.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QVariant>

// Writes XML property lists piece by piece, in the indented layout in
// exactly the bytes the property-list layer writes for the same values
// (one element a line, nested elements indented by tabs, data in base64
// lines that narrow with the depth), or in a compact one without the
// whitespace between elements, so that a large list can be written and
// compressed while it is made instead of first being built whole as one
// tree. Strings are written as XML allows: control characters other than
// tab, line feed and carriage return, which no XML reader accepts, are
// left out.
namespace PropertyListXmlStream {

// Indented: the property-list layer's own bytes. Compact: no indentation
// and no line ends between elements (base64 on one line), which every
// XML property-list reader takes for the same values; a large file is
// much smaller, and so is the work of compressing it.
enum class Layout { Indented, Compact };

// Everything before the root element, and after it.
QByteArray header();
QByteArray footer();

// Appends `value` as an element `depth` tabs deep (0 for the root), with
// its line end. False with an error, and `out` as it was, for a value no
// property list holds.
bool appendValue(QByteArray& out, const QVariant& value, int depth, Error* error = nullptr,
                 Layout layout = Layout::Indented);
// A dictionary's key, and the open and close tags of a dictionary or an
// array ("dict", "array") whose contents are appended one by one.
void appendKey(QByteArray& out, const QString& key, int depth, Layout layout = Layout::Indented);
void appendOpen(QByteArray& out, const char* tag, int depth, Layout layout = Layout::Indented);
void appendClose(QByteArray& out, const char* tag, int depth, Layout layout = Layout::Indented);

// The text as a string element holds it (escaped, controls left out).
void appendEscaped(QByteArray& out, const QString& text);

}  // namespace PropertyListXmlStream
