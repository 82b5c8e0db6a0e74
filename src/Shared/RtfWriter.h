#pragma once

#include <QByteArray>

class QTextDocument;

// Writes a Qt text document as Rich Text Format that word processors and
// converters read: a font table, a colour table, then one paragraph per
// block with its alignment, indents and spacing, and its text in runs with
// font, size, bold, italic, underline, strike-through, raised or lowered
// position and colours. Links become HYPERLINK fields, list items carry
// their bullet or number as text. Only characters, paragraphs and links are
// written: no page size, margins or other document attributes.
//
// The output is 7-bit ASCII. Other characters are written as \uN with a
// Windows-1252 byte (or "?") for readers that do not know Unicode.
class RtfWriter {
public:
    static QByteArray write(const QTextDocument& document);
};
