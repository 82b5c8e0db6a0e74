#pragma once

#include <QString>

#include <optional>

class ManagedObject;
class QTextDocument;
class QUTextInBoxesProtocol;
class QWidget;

// The item view of one review or description in the details pane's tabs:
// a bold heading (who wrote it), the stars of its rating when it has one,
// and the text, wrapped to the column's width. Named by its heading for
// screen readers.
//
// A container that does not always show its whole text (a review) shows
// its first lines, with a button that shows the rest and collapses it
// again ("moreButton"); the row remembers the choice in the container.
//
// What a person said (a customer's review) stands in a speech bubble
// ("speechBubble") whose tail points down to its author's name and stars.
namespace RichTextItemRow {

enum class Frame {
    Plain,  // heading, stars, then the text
    SpeechBubble,  // the text in a bubble over its author's name and stars
};

QWidget* make(QWidget* parent, const QString& heading, const QTextDocument* text,
              std::optional<double> rating = std::nullopt, QUTextInBoxesProtocol* container = nullptr,
              Frame frame = Frame::Plain);

// The row of a stored review or synopsis: its source as the heading, its
// rating when the entity has one.
QWidget* makeForContainer(ManagedObject* container, QWidget* parent);
// The same in a speech bubble (a customer's review).
QWidget* makeSpokenForContainer(ManagedObject* container, QWidget* parent);

}  // namespace RichTextItemRow
