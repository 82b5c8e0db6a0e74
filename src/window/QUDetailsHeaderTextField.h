#pragma once

#include "BKDetailTextField.h"

// A text field of the details pane's header (the item's title, its
// creators) that is as tall as its text at the widest it may be: the width
// of the box it sits in, less the room it left free when it was first
// placed. A long title wraps onto more lines and the field grows; it is
// never cut. Before it changes height it tells the enclosing
// `QUDetailsBox`, which moves what lies below it.
class QUDetailsHeaderTextField : public BKDetailTextField {
    Q_OBJECT
    // Shadows the editor's own, so that a new placeholder is measured too.
    Q_PROPERTY(QString placeholderText READ placeholderText WRITE setHeaderPlaceholderText)

public:
    // Narrower than this, the field keeps its frame.
    static constexpr int MinimumMeasuredWidth = 40;

    explicit QUDetailsHeaderTextField(QWidget* parent = nullptr);
    ~QUDetailsHeaderTextField() override;

    // Places the field at `frame`; the room it leaves free in its parent
    // (parent width - frame width) is kept from then on.
    void setInitialFrame(const QRect& frame);
    double leftoverWidthInSuperviewWhenThisFieldIsAtMaximumWidth() const { return leftover_; }
    // The parent's width less the leftover.
    int maximumWidth() const;
    // Measures the text (or the placeholder) at the maximum width and takes
    // that height, keeping its top edge.
    void sizeToFit();
    void setHeaderPlaceholderText(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    double leftover_ = -1;
    bool sizing_ = false;
};
