#pragma once

#include <QByteArrayView>

#include <memory>

class QTextCursor;
class QTextDocument;

// Reads Rich Text Format into a Qt text document: the subset that word
// processors, text editors and converters write for simple documents
// (fonts, sizes, bold, italic, underline, strike-through, raised and lowered
// text, colours, alignment, indents and spacing, list bullets as text and
// hyperlink fields). Pictures, embedded objects, headers, footers, style
// sheets and every other destination are skipped.
//
// The reader never fails: malformed input (unbalanced braces, truncated
// data, absurd numbers, groups nested beyond the limit) gives whatever text
// could be recovered. It makes one pass over the bytes.
class RtfReader {
public:
    // Groups nested deeper than this are skipped with everything inside.
    static constexpr int defaultMaximumNesting = 200;

    explicit RtfReader(int maximumNesting = defaultMaximumNesting);

    // A new document holding the text of `rtf`.
    std::unique_ptr<QTextDocument> read(QByteArrayView rtf) const;

    // Inserts the text of `rtf` at `cursor`, paragraph formats included.
    void read(QByteArrayView rtf, QTextCursor& cursor) const;

private:
    int maximumNesting_;
};
