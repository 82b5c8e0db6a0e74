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

// Reading the simple HTML catalogues send (paragraphs, line breaks, bold,
// italics, lists, links) into styled text.
namespace MinimalHTMLReading {

// The styled text of `html` with `base` (when given) under every
// character and paragraph: what the markup sets wins, the rest comes from
// `base`. Never null; empty for empty or unreadable text. Pictures and
// style sheets the markup names are never loaded.
std::unique_ptr<QTextDocument> attributedStringByMinimallyParsingHTMLString(const QString& html,
                                                                            const BaseTextAttributes* base);

}  // namespace MinimalHTMLReading
