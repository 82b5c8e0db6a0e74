/*
 * Turns a stored value into wrapped text and typed text back into a value. Typing only marks the
 * field dirty and refits its height; Return, loss of focus or the end of edit mode commits, which
 * parses the text, stores it, announces a changed value and shows the stored value again. Text set
 * by code raises the same change signal as typing, so a flag tells the two apart. Changes of text
 * or allowed width refit the frame, and a changed height is signalled.
 */
#include "BKDetailTextField.h"

#include "BKIntegerMinutesToHoursAndMinutesFormatter.h"
#include "BKShortDateUserDefaultsDateFormatter.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLocale>
#include <QMimeData>
#include <QScrollBar>
#include <QStringListModel>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>

#include <cmath>

BKDetailTextField::BKDetailTextField(QWidget* parent) : QPlainTextEdit(parent)
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    // Tab moves on to the next field, even from a multi-line one.
    setTabChangesFocus(true);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    document()->setDocumentMargin(1);
    setEditable(false);
    connect(this, &QPlainTextEdit::textChanged, this, &BKDetailTextField::textWasTyped);
}

BKDetailTextField::~BKDetailTextField() = default;

void BKDetailTextField::setFormat(Format format)
{
    format_ = format;
    // Shows the stored value in the new format; typed text not yet committed is lost.
    showValue();
}

void BKDetailTextField::setObjectValue(const QVariant& value)
{
    // The types are compared as well, since an int 5 equals a qlonglong 5, so the stored type
    // follows the source. A dirty field is reset even by the value it already has.
    if (value == objectValue_ && value.metaType() == objectValue_.metaType() && !dirty_)
        return;
    objectValue_ = value;
    showValue();
}

void BKDetailTextField::showValue()
{
    const QString text = stringForObjectValue(objectValue_);
    if (text != toPlainText()) {
        // setPlainText emits textChanged at once; without the flag `textWasTyped` would take this
        // for an edit.
        showing_ = true;
        setPlainText(text);
        showing_ = false;
    }
    dirty_ = false;
    resizeFrameVerticallyToFit();
}

QString BKDetailTextField::stringForObjectValue(const QVariant& value) const
{
    if (!value.isValid() || value.isNull())
        return {};
    switch (format_) {
    case Format::Date:
        // A value the formatter cannot turn into text is shown as its plain string rather than as
        // nothing.
        return BKShortDateUserDefaultsDateFormatter().stringForObjectValue(value).value_or(value.toString());
    case Format::Minutes:
        return BKIntegerMinutesToHoursAndMinutesFormatter().stringForObjectValue(value).value_or(value.toString());
    case Format::WholeNumber: {
        bool ok = false;
        const qlonglong number = value.toLongLong(&ok);
        return ok ? QLocale().toString(number) : value.toString();
    }
    case Format::Text:
        break;
    }
    return value.toString();
}

// Writes `value` on success only, and it must not be null; `error` may be.
bool BKDetailTextField::objectValueForString(const QString& typed, QVariant* value, QString* error) const
{
    const QString text = typed.trimmed();
    switch (format_) {
    case Format::Date:
    case Format::Minutes: {
        const BKFormatterResult result = format_ == Format::Date
            ? BKShortDateUserDefaultsDateFormatter().getObjectValue(text)
            : BKIntegerMinutesToHoursAndMinutesFormatter().getObjectValue(text);
        if (!result.success) {
            if (error)
                *error = result.errorDescription;
            return false;
        }
        *value = result.objectValue;
        return true;
    }
    case Format::WholeNumber: {
        if (text.isEmpty()) {
            *value = QVariant();
            return true;
        }
        QString digits = text;
        // Takes back the grouping that `stringForObjectValue` adds: with a comma as separator
        // "1,234" becomes 1234. Separators alone leave nothing and are refused.
        digits.remove(QLocale().groupSeparator());
        bool ok = !digits.isEmpty();
        for (const QChar c : std::as_const(digits))
            ok = ok && c.isDigit();
        // A number too large for a signed 64-bit integer makes toLongLong clear `ok`, so
        // 9223372036854775808 is refused just as a letter is.
        const qlonglong number = ok ? digits.toLongLong(&ok) : 0;
        if (!ok) {
            if (error)
                *error = tr("Please enter a whole number of zero or more.");
            return false;
        }
        *value = number;
        return true;
    }
    // Text is kept as typed, outer spaces included; only a wholly empty field gives no value.
    case Format::Text:
        break;
    }
    *value = typed.isEmpty() ? QVariant() : QVariant(typed);
    return true;
}

bool BKDetailTextField::isPartialStringValid(const QString& text) const
{
    if (format_ != Format::WholeNumber)
        return true;
    // Separators may stand anywhere, since this sees single keystrokes and pasted pieces; the full
    // text is judged at commit.
    const QString separator = QLocale().groupSeparator();
    for (const QChar c : text) {
        if (!c.isDigit() && !separator.contains(c))
            return false;
    }
    return true;
}

