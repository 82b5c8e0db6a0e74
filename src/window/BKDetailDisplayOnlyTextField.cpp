/*
 * Sets up a wrapping, centred label that ignores the user's input.
 */
#include "BKDetailDisplayOnlyTextField.h"

BKDetailDisplayOnlyTextField::BKDetailDisplayOnlyTextField(QWidget* parent) : QLabel(parent)
{
    setFrameShape(QFrame::NoFrame);
    setAutoFillBackground(false);
    setAlignment(Qt::AlignCenter);
    setTextInteractionFlags(Qt::NoTextInteraction);
    setFocusPolicy(Qt::NoFocus);
    setWordWrap(true);
}

BKDetailDisplayOnlyTextField::~BKDetailDisplayOnlyTextField() = default;

void BKDetailDisplayOnlyTextField::setMaximumFieldWidth(int width)
{
    // `heightForWidth` can answer -1 when no height follows from the width; the current height is
    // then kept.
    resize(width, heightForWidth(width) > 0 ? heightForWidth(width) : height());
}
