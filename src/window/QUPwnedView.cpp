/*
 * Paints a half-transparent red stamp: outlined text in a rounded frame, tilted, with nothing
 * filled behind it. Font, colour and text each come from one helper, so the size hint and the
 * painting measure the same letters.
 */
#include "QUPwnedView.h"

#include "LocalizedStrings.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

namespace {

QFont stampFont()
{
    QFont font(QStringLiteral("Courier"));
    font.setBold(true);
    font.setPixelSize(30);
    return font;
}

QColor stampColor()
{
    return QColor::fromRgbF(1, 0, 0, 0.5F);
}

}  // namespace

QUPwnedView::QUPwnedView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("pwnedView"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    setAccessibleName(stampText());
}

QUPwnedView::~QUPwnedView() = default;

QString QUPwnedView::stampText()
{
    return QULocalizedString("OWNED!");
}

QSize QUPwnedView::sizeHint() const
{
    const QFontMetrics metrics(stampFont());
    return {metrics.horizontalAdvance(stampText()) + 40, metrics.height() + 40};
}

void QUPwnedView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QFont font = stampFont();
    const QFontMetrics metrics(font);
    const QString text = stampText();
    const double textWidth = metrics.horizontalAdvance(text);
    const double textHeight = metrics.height();
    // Turned a twelfth of half a turn, up to the right, about the lower
    // left of the stamp.
    painter.translate(4, height() - 8);
    // Rotation turns about the current origin, so the move must come first. With y pointing down,
    // a negative angle lifts the right end.
    painter.rotate(-15);
    const QRectF frame(8, -(textHeight - 6) - 1, textWidth + 13, textHeight - 6);
    painter.setPen(QPen(stampColor(), 2.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(frame, 6, 6);
    // Outlined letters: a stroke of 8 % of the size, no fill.
    QPainterPath letters;
    // The point given is the baseline. Raising it by the descent puts the text's bottom at -2,
    // just inside the frame's lower edge at -1.
    letters.addText(QPointF(15, -metrics.descent() - 2), font, text);
    painter.setPen(QPen(stampColor(), font.pixelSize() * 0.08));
    painter.drawPath(letters);
}
