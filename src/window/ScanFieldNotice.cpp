/*
 * Shows a short message just under a line edit, as a label lying over the window's other content.
 * Showing a message sets the text, places the label and starts a timer; the timer or the user's
 * next edit hides it again. An event filter on both the field and the window places it anew when
 * either moves or changes size. The text for a failed lookup is chosen separately, from the
 * error's domain and code.
 */
#include "ScanFieldNotice.h"

#include "Error.h"
#include "LocalizedStrings.h"
#include "QUMediaDataFetcherManagedObject.h"
#include "UrlError.h"

#include <QAccessible>
#include <QEvent>
#include <QLineEdit>

#include <algorithm>

// The window must not be null and becomes the label's parent. The field may be null; the notice is
// then never positioned or resized by place().
ScanFieldNotice::ScanFieldNotice(QLineEdit* field, QWidget* window) : QLabel(window), field_(field)
{
    setObjectName(QStringLiteral("scanFieldNotice"));
    setAccessibleName(QULocalizedString("Number Notice"));
    setWordWrap(true);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setMargin(6);
    setAutoFillBackground(true);
    setFrameShape(QFrame::StyledPanel);
    // The label paints with the Window and WindowText roles, so the tooltip colours are copied
    // into those. Without the background fill set above, the widgets underneath would show
    // through.
    QPalette colours = palette();
    colours.setColor(QPalette::Window, colours.color(QPalette::ToolTipBase));
    colours.setColor(QPalette::WindowText, colours.color(QPalette::ToolTipText));
    setPalette(colours);
    hide();
    hideTimer_.setSingleShot(true);
    hideTimer_.setInterval(ShownMilliseconds);
    connect(&hideTimer_, &QTimer::timeout, this, &QWidget::hide);
    if (field) {
        // Typing again means the message was read.
        connect(field, &QLineEdit::textEdited, this, [this] { hide(); });
        field->installEventFilter(this);
    }
    window->installEventFilter(this);
}

void ScanFieldNotice::showMessage(const QString& message)
{
    // An empty message leaves a notice that is already up, and its timer, as they are.
    if (message.isEmpty())
        return;
    setText(message);
    place();
    show();
    raise();
    // Starting a running timer begins it again, so a second message gets the full time.
    hideTimer_.start();
    QAccessibleEvent event(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&event);
}

bool ScanFieldNotice::eventFilter(QObject* watched, QEvent* event)
{
    // A hidden notice needs no placing, since showMessage() does that before it shows. The event
    // is only observed here and goes on to the base class.
    if (isVisible() && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        place();
    return QLabel::eventFilter(watched, event);
}

void ScanFieldNotice::place()
{
    QWidget* window = parentWidget();
    if (!field_ || !window)
        return;
    // The field may be nested deep in the window, but the window must be one of its ancestors for
    // this mapping to work.
    const QPoint below = field_->mapTo(window, QPoint(0, field_->height() + 2));
    // At least 320 wide, cut to the room on the right less 8, but not under 120. A field 200 wide
    // at x 40 gives 320 in a window of 600, 252 in one of 300, and 120 in one of 150.
    const int width = std::min(std::max(field_->width(), 320), std::max(window->width() - below.x() - 8, 120));
    // The width is fixed first, so that adjustSize() finds the height of the text wrapped to it.
    setFixedWidth(width);
    adjustSize();
    move(below);
}

namespace {

// Only a catalogue that could not be reached at all raises the question
// whether the computer is offline. A server that answered something
// unreadable, refused the request or could not be trusted was reached: its
// own reason says what went wrong.
bool catalogueWasNotReached(const Error& error)
{
    // Codes have meaning only within their domain, so an equal number from another one must not
    // match.
    if (error.domain() != UrlError::Domain)
        return false;
    switch (error.code()) {
    case UrlError::TimedOut:
    case UrlError::CannotFindHost:
    case UrlError::CannotConnectToHost:
    case UrlError::NetworkConnectionLost:
    case UrlError::NotConnectedToInternet:
        return true;
    default:
        return false;
    }
}

}  // namespace

QString ScanFieldNotice::messageForFailedLookup(const QString& number, const Error& error)
{
    if (error.domain() == QUMediaDataFetcherLocalErrorDomain && error.code() == 1)
        return QULocalizedString("Nothing was found for %1. Check the number, or add the item by hand.").arg(number);
    if (catalogueWasNotReached(error))
        return QULocalizedString("%1 could not be looked up: the catalogue could not be reached (is this computer "
                                 "offline?). It waits in Window \u25B8 Activity to be tried again.")
            .arg(number);
    // The reason is followed by another sentence, so "Access denied" becomes "Access denied."
    // while an empty reason gets no lone full stop.
    QString reason = error.localizedDescription().trimmed();
    if (!reason.isEmpty() && !reason.endsWith(u'.'))
        reason += u'.';
    // Both values go in with one call, so a "%2" inside the number is not itself replaced.
    return QULocalizedString("%1 could not be looked up: %2 It waits in Window \u25B8 Activity to be tried again.")
        .arg(number, reason);
}
