#pragma once

#include <QByteArray>

#include <memory>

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

    // A long document written piece by piece, so that it is never held
    // whole: header(), then paragraphs() of each piece, then trailer().
    // The font and colour tables come from `prototype` (the look the
    // pieces share), as they must precede the text; a piece's font or
    // colour that the prototype lacks is written as the first font or the
    // automatic colour. The prototype must outlive the writer.
    explicit RtfWriter(const QTextDocument& prototype);
    ~RtfWriter();
    RtfWriter(const RtfWriter&) = delete;
    RtfWriter& operator=(const RtfWriter&) = delete;

    QByteArray header() const;
    // Every block of `piece` as a paragraph.
    QByteArray paragraphs(const QTextDocument& piece);
    static QByteArray trailer();

private:
    struct Stream;
    std::unique_ptr<Stream> stream_;
};
