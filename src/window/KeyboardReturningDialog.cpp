#include "KeyboardReturningDialog.h"

void KeyboardReturningDialog::setVisible(bool visible)
{
    // By the time the dialog has gone it is no longer the active window, so
    // whether it held the keyboard is asked first.
    const bool handKeyboardBack = !visible && isVisible() && isActiveWindow();
    QDialog::setVisible(visible);
    QWidget* window = parentWidget() ? parentWidget()->window() : nullptr;
    if (handKeyboardBack && window && window->isVisible())
        window->activateWindow();
}
