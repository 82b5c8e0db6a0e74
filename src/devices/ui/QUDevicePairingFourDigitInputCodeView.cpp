/*
 * Draws and edits a row of four digit fields. Typed keys, pasted text and input method commits
 * meet in insertText(), which stores digits in m_digits at m_editing, emits codeEntered() when no
 * field is empty, and moves on. Movement goes through moveTo(), which clamps, or moveBy(), which
 * wraps around. Edits and moves end in changed(), which repaints and tells assistive technology
 * the new value.
 */
#include "QUDevicePairingFourDigitInputCodeView.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

namespace {

// What assistive technology sees: an editable text whose value is the code.
class CodeViewAccessible : public QAccessibleWidget
{
public:
    explicit CodeViewAccessible(QUDevicePairingFourDigitInputCodeView* view)
        : QAccessibleWidget(view, QAccessible::EditableText)
    {
    }

    // Only the value is answered here; name and description come from the base class, which reads
    // them from the widget.
    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Value)
            return static_cast<QUDevicePairingFourDigitInputCodeView*>(widget())->text().trimmed();
        return QAccessibleWidget::text(kind);
    }
};

// Qt asks installed factories for an interface by class name. Returning null lets it try the next
// one, so other widgets are unaffected.
QAccessibleInterface* codeViewAccessible(const QString& className, QObject* object)
{
    if (className == QLatin1String("QUDevicePairingFourDigitInputCodeView") && object && object->isWidgetType())
        return new CodeViewAccessible(static_cast<QUDevicePairingFourDigitInputCodeView*>(object));
    return nullptr;
}

}  // namespace

QUDevicePairingFourDigitInputCodeView::QUDevicePairingFourDigitInputCodeView(QWidget* parent) : QWidget(parent)
{
    // A static initializer runs once per process, so the factory is installed a single time
    // however many views are made.
    static const bool installed = [] {
        QAccessible::installFactory(codeViewAccessible);
        return true;
    }();
    Q_UNUSED(installed);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    setAccessibleName(tr("Code"));
    setAccessibleDescription(tr("The four digits your phone shows"));
    clear();
}

// Empty fields become spaces so that positions survive: 1 in the first field and 2 in the third
// give "1 2 ".
QString QUDevicePairingFourDigitInputCodeView::text() const
{
    QString digits;
    for (int digit : m_digits)
        digits.append(digit < 10 ? QChar(u'0' + digit) : QChar(u' '));
    return digits;
}

QSize QUDevicePairingFourDigitInputCodeView::sizeHint() const
{
    // 212 by 56 pixels: four fields of 44 with three gaps of 12, the largest field size
    // paintEvent() draws.
    return {4 * 44 + 3 * 12, 56};
}

void QUDevicePairingFourDigitInputCodeView::clear()
{
    m_digits.fill(Empty);
    m_editing = 0;
    changed();
}

void QUDevicePairingFourDigitInputCodeView::insertText(const QString& text)
{
    for (QChar c : text) {
        // Only ASCII digits pass; digits of other scripts would not fit the subtraction below.
        if (c < u'0' || c > u'9')
            continue;
        m_digits[size_t(m_editing)] = c.unicode() - u'0';
        // Checked after each digit, so changing one digit of a full code emits again: with 1234
        // entered and the first field edited, typing 5 emits "5234".
        const bool complete = std::all_of(m_digits.begin(), m_digits.end(), [](int d) { return d < 10; });
        if (complete)
            emit codeEntered(this->text());
        moveBy(1);
    }
    changed();
}

void QUDevicePairingFourDigitInputCodeView::moveTo(int index)
{
    m_editing = std::clamp(index, 0, FieldCount - 1);
    changed();
}

// Adding FieldCount keeps the left operand from going negative: from field 0, a step of -1 gives
// (0 - 1 + 4) % 4 = 3.
void QUDevicePairingFourDigitInputCodeView::moveBy(int step)
{
    m_editing = (m_editing + step + FieldCount) % FieldCount;
    changed();
}

