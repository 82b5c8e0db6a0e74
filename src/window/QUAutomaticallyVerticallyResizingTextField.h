#pragma once

#include <QLabel>

class QUTextInBoxesProtocol;

// The text of a review or description in the details pane's tabs. It
// shows its first lines (a box of a minimum height, cut between two lines)
// and grows to the whole text when its container asks for the full height; it tells the
// container whether the text is taller than the box, so the row can offer
// to show the rest. Its height goes to the row through heightForWidth, and
// the stacking view stacks the rows again when it changes.
class QUAutomaticallyVerticallyResizingTextField : public QLabel {
    Q_OBJECT

public:
    explicit QUAutomaticallyVerticallyResizingTextField(QWidget* parent = nullptr);
    ~QUAutomaticallyVerticallyResizingTextField() override;

    // The text's container (not owned; it outlives the row that shows
    // it). Null: the whole text always shows.
    QUTextInBoxesProtocol* richTextContainer() const { return container_; }
    void setRichTextContainer(QUTextInBoxesProtocol* container);

    // How many lines show while the text is cut short.
    int minimumLineCount() const { return minimumLineCount_; }
    void setMinimumLineCount(int count);

    // The height of the whole text at `width`, and of its first lines.
    int fullTextHeightForWidth(int width) const;
    int minimumTextHeightForWidth(int width) const;
    bool textIsTallerThanMinimumHeight() const { return taller_; }
    bool showsFullText() const;
    // Shows the whole text or only its first lines (the container keeps
    // the choice while it lives).
    void setShowsFullText(bool full);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // Whether the text is taller than the box changed (a new width or text).
    void textIsTallerThanMinimumHeightChanged(bool taller);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateTaller(int width);

    QUTextInBoxesProtocol* container_ = nullptr;
    int minimumLineCount_ = 4;
    bool taller_ = false;
    // The last cut measured: laying the text out is not free, and a
    // layout pass asks for the same width many times.
    mutable QString measuredText_;
    mutable int measuredWidth_ = -1;
    mutable int measuredHeight_ = 0;
};
