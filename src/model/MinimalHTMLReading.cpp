#include "MinimalHTMLReading.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QUrl>
#include <QVariant>

namespace {

// The text comes from the network: a picture or style sheet it names is
// never fetched, least of all from the user's own files.
class TextDocumentWithoutResources : public QTextDocument {
protected:
    QVariant loadResource(int, const QUrl&) override { return {}; }
};

}  // namespace

namespace MinimalHTMLReading {

std::unique_ptr<QTextDocument> attributedStringByMinimallyParsingHTMLString(const QString& html,
                                                                            const BaseTextAttributes* base)
{
    std::unique_ptr<QTextDocument> document = std::make_unique<TextDocumentWithoutResources>();
    if (html.isEmpty())
        return document;
    document->setHtml(html);
    if (!base)
        return document;
    // Collect first, then apply: changing formats while walking the blocks
    // would move the fragments under our feet.
    struct Span {
        int position;
        int length;
        QTextCharFormat format;
    };
    QList<Span> spans;
    QList<QPair<int, QTextBlockFormat>> blocks;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        QTextBlockFormat paragraph = base->paragraph;
        paragraph.merge(block.blockFormat());
        blocks.append({block.position(), paragraph});
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid())
                continue;
            QTextCharFormat character = base->character;
            character.merge(fragment.charFormat());
            spans.append({fragment.position(), fragment.length(), character});
        }
    }
    QTextCursor cursor(document.get());
    for (const auto& [position, paragraph] : blocks) {
        cursor.setPosition(position);
        cursor.setBlockFormat(paragraph);
    }
    for (const Span& span : spans) {
        cursor.setPosition(span.position);
        cursor.setPosition(span.position + span.length, QTextCursor::KeepAnchor);
        cursor.setCharFormat(span.format);
    }
    return document;
}

}  // namespace MinimalHTMLReading
