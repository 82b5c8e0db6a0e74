/*
 * Paints plain text twice, first in white one point lower and then in the label's own colour on
 * top, and leaves other content to QLabel.
 */
#include "BKMetalTextField.h"

#include <QPainter>
#include <QStyle>

BKMetalTextField::BKMetalTextField(QWidget* parent) : QLabel(parent) { }

BKMetalTextField::BKMetalTextField(const QString& text, QWidget* parent) : QLabel(text, parent) { }

BKMetalTextField::~BKMetalTextField() = default;

void BKMetalTextField::paintEvent(QPaintEvent* event)
{
    // Rich text, pictures and the like are drawn as a label draws them.
    if (text().isEmpty() || textFormat() == Qt::RichText
        || (textFormat() == Qt::AutoText && Qt::mightBeRichText(text()))) {
        // A label that shows a picture has an empty text, so it comes here too.
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    // QLabel keeps word wrap apart from its alignment, while drawText() wants both in one set of
    // flags.
    const int flags = int(alignment()) | (wordWrap() ? int(Qt::TextWordWrap) : 0);
    painter.setPen(Qt::white);
    painter.drawText(area.translated(0, 1), flags, text());
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
    painter.drawText(area, flags, text());
}
