#include "QUDetailsHeaderTextField.h"

#include "QUDetailsBox.h"

#include <QEvent>
#include <QResizeEvent>
#include <QScopedValueRollback>

#include <cmath>

QUDetailsHeaderTextField::QUDetailsHeaderTextField(QWidget* parent) : BKDetailTextField(parent)
{
    // Measured at the width it is given, not at the layout's.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QPlainTextEdit::textChanged, this, &QUDetailsHeaderTextField::sizeToFit);
    if (parent)
        parent->installEventFilter(this);
}

QUDetailsHeaderTextField::~QUDetailsHeaderTextField() = default;

void QUDetailsHeaderTextField::setInitialFrame(const QRect& frame)
{
    if (parentWidget())
        leftover_ = parentWidget()->width() - frame.width();
    setGeometry(frame);
    sizeToFit();
}

int QUDetailsHeaderTextField::maximumWidth() const
{
    if (!parentWidget() || leftover_ < 0)
        return width();
    return std::max(2, int(std::ceil(parentWidget()->width() - leftover_)));
}

void QUDetailsHeaderTextField::sizeToFit()
{
    // Not placed yet, or in a box too narrow to show it (a collapsed pane):
    // measuring there would make it one letter wide and very tall.
    if (leftover_ < 0 || !parentWidget() || parentWidget()->width() - leftover_ < MinimumMeasuredWidth)
        return;
    const int width = maximumWidth();
    const int height = heightForWidth(width);
    const int oldHeight = this->height();
    if (width == this->width() && height == oldHeight)
        return;
    const QScopedValueRollback<bool> guard(sizing_, true);
    if (height != oldHeight) {
        if (auto* box = qobject_cast<QUDetailsBox*>(parentWidget()))
            box->textFieldWillChangeToHeight(this, height);
    }
    setGeometry(x(), y(), width, height);
    if (height != oldHeight)
        emit heightChanged();
}

void QUDetailsHeaderTextField::setHeaderPlaceholderText(const QString& text)
{
    if (text == placeholderText())
        return;
    setPlaceholderText(text);
    // An empty field is as tall as its placeholder.
    sizeToFit();
}

bool QUDetailsHeaderTextField::eventFilter(QObject* watched, QEvent* event)
{
    // Only a new width is measured again: the box's own height follows
    // this field, while it is being sized.
    if (watched == parentWidget() && event->type() == QEvent::Resize && !sizing_) {
        const auto* resize = static_cast<QResizeEvent*>(event);
        if (resize->size().width() != resize->oldSize().width())
            sizeToFit();
    }
    return BKDetailTextField::eventFilter(watched, event);
}

void QUDetailsHeaderTextField::changeEvent(QEvent* event)
{
    BKDetailTextField::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        sizeToFit();
}
