#include "QUAutomaticallyVerticallyResizingTextField.h"

#include "QURichTextContainerManagedObject.h"

#include <QAbstractTextDocumentLayout>
#include <QResizeEvent>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

QUAutomaticallyVerticallyResizingTextField::QUAutomaticallyVerticallyResizingTextField(QWidget* parent) : QLabel(parent)
{
    setWordWrap(true);
    // Cut short, the text keeps its first lines.
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Its height follows its width alone. A fixed vertical policy would
    // cap it at its size hint, which a box layout takes at the field's
    // width before the new one is set: a row narrowed (a scroll bar came)
    // would cut the last lines of the whole text.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QUAutomaticallyVerticallyResizingTextField::~QUAutomaticallyVerticallyResizingTextField() = default;

void QUAutomaticallyVerticallyResizingTextField::setRichTextContainer(QUTextInBoxesProtocol* container)
{
    if (container_ == container)
        return;
    container_ = container;
    updateTaller(width());
    updateGeometry();
}

void QUAutomaticallyVerticallyResizingTextField::setMinimumLineCount(int count)
{
    count = std::max(1, count);
    if (minimumLineCount_ == count)
        return;
    minimumLineCount_ = count;
    measuredWidth_ = -1;
    updateTaller(width());
    updateGeometry();
}

int QUAutomaticallyVerticallyResizingTextField::fullTextHeightForWidth(int width) const
{
    return QLabel::heightForWidth(width);
}

int QUAutomaticallyVerticallyResizingTextField::minimumTextHeightForWidth(int width) const
{
    if (width == measuredWidth_ && text() == measuredText_)
        return measuredHeight_;
    // The text laid out as the label lays it out (its font, no margin), cut
    // under its last whole line that shows: the text's own fonts set the
    // lines' heights, not the label's.
    QTextDocument document;
    document.setDefaultFont(font());
    document.setDocumentMargin(0);
    if (textFormat() == Qt::PlainText)
        document.setPlainText(text());
    else
        document.setHtml(text());
    document.setTextWidth(width);
    const QSizeF whole = document.documentLayout()->documentSize();
    int height = int(std::ceil(whole.height()));
    int lines = 0;
    for (QTextBlock block = document.begin(); block.isValid() && lines < minimumLineCount_; block = block.next()) {
        const QTextLayout* layout = block.layout();
        const QRectF blockRect = document.documentLayout()->blockBoundingRect(block);
        for (int i = 0; i < layout->lineCount() && lines < minimumLineCount_; ++i) {
            if (++lines == minimumLineCount_)
                height = int(std::ceil(blockRect.top() + layout->lineAt(i).rect().bottom()));
        }
    }
    measuredText_ = text();
    measuredWidth_ = width;
    measuredHeight_ = height;
    return height;
}

bool QUAutomaticallyVerticallyResizingTextField::showsFullText() const
{
    return !container_ || container_->displayTextFullHeight();
}

void QUAutomaticallyVerticallyResizingTextField::setShowsFullText(bool full)
{
    if (!container_ || container_->displayTextFullHeight() == full)
        return;
    container_->setDisplayTextFullHeight(full);
    updateGeometry();
    update();
}

int QUAutomaticallyVerticallyResizingTextField::heightForWidth(int width) const
{
    const int full = fullTextHeightForWidth(width);
    // A text shorter than the box takes only its own height.
    if (showsFullText())
        return full;
    return std::min(full, minimumTextHeightForWidth(width));
}

QSize QUAutomaticallyVerticallyResizingTextField::sizeHint() const
{
    const QSize hint = QLabel::sizeHint();
    return {hint.width(), heightForWidth(width() > 0 ? width() : hint.width())};
}

QSize QUAutomaticallyVerticallyResizingTextField::minimumSizeHint() const
{
    return {QLabel::minimumSizeHint().width(), 0};
}

void QUAutomaticallyVerticallyResizingTextField::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    if (event->size().width() != event->oldSize().width())
        updateTaller(event->size().width());
}

void QUAutomaticallyVerticallyResizingTextField::updateTaller(int width)
{
    if (width <= 0)
        return;
    const bool taller = fullTextHeightForWidth(width) > minimumTextHeightForWidth(width);
    if (container_)
        container_->setTextIsTallerThanOurMinimumHeight(taller);
    if (taller == taller_)
        return;
    taller_ = taller;
    emit textIsTallerThanMinimumHeightChanged(taller);
}