// The move comes first because typing leaves the edited field one past the last digit: after 1 and
// 2 the index is 2, and Backspace goes back to 1 and empties the 2.
void QUDevicePairingFourDigitInputCodeView::emptyAfterMoving(int step)
{
    moveBy(step);
    m_digits[size_t(m_editing)] = Empty;
    changed();
}

void QUDevicePairingFourDigitInputCodeView::changed()
{
    update();
    // The event is built only when an assistive client is listening.
    if (QAccessible::isActive()) {
        QAccessibleValueChangeEvent event(this, text().trimmed());
        QAccessible::updateAccessibility(&event);
    }
}

void QUDevicePairingFourDigitInputCodeView::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Paste)) {
        if (const QClipboard* clipboard = QGuiApplication::clipboard())
            insertText(clipboard->text());
        return;
    }
    switch (event->key()) {
    case Qt::Key_Right:
        moveBy(1);
        return;
    case Qt::Key_Left:
        moveBy(-1);
        return;
    case Qt::Key_Up:
    case Qt::Key_Home:
    case Qt::Key_PageUp:
        moveTo(0);
        return;
    case Qt::Key_Down:
    case Qt::Key_End:
    case Qt::Key_PageDown:
        moveTo(FieldCount - 1);
        return;
    case Qt::Key_Backspace:
        emptyAfterMoving(-1);
        return;
    case Qt::Key_Delete:
        emptyAfterMoving(1);
        return;
    default:
        break;
    }
    // Shortcuts with Ctrl, Alt or Meta, and keys whose text is not printable, such as Return, fall
    // through to QWidget, which lets the parent have them.
    if (!event->text().isEmpty() && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        && event->text().at(0).isPrint()) {
        // Characters other than digits are refused, not passed on.
        insertText(event->text());
        return;
    }
    QWidget::keyPressEvent(event);
}

void QUDevicePairingFourDigitInputCodeView::inputMethodEvent(QInputMethodEvent* event)
{
    // Only committed text counts; text still being composed is not shown or stored.
    insertText(event->commitString());
    event->accept();
}

void QUDevicePairingFourDigitInputCodeView::mousePressEvent(QMouseEvent* event)
{
    // The width is split into equal quarters, so a click in a gap also picks a field: at width
    // 212, x = 106 gives 4 * 106 / 212 = 2. moveTo() clamps a click on the very edge, and the
    // max() avoids dividing by zero.
    moveTo(int(FieldCount * event->position().x() / std::max(1, width())));
    QWidget::mousePressEvent(event);
    setFocus(Qt::MouseFocusReason);
}

void QUDevicePairingFourDigitInputCodeView::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    // The edited field is highlighted only while the view has focus, so a change of focus changes
    // the picture.
    update();
}

void QUDevicePairingFourDigitInputCodeView::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    update();
}

void QUDevicePairingFourDigitInputCodeView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Fields shrink before they overlap: at width 212 they are 44 wide with gaps of 12, at width
    // 100 they are 25 wide with no gap.
    const qreal fieldWidth = std::min<qreal>(44, width() / qreal(FieldCount));
    const qreal gap = (width() - FieldCount * fieldWidth) / (FieldCount - 1);
    const qreal fieldHeight = std::min<qreal>(56, height());
    QFont font = painter.font();
    font.setPixelSize(32);
    painter.setFont(font);
    for (int i = 0; i < FieldCount; ++i) {
        // Fields sit at the bottom edge when the view is taller than they are.
        const QRectF field(i * (fieldWidth + gap), height() - fieldHeight, fieldWidth, fieldHeight);
        const bool on = i == m_editing && hasFocus();
        QPainterPath shape;
        shape.addRoundedRect(field.adjusted(1, 1, -1, -1), 6, 6);
        painter.fillPath(shape, palette().base());
        painter.setPen(QPen(on ? palette().highlight().color() : palette().mid().color(), on ? 2.5 : 1));
        painter.drawPath(shape);
        if (m_digits[size_t(i)] < 10) {
            painter.setPen(palette().text().color());
            painter.drawText(field, Qt::AlignCenter, QString::number(m_digits[size_t(i)]));
        }
    }
}
