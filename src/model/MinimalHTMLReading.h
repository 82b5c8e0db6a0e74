#pragma once

#include <QString>
#include <QTextBlockFormat>
#include <QTextCharFormat>

#include <memory>

class QTextDocument;

// The look a text gets where its markup says nothing: character format
// (font, size, colour) and paragraph format (alignment).
struct BaseTextAttributes {
    QTextCharFormat character;
    QTextBlockFormat paragraph;
};

// Reading the simple HTML catalogues send into styled text: the words,
// line breaks and paragraphs, bold, italics and underlining; the rest of the markup
// only holds text.
namespace MinimalHTMLReading {

// The styled text of `html` in the look of `base` (when given): text
// with its line feeds and tabs as blanks, "br" a line break, "p" an empty line
// before its content (nothing at all when it only holds a "br"), "b",
// "i" and "u" the base font (Helvetica 12 without one) in bold, italics or
// underlined, "head"
// left out; every paragraph in `base`'s paragraph format. White space is
// trimmed at both ends, runs of blanks become one, a blank before a line
// break goes and at most one empty line stays in a row. Never null; empty
// for empty, unreadable or blank text. Nothing the markup names is ever
// loaded.
std::unique_ptr<QTextDocument> attributedStringByMinimallyParsingHTMLString(const QString& html,
                                                                            const BaseTextAttributes* base);

}  // namespace MinimalHTMLReading