bool BKDetailTextField::commitEditing()
{
    if (!dirty_)
        return true;
    QVariant value;
    if (!objectValueForString(toPlainText(), &value)) {
        // Refused: what is stored comes back.
        showValue();
        return false;
    }
    // The flag is cleared and the value stored before the signal, so a listener reads the new
    // value and a nested commit returns at once.
    dirty_ = false;
    const bool changed = value != objectValue_ || value.isValid() != objectValue_.isValid();
    objectValue_ = value;
    if (changed)
        emit objectValueEdited();
    // Rewrites the text in its normal form, for instance "1234" as "1,234", from whatever value is
    // stored once the listeners have run.
    showValue();
    return true;
}

void BKDetailTextField::setEditable(bool editable)
{
    setReadOnly(!editable);
    setTextInteractionFlags(editable ? Qt::TextEditorInteraction : Qt::TextSelectableByMouse);
    // Outside edit mode Tab passes the field by, though its text can still be selected with the
    // mouse.
    setFocusPolicy(editable ? Qt::StrongFocus : Qt::NoFocus);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Base,
                     editable ? palette.color(QPalette::Active, QPalette::Base) : QColor(Qt::transparent));
    setPalette(palette);
    setBackgroundVisible(false);
    viewport()->setAutoFillBackground(editable);
    // Text still pending when edit mode ends is committed here, even if the field never lost the
    // focus.
    if (!editable && dirty_)
        commitEditing();
}

void BKDetailTextField::setMaximumFieldWidth(int width)
{
    if (width == maximumFieldWidth_)
        return;
    maximumFieldWidth_ = width;
    resizeFrameVerticallyToFit();
}

int BKDetailTextField::heightForWidth(int width) const
{
    // A separate document is measured so that asking for a height leaves the shown text's layout
    // alone. Font, margin and wrapping must match the field's, or the frame would not fit the
    // text.
    QTextDocument measure;
    measure.setDefaultFont(font());
    measure.setDocumentMargin(document()->documentMargin());
    QTextOption option = measure.defaultTextOption();
    option.setWrapMode(wordWrapMode());
    measure.setDefaultTextOption(option);
    const QString text = toPlainText();
    // An empty field is as tall as its placeholder.
    measure.setPlainText(text.isEmpty() ? (placeholderText().isEmpty() ? QStringLiteral(" ") : placeholderText())
                                        : text);
    const QMargins margins = contentsMargins();
    // Kept at 1 or more because a text width of -1 tells QTextDocument not to wrap at all.
    measure.setTextWidth(std::max(1, width - margins.left() - margins.right()));
    return int(std::ceil(measure.size().height())) + margins.top() + margins.bottom();
}

QSize BKDetailTextField::sizeHint() const
{
    const int width = maximumFieldWidth_ > 0 ? maximumFieldWidth_ : 100;
    return QSize(width, heightForWidth(width));
}

void BKDetailTextField::resizeFrameVerticallyToFit()
{
    // A field not given a width yet keeps its frame.
    if (maximumFieldWidth_ < 2)
        return;
    const QSize size(maximumFieldWidth_, heightForWidth(maximumFieldWidth_));
    // Ends the round when a listener answers `heightChanged` by asking for the same size again.
    if (size == this->size())
        return;
    // True for a shorter field as well as a taller one; a change of width alone is not signalled.
    const bool taller = size.height() != height();
    resize(size);
    if (taller)
        emit heightChanged();
}

void BKDetailTextField::resizeEvent(QResizeEvent* event)
{
    QPlainTextEdit::resizeEvent(event);
    // The text is never scrolled inside the field: it is as tall as its text.
    verticalScrollBar()->setValue(0);
}

void BKDetailTextField::setCompletionSource(CompletionSource source)
{
    completionSource_ = std::move(source);
    // Made on the first call only; a later call just swaps the function. Both objects are children
    // of the field and are deleted with it.
    if (!completer_) {
        completions_ = new QStringListModel(this);
        completer_ = new QCompleter(completions_, this);
        completer_->setWidget(this);
        completer_->setCompletionMode(QCompleter::PopupCompletion);
        completer_->setCaseSensitivity(Qt::CaseInsensitive);
        completer_->setFilterMode(Qt::MatchStartsWith);
        connect(completer_, qOverload<const QString&>(&QCompleter::activated), this,
                &BKDetailTextField::insertCompletion);
    }
}

void BKDetailTextField::textWasTyped()
{
    if (showing_)
        return;
    dirty_ = true;
    resizeFrameVerticallyToFit();
}

