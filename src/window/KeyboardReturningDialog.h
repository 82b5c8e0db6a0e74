#pragma once

#include <QDialog>

// A dialog that, when it goes while holding the keyboard, hands it back to
// the window it stood over. A window manager does this on its own; without
// one nothing would be active, and the window's shortcuts would wait for a
// click.
class KeyboardReturningDialog : public QDialog {
    Q_OBJECT
public:
    using QDialog::QDialog;

    void setVisible(bool visible) override;
};
