/*
 * Shows a one- or two-line notice over a scrolling view, governed by a held flag and a single-shot
 * timer. A press sets the flag and stops the timer, updates are then let through, and a release
 * clears the flag and starts the timer that hides the notice. Measuring and painting split the
 * text in the same way and use the same two font sizes, so a change to one must be made in the
 * other.
 */
#include "QUNoticeView.h"

#include "BKViewHierarchy.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int HorizontalPadding = 20;
constexpr int VerticalPadding = 15;
constexpr int CornerRadius = 15;
constexpr int FadeDelayMs = 500;

QFont noticeFont(int pixelSize)
{
    QFont font(QStringLiteral("Helvetica"));
    font.setPixelSize(pixelSize);
    return font;
}

// The first line of a two-line notice is smaller than the rest.
struct NoticeLines {
    QString first;
    QString rest;
};

// Splits at the first line feed only: "A\nB\nC" gives "A" and "B\nC". Without one, the first part
// is a null string, which measuring and painting test to leave out the small line.
NoticeLines splitNotice(const QString& text)
{
    const qsizetype lineFeed = text.indexOf(u'\n');
    if (lineFeed < 0)
        return {QString(), text};
    return {text.left(lineFeed), text.mid(lineFeed + 1)};
}

}  // namespace

QUNoticeView::QUNoticeView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("noticeView"));
    setAccessibleName(QStringLiteral("Scrolling notice"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    resize(400, 200);
    hide();
    fadeTimer_.setSingleShot(true);
    fadeTimer_.setInterval(FadeDelayMs);
    connect(&fadeTimer_, &QTimer::timeout, this, [this] {
        hide();
        text_.clear();
    });
}

QUNoticeView::~QUNoticeView() = default;

void QUNoticeView::scrollerPressed()
{
    // A new press before the fade keeps the notice.
    fadeTimer_.stop();
    scrollerHeld_ = true;
}

void QUNoticeView::scrollerReleased()
{
    // With the flag down, updates are ignored, so the last text stays as it is until the timer
    // fires.
    scrollerHeld_ = false;
    fadeTimer_.start();
}

QSize QUNoticeView::sizeForText(const QString& text) const
{
    const NoticeLines lines = splitNotice(text);
    const QFontMetrics large(noticeFont(30));
    const QFontMetrics small(noticeFont(20));
    int width = large.horizontalAdvance(lines.rest);
    int height = large.height();
    if (!lines.first.isNull()) {
        width = std::max(width, small.horizontalAdvance(lines.first));
        height += small.height();
    }
    return {width + 2 * HorizontalPadding, height + 2 * VerticalPadding};
}

void QUNoticeView::updateNoticeWithString(const QString& text, QWidget* view)
{
    if (!scrollerHeld_)
        return;
    if (text.isNull()) {
        hide();
        text_.clear();
        return;
    }
    // The visibility test matters: a hidden notice must be placed and shown again even when its
    // text has not changed.
    if (text == text_ && isVisible())
        return;
    text_ = text;
    // Over the view that scrolls, whichever of the item views it is.
    if (view && parentWidget() != view && !BKViewHierarchy::addSubview(view, this))
        return;
    // Placing measures the stored text and centres in the current parent, so both must be set
    // before this. Raising afterwards keeps the view's other children from covering the notice.
    place();
    show();
    raise();
    update();
}

void QUNoticeView::place()
{
    QWidget* view = parentWidget();
    if (!view)
        return;
    // Cut to the view's size, a long notice never sticks out; painting then elides its lines.
    const QSize wanted = sizeForText(text_).boundedTo(view->size());
    setGeometry(QRect(QPoint((view->width() - wanted.width()) / 2, (view->height() - wanted.height()) / 2), wanted));
}

void QUNoticeView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), CornerRadius, CornerRadius);
    painter.fillPath(shape, QColor::fromRgbF(0, 0, 0, 0.6F));
    painter.setPen(Qt::white);
    const NoticeLines lines = splitNotice(text_);
    const QRect inside = rect().adjusted(HorizontalPadding, VerticalPadding, -HorizontalPadding, -VerticalPadding);
    QRect restRect = inside;
    if (!lines.first.isNull()) {
        const QFont small = noticeFont(20);
        painter.setFont(small);
        const int firstHeight = QFontMetrics(small).height();
        painter.drawText(QRect(inside.left(), inside.top(), inside.width(), firstHeight), Qt::AlignCenter,
                         QFontMetrics(small).elidedText(lines.first, Qt::ElideMiddle, inside.width()));
        // Only the top edge moves, so the large line is centred in what the small one leaves.
        restRect.setTop(inside.top() + firstHeight);
    }
    const QFont large = noticeFont(30);
    painter.setFont(large);
    // Eliding in the middle keeps both ends of a range readable.
    painter.drawText(restRect, Qt::AlignCenter,
                     QFontMetrics(large).elidedText(lines.rest, Qt::ElideMiddle, restRect.width()));
}