void BKDetailTextField::complete()
{
    if (!completer_ || !completionSource_)
        return;
    QTextCursor cursor = textCursor();
    // Completion only with the cursor at the end of the text or of a line.
    if (cursor.hasSelection() || !(cursor.atEnd() || cursor.atBlockEnd()))
        return;
    // At the end of a paragraph this is the whole paragraph: with "Ann" on one line and "Bo" on
    // the next, completions are sought for "Bo".
    const QString partial = cursor.block().text().left(cursor.positionInBlock());
    if (partial.isEmpty()) {
        completer_->popup()->hide();
        return;
    }
    const QStringList words = completionSource_(partial);
    if (words.isEmpty()) {
        completer_->popup()->hide();
        return;
    }
    completions_->setStringList(words);
    // List and prefix must be set before the popup opens and before index(0, 0) is taken, which
    // counts in the filtered list.
    completer_->setCompletionPrefix(partial);
    QRect rect = cursorRect();
    rect.setWidth(std::max(120, width()));
    completer_->complete(rect);
    // With two or more none is chosen; a single one is.
    completer_->popup()->setCurrentIndex(words.size() == 1 ? completer_->completionModel()->index(0, 0)
                                                           : QModelIndex());
}

void BKDetailTextField::insertCompletion(const QString& completion)
{
    QTextCursor cursor = textCursor();
    // Replaces from the start of the paragraph to the cursor.
    cursor.movePosition(QTextCursor::StartOfBlock, QTextCursor::KeepAnchor);
    // The typed letters are replaced, not added to, so the entry's own capitals win: "bo" becomes
    // "Bob". This counts as typing and leaves the field dirty.
    cursor.insertText(completion);
    setTextCursor(cursor);
}

void BKDetailTextField::keyPressEvent(QKeyEvent* event)
{
    if (completer_ && completer_->popup()->isVisible()) {
        switch (event->key()) {
        case Qt::Key_Enter:
        case Qt::Key_Return:
        case Qt::Key_Escape:
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            // Ignoring the key hands it back to the completer, which takes the chosen entry, or
            // closes the list on Escape. With no entry chosen the list is closed here and the key
            // acts as usual, so Return commits the text as typed.
            if (completer_->popup()->currentIndex().isValid() || event->key() == Qt::Key_Escape) {
                event->ignore();
                return;
            }
            completer_->popup()->hide();
            break;
        default:
            break;
        }
    }
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !isReadOnly()) {
        if (multiLine_ && (event->modifiers() & Qt::ControlModifier)) {
            insertPlainText(QStringLiteral("\n"));
            return;
        }
        // The commit comes first so that a listener to `returnPressed` finds the value stored. The
        // signal is sent even when the text was refused.
        commitEditing();
        emit returnPressed();
        return;
    }
    // Only printable keys are tested, so Backspace and other control characters get through.
    if (!isReadOnly() && !event->text().isEmpty() && event->text().at(0).isPrint()
        && !isPartialStringValid(event->text()))
        return;
    QPlainTextEdit::keyPressEvent(event);
    if (!isReadOnly() && !event->text().isEmpty() && event->text().at(0).isPrint())
        complete();
}

void BKDetailTextField::insertFromMimeData(const QMimeData* source)
{
    // Paste and drop arrive here. One wrong character refuses the whole text; blanks around it
    // pass and are trimmed at commit.
    if (source && source->hasText() && !isPartialStringValid(source->text().trimmed()))
        return;
    QPlainTextEdit::insertFromMimeData(source);
}

void BKDetailTextField::focusInEvent(QFocusEvent* event)
{
    QPlainTextEdit::focusInEvent(event);
    if (!isReadOnly()) {
        // Tabbing in selects everything so that typing replaces the value; a click keeps the
        // cursor where it landed.
        if (event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason)
            selectAll();
        emit editingStarted();
    }
}

void BKDetailTextField::focusOutEvent(QFocusEvent* event)
{
    // The completion list takes the focus for a moment: that is no end.
    if (completer_ && completer_->popup()->isVisible() && event->reason() == Qt::PopupFocusReason) {
        QPlainTextEdit::focusOutEvent(event);
        return;
    }
    // Committed before `editingEnded`, so listeners see the final value; after a Return there is
    // nothing left to commit.
    commitEditing();
    QPlainTextEdit::focusOutEvent(event);
    emit editingEnded();
}

void BKDetailTextField::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Emitted first so that a listener can switch to edit mode. The base class then selects a
    // word, so choosing the whole text waits until this event is over; the timer is dropped if the
    // field is deleted before that.
    emit doubleClicked();
    QPlainTextEdit::mouseDoubleClickEvent(event);
    // Once edit mode made the field editable, the whole text is chosen.
    QTimer::singleShot(0, this, [this] {
        if (!isReadOnly()) {
            setFocus(Qt::MouseFocusReason);
            selectAll();
        }
    });
}
