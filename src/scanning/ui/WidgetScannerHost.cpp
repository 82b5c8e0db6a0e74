/*
 * Answers from Qt's application state and focus widget, and delivers codes as synthetic input
 * events or through the callback given at construction.
 */
#include "WidgetScannerHost.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextEdit>

WidgetScannerHost::WidgetScannerHost(std::function<void(const QString&)> processBarcode)
    : processBarcode_(std::move(processBarcode))
{
}

bool WidgetScannerHost::applicationIsActive() const
{
    return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

// Looks at the focused widget itself: a line or text editor counts unless it is read-only, a combo
// box only if editable, and other kinds of widget, apart from spin boxes, do not count.
bool WidgetScannerHost::textInputHasFocus() const
{
    QWidget* focus = QApplication::focusWidget();
    if (!focus)
        return false;
    if (auto* line = qobject_cast<QLineEdit*>(focus))
        return !line->isReadOnly();
    if (auto* text = qobject_cast<QTextEdit*>(focus))
        return !text->isReadOnly();
    if (auto* plain = qobject_cast<QPlainTextEdit*>(focus))
        return !plain->isReadOnly();
    if (auto* combo = qobject_cast<QComboBox*>(focus))
        return combo->isEditable();
    return qobject_cast<QAbstractSpinBox*>(focus) != nullptr;
}

void WidgetScannerHost::typeIntoFocusedTextInput(const QString& text, bool pressReturn)
{
    // sendEvent() runs the handlers at once, and they may delete the widget, for instance when
    // Return closes a dialog. The QPointer is therefore tested again before each key event.
    QPointer<QWidget> focus = QApplication::focusWidget();
    if (!focus)
        return;
    if (!text.isEmpty()) {
        // As an input method commits text: every kind of text widget takes
        // it at its cursor, with its own undo and validation.
        QInputMethodEvent event;
        event.setCommitString(text);
        QCoreApplication::sendEvent(focus, &event);
    }
    if (pressReturn && focus) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
        QCoreApplication::sendEvent(focus, &press);
        if (focus) {
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
            QCoreApplication::sendEvent(focus, &release);
        }
    }
}

void WidgetScannerHost::processBarcode(const QString& code)
{
    // Calling an empty std::function would throw, so without a callback the code is dropped.
    if (processBarcode_)
        processBarcode_(code);
}
